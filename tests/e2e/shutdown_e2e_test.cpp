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

const char* const kLogout =
    "(() => { const b = document.querySelector('.sb-logout'); "
    "if (!b) return false; setTimeout(() => b.click(), 50); return true; })()";

std::string launcher_log(const E2eProgram& app) {
    return read_text(app.root.path() / "logs" / "launcher.log");
}

}  // namespace

TEST(EndToEnd, LogoutWithTheSupportWindowOpenKeepsTheProgram) {
    E2eProgram app;
    testing::write_bytes(app.root.local_data() / "app_settings.json",
                         Json{{"web_base", app.server.base() + "/"}}.dump());
    ASSERT_TRUE(app.start_signed_in()) << app.log_text();
    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=support_center]'); "
                           "if (!b) return false; b.click(); return true; })()"),
              "true");
    ASSERT_TRUE(testing::wait_until([&] { return !app.server.requests("/support/").empty(); }, 30000))
        << app.log_text();
    ASSERT_NE(app.evaluate("/support/", "document.readyState === 'complete' && location.pathname"), "null");

    ASSERT_EQ(app.evaluate("sidebar", kLogout), "true");
    ASSERT_TRUE(wait_for_text(app.log, "Logout residue cleanup completed", 30000)) << app.log_text();
    EXPECT_EQ(app.evaluate("/login.html", "document.getElementById('ovraRememberAccount') !== null"), "true")
        << app.log_text() << launcher_log(app);
    // Still the first program, the launcher's record as the test set it.
    EXPECT_EQ(launcher_log(app).find("child exited"), std::string::npos) << launcher_log(app);
    EXPECT_EQ(read_text(app.root.path() / "logs" / "gpu-mode.json").find("gpu_startup_crash"), std::string::npos);
}

}  // namespace ovra
