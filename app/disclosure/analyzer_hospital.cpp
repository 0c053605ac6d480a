#include "app/disclosure/analyzer_hospital.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "app/common/regex.h"

namespace ovra::disclosure {

namespace {

// Comparisons whose two answers agree (nearly all) only count up g_total; the others take the
// lock and count g_total up inside it, so a copy made under the lock never shows a
// disagreement without its comparison.
std::mutex g_shadow_lock;
HospitalMatchShadow g_shadow;  // all but the total
std::atomic<std::int64_t> g_total{0};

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
    std::string out = common::remove_spaces(name);
    std::erase_if(out, [](char c) { return c == '(' || c == ')' || c == '[' || c == ']'; });
    return out;
}

namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A person's records name a few institutions hundreds of thousands of times; their normal
// forms are remembered per thread (the form depends on the name alone). The memory is
// emptied once it holds kRememberedNames names, only between two comparisons, so the
// forms of one comparison stay in place.
constexpr std::size_t kRememberedNames = 4096;
using NormalForms = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

NormalForms& normal_forms() {
    thread_local NormalForms forms;
    return forms;
}

const std::string& normalized_once(NormalForms& forms, std::string_view name) {
    if (const auto it = forms.find(name); it != forms.end())
        return it->second;
    return forms.emplace(std::string(name), _normalize_hospital_name(name)).first->second;
}

// Bytes after which normalising could change a text: a bracket, an ASCII white-space byte, or
// a lead byte some removable white space starts with (C2, E1, E2, E3; a superset). Most names
// hold none and are their own normal form.
constexpr std::array<bool, 256> kMayChange = [] {
    std::array<bool, 256> bytes{};
    for (unsigned char c : {'(', ')', '[', ']'})
        bytes[c] = true;
    for (unsigned c = 0x09; c <= 0x0D; ++c)
        bytes[c] = true;
    for (unsigned c = 0x1C; c <= 0x20; ++c)
        bytes[c] = true;
    for (unsigned c : {0xC2u, 0xE1u, 0xE2u, 0xE3u})
        bytes[c] = true;
    return bytes;
}();

bool may_change_when_normalized(std::string_view text) {
    for (char c : text) {
        if (kMayChange[static_cast<unsigned char>(c)])
            return true;
    }
    return false;
}

bool equal_when_normalized(std::string_view query, std::string_view row_hospital, bool contained) {
    // The same name: equal unless it normalises to nothing, which a kept first byte rules out.
    if (contained && query.size() == row_hospital.size() && !kMayChange[static_cast<unsigned char>(query.front())])
        return true;
    // Normalising keeps every byte that precedes the first byte of kMayChange, so the names
    // differ once those clean beginnings differ; most pairs are told apart in a few bytes.
    const std::size_t common = std::min(query.size(), row_hospital.size());
    std::size_t i = 0;
    while (i < common && query[i] == row_hospital[i] && !kMayChange[static_cast<unsigned char>(query[i])])
        ++i;
    if (i < common && query[i] != row_hospital[i] && !kMayChange[static_cast<unsigned char>(query[i])] &&
        !kMayChange[static_cast<unsigned char>(row_hospital[i])])
        return false;
    if (!may_change_when_normalized(query.substr(i)) && !may_change_when_normalized(row_hospital.substr(i)))
        return query == row_hospital;
    NormalForms& forms = normal_forms();
    if (forms.size() >= kRememberedNames)
        forms.clear();
    const std::string& normalized_query = normalized_once(forms, query);
    return !normalized_query.empty() && normalized_query == normalized_once(forms, row_hospital);
}

}  // namespace

bool _hospital_matches(std::string_view query, std::string_view row_hospital) {
    const bool contained = row_hospital.find(query) != std::string_view::npos;
    if (query.empty())
        return contained;
    const bool equal = equal_when_normalized(query, row_hospital, contained);
    if (contained == equal) {
        g_total.fetch_add(1, std::memory_order_relaxed);
        return contained;
    }
    std::lock_guard guard(g_shadow_lock);
    g_total.fetch_add(1, std::memory_order_relaxed);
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
    return contained;
}

HospitalMatchShadow get_hospital_match_shadow() {
    std::lock_guard guard(g_shadow_lock);
    HospitalMatchShadow copy = g_shadow;
    copy.total = g_total.load(std::memory_order_relaxed);
    return copy;
}

void reset_hospital_match_shadow() {
    std::lock_guard guard(g_shadow_lock);
    g_total.store(0, std::memory_order_relaxed);
    g_shadow.diff = 0;
    g_shadow.diff_substr_only = 0;
    g_shadow.diff_exact_only = 0;
    g_shadow.examples.clear();
}

}  // namespace ovra::disclosure
