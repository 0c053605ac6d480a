// Sponsored pop-ups in the real program against the stand-in server: after a sign-in whose
// account has ads on, the start banner slides in at the bottom right of the screen, closes on
// its timer and is counted once by the server; with ads off none comes; an administrator's ad
// remote page forces a test banner.

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_program.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::E2eProgram;
using testing::ProgramStart;
using testing::wait_for_text;

const char* const kBanner = "오브라 광고";
const int kScreenWidth = 1600;
const int kScreenHeight = 1000;

std::string login_result(const char* role, bool ads_enabled) {
    return std::string(R"({"token": "login-token", "session_token": "session-token", "user": {"id": 1001, )") +
           R"("login_id": "planner01", "name": "김설계", "role": ")" + role + R"(", "ads_enabled": )" +
           (ads_enabled ? "true" : "false") + "}}";
}

ProgramStart start_with(const char* role, bool ads_enabled) {
    return {.signed_in = false,
            .without_gpu = true,
            .environment = {{"OVRA_TEST_LOGIN_RESULT", login_result(role, ads_enabled)}},
            .own_display = true};
}

// Signs in on the login page as planner01, whose "ads_enabled" is the stand-in's "ads"/"enabled".
bool sign_in(E2eProgram& app) {
    app.start({.signed_in = false, .without_gpu = true, .environment = {}, .own_display = true});
    return app.started() && app.evaluate("/login.html", testing::SIGN_IN_SCRIPT) == "true";
}

size_t impressions(const E2eProgram& app) {
    size_t count = 0;
    for (const Json& request : app.server.requests("/api/events/ad"))
        count += request["json"].value("event", "") == "impression" ? 1 : 0;
    return count;
}

}  // namespace

TEST(EndToEnd, StartBannerSlidesInBottomRightClosesOnItsTimerAndCountsOnce) {
    E2eProgram app;
    ASSERT_TRUE(sign_in(app)) << app.log_text();
    const std::string window = app.wait_for_window(kBanner, 60000);
    ASSERT_FALSE(window.empty()) << app.log_text();
    // Resting 18 pixels inside the right and bottom edges once the slide is over.
    testing::Geometry g;
    const bool resting = testing::wait_until(
        [&] {
            g = app.geometry_of(window);
            return g.width > 0 && g.x + g.width == kScreenWidth - 18 && g.y + g.height == kScreenHeight - 18;
        },
        10000);
    EXPECT_TRUE(resting) << g.x << "," << g.y << " " << g.width << "x" << g.height;
    EXPECT_GE(g.width, 316);
    // The stand-in's banner lasts 4 seconds.
    EXPECT_TRUE(app.wait_for_window_gone(kBanner, 20000));
    EXPECT_TRUE(testing::wait_until([&] { return impressions(app) > 0; }, 30000));
    EXPECT_EQ(impressions(app), 1u);
    EXPECT_EQ(app.server.requests("/api/events/ad")[0]["json"]["slot"], "app_start");
    const Json config = app.server.requests("/api/ads/config");
    ASSERT_EQ(config.size(), 1u);

    // The login token goes with the settings request and in the banner's address; no line the
    // program wrote shows it (its standard output is kept beside its log).
    const std::string authorization = config[0]["headers"]["authorization"];
    ASSERT_EQ(authorization.rfind("Bearer ", 0), 0u) << authorization;
    const std::string token = authorization.substr(7);
    ASSERT_GT(token.size(), 20u) << token;
    // The banner page was asked for once, for the start slot (a load that a busy machine's web
    // engine dropped is asked for again when the time-out reveals the banner).
    EXPECT_TRUE(testing::wait_until([&] { return !app.server.requests("/ads/banner.html").empty(); }, 10000));
    const Json banner = app.server.requests("/ads/banner.html");
    ASSERT_EQ(banner.size(), 1u);
    const std::string target = banner[0]["target"];
    EXPECT_NE(target.find("slot=app_start"), std::string::npos) << target;
    EXPECT_NE(target.find("token=" + token + "&"), std::string::npos) << target;
    const std::string out = testing::read_text(app.root.path() / "logs" / "launcher-child.out.log");
    EXPECT_NE(out.find(R"([ad-packet][popup][banner.load] {"slot": "app_start", "url": ")" +
                       app.server.url("/ads/banner.html") + "?token=REDACTED&"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(token), std::string::npos) << "the login token reached the program's output";
    for (const auto& entry : fs::recursive_directory_iterator(app.root.path() / "logs"))
        if (entry.is_regular_file()) {
            EXPECT_EQ(testing::read_text(entry.path()).find(token), std::string::npos) << entry.path();
        }
}

TEST(EndToEnd, NoBannerWhenTheAccountsAdsAreOff) {
    E2eProgram app;
    app.server.set_state(Json{{"ads", {{"enabled", false}}}});
    ASSERT_TRUE(sign_in(app)) << app.log_text();
    ASSERT_TRUE(wait_for_text(app.log, "page reveal: dashboard", 60000)) << app.log_text();
    // Nothing was started that could show one later: no settings asked for, no page loaded.
    EXPECT_TRUE(app.wait_for_window_gone(kBanner, 1000));
    EXPECT_TRUE(app.server.requests("/api/ads/config").empty());
    EXPECT_TRUE(app.server.requests("/ads/banner.html").empty());
    EXPECT_EQ(impressions(app), 0u);
}

TEST(EndToEnd, AdministratorForcesATestBannerFromTheAdRemotePage) {
    E2eProgram app;
    // The account read after the login asks the server, which must know the administrator too.
    app.server.set_state({{"account", {{"role", "admin"}, {"is_admin", true}}}});
    app.start(start_with("admin", false));
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_for_text(app.log, "page reveal: dashboard", 60000)) << app.log_text();
    app.evaluate("dashboard.html", "(import('./js/bridge.js').then((m) => m.navigate('ad_remote')), true)", 30000);
    const std::string ready = app.evaluate(
        "ad_remote.html", "document.querySelectorAll('.ar-counts tbody tr').length === 3 && document.title", 30000);
    ASSERT_NE(ready.find("광고 리모콘"), std::string::npos) << app.log_text();
    app.evaluate("ad_remote.html", "(document.getElementById('ar-banner').click(), true)", 10000);
    const std::string message = app.evaluate("ad_remote.html",
                                             "document.getElementById('ar-message').textContent.includes('배너') && "
                                             "document.getElementById('ar-message').textContent",
                                             20000);
    EXPECT_EQ(message, "\"배너 광고를 요청했습니다.\"");
    EXPECT_FALSE(app.wait_for_window(kBanner, 30000).empty());
    EXPECT_TRUE(testing::wait_until([&] { return impressions(app) > 0; }, 30000));
    EXPECT_EQ(impressions(app), 1u);
}
}  // namespace ovra
