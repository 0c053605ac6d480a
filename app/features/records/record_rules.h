#pragma once
// The record-rule settings: surgery keyword defaults with the upgrade of the old default,
// lenient readers for classification, the strict check applied when a planner saves a
// rule, and the lenient reader of number cells.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::records {

// 194 surgery keywords, the default of "surgery_keywords".
extern const std::vector<std::string> DEFAULT_SURGERY_KEYWORDS;
// The former eight-term default of "surgery_keywords".
extern const std::vector<std::string> LEGACY_SURGERY_KEYWORD_DEFAULTS;
// 48 names, the default of "tertiary_hospital_list" (the generic term first).
extern const std::vector<std::string> DEFAULT_TERTIARY_HOSPITAL_LIST;

// The nine record-rule keys in mapping order: five keyword lists, then four label-rule lists.
extern const std::vector<std::string> RECORD_RULE_LIST_KEYS;
extern const std::vector<std::string> RECORD_RULE_RULE_KEYS;

// True when the stored "surgery_keywords" value reads exactly as the former default.
bool is_legacy_surgery_keyword_default(const Json& value);
// A copy of `settings` whose "surgery_keywords" is replaced by `default_keywords` (or
// DEFAULT_SURGERY_KEYWORDS when that is empty) when it still holds the former default.
Json upgrade_legacy_surgery_keyword_settings(const Json& settings, const Json& default_keywords = nullptr);

// A stored setting as trimmed, non-empty lines (a list, or one text with a line per entry);
// a copy of `default_value` when nothing remains.
std::vector<std::string> normalize_string_list(const Json& value, const Json& default_value);

struct LabelRule {
    std::string label;
    std::vector<std::string> keywords;
    bool operator==(const LabelRule&) const = default;
};

// Lenient: malformed lines are skipped.
std::vector<LabelRule> parse_rule_lines(const Json& value, const Json& default_value);

// The list to store for one record-rule setting. Raises ValueError with the planner's message
// on the first fault (duplicates in a keyword list, a malformed rule line).
Json validate_rule_setting_lines(std::string_view key, const Json& value, const Json& default_value);

struct RecordRules {
    std::vector<std::string> tertiary_hospital_list;
    std::vector<std::string> car_accident_keywords;
    std::vector<std::string> surgery_keywords;
    std::vector<std::string> surgery_exclude_keywords;
    std::vector<std::string> procedure_keywords;
    std::vector<LabelRule> car_accident_rules;
    std::vector<LabelRule> surgery_category_rules;
    std::vector<LabelRule> surgery_tier_rules;
    std::vector<LabelRule> procedure_category_rules;

    // Nine keys in order; a label rule as [label, [keywords...]].
    Json to_json() const;
};

// Reads the settings once and builds the rules; a key missing from `default_app_settings`
// raises KeyError.
RecordRules get_record_rules(const std::function<Json()>& get_app_settings, const Json& default_app_settings);

// The default record-rule settings (nine keys).
Json default_record_rule_settings();

// Lenient whole number of a cell: "," and blanks dropped, then everything but digits and "-";
// nothing left gives 0. A misplaced "-" raises ValueError.
long long safe_int(const Json& value);

}  // namespace ovra::features::records
