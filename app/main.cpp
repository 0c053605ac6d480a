// Process entry: OVRA_APP_CHILD=1 runs the application, anything else the supervising
// launcher that starts this executable again as the application process.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <QCoreApplication>

#include "app/app_startup.h"
#include "app/common/exception_hooks.h"
#include "app/common/json.h"
#include "app/gpu_launcher.h"
#include "app/main_window/window_launch.h"
#include "app/platform/platform_paths.h"
#include "app/update_dialog.h"
#include "source/log_handler.h"

namespace {

// Until the login window exists, a login result handed in by OVRA_TEST_LOGIN_RESULT (the
// server's login answer as JSON) opens the main window; without it the program waits.
void start_login(ovra::StartupContext& context) {
    const char* handed = std::getenv("OVRA_TEST_LOGIN_RESULT");
    if (handed == nullptr || *handed == '\0') {
        ovra::log::get("ovra.app")->warn("no login window in this build");
        return;
    }
    ovra::log::get("ovra.app")->warn("login result taken from OVRA_TEST_LOGIN_RESULT");
    ovra::main_window::open_main_window_after_login(context, ovra::common::json_parse(handed), [] {
        ovra::log::get("ovra.app")->info("logged out; no login window in this build");
        QCoreApplication::quit();
    });
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const char* child = std::getenv("OVRA_APP_CHILD");
        if (child != nullptr && std::string(child) == "1") {
            ovra::StartupOptions options = ovra::default_startup_options();
            options.show_update_dialog = ovra::show_update_dialog;
            options.start_login = start_login;
            return ovra::run_application(argc, argv, options);
        }
        return ovra::gpu_launcher::launch({ovra::platform::executable_path().string()});
    } catch (...) {
        ovra::common::report_global_exception(std::current_exception());
        return 1;
    }
}
