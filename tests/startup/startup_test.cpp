#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/common/errors.h"
#include "app/common/exception_hooks.h"
#include "app/common/logging.h"
#include "app/common/qt_translations.h"
#include "app/features/settings/runtime.h"
#include "app/platform/process.h"
#include "app/session/session_manager.h"
#include "app/startup/app_startup.h"
#include "app/startup/update_dialog.h"
#include "app/storage/storage_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/old_record_book.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

using ovra::testing::wait_until;

std::string read_text(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? testing::read_bytes(path) : std::string();
}

TEST(ChromiumFlags, MergeRules) {
    struct Case {
        std::string inherited;
        std::string mode;
        std::string expected;
    };
    const std::string required = "--disable-gpu-shader-disk-cache --ignore-gpu-blocklist --disable-dev-shm-usage";
    const std::string off = " --disable-gpu --disable-gpu-compositing --disable-skia-runtime-opts";
    const Case cases[] = {
        {"", "on", required},
        {"", " OFF ", required + off},
        {"--disable-gpu X", "on", "X " + required},
        {"--disable-gpu X", "off",
         "--disable-gpu X " + required + " --disable-gpu-compositing --disable-skia-runtime-opts"},
        {"A  --ignore-gpu-blocklist\tB A", "",
         "A --ignore-gpu-blocklist B A --disable-gpu-shader-disk-cache --disable-dev-shm-usage"},
        {"--disable-skia-runtime-opts --disable-gpu-compositing", "weird", "--disable-skia-runtime-opts " + required},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ovra::startup::merge_chromium_flags(c.inherited, c.mode), c.expected)
            << c.inherited << " / " << c.mode;
}

// Under the offscreen platform the web engine composes in software, as the views draw.
TEST(ChromiumFlags, TheOffscreenPlatformComposesInSoftware) {
    const std::string on = "--ignore-gpu-blocklist --disable-dev-shm-usage";
    EXPECT_EQ(ovra::startup::with_compositing_for_platform(on, "offscreen"), on + " --disable-gpu-compositing");
    EXPECT_EQ(ovra::startup::with_compositing_for_platform("", "offscreen"), "--disable-gpu-compositing");
    EXPECT_EQ(ovra::startup::with_compositing_for_platform("--disable-gpu-compositing X", "offscreen"),
              "--disable-gpu-compositing X");
    EXPECT_EQ(ovra::startup::with_compositing_for_platform(on, "xcb"), on);
    EXPECT_EQ(ovra::startup::with_compositing_for_platform(on, "wayland"), on);
}

// What the web engine starts with: the required flags, and the GPU-off ones in the GPU-off
// mode; nothing of the program's own.
TEST(ChromiumFlags, TheWebEngineStartsWithExactlyTheseFlags) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
        ~Saved() { value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name); }
    };
    auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return Saved{name, value ? std::optional<std::string>(value) : std::nullopt};
    };
    const Saved flags = saved("QTWEBENGINE_CHROMIUM_FLAGS"), mode = saved("OVRA_GPU_MODE"),
                sandbox = saved("QTWEBENGINE_DISABLE_SANDBOX");
    const std::string required = "--disable-gpu-shader-disk-cache --ignore-gpu-blocklist --disable-dev-shm-usage";
    for (const auto& [gpu_mode, expected] :
         {std::pair<const char*, std::string>{"on", required},
          {" OFF ", required + " --disable-gpu --disable-gpu-compositing --disable-skia-runtime-opts"}}) {
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "", 1);
        ::setenv("OVRA_GPU_MODE", gpu_mode, 1);
        ovra::startup::configure_webengine_environment();
        EXPECT_EQ(std::string(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")), expected) << gpu_mode;
    }
}

TEST(StartupHelpers, ResultTextLooksLikeADict) {
    EXPECT_EQ(ovra::startup::result_text(Json{{"migrated", 0}, {"skipped", true}, {"reason", "same_root"}}),
              "{'migrated': 0, 'skipped': True, 'reason': 'same_root'}");
    EXPECT_EQ(ovra::startup::result_text(Json{{"reason", "error:it's"}}), "{'reason': \"error:it's\"}");
}

TEST(StartupHelpers, StaleTemporaryFilesAreSwept) {
    testing::TempRoot root;
    fs::path temp = ovra::storage::storage_paths().temp_data_dir;
    auto age = [](const fs::path& path, int days) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
    };
    fs::create_directories(temp / "keep_dir");
    fs::create_directories(temp / "old_empty");
    fs::create_directories(temp / "old_with_new_file");
    testing::write_bytes(temp / "eight_days.tmp", "x");
    testing::write_bytes(temp / ".hidden_old", "x");
    testing::write_bytes(temp / "six_days.tmp", "x");
    testing::write_bytes(temp / "keep_dir" / "old.bin", "x");
    testing::write_bytes(temp / "old_with_new_file" / "fresh.txt", "x");
    age(temp / "eight_days.tmp", 8);
    age(temp / ".hidden_old", 8);
    age(temp / "six_days.tmp", 6);
    age(temp / "keep_dir" / "old.bin", 9);
    age(temp / "old_empty", 8);
    age(temp / "old_with_new_file", 8);
    ovra::startup::cleanup_stale_temp_files();
    EXPECT_FALSE(fs::exists(temp / "eight_days.tmp"));
    EXPECT_FALSE(fs::exists(temp / ".hidden_old"));
    EXPECT_TRUE(fs::exists(temp / "six_days.tmp"));
    EXPECT_FALSE(fs::exists(temp / "keep_dir" / "old.bin"));
    EXPECT_TRUE(fs::exists(temp / "keep_dir"));  // its time changed when its file went
    EXPECT_FALSE(fs::exists(temp / "old_empty"));
    EXPECT_TRUE(fs::exists(temp / "old_with_new_file" / "fresh.txt"));
    EXPECT_TRUE(fs::exists(temp));

    fs::remove_all(temp);
    ovra::startup::cleanup_stale_temp_files();  // a missing folder is nothing to do
}

TEST(StartupHelpers, StaleWriteSiblingsAreRemoved) {
    testing::TempRoot root;
    features::settings::load_settings_runtime(ovra::storage::storage_paths());
    const fs::path data = ovra::storage::storage_paths().local_data_dir;
    const fs::path customers = features::settings::current_customer_data_paths().original_data_dir;
    const fs::path pending = ovra::storage::storage_paths().cache_data_dir / "insurance_pending";
    auto make = [](const fs::path& path, int hours_old) {
        testing::write_bytes(path, "partial");
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours_old));
        return path;
    };
    const std::vector<fs::path> removed = {
        make(data / ".app_settings.json.k3_x9a0b.tmp", 25),
        make(data / "rules" / "org_7" / ".disclosure_rule_bundle.json.0f3a9c41.tmp", 48),
        make(customers / ".고객리스트.csv.abcdefgh.tmp", 30),
        // Under the customer-data root at any depth and any age: copies of medical data.
        make(customers / "db" / "C001" / ".basic_records.csv.0f3a9c41.tmp", 48),
        make(customers / "db" / "C001" / "disclosure" / ".result.json.1b2c3d4e.tmp", 0),
        // The record storage batches' state and the pending coverage tables, at any age.
        make(data / "_records_enc_mig_state_0123abcd.tmp", 0),
        make(data / "_records_dec_mig_state_89abcdef.tmp", 0),
        make(pending / "temp_insurance_20250101_000000_000001.tmp", 0),
    };
    const std::vector<fs::path> kept = {
        make(data / ".app_settings.json.k3_x9a0c.tmp", 23),         // less than a day old
        make(data / ".app_settings.json.K3_X9A0B.tmp", 48),         // not the writer's characters
        make(data / ".app_settings.json.0f3a9c4.tmp", 48),          // seven characters
        make(data / "app_settings.json.0f3a9c41.tmp", 48),          // no leading dot
        make(data / ".app_settings.json.0f3a9c41.tmp.bak", 48),     // another ending
        make(data / ".0f3a9c41.tmp", 48),                           // no target name
        make(data / "temp_records_session.json.4242.tmp", 48),      // another writer's pattern
        make(customers / "db" / "C001" / "basic_records.csv", 48),  // the record itself
        make(data / "_records_enc_mig_state_0123abc.tmp", 0),       // seven digits
        make(data / "_records_dec_mig_state_0123ABCD.tmp", 0),      // not lower-case hexadecimal
        make(data / "_records_enc_mig_state.json", 0),              // the state itself
        make(pending / "temp_insurance_20250101_000000_000001.csv", 0),
        make(pending / "other_snapshot.tmp", 0),  // not an upload session's
    };
    fs::create_directories(data / ".folder.0f3a9c41.tmp");
    fs::last_write_time(data / ".folder.0f3a9c41.tmp", fs::file_time_type::clock::now() - std::chrono::hours(48));

    EXPECT_EQ(ovra::startup::cleanup_stale_write_siblings(), 8);
    for (const fs::path& path : removed)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const fs::path& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::is_directory(data / ".folder.0f3a9c41.tmp"));
}

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    testing::TempRoot root;
    setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
    auto first = platform::SingleInstanceLock::acquire("Ovra_TestInstance");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->held());
    EXPECT_EQ(platform::SingleInstanceLock::acquire("Ovra_TestInstance"), nullptr);
    first.reset();
    EXPECT_NE(platform::SingleInstanceLock::acquire("Ovra_TestInstance"), nullptr);
    unsetenv("XDG_RUNTIME_DIR");
}

class StartupRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", m_root.path().c_str(), 1);
        m_options.inform = [this](const QString& title, const QString& text) { m_informed << title << text; };
        m_options.warn = [this](const QString& title, const QString&) { m_warned << title; };
        m_options.show_error = [this](const QString& summary) { m_errors << summary; };
    }
    void TearDown() override {
        common::log::shutdown_logging();
        unsetenv("XDG_RUNTIME_DIR");
    }
    int run() {
        char name[] = "Ovra";
        char* argv[] = {name, nullptr};
        return ovra::startup::run_application(1, argv, m_options);
    }
    fs::path app_log() const { return m_root.path() / "logs" / "app.log"; }

    testing::TempRoot m_root;
    // The start sweeps the preview folders of dead runs in the system temporary folder.
    testing::SystemTempScope m_tmp{m_root.path() / "tmp"};
    testing::StandinServer m_server;
    ovra::startup::StartupOptions m_options;
    QStringList m_informed;
    QStringList m_warned;
    QStringList m_errors;
};

// The system's Qt catalogs make Qt's own dialogs read Korean.
TEST(QtTranslations, QtsOwnDialogTextsReadKorean) {
    ASSERT_EQ(ovra::common::install_qt_translations(*QCoreApplication::instance()), 2);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("확인"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("다음에서 찾기:"));
    EXPECT_EQ(QCoreApplication::translate("QPrintDialog", "Print"), QStringLiteral("인쇄"));
}

TEST_F(StartupRunTest, SecondInstanceSaysSoAndLeavesWithoutLogging) {
    auto running = platform::SingleInstanceLock::acquire(ovra::startup::SINGLE_INSTANCE_NAME);
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(m_informed, QStringList({QStringLiteral("오브라"), QStringLiteral("오브라가 이미 실행 중입니다.")}));
    EXPECT_EQ(read_text(app_log()).find("Application startup"), std::string::npos);
}

TEST_F(StartupRunTest, ForcedUpdateShowsTheDialogAndEndsWithoutLogin) {
    m_server.set_state({{"version", {{"version", "1.3.8"}, {"force_update", true}, {"download_url", ""}}}});
    bool login_started = false;
    QString title;
    bool update_enabled = true;
    QString left;
    QString versions;
    m_options.start_login = [&](ovra::startup::StartupContext&) { login_started = true; };
    m_options.show_update_dialog = [&](const QString& url, const QString& notes, bool forced, const QString& latest) {
        ovra::startup::UpdateDialog dialog(url, notes, forced, latest);
        title = dialog.windowTitle();
        versions = dialog.version_label()->text();
        update_enabled = dialog.update_button()->isEnabled();
        left = dialog.left_button()->text();
        return false;
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(title, QStringLiteral("업데이트 필요"));
    EXPECT_FALSE(update_enabled);
    EXPECT_EQ(left, QStringLiteral("종료"));
    EXPECT_EQ(versions, QStringLiteral("현재 버전 1.3.7 → 새 버전 1.3.8"));
    EXPECT_FALSE(login_started);
    std::string log = read_text(app_log());
    EXPECT_NE(log.find(" INFO ovra.app - Application startup\n"), std::string::npos);
    EXPECT_NE(log.find(" INFO ovra.app - Logging to " + app_log().string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("INFO ovra.app - temp session migrate={'migrated': "), std::string::npos);
}

TEST_F(StartupRunTest, CurrentVersionGoesOnToLogin) {
    bool dialog_shown = false;
    m_options.show_update_dialog = [&](const QString&, const QString&, bool, const QString&) {
        dialog_shown = true;
        return true;
    };
    m_options.start_login = [](ovra::startup::StartupContext& context) { context.app->exit(5); };
    // A preview folder a killed run left, its report in clear.
    const fs::path left = m_root.path() / "tmp" / "ovra_pdf_Ab3xY9";
    testing::write_bytes(left / "보장분석 레포트.pdf", "%PDF-1.4 010-1234-5678");
    EXPECT_EQ(run(), 5);
    EXPECT_FALSE(dialog_shown);
    EXPECT_EQ(m_warned.isEmpty(), !platform::is_process_elevated());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_NE(read_text(app_log()).find(" INFO ovra.app - Removed 1 preview folder(s) of an earlier run\n"),
              std::string::npos);
}

// The first start after an update rewrites the program's old record forms alone, beside its
// window, and marks the folder.
TEST_F(StartupRunTest, TheFirstStartRewritesTheOldRecordFormsBesideTheWindow) {
    ovra::features::settings::load_settings_runtime();
    const fs::path data = ovra::features::settings::current_customer_data_paths().original_data_dir;
    const testing::OldRecordBook book = testing::write_old_record_book(data, false);
    bool marked = false;
    m_options.start_login = [&](ovra::startup::StartupContext& context) {
        marked = testing::wait_until([&] { return fs::exists(data / "_record_tables_converted.json"); }, 60000);
        context.app->exit(3);
    };
    EXPECT_EQ(run(), 3);
    EXPECT_TRUE(marked);
    testing::expect_book(book);
}

TEST_F(StartupRunTest, ServerThatNeverAnswersStillReachesLogin) {
    m_server.answer("GET", "/api/app/version", {{"delay_ms", 60000}, {"json", {{"ok", true}}}});
    bool login = false;
    m_options.on_ready = [](ovra::startup::StartupContext& context) { context.session->set_request_timeout(0.5); };
    m_options.start_login = [&](ovra::startup::StartupContext& context) {
        login = true;
        context.app->exit(0);
    };
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(login);
}

// Stands in for the main window: it shows errors in its toast.
class ToastWindow : public QObject {
    Q_OBJECT
public:
    QStringList shown;
    Q_INVOKABLE void notify_runtime_exception(const QString& summary) { shown << summary; }
};

TEST_F(StartupRunTest, UncaughtErrorsAreLoggedAndShown) {
    ovra::startup::StartupContext context;
    context.app = qobject_cast<QApplication*>(QCoreApplication::instance());
    common::log::setup_logging(ovra::storage::resolve_log_dir());
    context.logger = common::log::get("ovra.app");
    ovra::startup::install_exception_hooks(context, m_options);

    common::report_global_exception(std::make_exception_ptr(ValueError("bad value")));
    EXPECT_EQ(m_errors, QStringList({QStringLiteral("ValueError: bad value")}));

    ToastWindow window;
    context.main_window = &window;
    common::report_global_exception(std::make_exception_ptr(std::runtime_error("")));
    EXPECT_EQ(window.shown, QStringList({QStringLiteral("runtime_error: ")}));
    EXPECT_EQ(m_errors.size(), 1);

    common::start_daemon_thread("ovra-test", [] { throw KeyError("worker"); });
    EXPECT_TRUE(wait_until([&] { return window.shown.size() == 2; }));
    EXPECT_EQ(window.shown.last(), QStringLiteral("KeyError: worker"));
    context.logger->flush();
    std::string log = read_text(app_log());
    EXPECT_NE(log.find("ERROR ovra.app - Unhandled exception\nValueError: bad value\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR ovra.app - Unhandled thread exception\nKeyError: worker\n"), std::string::npos);
    common::set_global_exception_hook({});
    common::set_thread_exception_hook({});
}

TEST(UpdateDialogTest, OptionalUpdateCanBePostponed) {
    ovra::startup::UpdateDialog dialog(QStringLiteral("http://dl/x"), QStringLiteral("첫째\\n둘째"), false);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("새 버전 알림"));
    EXPECT_EQ(dialog.left_button()->text(), QStringLiteral("나중에"));
    EXPECT_TRUE(dialog.update_button()->isEnabled());
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog.size(), QSize(420, 320));
    bool notes_split = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        notes_split = notes_split || label->text() == QStringLiteral("첫째\n둘째");
    EXPECT_TRUE(notes_split);
    dialog.reject();
    EXPECT_TRUE(dialog.should_login());
}

TEST(UpdateDialogTest, ForcedUpdateCannotBeClosed) {
    ovra::startup::UpdateDialog dialog(QString(), QString(), true);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    dialog.show();
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    bool red_line = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        red_line = red_line || label->text() == QStringLiteral("관리자에게 문의하세요.");
    EXPECT_TRUE(red_line);
    dialog.left_button()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.should_login());
}

TEST(UpdateDialogTest, UpdaterCommandLine) {
    EXPECT_EQ(ovra::startup::updater_command("/opt/ovra/OvraRenamed"),
              (std::vector<std::string>{"/opt/ovra/vantrel", "--current-version", "1.3.7", "--setup-name",
                                        "Ovra_Setup_1.3.7.exe", "--main-exe", "OvraRenamed"}));
}

// The real program: the launcher starts the application process, which logs its start.
TEST_F(StartupRunTest, RealProgramStartsItsApplicationProcess) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const pid_t pid =
        testing::start_owned_child({std::string(OVRA_BINARY_DIR) + "/bin/Ovra"}, {.stdout_fd = -1, .own_group = true});
    ASSERT_GT(pid, 0);
    bool started =
        wait_until([&] { return read_text(app_log()).find("Application startup") != std::string::npos; }, 20000);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(started);
    EXPECT_NE(read_text(m_root.path() / "logs" / "launcher.log").find("starting child gpu_mode=on frozen=True cmd=['"),
              std::string::npos);
}

}  // namespace
}  // namespace ovra

#include "startup_test.moc"
