#pragma once
// What the main window needs to open the 1:1 support window: the gate on the two login tokens,
// the support site's base address, the facts about the program the site is given, and the
// text of a notice the support page raises.

#include <optional>
#include <string>

#include "app/common/json.h"

namespace ovra::support {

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

}  // namespace ovra::support
