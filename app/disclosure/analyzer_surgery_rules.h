#pragma once
// The planners' and administrators' surgery rules as the Stage1 engine reads them from the
// application settings: the surgery keyword list, the exclusion keywords (fragments and whole
// code names) and the ranked per-name overrides.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::disclosure {

using KeywordList = std::shared_ptr<const std::vector<std::string>>;

std::vector<std::string> _normalize_string_list(const Json& value);

// Read once after each reset and then kept, also when the settings change meanwhile. The
// surgery keywords fall back to SURGERY_KEYWORDS; the exclusion keywords may be empty. A
// settings failure counts as an empty list. The lists are shared and never change.
KeywordList get_surgery_keywords();
KeywordList get_surgery_exclude_keywords();
// Empties both slots; the next lookup reads the settings again.
void reset_runtime_rule_cache();
// Changes with every reset of the keyword lists above.
unsigned long long runtime_rule_generation();

// Separators and white space removed, then full case folding.
std::string _normalize_exclude_target(std::string_view value);
// The first exclusion keyword occurring in the name as written ("인두이물제거술" for a name
// that begins with it once separators are gone), or empty text.
std::string get_surgery_exclude_keyword(std::string_view code_name);
// The first exclusion keyword equal to the whole name once both are normalised, as stored
// in the list; or empty text.
std::string get_surgery_exclude_keyword_exact(std::string_view code_name);

// The override entry that applies to a code name: "exact" and "normalized" entries before
// "starts_with" before "contains", and of equal rank the later entry. Read from the settings
// as they are now; no entry, no settings or a failed read give nullopt.
std::optional<Json> get_surgery_override(std::string_view code_name);

struct OverrideDecision {
    // true promotes, false excludes, nullopt decides nothing.
    std::optional<bool> decision;
    std::optional<Json> entry;
};
OverrideDecision _override_surgery_decision(std::string_view code_name);

}  // namespace ovra::disclosure
