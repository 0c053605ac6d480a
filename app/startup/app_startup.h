#pragma once
// The application process: web-engine environment, one instance per user session, logs,
// start-up clean-ups, the Qt application, the session manager, the uncaught-error hooks,
// the version gate and the event loop.

#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QString>

#include "app/common/json.h"

class QCoreApplication;
class QObject;
class QApplication;

namespace spdlog {
class logger;
}

namespace ovra::session {
class SessionManager;
}

namespace ovra::startup {

inline constexpr const char* SINGLE_INSTANCE_NAME = "Ovra_SingleInstanceMutex";

// QTWEBENGINE_CHROMIUM_FLAGS for `inherited` flags and a GPU mode ("off" in any case and
// with blanks selects the GPU-off flags).
std::string merge_chromium_flags(const std::string& inherited, const std::string& gpu_mode);
// `flags` with "--disable-gpu-compositing" added (once) when the Qt platform is "offscreen": its
// web views draw in software, and this Qt's web view takes no picture of a frame the web engine
// composed on the GPU (the program ended at its first page's first frame).
std::string with_compositing_for_platform(const std::string& flags, const std::string& platform);
// Writes the web engine's flags from OVRA_GPU_MODE; when running as root also turns the
// web engine's sandbox off (it cannot start as root). Returns whether it did that.
bool configure_webengine_environment();

// Removes files older than `max_age_days` below the temporary folder, and empty folders
// whose own time is that old; one entry's failure skips only that entry.
void cleanup_stale_temp_files(int max_age_days = 7);

// Finishes the sets of writes a crash interrupted after their journal, then removes the
// temporary siblings that writes cut short left behind: in the per-user data folder and below
// it once older than a day, anywhere under the customer-data root whatever their age, and
// those of the record storage batches' state files and of the pending coverage tables
// whatever their age. Returns how many siblings went.
int cleanup_stale_write_siblings();

// "{'moved_files': 0, 'flag': True, 'reason': 'x'}" (the log lines' form of a result).
std::string result_text(const Json& result);

// What the start-up shares with its hooks and handlers for the whole run.
struct StartupContext {
    QApplication* app = nullptr;
    std::shared_ptr<spdlog::logger> logger;
    session::SessionManager* session = nullptr;
    // The current main window (it offers Q_INVOKABLE notify_runtime_exception(QString)) and login window.
    QPointer<QObject> main_window;
    QPointer<QObject> login_window;
    std::filesystem::path log_file;
};

// Dialogs and the continuation after the version gate, replaceable for tests.
struct StartupOptions {
    // The "already running" notice (title, text).
    std::function<void(const QString&, const QString&)> inform;
    // The warning when running with administrator rights (title, text).
    std::function<void(const QString&, const QString&)> warn;
    // The uncaught-error box (summary).
    std::function<void(const QString&)> show_error;
    // Shows the update notice; true when the login should follow.
    std::function<bool(const QString& download_url, const QString& release_notes, bool forced,
                       const QString& latest_version)>
        show_update_dialog;
    // Opens the login (after the version gate). Until a login window exists the event loop just runs.
    std::function<void(StartupContext&)> start_login;
    // Ends the signed-in session the server revoked (the reason is the user's message).
    std::function<void(StartupContext&, const QString& reason)> session_revoked;
    // Called once the event loop is about to run (tests stop the loop from here).
    std::function<void(StartupContext&)> on_ready;
};

StartupOptions default_startup_options();

// Shows an uncaught error: in the main window's error toast while one exists, else in the box.
void publish_runtime_exception(StartupContext& context, const StartupOptions& options, std::exception_ptr error);
// Installs the process-wide and the worker-thread hooks on `context`.
void install_exception_hooks(StartupContext& context, const StartupOptions& options);

// The whole application process; returns its exit status.
int run_application(int argc, char** argv, const StartupOptions& options);

}  // namespace ovra::startup
