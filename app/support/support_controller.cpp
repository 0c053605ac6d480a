#include "app/support/support_controller.h"

#include <QString>
#include <QSysInfo>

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

}  // namespace ovra::support
