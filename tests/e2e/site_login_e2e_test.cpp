// A site login on the settings page in the real program: a save the program turns down keeps
// the form open with what the planner typed and says why beside the fields; a good save then
// stores it and closes the form.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/support/browser_logins.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

using testing::type_into;

TEST(EndToEnd, ARefusedSiteLoginKeepsWhatWasTyped) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "settings.html"))
        GTEST_SKIP() << "the program ships no settings page";
    testing::E2eProgram app;
    // The program protects the store with the key this test reads it with.
    app.start({.signed_in = true,
               .without_gpu = true,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = false});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=settings]")), "true") << app.log_text();
    const std::string page = "settings.html";
    const std::string form = ".st-login[data-site=support] .st-login-form";

    // Nothing but a birth date without a digit: nothing is left to save.
    ASSERT_EQ(app.evaluate(page, testing::click(".st-login[data-site=support] .st-actions .ovra-button")), "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate(page, type_into(form + " [name=birth_date]", "생일")), "true");
    ASSERT_EQ(app.evaluate(page, testing::click(form + " button[type=submit]")), "true");
    EXPECT_EQ(
        app.evaluate(page, "document.querySelector(" + Json(form + " .ovra-field__error").dump() + ")?.textContent"),
        "\"저장할 로그인 정보가 없습니다.\"")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();
    EXPECT_EQ(
        app.evaluate(page, "[...document.querySelectorAll(" + Json(form + " input").dump() + ")].map(i => i.value)"),
        R"(["","","생일"])");

    // Mended in the same form, the save goes through and the form closes.
    ASSERT_EQ(app.evaluate(page, type_into(form + " [name=username]", "planner01")), "true");
    ASSERT_EQ(app.evaluate(page, testing::click(form + " button[type=submit]")), "true");
    EXPECT_EQ(app.evaluate(page, "document.querySelector(" + Json(form).dump() + ") === null"), "true")
        << app.log_text();
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('.st-login[data-site=support] .st-login__info dd')"
                           "?.textContent === 'planner01'"),
              "true");
    const Json stored = support::read_browser_login_store(app.root.local_data() / "browser_login_store.json");
    const Json profile = stored["profiles"].value("support", Json::object());
    EXPECT_EQ(profile.value("username", ""), "planner01") << stored.dump();
    EXPECT_EQ(profile.value("birth_date", "?"), "");
}

}  // namespace
}  // namespace ovra
