// Process entry: OVRA_APP_CHILD=1 runs the application, anything else the supervising
// launcher that starts this executable again as the application process.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/app_startup.h"
#include "app/common/exception_hooks.h"
#include "app/gpu_launcher.h"
#include "app/platform/platform_paths.h"
#include "app/update_dialog.h"

int main(int argc, char** argv) {
    try {
        const char* child = std::getenv("OVRA_APP_CHILD");
        if (child != nullptr && std::string(child) == "1") {
            ovra::StartupOptions options = ovra::default_startup_options();
            options.show_update_dialog = ovra::show_update_dialog;
            return ovra::run_application(argc, argv, options);
        }
        return ovra::gpu_launcher::launch({ovra::platform::executable_path().string()});
    } catch (...) {
        ovra::common::report_global_exception(std::current_exception());
        return 1;
    }
}
