#include "app/disclosure/analyzer_codes.h"

#include <algorithm>
#include <array>
#include <span>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/disclosure/criteria.h"

namespace ovra::disclosure {

std::string normalize_code(std::string_view code) {
    static const common::Regex space_runs("\\s+");
    std::string out = space_runs.sub(code, "");
    if (!out.empty() && (out.front() == 'A' || out.front() == 'B'))
        out.front() = 'A';
    return out;
}

std::string clean_disease_name(std::string_view name) {
    for (std::string_view prefix : {"(양방)", "(한방)"}) {
        if (common::starts_with(name, prefix))
            return std::string(name.substr(prefix.size()));
    }
    return std::string(name);
}

bool is_chronic(std::string_view code) {
    return contains_code(CHRONIC_CODES, common::strip(code));
}

namespace {

// The critical words less the four cancer words.
constexpr std::array<std::string_view, 7> kNonCancerCriticalKeywords = {
    "심근경색", "협심증", "판막", "간경화", "뇌졸중", "뇌출혈", "뇌경색",
};

}  // namespace

bool is_critical(std::string_view code, std::string_view name) {
    return is_critical(code, name, classify_neoplasm_type(common::strip(code), std::string(name)));
}

bool is_critical(std::string_view code, std::string_view name, std::string_view neoplasm) {
    const std::string trimmed = common::strip(code);
    if ((neoplasm == "benign" || neoplasm == "uncertain" || neoplasm == "in_situ") &&
        !contains_any(name, kNonCancerCriticalKeywords))
        return false;
    if (is_disease_in_set(trimmed, std::string(name), neoplasm, "six_major"))
        return true;
    if (contains_code(CRITICAL_CODES, trimmed))
        return true;
    if (std::any_of(CRITICAL_PREFIXES.begin(), CRITICAL_PREFIXES.end(),
                    [&](std::string_view prefix) { return common::starts_with(trimmed, prefix); }))
        return true;
    return contains_any(name, CRITICAL_KEYWORDS);
}

std::string neoplasm_type_label(std::string_view neoplasm_type) {
    if (neoplasm_type == "malignant")
        return "악성신생물";
    if (neoplasm_type == "in_situ")
        return "제자리암/상피내암";
    if (neoplasm_type == "benign")
        return "양성 신생물";
    if (neoplasm_type == "uncertain")
        return "경계성/불명 신생물";
    return {};
}

}  // namespace ovra::disclosure
