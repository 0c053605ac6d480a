#include "app/features/ads/ad_debug_helpers.h"

#include <exception>

#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::ads {

const std::set<std::string> VALID_BANNER_KEYS = {"app_start", "idle_popup", "focus_return"};

std::string normalize_debug_action(const Json& action) {
    return common::strip(common::truthy_text(action));
}

Json parse_debug_payload(const Json& payload_json) {
    if (payload_json.is_string()) {
        const std::string text = payload_json.get<std::string>();
        try {
            Json parsed = common::json_parse(text.empty() ? "{}" : text);
            return parsed.is_object() ? parsed : Json::object();
        } catch (const std::exception&) {
            return Json::object();
        }
    }
    return payload_json.is_object() ? payload_json : Json::object();
}

std::string normalize_banner_key(const Json& payload) {
    std::string key;
    if (payload.is_object())
        key = common::strip(common::truthy_text(payload.value("key", Json())));
    return key.empty() ? "app_start" : key;
}

bool is_valid_banner_key(const Json& key) {
    if (key.is_null())
        return false;
    return VALID_BANNER_KEYS.count(common::strip(common::text_form(key))) != 0;
}

Json build_ad_debug_command(const Json& action, const Json& payload_json) {
    const std::string name = normalize_debug_action(action);
    const Json payload = parse_debug_payload(payload_json);
    Json command = {{"action", name}, {"payload", payload}, {"command", name.empty() ? "unknown" : name}};
    if (name == "start") {
        command["immediate_app_start"] = common::json_truthy(payload.value("immediate_app_start", Json(false)));
    } else if (name == "banner") {
        command["banner_key"] = normalize_banner_key(payload);
    } else if (name != "status" && name != "stop" && name != "reload_config" && name != "reload_html" &&
               name != "close" && name != "announcement") {
        command["command"] = "unknown";
    }
    return command;
}

Json build_debug_status(const Json& scheduler_status, const Json& admin, const Json& popup_visible,
                        const Json& current_page, const std::string& message) {
    Json status = scheduler_status.is_object() ? scheduler_status : Json::object();
    status["admin"] = common::json_truthy(admin);
    status["popup_visible"] = common::json_truthy(popup_visible);
    status["current_page"] = common::truthy_text(current_page);
    if (!message.empty())
        status["message"] = message;
    return status;
}

}  // namespace ovra::features::ads
