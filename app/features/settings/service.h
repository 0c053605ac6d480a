#pragma once
// What the settings page is sent for the application settings.

#include "app/common/json.h"

namespace ovra::features::settings {

// Every member of `settings` in its order, then `is_admin` (true for the profile's own flag or
// the role "admin", "superadmin" or "super_admin"); an `is_admin` of the settings keeps its place.
Json build_app_settings_payload(const Json& settings, const Json& profile);

}  // namespace ovra::features::settings
