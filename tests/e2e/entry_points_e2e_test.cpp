// The entry points a planner reaches from the pages of the running program, against the
// stand-in server and a stand-in browser that writes down each address it is asked to open:
// a shortcut saved on the settings page and opened from the sidebar, the web account opened
// signed in from the account page, the updater started from the settings page, the page views
// counted on the server, and the three switches of the settings page changing their pages.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// Clicks the element once it is there and enabled on a visible page; "true" when it could.
std::string click(const testing::E2eProgram& app, const std::string& page, const std::string& selector) {
    return app.evaluate(page, "(() => { const e = document.querySelector(" + Json(selector).dump() +
                                  "); if (!e || e.disabled || (document.visibilityState !== 'visible' && " +
                                  "!location.pathname.endsWith('/sidebar.html'))) return false;"
                                  " e.click(); return true; })()");
}

// The addresses the stand-in browser was asked to open, once there are `count`.
std::vector<std::string> opened(const fs::path& log, size_t count) {
    std::vector<std::string> lines;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);;) {
        lines.clear();
        const std::string text = read_text(log);
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        if (lines.size() >= count || std::chrono::steady_clock::now() >= until)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The pages the server has been told were viewed, once `page` is among them.
Json viewed_pages(const testing::StandinServer& server, const std::string& page) {
    Json pages = Json::array();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);;) {
        pages = Json::array();
        for (const Json& request : server.requests("/api/events/usage"))
            if (request["json"]["event_code"] == "page_view")
                pages.push_back(request["json"]["metadata"]["page"]);
        if (std::find(pages.begin(), pages.end(), Json(page)) != pages.end() ||
            std::chrono::steady_clock::now() >= until)
            return pages;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool has_pages() {
    for (const char* page : {"settings.html", "account.html", "customers.html"})
        if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / page))
            return false;
    return true;
}

TEST(EndToEnd, EveryEntryPointOpensFromItsPage) {
    if (!has_pages())
        FAIL() << "the build left no settings, account or customers page";
    testing::E2eProgram app;
    // The desktop's way to open an address, standing in for the planner's browser.
    const fs::path browser_dir = app.root.path() / "browser";
    const fs::path browser_log = app.root.path() / "opened.txt";
    testing::write_bytes(browser_dir / "xdg-open",
                         "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + testing::shell_quote(browser_log.string()) + "\n");
    fs::permissions(browser_dir / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    app.start({.signed_in = true,
               .without_gpu = true,
               .environment = {{"PATH", browser_dir.string() + ":" + (path ? path : "/usr/bin:/bin")}},
               .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_NE(app.evaluate("dashboard.html", testing::DASHBOARD_SHOWN).find("dashboard.html"), std::string::npos)
        << app.log_text();

    // A shortcut's address typed with a capital scheme on the settings page, saved and opened
    // from the sidebar's shortcuts.
    const std::string settings = "settings.html";
    ASSERT_EQ(click(app, "sidebar", "[data-page=settings]"), "true");
    const std::string address = "HTTP://127.0.0.1:" + std::to_string(app.server.port()) + "/coverage?from=ovra";
    ASSERT_EQ(app.evaluate(settings,
                           "(() => { const i = document.querySelector('tr[data-key=analysis] td:nth-child(2) input');"
                           " if (!i || document.visibilityState !== 'visible') return false; i.value = " +
                               Json(address).dump() +
                               "; i.dispatchEvent(new Event('input', {bubbles: true})); return true; })()"),
              "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate(settings,
                           "(() => { const b = [...document.querySelectorAll('#st-shortcuts button')].find(b => "
                           "b.textContent.trim() === '단축키 저장'); if (!b || b.disabled) return false; b.click();"
                           " return true; })()"),
              "true");
    ASSERT_EQ(click(app, "sidebar", "[data-shortcut=analysis]"), "true") << app.log_text();
    const std::vector<std::string> shortcut = opened(browser_log, 1);
    EXPECT_EQ(shortcut, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(app.server.port()) +
                                                 "/coverage?from=ovra"});

    // The update check starts the built updater, which asks the server for the newest version.
    const size_t asked = app.server.requests("/api/app/version").size();
    ASSERT_EQ(app.evaluate(settings, testing::WATCH_TOASTS_SCRIPT), "true");
    ASSERT_EQ(
        app.evaluate(settings,
                     "(() => { const b = [...document.querySelectorAll('.ovra-page-header button')].find(b => "
                     "b.textContent.trim() === '업데이트 확인'); if (!b) return false; b.click(); return true; })()"),
        "true");
    EXPECT_EQ(app.toasts_with(settings, "업데이트 확인"),
              testing::toast("success", "업데이트 확인을 시작했습니다. 새 버전이 있으면 업데이트 창에서 안내합니다."))
        << app.log_text();
    bool updater_asked = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !updater_asked && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        updater_asked = app.server.requests("/api/app/version").size() > asked;
    }
    EXPECT_TRUE(updater_asked) << app.log_text();

    // The planner's account on the web site, signed in through a ticket of the server.
    ASSERT_EQ(click(app, "sidebar", "[data-page=account]"), "true");
    ASSERT_EQ(click(app, "account.html", "[data-redirect=mypage]"), "true") << app.log_text();
    const std::vector<std::string> both = opened(browser_log, 2);
    ASSERT_EQ(both.size(), 2u) << app.log_text();
    EXPECT_EQ(both[1], app.server.base() + "/sso?ticket=standin-ticket&redirect=mypage");
    const Json tickets = app.server.requests("/api/auth/sso-ticket");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0]["json"]["redirect"], "mypage");

    // Every page shown was counted as a view.
    const Json views = viewed_pages(app.server, "account");
    for (const char* page : {"dashboard", "settings", "account"})
        EXPECT_NE(std::find(views.begin(), views.end(), Json(page)), views.end()) << page << " " << views.dump();
}

TEST(EndToEnd, TheThreeScreenSwitchesChangeTheirPagesOnceSaved) {
    if (!has_pages())
        FAIL() << "the build left no settings, account or customers page";
    testing::E2eProgram app;
    ASSERT_TRUE(app.start_signed_in()) << app.log_text();
    const std::string settings = "settings.html";
    const auto turn_on = [&](const std::string& name) {
        return click(app, settings, "input[name=" + name + "]") == "true" &&
               app.evaluate(settings, "document.querySelector('input[name=" + name + "]').checked") == "true";
    };

    // The menu groups: one folded by the planner opens when every group is to be open.
    const std::string customers_item_shown = "document.querySelector('[data-page=customers]').offsetParent !== null";
    ASSERT_EQ(click(app, "sidebar", "[data-category=customers] .sb-group__name"), "true") << app.log_text();
    ASSERT_EQ(app.evaluate("sidebar", "!(" + customers_item_shown + ")"), "true");
    ASSERT_EQ(click(app, "sidebar", "[data-page=settings]"), "true");
    ASSERT_TRUE(turn_on("expand_all_menus_on_start")) << app.log_text();
    EXPECT_EQ(app.evaluate("sidebar", customers_item_shown), "true");

    // The dashboard's quick buttons, there once the planner is back on it.
    ASSERT_EQ(app.evaluate("dashboard.html", "!document.querySelector('.db-quick')"), "true");
    ASSERT_TRUE(turn_on("quick_actions_enabled"));
    ASSERT_EQ(click(app, "sidebar", "[data-page=dashboard]"), "true");
    EXPECT_EQ(app.evaluate("dashboard.html",
                           "document.querySelectorAll('.db-quick button').length === 4 && "
                           "[...document.querySelectorAll('.db-quick button')].map(b => b.textContent.trim())"),
              R"(["고객 등록","진료기록 가져오기","고지의무 분석","일정 추가"])");

    // The customers page's short add form, opened by the dashboard's "고객 등록".
    ASSERT_EQ(click(app, "sidebar", "[data-page=settings]"), "true");
    ASSERT_TRUE(turn_on("simple_customer_form"));
    ASSERT_EQ(click(app, "sidebar", "[data-page=dashboard]"), "true");
    ASSERT_EQ(click(app, "dashboard.html", ".db-quick [data-page=customers]"), "true");
    EXPECT_EQ(app.evaluate("customers.html",
                           "document.visibilityState === 'visible' && "
                           "document.querySelector('.cu-form') && "
                           "[...document.querySelectorAll('.cu-form [name]')].map(f => f.name).filter(n => n)"),
              R"(["name","birth_date","phone","gender"])")
        << app.log_text();
    // Kept for the next start.
    const Json stored = Json::parse(read_text(app.root.local_data() / "app_settings.json"));
    EXPECT_EQ(stored["expand_all_menus_on_start"], true);
    EXPECT_EQ(stored["quick_actions_enabled"], true);
    EXPECT_EQ(stored["simple_customer_form"], true);
    EXPECT_EQ(stored["collapsed_categories"], Json::array({"customers"}));
}

}  // namespace
}  // namespace ovra
