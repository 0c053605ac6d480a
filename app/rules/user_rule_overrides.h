#pragma once
// The planner's own record-rule lists: the local copy kept in "user_rule_overrides.json",
// their one normal form, their overlay on the application settings, and their exchange with
// the product's server (pulled once per login token, pushed after each change).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::rules::user_rule_overrides {

namespace fs = std::filesystem;

inline constexpr const char* OVERRIDES_FILENAME = "user_rule_overrides.json";
// The eight settings keys whose lists a planner may override (never the hospital list).
extern const std::vector<std::string> RECORD_RULE_KEYS;

fs::path runtime_overrides_path();
// The overrides record (cached), or null when the file is missing or unreadable.
Json load_overrides(bool refresh = false);
// Writes the record (an unreadable earlier file is set aside first) and caches it.
void save_overrides(const Json& overrides);
// Record-rule keys only, lists only; texts trimmed, blanks dropped, repeats (by case folding) dropped.
Json normalize_record_rules(const Json& value);
Json record_rule_overrides();
// `settings` with every overridden list replaced.
Json apply_record_rule_overrides(const Json& settings);
Json extract_record_rules(const Json& settings);
// Changes whenever the stored overrides could lay over differently.
std::string overrides_stamp();

// {updated, reason | revision, error | message}; expected problems come back as a reason.
Json sync_from_server(const std::optional<std::string>& api_base = std::nullopt, double timeout = 10.0,
                      const std::optional<std::string>& token = std::nullopt);
Json push_to_server(const Json& record_rules, const std::optional<std::string>& api_base = std::nullopt,
                    double timeout = 10.0, const std::optional<std::string>& token = std::nullopt);
// The pull, unless the last one started in this process was for the same login token.
Json ensure_synced_once(double timeout = 5.0);

}  // namespace ovra::rules::user_rule_overrides
