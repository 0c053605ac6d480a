// Logging out and quitting the real program with its other windows open: the program stays
// alive for the next login, or ends cleanly, and the launcher takes neither for a GPU failure.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_program.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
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
    ASSERT_TRUE(testing::wait_until([&] { return launcher_log(app).find("child exited") != std::string::npos; }, 60000))
        << app.log_text();
    EXPECT_NE(launcher_log(app).find("child exited gpu_mode=off exit_code=0 "), std::string::npos) << launcher_log(app);
    EXPECT_EQ(read_text(app.root.path() / "logs" / "gpu-mode.json"), recorded);
}

}  // namespace ovra
