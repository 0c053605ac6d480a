#include "app/features/settings/service.h"

#include <array>
#include <string>

#include "app/common/text.h"

namespace ovra::features::settings {

namespace {

constexpr std::array<const char*, 3> ADMIN_ROLES = {"admin", "superadmin", "super_admin"};

}  // namespace

Json build_app_settings_payload(const Json& settings, const Json& profile) {
    const Json role_value = profile.is_object() ? profile.value("role", Json()) : Json();
    const std::string role = common::json_truthy(role_value)
                                 ? common::lower(common::strip(role_value.is_string() ? role_value.get<std::string>()
                                                                                      : common::json_text(role_value)))
                                 : std::string();
    bool is_admin = profile.is_object() && common::json_truthy(profile.value("is_admin", Json()));
    for (const char* admin : ADMIN_ROLES)
        is_admin = is_admin || role == admin;
    Json payload = settings.is_object() ? settings : Json::object();
    payload["is_admin"] = is_admin;
    return payload;
}

}  // namespace ovra::features::settings
