#pragma once
// The isolated browser: an http or https address opened inside Windows Sandbox.

#include <string>

#include "app/common/json.h"

namespace ovra::platform {

// {"ok": true, "url", "config_path", "mode": "windows_sandbox"} once the sandbox was started;
// {"ok": false, "error"} where the system has no Windows Sandbox. Raises ValueError for an
// address that is not http or https with a host, or that holds quotes or line breaks.
Json launch_url_in_windows_sandbox(const std::string& url);

}  // namespace ovra::platform
