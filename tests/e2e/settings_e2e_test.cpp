// The settings page in the real program against the stand-in server: the light theme chosen
// there is still on every page after a logout and a new login.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

const std::string SETTINGS_PAGE = "settings.html";

bool has_settings_page() {
    return fs::exists(testing::program_bin_dir() / "app" / "assets" / "settings.html");
}

// Opens a page through the sidebar.
std::string open_page(const testing::E2eProgram& app, const std::string& key) {
    return app.evaluate("sidebar", "(() => { const b = document.querySelector('[data-page=" + key +
                                       "]'); if (!b) return false; b.click(); return true; })()");
}

// Clicks the element once it is there; "true" when it was.
std::string click(const testing::E2eProgram& app, const std::string& page, const std::string& selector) {
    return app.evaluate(page, "(() => { const e = document.querySelector(" + Json(selector).dump() +
                                  "); if (!e || e.disabled || document.visibilityState !== 'visible') return false;"
                                  " e.click(); return true; })()");
}

TEST(EndToEnd, TheLightThemeChosenInSettingsOutlivesALogout) {
    if (!has_settings_page())
        GTEST_SKIP() << "the program ships no settings page";
    testing::E2eProgram app;
    app.start({.signed_in = false, .without_gpu = true, .environment = {}});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true") << app.log_text();
    ASSERT_NE(app.evaluate("dashboard.html", "document.visibilityState === 'visible' && location.pathname", 60000)
                  .find("dashboard.html"),
              std::string::npos)
        << app.log_text();

    ASSERT_EQ(open_page(app, "settings"), "true");
    ASSERT_EQ(click(app, SETTINGS_PAGE, "input[name=theme][value=light]"), "true") << app.log_text();
    // Applied at once to the pages that are open, and kept in the settings file.
    EXPECT_EQ(app.evaluate(SETTINGS_PAGE, "document.documentElement.dataset.theme === 'light'"), "true");
    EXPECT_EQ(app.evaluate("sidebar", "document.documentElement.dataset.theme === 'light'"), "true");
    EXPECT_EQ(app.evaluate("dashboard.html", "document.documentElement.dataset.theme === 'light'"), "true");
    EXPECT_NE(read_text(app.root.local_data() / "app_settings.json").find("\"theme\": \"light\""), std::string::npos);

    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('.sb-logout'); "
                           "if (!b) return false; setTimeout(() => b.click(), 50); return true; })()"),
              "true");
    ASSERT_TRUE(testing::wait_for_text(app.log, "Logout residue cleanup completed", 30000)) << app.log_text();
    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true");
    ASSERT_NE(app.evaluate("dashboard.html", "document.visibilityState === 'visible' && location.pathname", 60000)
                  .find("dashboard.html"),
              std::string::npos);
    EXPECT_EQ(app.evaluate("dashboard.html", "document.documentElement.dataset.theme === 'light'"), "true")
        << app.log_text();
    EXPECT_EQ(app.evaluate("sidebar", "document.documentElement.dataset.theme === 'light'"), "true");
    ASSERT_EQ(open_page(app, "customers"), "true");
    EXPECT_EQ(app.evaluate("customers.html",
                           "document.visibilityState === 'visible' && document.documentElement.dataset.theme"),
              "\"light\"");
}

}  // namespace
}  // namespace ovra
