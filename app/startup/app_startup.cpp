#include "app/startup/app_startup.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QThread>
#include <QThreadPool>

#include "app/common/exception_hooks.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/py_repr.h"
#include "app/common/qt_translations.h"
#include "app/common/text.h"
#include "app/features/ads/ad_popup_helpers.h"
#include "app/features/insurance/runtime.h"
#include "app/features/records/pdf_parser.h"
#include "app/features/records/record_files.h"
#include "app/features/settings/runtime.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/page_host/page_text_scheme.h"
#include "app/platform/platform_paths.h"
#include "app/platform/process.h"
#include "app/report_preview/pdf_preview.h"
#include "app/session/session_manager.h"
#include "app/startup/file_dialogs.h"
#include "app/storage/privacy_cleanup.h"
#include "app/storage/storage_paths.h"

namespace ovra::startup {

namespace fs = std::filesystem;

namespace {

// Errors that escape an event or signal handler reach the global hook instead of ending
// the process.
class OvraApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            common::report_global_exception(std::current_exception());
            return false;
        }
    }
};

// The application object: the one that exists already (tests), else a new one.
QApplication* application(int& argc, char** argv, std::unique_ptr<QApplication>& owned) {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    owned = std::make_unique<OvraApplication>(argc, argv);
    common::install_qt_translations(*owned);
    install_file_dialog_fit(*owned);
    return owned.get();
}

long long count_of(const Json& result, const char* key) {
    if (!result.is_object() || !result.contains(key))
        return 0;
    const Json& value = result[key];
    if (value.is_number())
        return value.get<long long>();
    if (value.is_string())
        return common::py_int(value.get<std::string>()).value_or(0);
    return 0;
}

void set_window_icon(QApplication& app) {
    fs::path dir = platform::installation_dir();
    for (const fs::path& candidate :
         {dir / "ovra.ico", dir / "qv.ico", dir / "app" / "assets" / "img" / "ovra-favicon.png"}) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            app.setWindowIcon(QIcon(QString::fromStdString(candidate.string())));
            return;
        }
    }
}

}  // namespace

// Steps from the version gate to the end of the event loop.
static int run_event_loop(StartupContext& context, const StartupOptions& options);

std::string merge_chromium_flags(const std::string& inherited, const std::string& gpu_mode) {
    std::vector<std::string> flags = common::split_ws(inherited);
    std::vector<std::string> add = {"--disable-gpu-shader-disk-cache", "--ignore-gpu-blocklist",
                                    "--disable-dev-shm-usage"};
    if (common::lower(common::strip(gpu_mode)) == "off") {
        add.insert(add.end(), {"--disable-gpu", "--disable-gpu-compositing", "--disable-skia-runtime-opts"});
    } else {
        std::erase_if(flags, [](const std::string& flag) {
            return flag == "--disable-gpu" || flag == "--disable-gpu-compositing";
        });
    }
    for (const std::string& flag : add) {
        if (std::find(flags.begin(), flags.end(), flag) == flags.end())
            flags.push_back(flag);
    }
    return common::join(flags, " ");
}

std::string with_compositing_for_platform(const std::string& flags, const std::string& platform) {
    const std::string software = "--disable-gpu-compositing";
    const std::vector<std::string> tokens = common::split_ws(flags);
    if (platform != "offscreen" || std::find(tokens.begin(), tokens.end(), software) != tokens.end())
        return flags;
    return flags.empty() ? software : flags + " " + software;
}

bool configure_webengine_environment() {
    const char* inherited = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const char* mode = std::getenv("OVRA_GPU_MODE");
    const std::string flags = merge_chromium_flags(inherited ? inherited : "", mode ? mode : "on");
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    if (!platform::is_process_elevated())
        return false;
    // The web engine's sandbox refuses to start as root; everywhere else it stays on.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    return true;
}

void cleanup_stale_temp_files(int max_age_days) {
    const fs::path root = storage::storage_paths().temp_data_dir;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24) * max_age_days;
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return;
    std::vector<fs::path> entries;
    try {
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            entries.push_back(it->path());
        }
    } catch (const std::exception&) {
        // A folder that cannot be listed leaves what was found so far.
    }
    // Children come before the folder that holds them.
    std::sort(entries.begin(), entries.end(), std::greater<fs::path>());
    for (const fs::path& entry : entries) {
        std::error_code entry_ec;
        fs::file_status status = fs::symlink_status(entry, entry_ec);
        if (entry_ec)
            continue;
        auto modified = fs::last_write_time(entry, entry_ec);
        if (entry_ec || modified >= limit)
            continue;
        if (fs::is_directory(status)) {
            if (fs::is_empty(entry, entry_ec) && !entry_ec)
                fs::remove(entry, entry_ec);
        } else {
            fs::remove(entry, entry_ec);
        }
    }
}

int cleanup_stale_write_siblings() {
    // A set of writes that had reached its journal is finished first: its siblings are kept.
    if (const int finished = common::finish_file_sets(storage::file_sets_dir()))
        common::log::get("ovra.app")->info("Finished {} interrupted set(s) of writes", finished);
    constexpr std::chrono::hours kDay{24};
    int removed = common::remove_stale_atomic_write_temps(storage::storage_paths().local_data_dir, kDay, true);
    // Only this program writes in the customer-data root, and it holds the one-instance lock
    // by now: every sibling there, in whichever customer's folder, is left by a dead run.
    removed += common::remove_stale_atomic_write_temps(
        features::settings::current_customer_data_paths().original_data_dir, std::chrono::hours(0), true);
    // Written only by this program's own batches and uploads, none of which runs yet.
    removed += features::storage_migrations::sweep_record_storage_state_temps(storage::storage_paths().local_data_dir);
    removed += features::insurance::remove_interrupted_pending_writes();
    return removed;
}

std::string result_text(const Json& result) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : result.items()) {
        if (!first)
            out += ", ";
        first = false;
        out += common::py_repr(key) + ": ";
        out += value.is_string() ? common::py_repr(value.get<std::string>()) : common::json_text(value);
    }
    return out + "}";
}

StartupOptions default_startup_options() {
    StartupOptions options;
    options.inform = [](const QString& title, const QString& text) {
        QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
    };
    options.warn = [](const QString& title, const QString& text) {
        // Shown beside the start rather than holding it up: a program started as root
        // (tests, CI) would otherwise wait for a click before its login.
        auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    };
    options.show_error = [](const QString& summary) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("오류"),
                        QStringLiteral("예기치 못한 오류가 발생했습니다."), QMessageBox::Ok);
        box.setInformativeText(summary);
        box.exec();
    };
    // Without a dialog an update never holds the start.
    options.show_update_dialog = [](const QString&, const QString&, bool, const QString&) { return true; };
    return options;
}

void publish_runtime_exception(StartupContext& context, const StartupOptions& options, std::exception_ptr error) {
    if (context.app && QThread::currentThread() != context.app->thread()) {
        QMetaObject::invokeMethod(
            context.app, [&context, options, error] { publish_runtime_exception(context, options, error); },
            Qt::QueuedConnection);
        return;
    }
    QString summary = QString::fromStdString(common::exception_summary(error));
    if (context.main_window) {
        QMetaObject::invokeMethod(context.main_window.data(), "notify_runtime_exception", Qt::DirectConnection,
                                  Q_ARG(QString, summary));
        return;
    }
    if (options.show_error)
        options.show_error(summary);
}

void install_exception_hooks(StartupContext& context, const StartupOptions& options) {
    common::set_global_exception_hook([&context, options](std::exception_ptr error) {
        context.logger->error("Unhandled exception\n{}", common::exception_summary(error));
        publish_runtime_exception(context, options, error);
    });
    common::set_thread_exception_hook([&context, options](std::exception_ptr error) {
        context.logger->error("Unhandled thread exception\n{}", common::exception_summary(error));
        publish_runtime_exception(context, options, error);
    });
}

int run_application(int argc, char** argv, const StartupOptions& options) {
    const bool sandbox_disabled = configure_webengine_environment();
    features::ads::prepare_webengine_environment();
    page_host::register_page_text_scheme();
    std::unique_ptr<QApplication> owned_app;

    // 1. One instance per user session.
    auto instance = platform::SingleInstanceLock::acquire(SINGLE_INSTANCE_NAME);
    if (!instance) {
        application(argc, argv, owned_app);
        if (options.inform)
            options.inform(QStringLiteral("오브라"), QStringLiteral("오브라가 이미 실행 중입니다."));
        return 0;
    }

    StartupContext context;
    context.log_file = common::log::setup_logging(storage::resolve_log_dir());
    // The log output belongs to this run: a later run in the same process logs to its own folder.
    struct LogOutput {
        ~LogOutput() { common::log::shutdown_logging(); }
    } log_output;
    cleanup_stale_temp_files();
    context.logger = common::log::get("ovra.app");
    context.logger->info("Application startup");
    const bool elevated = platform::is_process_elevated();
    context.logger->info("Process elevated={}", common::py_bool(elevated));
    if (sandbox_disabled)
        context.logger->warn("Web engine sandbox disabled: it cannot start for the root user");
    try {
        if (const int removed = cleanup_stale_write_siblings())
            context.logger->info("Removed {} stale temporary file(s) of interrupted writes", removed);
    } catch (const std::exception&) {
        context.logger->error("Stale temporary file cleanup failed\n{}",
                              common::exception_summary(std::current_exception()));
    }
    try {
        if (const int removed = report_preview::sweep_abandoned_preview_folders())
            context.logger->info("Removed {} preview folder(s) of an earlier run", removed);
    } catch (const std::exception&) {
        context.logger->error("Preview folder cleanup failed\n{}", common::exception_summary(std::current_exception()));
    }

    try {
        Json residue = storage::cleanup_legacy_startup_residue();
        if (count_of(residue, "moved_files") || count_of(residue, "removed_files") || count_of(residue, "removed_dirs"))
            context.logger->info("Legacy startup residue cleanup completed: {}", result_text(residue));
    } catch (const std::exception&) {
        context.logger->error("Legacy startup residue cleanup failed\n{}",
                              common::exception_summary(std::current_exception()));
    }
    try {
        Json migrated = features::temp_sessions::migrate_legacy_temp_sessions();
        int pruned = features::temp_sessions::prune_old_temp_sessions();
        int orphans = features::temp_sessions::sweep_orphan_session_folders();
        context.logger->info("temp session migrate={} prune={} orphans={}", result_text(migrated), pruned, orphans);
    } catch (const std::exception&) {
        context.logger->error("temp session migrate/prune failed\n{}",
                              common::exception_summary(std::current_exception()));
    }

    // Record files the program stored in an older form, rewritten beside the start: the readers
    // read those forms too, so nothing waits for it. A folder converted once is not read again.
    // Ended with the run, after the file in hand.
    std::optional<features::records::RecordConversionThread> record_conversion;
    try {
        record_conversion.emplace(features::settings::current_customer_data_paths().original_data_dir,
                                  [logger = context.logger](int converted) {
                                      if (converted > 0)
                                          logger->info("Rewrote {} record file(s) in the stored form", converted);
                                  });
    } catch (const std::exception&) {
        context.logger->error("Record file conversion failed\n{}", common::exception_summary(std::current_exception()));
    }

    // pdf.js's compiled code, made before the planner's first upload needs it: a node of its own
    // at the lowest priority checks the cache and fills it when it is missing or stale.
    QThreadPool::globalInstance()->start([logger = context.logger] {
        if (const auto pid = features::records::warm_pdfjs_code_cache())
            logger->info("pdf.js code cache check started (pid {})", *pid);
    });

    QApplication* app = application(argc, argv, owned_app);
    context.app = app;
    // Known once the application exists; the web engine reads its flags when it first starts.
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS",
             with_compositing_for_platform(flags ? flags : "", QGuiApplication::platformName().toStdString()).c_str(),
             1);
    app->setQuitOnLastWindowClosed(false);
    set_window_icon(*app);
    if (elevated && options.warn)
        options.warn(QStringLiteral("권한 안내"), QString::fromUtf8(platform::elevated_start_notice()));

    session::SessionManager session;
    context.session = &session;
    install_exception_hooks(context, options);
    // The hooks refer to this frame's context: they leave with it, however the run ends.
    struct HookReset {
        ~HookReset() {
            common::set_global_exception_hook({});
            common::set_thread_exception_hook({});
        }
    } hook_reset;
    try {
        return run_event_loop(context, options);
    } catch (...) {
        common::report_global_exception(std::current_exception());
        return 1;
    }
}

static int run_event_loop(StartupContext& context, const StartupOptions& options) {
    QApplication* app = context.app;
    session::SessionManager& session = *context.session;
    if (options.session_revoked) {
        QObject::connect(&session, &session::SessionManager::session_revoked, app,
                         [&context, &options](const QString& reason) { options.session_revoked(context, reason); });
    }
    context.logger->info("Logging to {}", context.log_file.string());

    auto start_login = [&context, &options] {
        if (options.start_login)
            options.start_login(context);
    };
    QObject::connect(&session, &session::SessionManager::version_update_required, app,
                     [&, start_login](const QString& url, const QString& notes, bool forced, const QString& latest) {
                         bool should_login =
                             options.show_update_dialog ? options.show_update_dialog(url, notes, forced, latest) : true;
                         if (should_login)
                             start_login();
                         else
                             app->exit(0);
                     });
    session.check_version_and_start(start_login);
    if (options.on_ready)
        options.on_ready(context);

    return app->exec();
}

}  // namespace ovra::startup
