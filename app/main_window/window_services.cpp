#include "app/main_window/window_services.h"

#include <mutex>
#include <set>

#include "app/common/logging.h"

namespace ovra::main_window {

WindowServices& window_services() {
    static WindowServices services;
    return services;
}

void log_absent_once(const std::string& what) {
    static std::mutex mutex;
    static std::set<std::string> logged;
    std::lock_guard lock(mutex);
    if (!logged.insert(what).second)
        return;
    common::log::get("ovra.app")->info("main window runs without {}: not available in this build", what);
}

}  // namespace ovra::main_window
