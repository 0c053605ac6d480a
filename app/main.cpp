// Process entry: OVRA_APP_CHILD=1 runs the application, anything else the supervising
// launcher that starts this executable again as the application process.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/common/exception_hooks.h"
#include "app/common/json.h"
#include "app/main_window/login_flow.h"
#include "app/platform/platform_paths.h"
#include "app/startup/app_startup.h"
#include "app/startup/gpu_launcher.h"
#include "app/startup/update_dialog.h"

int main(int argc, char** argv) {
    try {
        const char* child = std::getenv("OVRA_APP_CHILD");
        if (child != nullptr && std::string(child) == "1") {
            ovra::startup::StartupOptions options = ovra::startup::default_startup_options();
            options.show_update_dialog = ovra::startup::show_update_dialog;
            ovra::main_window::LoginFlowOptions flow;
            // A login result handed in by OVRA_TEST_LOGIN_RESULT (the server's login answer as
            // JSON) opens the main window without the login page: benchmarks of the main window.
            const char* handed = std::getenv("OVRA_TEST_LOGIN_RESULT");
            if (handed != nullptr && *handed != '\0')
                flow.initial_login = ovra::common::json_parse(handed);
            ovra::main_window::install_login_flow(options, std::move(flow));
            return ovra::startup::run_application(argc, argv, options);
        }
        return ovra::startup::gpu_launcher::launch({ovra::platform::executable_path().string()});
    } catch (...) {
        ovra::common::report_global_exception(std::current_exception());
        return 1;
    }
}
