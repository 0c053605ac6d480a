#pragma once
// The rules that keep the application settings object in shape: the normalisation applied
// on every read and the patch rules applied on every change.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::common {

// The public web site of the national health-insurance review service: the fallback address
// of the "hira" shortcut.
inline constexpr std::string_view kHiraSiteUrl = "https://www.hira.or.kr";

// A new settings object: "app_version" stamped, a blank "customer_data_dir" filled in,
// "created_at" put back into "customer_list_columns", and the shortcuts defaulted with the
// legacy site addresses carried into the built-in ones. Other members stay as stored.
Json normalize_app_settings(const Json& settings, const Json& default_settings,
                            const std::filesystem::path& original_data_dir, std::string_view app_version);

// (member name, value from the patch, the member's default) -> value to store; may throw.
using RuleValidator = std::function<Json(std::string_view, const Json&, const Json&)>;
// Moves the customer-data root to the given folder text; may throw.
using CustomerDataRootUpdater = std::function<void(const std::string&)>;
// The settings as stored after a root change.
using SettingsReloader = std::function<Json()>;

// A copy of `settings` with the members of `patch` applied one by one in patch order.
// Values no rule accepts fall back to defaults or are skipped; only a failing hook fails the
// whole call. A patch that is neither an object nor empty raises ValueError; a default a rule
// needs and `default_settings` lacks raises KeyError.
Json apply_app_settings_patch(const Json& settings, const Json& patch, const Json& default_settings,
                              const RuleValidator& rule_validator,
                              const CustomerDataRootUpdater& customer_data_root_updater = {},
                              const SettingsReloader& settings_reloader = {});

// A switch value read strictly: a JSON boolean, or "true"/"false"/"1"/"0" in any case with
// blanks around; anything else gives nothing.
std::optional<bool> parse_switch_value(const Json& value);

}  // namespace ovra::common
