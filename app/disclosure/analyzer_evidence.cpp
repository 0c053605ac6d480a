#include "app/disclosure/analyzer_evidence.h"

#include <algorithm>
#include <array>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_tables.h"

namespace ovra::disclosure {

namespace {

constexpr std::string_view kMinorNonSurgicalPrefix = "인두이물제거술";

bool is_ascii_upper_word(std::string_view keyword) {
    bool cased = false;
    for (char c : keyword) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z'))
            return false;
        cased = cased || (c >= 'A' && c <= 'Z');
    }
    return cased;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const common::Regex& separator_runs() {
    static const common::Regex re("[\\s\\-_,./:()\\[\\]{}]+");
    return re;
}

const common::Regex& xray_pattern() {
    static const common::Regex re("(?<![A-Za-z])X\\s*-?\\s*RAY(?![A-Za-z])", common::kRegexIgnoreCase);
    return re;
}

common::Regex acronym_pattern(std::string_view acronym) {
    return common::Regex("(?<![A-Za-z])" + common::regex_escape(acronym) + "(?![A-Za-z])", common::kRegexIgnoreCase);
}

// The patterns of the built-in acronyms, compiled once; nullptr for any other acronym.
const common::Regex* known_acronym_pattern(std::string_view acronym) {
    static const std::array<std::pair<std::string_view, common::Regex>, 4> kKnown = {{
        {"CT", acronym_pattern("CT")},
        {"MRI", acronym_pattern("MRI")},
        {"MRA", acronym_pattern("MRA")},
        {"PET", acronym_pattern("PET")},
    }};
    for (const auto& [name, re] : kKnown) {
        if (name == acronym)
            return &re;
    }
    return nullptr;
}

}  // namespace

bool is_pharmacy(std::string_view hospital_name) {
    return contains_any(hospital_name, PHARMACY_KEYWORDS);
}

bool is_administrative_evidence(std::string_view code_name) {
    return contains_any(code_name, ADMIN_EVIDENCE_KEYWORDS);
}

bool is_non_surgical_followup_evidence(std::string_view code_name) {
    return contains_any(code_name, NON_SURGICAL_FOLLOWUP_KEYWORDS);
}

bool is_material_cost_evidence(std::string_view code_name) {
    // Hospitals write the English instrument names in any letter case.
    const std::string upper = is_ascii(code_name) ? common::ascii_upper(code_name) : common::upper(code_name);
    return std::any_of(MATERIAL_COST_KEYWORDS.begin(), MATERIAL_COST_KEYWORDS.end(), [&](std::string_view keyword) {
        const std::string_view text = is_ascii_upper_word(keyword) ? std::string_view(upper) : code_name;
        return text.find(keyword) != std::string_view::npos;
    });
}

bool is_minor_non_surgical_evidence(std::string_view code_name) {
    return common::starts_with(separator_runs().sub(code_name, ""), kMinorNonSurgicalPrefix);
}

bool is_exam_evidence_name(std::string_view code_name) {
    if (code_name.empty())
        return false;
    // A fee, charge or material line is never an examination.
    if (is_administrative_evidence(code_name))
        return false;
    if (contains_any(code_name, EXAM_KEYWORDS))
        return true;
    return std::any_of(EXAM_ACRONYM_KEYWORDS.begin(), EXAM_ACRONYM_KEYWORDS.end(),
                       [&](std::string_view acronym) { return _matches_exam_acronym(code_name, acronym); });
}

bool _matches_exam_acronym(std::string_view text, std::string_view acronym) {
    const std::string token = common::strip(acronym);
    if (text.empty() || token.empty())
        return false;
    const std::string folded = common::casefold(token);
    if (folded == "x-ray" || folded == "xray")
        return xray_pattern().search(text);
    if (const common::Regex* known = known_acronym_pattern(token))
        return known->search(text);
    return acronym_pattern(token).search(text);
}

}  // namespace ovra::disclosure
