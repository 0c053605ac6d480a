#include "app/support/support_controller.h"

#include <QString>
#include <QSysInfo>

#include "app/common/server_base.h"
#include "app/common/text.h"

namespace ovra::support {

std::string normalize_web_base(const std::string& value, const std::string& fallback) {
    std::string base = value.empty() ? fallback : value;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

bool can_open_support_window(const std::string& token, const std::string& session_token) {
    return !common::strip(token).empty() && !common::strip(session_token).empty();
}

Json build_support_context(const std::string& app_version, const std::string& current_screen,
                           const std::string& last_error, const std::optional<std::string>& os_version) {
    std::string os = os_version ? *os_version
                                : (QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() +
                                   QStringLiteral(" ") + QSysInfo::kernelVersion() + QStringLiteral(")"))
                                      .toStdString();
    return Json{{"app_version", app_version.empty() ? std::string("desktop") : app_version},
                {"os_version", os},
                {"current_screen", current_screen},
                {"last_error", last_error}};
}

std::string support_notify_text(const std::string& message, bool enabled) {
    const std::string text = common::strip(message);
    return enabled ? text : std::string();
}

bool can_open_manual_window(const std::string& token) {
    return !common::strip(token).empty();
}

SupportWindowOptions build_support_window_options(const std::string& web_base, const std::string& token,
                                                  const std::string& session_token, const Json& app_context,
                                                  bool compose_bug, long long ticket_id,
                                                  std::function<void(const std::string&)> notify_callback,
                                                  QWidget* parent) {
    SupportWindowOptions options;
    options.web_base = normalize_web_base(web_base, common::PRODUCT_WEB_BASE);
    options.token = common::strip(token);
    options.session_token = common::strip(session_token);
    options.app_context = app_context.is_object() ? app_context : Json::object();
    options.compose_bug = compose_bug;
    options.ticket_id = ticket_id;
    options.notify_callback = std::move(notify_callback);
    options.parent = parent;
    return options;
}

SupportWindowOptions build_manual_window_options(const std::string& web_base, const std::string& token,
                                                 const std::string& session_token, const Json& app_context,
                                                 const std::string& title,
                                                 std::function<void(const std::string&)> notify_callback,
                                                 QWidget* parent) {
    SupportWindowOptions options = build_support_window_options(web_base, token, session_token, app_context, false, 0,
                                                                std::move(notify_callback), parent);
    options.route = "manual";
    options.title = title;
    return options;
}

}  // namespace ovra::support
