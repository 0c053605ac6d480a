#pragma once
// Disclosure groups of diseases by KCD code range and prefix.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::disclosure {

// Both ends belong to the range; ends are plain KCD codes such as "C00".
struct CodeRange {
    std::string_view start;
    std::string_view end;
    constexpr bool operator==(const CodeRange&) const = default;
};

inline constexpr std::array<CodeRange, 1> MALIGNANT_NEOPLASM_RANGES{{{"C00", "C97"}}};
inline constexpr std::array<CodeRange, 1> IN_SITU_NEOPLASM_RANGES{{{"D00", "D09"}}};
inline constexpr std::array<CodeRange, 1> BENIGN_NEOPLASM_RANGES{{{"D10", "D36"}}};
inline constexpr std::array<CodeRange, 1> UNCERTAIN_NEOPLASM_RANGES{{{"D37", "D48"}}};
inline constexpr std::array<CodeRange, 3> CARDIAC_MAJOR_RANGES{{{"I05", "I09"}, {"I20", "I25"}, {"I34", "I37"}}};
inline constexpr std::array<std::string_view, 0> CARDIAC_MAJOR_PREFIXES{};
inline constexpr std::array<std::string_view, 1> HEART_FAILURE_PREFIXES{"I50"};
inline constexpr std::array<CodeRange, 1> CEREBROVASCULAR_RANGES{{{"I60", "I69"}}};
// "K703" is the sub-code K70.3 alone, not the whole of K70.
inline constexpr std::array<std::string_view, 2> LIVER_MAJOR_PREFIXES{"K703", "K74"};
inline constexpr std::array<std::string_view, 1> KIDNEY_MAJOR_PREFIXES{"N18"};
inline constexpr std::array<std::string_view, 5> HIV_PREFIXES{"B20", "B21", "B22", "B23", "B24"};
inline constexpr std::array<std::string_view, 5> DIABETES_PREFIXES{"E10", "E11", "E12", "E13", "E14"};
inline constexpr std::array<CodeRange, 1> HYPERTENSION_RANGES{{{"I10", "I15"}}};
inline constexpr std::array<CodeRange, 1> MENTAL_HEALTH_RANGES{{{"F00", "F99"}}};
inline constexpr std::array<CodeRange, 1> COGNITIVE_NEURO_RANGES{{{"F00", "F03"}}};
inline constexpr std::array<std::string_view, 4> COGNITIVE_NEURO_PREFIXES{"G30", "G20", "G3184", "F067"};

struct DisclosureSet {
    std::string_view set_id;
    std::span<const CodeRange> ranges;
    std::span<const std::string_view> prefixes;
};

inline constexpr std::array<DisclosureSet, 13> DISCLOSURE_SETS{{
    {"malignant_neoplasm", MALIGNANT_NEOPLASM_RANGES, {}},
    {"in_situ_neoplasm", IN_SITU_NEOPLASM_RANGES, {}},
    {"uncertain_neoplasm", UNCERTAIN_NEOPLASM_RANGES, {}},
    {"cardiac_major", CARDIAC_MAJOR_RANGES, CARDIAC_MAJOR_PREFIXES},
    {"heart_failure", {}, HEART_FAILURE_PREFIXES},
    {"cerebrovascular", CEREBROVASCULAR_RANGES, {}},
    {"liver_major", {}, LIVER_MAJOR_PREFIXES},
    {"kidney_major", {}, KIDNEY_MAJOR_PREFIXES},
    {"hiv", {}, HIV_PREFIXES},
    {"diabetes", {}, DIABETES_PREFIXES},
    {"hypertension", HYPERTENSION_RANGES, {}},
    {"mental_health", MENTAL_HEALTH_RANGES, {}},
    {"cognitive_neuro", COGNITIVE_NEURO_RANGES, COGNITIVE_NEURO_PREFIXES},
}};

// The catalog's normal form: white space and dots removed, upper case, one leading
// internal letter ("A" or "B") replaced by "A". C73.9, AC739 and BC739 all give AC739.
// No value, or any empty or false value, gives the empty text.
std::string normalize_disclosure_code(const Json& code);

// Set ids are trimmed and compared case-sensitively; besides the keys of DISCLOSURE_SETS
// the composites "six_major", "dementia_care_major", "cancer_only", "ten_major" and
// "eleven_major" are known. An unknown id or an empty code gives false.
bool is_in_disclosure_set(const Json& code, const Json& set_id);

// "in_situ", "benign", "uncertain", "malignant", or "" for a code outside the neoplasm ranges.
std::string classify_neoplasm_type_by_code(const Json& code);

// One row per entry of DISCLOSURE_SETS: {"set_id", "ranges": ["C00-C97"], "prefixes": [...]}.
Json catalog_summary();

// Steps of the tests above, for callers that hold their own group tables.
bool _matches_any(const Json& code, std::span<const CodeRange> ranges, std::span<const std::string_view> prefixes = {});
bool _in_range(const Json& code, const CodeRange& item);
// The digits right after "A" and the chapter letter of a normal form; empty for another chapter.
std::string _numeric_text(std::string_view normalized_code, char32_t chapter);

}  // namespace ovra::disclosure
