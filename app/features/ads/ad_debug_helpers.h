#pragma once
// The administrators' ad remote control, its pure half: an action name and payload text
// become a command record, and the scheduler's status becomes the record the page receives.

#include <set>
#include <string>

#include "app/common/json.h"

namespace ovra::features::ads {

// The three banner keys, one per trigger.
extern const std::set<std::string> VALID_BANNER_KEYS;

// The action trimmed ("" for null), letter case kept.
std::string normalize_debug_action(const Json& action);
// The payload text parsed ("" counts as "{}"), or a copy of a record; {} for anything that is
// no JSON object.
Json parse_debug_payload(const Json& payload_json);
// The payload's "key" trimmed; "app_start" when it is missing or blank.
std::string normalize_banner_key(const Json& payload);
bool is_valid_banner_key(const Json& key);

// {"action", "payload", "command"} plus "immediate_app_start" for "start" and "banner_key"
// for "banner"; "command" is "unknown" for any action but the eight known ones.
Json build_ad_debug_command(const Json& action, const Json& payload_json = "{}");
// A deep copy of the scheduler's status with "admin", "popup_visible", "current_page" and,
// when not empty, "message".
Json build_debug_status(const Json& scheduler_status, const Json& admin, const Json& popup_visible,
                        const Json& current_page, const std::string& message = "");

}  // namespace ovra::features::ads
