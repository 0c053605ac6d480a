// Logging out and quitting the real program with its other windows open (the announcement, the
// support centre, the sponsored pop-up, the report previews, the update notice): the program
// stays alive for the next login, or ends cleanly, and the launcher takes neither for a GPU
// failure.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

// Last: its macros would rename words of the headers above.
#include <X11/Xlib.h>

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::click;
using testing::E2eProgram;
using testing::read_text;
using testing::wait_for_text;

const char* const kSupportWindow = "1:1 문의 — 오브라";

std::string launcher_log(const E2eProgram& app) {
    return read_text(app.root.path() / "logs" / "launcher.log");
}

// The support centre from the sidebar, until its page has loaded from the stand-in.
void open_support(const E2eProgram& app, size_t pages_before) {
    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=support_center]'); "
                           "if (!b) return false; b.click(); return true; })()"),
              "true");
    ASSERT_TRUE(testing::wait_until([&] { return app.server.requests("/support/").size() > pages_before; }, 30000))
        << app.log_text();
    ASSERT_FALSE(app.wait_for_window(kSupportWindow, 30000).empty()) << app.log_text();
}

void log_out(const E2eProgram& app) {
    // Clicked after the answer: the page goes away with the main window.
    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('.sb-logout'); "
                           "if (!b) return false; setTimeout(() => b.click(), 50); return true; })()"),
              "true");
}

// The part of the launcher's log written after `from` characters.
std::string launcher_log_after(const E2eProgram& app, size_t from) {
    const std::string text = launcher_log(app);
    return from < text.size() ? text.substr(from) : std::string();
}

// Waits for the program's end; true once the launcher has seen its child end with status 0.
bool ended_cleanly(const E2eProgram& app, size_t log_from = 0) {
    return testing::wait_until(
               [&] { return launcher_log_after(app, log_from).find("child exited") != std::string::npos; }, 60000) &&
           launcher_log_after(app, log_from).find("child exited gpu_mode=off exit_code=0 ") != std::string::npos;
}

const char* const kA4Preview = "홍길동 고지의무 분석 PDF 미리보기";
const char* const kReportPreview = "홍길동 고지의무 분석 레포트 PDF 미리보기";

// Signed in as planner01 through the login page, until the dashboard is on screen.
void sign_in(const E2eProgram& app) {
    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true") << app.log_text();
    ASSERT_NE(app.evaluate("dashboard.html", testing::DASHBOARD_SHOWN), "null") << app.log_text();
}

// The disclosure result of the one customer, opened both as A4 pages and as the PDF report.
void open_both_previews(const E2eProgram& app) {
    ASSERT_EQ(app.evaluate("sidebar", click("[data-page=disclosure_analysis]")), "true") << app.log_text();
    const std::string page = "disclosure_analysis.html";
    ASSERT_EQ(app.evaluate(page, click("[data-run]")), "true") << app.log_text();
    ASSERT_EQ(app.evaluate(page, "document.querySelectorAll('.da-table tbody tr').length > 0"), "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate(page, click("[data-a4-preview]")), "true");
    ASSERT_FALSE(app.wait_for_window(kA4Preview, 60000).empty()) << app.log_text();
    ASSERT_EQ(app.evaluate(page, click(".da-report-actions button:last-child")), "true");
    ASSERT_FALSE(app.wait_for_window(kReportPreview, 60000).empty()) << app.log_text();
}

}  // namespace

TEST(EndToEnd, LogoutAndExitWithTheOtherWindowsOpen) {
    E2eProgram app;
    testing::write_bytes(app.root.local_data() / "app_settings.json",
                         Json{{"web_base", app.server.base() + "/"}}.dump());
    app.server.set_state(Json{{"announcements", "one"}});
    app.start({.signed_in = false, .without_gpu = true, .environment = {}, .own_display = true});
    ASSERT_TRUE(app.started());
    const std::string recorded = read_text(app.root.path() / "logs" / "gpu-mode.json");

    // Signed in: the announcement over the dashboard, then the support centre beside it.
    app.server.set_state(Json{{"ads", {{"enabled", false}}}});
    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true") << app.log_text();
    ASSERT_FALSE(app.wait_for_window("공지사항", 60000).empty()) << app.log_text();
    ASSERT_NO_FATAL_FAILURE(open_support(app, 0));

    // Logged out with both open: the login page again, in the same program.
    ASSERT_NO_FATAL_FAILURE(log_out(app));
    ASSERT_TRUE(wait_for_text(app.log, "Logout residue cleanup completed", 30000)) << app.log_text();
    EXPECT_EQ(app.evaluate("/login.html", "document.getElementById('ovraRememberAccount') !== null"), "true")
        << app.log_text() << launcher_log(app);
    EXPECT_TRUE(app.wait_for_window_gone(kSupportWindow, 10000));
    EXPECT_TRUE(app.wait_for_window_gone("공지사항", 10000));
    EXPECT_EQ(launcher_log(app).find("child exited"), std::string::npos) << launcher_log(app);

    // Signed in again, now with the start banner up (at once, and for long), and the support
    // centre: the main window closed as its close button does ends the program cleanly.
    app.server.set_state(
        Json{{"ads",
              {{"enabled", true},
               {"config", {{"popup", {{"duration_seconds", 600}}}, {"schedule", {{"app_start_delay_seconds", 0}}}}}}}});
    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true") << app.log_text();
    ASSERT_FALSE(app.wait_for_window("오브라 광고", 60000).empty()) << app.log_text();
    ASSERT_NO_FATAL_FAILURE(open_support(app, app.server.requests("/support/").size()));
    const std::string main_window = app.wait_for_window("오브라", 10000);
    ASSERT_FALSE(main_window.empty());
    ASSERT_TRUE(app.close_window(main_window));
    EXPECT_TRUE(ended_cleanly(app)) << app.log_text() << launcher_log(app);
    EXPECT_EQ(read_text(app.root.path() / "logs" / "gpu-mode.json"), recorded);
}

TEST(EndToEnd, LogoutAndExitWithTheReportPreviewsOpen) {
    E2eProgram app;
    // One customer with the three record files of a test person, stored protected with the test's key.
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    std::vector<std::string> uploads;
    for (const auto& [from, to] :
         {std::pair{"basic_utf8.csv", "기본진료내역.csv"}, std::pair{"detail_utf8.csv", "세부진료내역.csv"},
          std::pair{"prescription_utf8.csv", "처방조제내역.csv"}}) {
        const fs::path file = app.root.path() / "in" / to;
        testing::write_bytes(file, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / from));
        uploads.push_back(file.string());
    }
    ASSERT_EQ(features::customers::save_customer_record_uploads(code, "홍길동", uploads)["saved_count"], 3);
    testing::write_bytes(app.root.local_data() / "app_settings.json",
                         Json{{"web_base", app.server.base() + "/"}}.dump());
    app.server.set_state(Json{{"ads", {{"enabled", false}}}});
    app.start({.signed_in = false,
               .without_gpu = true,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());
    const std::string recorded = read_text(app.root.path() / "logs" / "gpu-mode.json");

    // Logged out with both previews open: the login page again, in the same program.
    ASSERT_NO_FATAL_FAILURE(sign_in(app));
    ASSERT_NO_FATAL_FAILURE(open_both_previews(app));
    ASSERT_NO_FATAL_FAILURE(log_out(app));
    ASSERT_TRUE(wait_for_text(app.log, "Logout residue cleanup completed", 30000)) << app.log_text();
    EXPECT_EQ(app.evaluate("/login.html", "document.getElementById('ovraRememberAccount') !== null"), "true")
        << app.log_text() << launcher_log(app);
    EXPECT_TRUE(app.wait_for_window_gone(kA4Preview, 10000));
    EXPECT_TRUE(app.wait_for_window_gone(kReportPreview, 10000));
    EXPECT_EQ(launcher_log(app).find("child exited"), std::string::npos) << launcher_log(app);

    // Signed in again, both opened again: the main window closed as its close button does ends
    // the program cleanly.
    ASSERT_NO_FATAL_FAILURE(sign_in(app));
    ASSERT_NO_FATAL_FAILURE(open_both_previews(app));
    const std::string main_window = app.wait_for_window("오브라", 10000);
    ASSERT_FALSE(main_window.empty());
    ASSERT_TRUE(app.close_window(main_window));
    EXPECT_TRUE(ended_cleanly(app)) << app.log_text() << launcher_log(app);
    EXPECT_EQ(read_text(app.root.path() / "logs" / "gpu-mode.json"), recorded);
}

// The update notice comes before the login, so no logout can happen with it open: closed, the
// login follows in the same program; "종료" on a required update ends the program with 0.
TEST(EndToEnd, TheUpdateNoticeClosedOrEndedLeavesNoSafeMode) {
    E2eProgram app;
    testing::write_bytes(app.root.local_data() / "app_settings.json",
                         Json{{"web_base", app.server.base() + "/"}}.dump());
    app.server.set_state(Json{{"version", {{"version", "9.9.9"}, {"download_url", ""}}}});
    app.start({.signed_in = false, .without_gpu = true, .environment = {}, .own_display = true});
    ASSERT_TRUE(app.started());
    const std::string recorded = read_text(app.root.path() / "logs" / "gpu-mode.json");

    const std::string notice = app.wait_for_window("새 버전 알림", 60000);
    ASSERT_FALSE(notice.empty()) << app.log_text() << app.describe();
    ASSERT_TRUE(app.close_window(notice));
    EXPECT_EQ(app.evaluate("/login.html", "document.getElementById('ovraRememberAccount') !== null"), "true")
        << app.log_text() << launcher_log(app);
    EXPECT_EQ(launcher_log(app).find("child exited"), std::string::npos) << launcher_log(app);
    app.stop();

    // A required update: its notice has no close button, only "종료" (the left one of the two
    // buttons at its foot) and "지금 업데이트".
    app.server.set_state(Json{{"version", {{"force_update", true}}}});
    EXPECT_EQ(read_text(app.root.path() / "logs" / "gpu-mode.json"), recorded);
    const size_t before = launcher_log(app).size();
    app.start({.signed_in = false, .without_gpu = true, .environment = {}, .own_display = true});
    ASSERT_TRUE(app.started());
    const std::string restarted = read_text(app.root.path() / "logs" / "gpu-mode.json");
    const std::string required = app.wait_for_window("업데이트 필요", 60000);
    ASSERT_FALSE(required.empty()) << app.log_text() << app.describe();
    app.xdotool("mousemove --window " + required + " 125 278 click 1");
    EXPECT_TRUE(ended_cleanly(app, before)) << app.log_text() << launcher_log(app);
    EXPECT_EQ(read_text(app.root.path() / "logs" / "gpu-mode.json"), restarted);
}

// One program on a display of its own, started again right after it ended, and again: every
// start shows its login window and none ends by a signal. Run side by side by the test below.
TEST(StartSideBySideChild, StartsThreeTimesOnItsOwnDisplay) {
    if (std::getenv("OVRA_SIDE_BY_SIDE_CHILD") == nullptr)
        GTEST_SKIP() << "run by ProgramsStartedSideBySideEachShowTheirWindow only";
    E2eProgram app;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("start " + std::to_string(round + 1));
        app.start({.signed_in = false, .without_gpu = true, .environment = {}, .own_display = true});
        ASSERT_FALSE(app.wait_for_window("오브라 \\(Ovra\\) — 로그인", 60000).empty()) << app.describe();
        app.stop();
        if (round == 0) {
            // The display the next start connects to takes clients right after its last one left.
            int refused = 0;
            for (int i = 0; i < 1000; ++i) {
                Display* client = XOpenDisplay(app.display().c_str());
                if (client == nullptr)
                    ++refused;
                else
                    XCloseDisplay(client);
            }
            EXPECT_EQ(refused, 0) << app.describe();
        }
    }
    EXPECT_EQ(launcher_log(app).find("exit_code=134"), std::string::npos) << launcher_log(app);
    EXPECT_EQ(launcher_log(app).find("child stderr"), std::string::npos) << launcher_log(app);
}

// Eight test runs at once, each with its own folder and X server, as a busy test machine runs them.
TEST(EndToEnd, ProgramsStartedSideBySideEachShowTheirWindow) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    environment.emplace_back("OVRA_SIDE_BY_SIDE_CHILD=1");
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i)
        children.push_back(testing::start_owned_child(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=StartSideBySideChild.*"},
            {.environment = &environment}));
    int failed = 0;
    for (const pid_t child : children) {
        int status = 0;
        if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    EXPECT_EQ(failed, 0);
}

}  // namespace ovra
