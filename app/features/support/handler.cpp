#include "app/features/support/handler.h"

#include "app/bridge/bridge.h"
#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::support {

Json fetch_announcements(const std::string& url, const std::string& token) {
    common::HttpHeaders headers;
    if (!token.empty())
        headers.emplace_back("Authorization", "Bearer " + token);
    const common::HttpResponse reply = common::http_get(url, {}, headers, 10.0);
    reply.raise_for_status(url);
    const Json body = reply.body.empty() ? Json::object() : reply.json();
    if (body.is_object() && body.contains("ok") && body["ok"].is_boolean() && !body["ok"].get<bool>()) {
        std::string message = common::truthy_text(body.value("message", Json()));
        if (message.empty())
            message = common::truthy_text(body.value("error", Json()));
        if (message.empty())
            message = "공지사항을 불러오지 못했습니다.";
        throw RuntimeError(common::strip(message));
    }
    Json items = body.is_object() ? body.value("data", Json::array()) : Json::array();
    if (!items.is_array())
        items = Json::array();
    return Json{{"ok", true}, {"items", items}};
}

SupportBridgeHandler::SupportBridgeHandler(bridge::Bridge& bridge, const std::string& announcements_url)
    : m_bridge(bridge), m_announcements_url(common::strip(announcements_url)) {}

void SupportBridgeHandler::get_announcements() {
    const std::string url = m_announcements_url;
    m_bridge._start_data_fetch(
        "announcements", [url] { return fetch_announcements(url, common::get_token()); },
        "announcements.load_failed");
}

}  // namespace ovra::features::support
