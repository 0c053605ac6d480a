#include "app/disclosure/analyzer_hospital.h"

#include <algorithm>
#include <mutex>

#include "app/common/regex.h"

namespace ovra::disclosure {

namespace {

std::mutex g_shadow_lock;
HospitalMatchShadow g_shadow;

}  // namespace

Json HospitalMatchShadow::to_json() const {
    Json out = Json::object();
    out["total"] = total;
    out["diff"] = diff;
    out["diff_substr_only"] = diff_substr_only;
    out["diff_exact_only"] = diff_exact_only;
    Json list = Json::array();
    for (const auto& [query, row] : examples)
        list.push_back(Json::array({query, row}));
    out["examples"] = std::move(list);
    return out;
}

std::string _normalize_hospital_name(std::string_view name) {
    static const common::Regex space_runs("\\s+");
    std::string out = space_runs.sub(name, "");
    std::erase_if(out, [](char c) { return c == '(' || c == ')' || c == '[' || c == ']'; });
    return out;
}

bool _hospital_matches(std::string_view query, std::string_view row_hospital) {
    const bool contained = row_hospital.find(query) != std::string_view::npos;
    if (query.empty())
        return contained;
    const std::string normalized_query = _normalize_hospital_name(query);
    const bool equal = !normalized_query.empty() && normalized_query == _normalize_hospital_name(row_hospital);
    std::lock_guard guard(g_shadow_lock);
    ++g_shadow.total;
    if (contained != equal) {
        ++g_shadow.diff;
        if (contained)
            ++g_shadow.diff_substr_only;
        else
            ++g_shadow.diff_exact_only;
        if (g_shadow.examples.size() < kHospitalMatchExampleLimit) {
            const bool known = std::any_of(g_shadow.examples.begin(), g_shadow.examples.end(), [&](const auto& pair) {
                return pair.first == query && pair.second == row_hospital;
            });
            if (!known)
                g_shadow.examples.emplace_back(query, row_hospital);
        }
    }
    return contained;
}

HospitalMatchShadow get_hospital_match_shadow() {
    std::lock_guard guard(g_shadow_lock);
    return g_shadow;
}

void reset_hospital_match_shadow() {
    std::lock_guard guard(g_shadow_lock);
    g_shadow.total = 0;
    g_shadow.diff = 0;
    g_shadow.diff_substr_only = 0;
    g_shadow.diff_exact_only = 0;
    g_shadow.examples.clear();
}

}  // namespace ovra::disclosure
