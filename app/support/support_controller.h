#pragma once
// What the main window needs to open the 1:1 support window: the gate on the two login tokens,
// the support site's base address, the facts about the program the site is given, and the
// text of a notice the support page raises.

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QUrl>

#include "app/common/json.h"

class QWidget;

namespace ovra::support {

// What the support window is built from.
struct SupportWindowOptions {
    std::string web_base;  // "" for the product's web site
    std::string token;
    std::string session_token;
    Json app_context = Json::object();
    bool compose_bug = false;
    long long ticket_id = 0;
    std::string route = "support";
    std::string title = "1:1 문의 — 오브라";
    // The page's notices (trimmed, never empty).
    std::function<void(const std::string& message)> notify_callback;
    // Opens an address of another site outside the program; QDesktopServices when unset.
    std::function<bool(const QUrl& url)> open_external;
    QWidget* parent = nullptr;
};

// `value` (or `fallback` when it is empty) without any trailing "/"; blanks are kept.
std::string normalize_web_base(const std::string& value, const std::string& fallback);
// True when both tokens hold more than white space.
bool can_open_support_window(const std::string& token, const std::string& session_token);
// {"app_version", "os_version", "current_screen", "last_error"}: the version ("desktop" when
// empty), the running system's one-line description when `os_version` is not given.
Json build_support_context(const std::string& app_version, const std::string& current_screen,
                           const std::string& last_error, const std::optional<std::string>& os_version = std::nullopt);
// The trimmed message when it is not empty and notices are on; else "".
std::string support_notify_text(const std::string& message, bool enabled);
// True when the login token holds more than white space.
bool can_open_manual_window(const std::string& token);
// The support window on its default route and title; the tokens trimmed, the context a copy
// (an empty map for null).
SupportWindowOptions build_support_window_options(const std::string& web_base, const std::string& token,
                                                  const std::string& session_token, const Json& app_context,
                                                  bool compose_bug = false, long long ticket_id = 0,
                                                  std::function<void(const std::string&)> notify_callback = {},
                                                  QWidget* parent = nullptr);
// The same window on the route "manual" under `title`.
SupportWindowOptions build_manual_window_options(const std::string& web_base, const std::string& token,
                                                 const std::string& session_token, const Json& app_context,
                                                 const std::string& title,
                                                 std::function<void(const std::string&)> notify_callback = {},
                                                 QWidget* parent = nullptr);
// `windows` without every entry that is `window_obj` itself (or already gone).
template <class Window>
std::vector<QPointer<Window>> remove_support_window(const std::vector<QPointer<Window>>& windows,
                                                    const QObject* window_obj) {
    std::vector<QPointer<Window>> kept;
    std::copy_if(windows.begin(), windows.end(), std::back_inserter(kept), [window_obj](const QPointer<Window>& w) {
        return !w.isNull() && static_cast<const QObject*>(w.data()) != window_obj;
    });
    return kept;
}

}  // namespace ovra::support
