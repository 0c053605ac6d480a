#include "app/platform/windows_sandbox.h"

namespace ovra::platform {

Json launch_url_in_windows_sandbox(const std::string&) {
    return Json{{"ok", false}, {"error", "Windows Sandbox는 Windows 환경에서만 실행할 수 있습니다."}};
}

}  // namespace ovra::platform
