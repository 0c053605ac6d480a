// Announcements and the support center in the real program against the stand-in server: the
// announcement pop-up over the dashboard, "7일간 보지 않기" keeping it away after a restart,
// Ctrl+Shift+H opening the support site signed in, and a reply on the stand-in raising the
// tray notice and the sidebar's badge.

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_program.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::E2eProgram;
using testing::ProgramStart;
using testing::read_text;
using testing::wait_for_text;

const char* const kPopup = "공지사항";
const char* const kSupportWindow = "1:1 문의 — 오브라";

// The support windows' profile folders on disk.
int support_profiles(const E2eProgram& app) {
    int count = 0;
    std::error_code ec;
    const fs::path folder = app.root.path() / "cache" / "web_profile" / "support";
    for (const auto& entry : fs::directory_iterator(folder, ec))
        count += entry.path().filename().string().rfind("ticket_", 0) == 0 ? 1 : 0;
    return count;
}

}  // namespace

TEST(EndToEnd, AnnouncementSupportWindowAndReplyNotice) {
    E2eProgram app;
    app.server.set_state(Json{{"announcements", "one"}});
    testing::write_bytes(app.root.local_data() / "app_settings.json",
                         Json{{"web_base", app.server.base() + "/"}, {"support_notifications_enabled", true}}.dump());
    const ProgramStart start{.signed_in = true, .without_gpu = true, .environment = {}, .own_display = true};
    app.start(start);
    ASSERT_TRUE(app.started());

    // Signed in with one announcement: the pop-up on the dashboard, centred on the window.
    const std::string popup = app.wait_for_window(kPopup, 60000);
    ASSERT_FALSE(popup.empty()) << app.log_text();
    EXPECT_TRUE(wait_for_text(app.log, "page reveal: dashboard", 1000));
    const testing::Geometry card = app.geometry_of(popup);
    EXPECT_EQ(card.width, 520);
    EXPECT_EQ(card.height, 360);
    EXPECT_FALSE(app.server.requests("/api/announcements").empty());

    // A reply arrives on the stand-in; the heartbeat's poll finds it.
    app.server.set_state(Json{{"support",
                               {{"new_admin_reply_count", 1},
                                {"badge_count", 1},
                                {"new_replies", {{{"id", 501}, {"ticket_id", 12}, {"subject", "환불 문의"}}}}}}});

    // "7일간 보지 않기" at the card's bottom left, then "닫기" at its bottom right.
    app.xdotool("mousemove --window " + popup + " 42 316 click 1");
    app.xdotool("mousemove --window " + popup + " 440 316 click 1");
    ASSERT_TRUE(app.wait_for_window_gone(kPopup, 10000));
    const fs::path state = app.root.path() / "cache" / "temp" / "announcement_popup_state.json";
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(state); }, 5000)) << "the box was not ticked";
    EXPECT_NE(read_text(state).find("\"title\": \"서버 점검 안내\""), std::string::npos);

    // The tray notice (no notification area here: the program says what it would show) and the
    // sidebar's badge on its support entry.
    ASSERT_TRUE(
        wait_for_text(app.log, "tray notice not shown (no notification area): 1:1 문의 답변이 도착했습니다", 60000))
        << app.log_text();
    EXPECT_EQ(app.evaluate("sidebar.html",
                           "document.querySelector('[data-page=support_center] .sb-badge')?.textContent", 10000),
              "\"1\"");

    // Ctrl+Shift+H: the support site signed in, the replies marked as seen (the server lists
    // them no more).
    app.server.set_state(
        Json{{"support", {{"new_admin_reply_count", 0}, {"badge_count", 0}, {"new_replies", Json::array()}}}});
    const std::string main_window = app.wait_for_window("오브라", 10000);
    ASSERT_FALSE(main_window.empty());
    app.xdotool("windowfocus --sync " + main_window + " key --clearmodifiers ctrl+shift+h");
    ASSERT_FALSE(app.wait_for_window(kSupportWindow, 30000).empty()) << app.log_text();
    ASSERT_TRUE(testing::wait_until([&] { return !app.server.requests("/api/support/tickets").empty(); }, 30000));
    EXPECT_EQ(app.server.requests("/support/").front()["query"]["token"], "login-token");
    const Json tickets = app.server.requests("/api/support/tickets").front();
    EXPECT_EQ(tickets["headers"]["authorization"], "Bearer login-token");
    EXPECT_EQ(app.evaluate("sidebar.html", "!document.querySelector('[data-page=support_center] .sb-badge')", 10000),
              "true");
    EXPECT_EQ(support_profiles(app), 1);

    // A crash-like end and a new start: the announcement stays away, the old profile is swept.
    const size_t asked = app.server.requests("/api/announcements").size();
    app.kill();
    app.start(start);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(testing::wait_until([&] { return app.server.requests("/api/announcements").size() > asked; }, 60000))
        << app.log_text();
    EXPECT_TRUE(app.wait_for_window(kPopup, 5000).empty());
    EXPECT_EQ(support_profiles(app), 0);
}

// On a laptop's screen the support window opens inside it, the main window too, and beside the
// main window's sidebar: its logout button is not under the support window.
TEST(EndToEnd, TheSupportWindowOpensInsideALaptopScreenBesideTheSidebar) {
    E2eProgram app;
    testing::write_bytes(app.root.local_data() / "app_settings.json",
                         Json{{"web_base", app.server.base() + "/"}}.dump());
    app.start({.signed_in = true, .without_gpu = true, .environment = {}, .own_display = true, .screen = "1366x768"});
    ASSERT_TRUE(app.started());
    const std::string main_window = app.wait_for_window("오브라", 60000);
    ASSERT_FALSE(main_window.empty()) << app.log_text();
    ASSERT_TRUE(wait_for_text(app.log, "page reveal: dashboard", 60000)) << app.log_text();
    // The sidebar's 1:1 문의.
    ASSERT_EQ(app.evaluate("sidebar.html", testing::click("[data-page=support_center]"), 20000), "true");
    const std::string support = app.wait_for_window(kSupportWindow, 30000);
    ASSERT_FALSE(support.empty()) << app.log_text();

    // As the display reports it, once it does (a busy display may not answer at first), for the
    // window of that title now: the window found first may have been made again since.
    auto place_of = [&app](const std::string& title) {
        testing::Geometry place;
        testing::wait_until(
            [&] {
                place = app.geometry_of(app.wait_for_window(title, 1000));
                return place.width > 0;
            },
            10000);
        return place;
    };
    const testing::Geometry main_place = place_of("오브라");
    const testing::Geometry support_place = place_of(kSupportWindow);
    for (const testing::Geometry& place : {main_place, support_place}) {
        SCOPED_TRACE(app.xdotool("getwindowgeometry " + app.wait_for_window("오브라", 1000)) +
                     app.xdotool("getwindowgeometry " + support));
        EXPECT_GE(place.x, 0);
        EXPECT_GE(place.y, 0);
        EXPECT_LE(place.x + place.width, 1366) << place.x << "+" << place.width;
        EXPECT_LE(place.y + place.height, 768) << place.y << "+" << place.height;
    }
    // The logout button's box in the sidebar, which lies at the main window's left edge.
    const std::string box =
        app.evaluate("sidebar.html",
                     "(() => { const r = document.querySelector('.sb-logout')?.getBoundingClientRect();"
                     " return r && r.width > 0 && [r.left, r.top, r.right, r.bottom].map(Math.round).join(','); })()",
                     20000);
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), "\"%d,%d,%d,%d\"", &left, &top, &right, &bottom), 4) << box;
    left += main_place.x;
    right += main_place.x;
    top += main_place.y;
    bottom += main_place.y;
    const bool covered = left < support_place.x + support_place.width && support_place.x < right &&
                         top < support_place.y + support_place.height && support_place.y < bottom;
    EXPECT_FALSE(covered) << "logout " << left << "," << top << " - " << right << "," << bottom << "; support at "
                          << support_place.x << "," << support_place.y;
}

}  // namespace ovra
