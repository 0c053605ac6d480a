// Schedules and the calendar in the real program against the stand-in server: the calendar
// connected from the schedules page (the test opens the printed consent address as the
// planner's browser would), this month's events imported onto the month view, a schedule
// added through the form and pushed to the calendar, and an anniversary edited on the
// customers page that then shows on the schedules page.

#include <QDate>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/common/http_client.h"
#include "app/features/customers/runtime.h"
#include "app/features/schedules/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

const std::string kConsentLine = "Please visit this URL to authorize this application: ";

std::string day_of_month(int day, int months_on = 0) {
    const QDate first = QDate::currentDate().addMonths(months_on);
    return QDate(first.year(), first.month(), day).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

// The consent address the program printed, once it has.
std::string consent_url(const fs::path& out, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = read_text(out);
        if (const size_t at = text.find(kConsentLine); at != std::string::npos) {
            const size_t start = at + kConsentLine.size();
            const size_t end = text.find_first_of("\r\n", start);
            if (end != std::string::npos)
                return text.substr(start, end - start);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

using testing::click;
using testing::type_into;

TEST(EndToEnd, SchedulesWithTheCalendarAndAnAnniversaryFromTheCustomersPage) {
    const fs::path assets = testing::program_bin_dir() / "app" / "assets";
    if (!fs::exists(assets / "schedules.html"))
        FAIL() << "the build left no schedules page";
    testing::E2eProgram app;
    testing::TempRoot& root = app.root;
    testing::StandinServer& server = app.server;

    root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const Json customer = features::customers::add_customer({{"name", "홍길동"}, {"phone", "010-1234-5678"}});
    const std::string code = customer["code"].get<std::string>();
    testing::write_bytes(features::schedules::settings_file(), R"({"customer_calendar_sync": true})");

    // The server hands out a client configuration of the stand-in's OAuth service, whose
    // calendar already holds one event of this month and one of the month after next: the week
    // the page opens on can reach into next month, which the page then takes in by itself.
    const std::string month = day_of_month(1).substr(0, 7);
    server.set_state(
        Json{{"calendar_credentials",
              {{"installed",
                {{"client_id", "standin-client.apps.example"},
                 {"client_secret", "standin-secret"},
                 {"auth_uri", server.url("/google/o/oauth2/auth")},
                 {"token_uri", server.url("/google/token")}}}}},
             {"calendar",
              {{"events", Json::array({{{"id", "pre-1"},
                                        {"status", "confirmed"},
                                        {"summary", "[홍길동] 보장 상담"},
                                        {"start", {{"dateTime", day_of_month(15) + "T10:00:00+09:00"}}},
                                        {"end", {{"dateTime", day_of_month(15) + "T11:00:00+09:00"}}}},
                                       {{"id", "next-1"},
                                        {"status", "confirmed"},
                                        {"summary", "[홍길동] 갱신 안내"},
                                        {"start", {{"dateTime", day_of_month(8, 2) + "T09:30:00+09:00"}}},
                                        {"end", {{"dateTime", day_of_month(8, 2) + "T10:00:00+09:00"}}}}})}}}});

    app.start({.signed_in = true,
               .without_gpu = true,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").string()},
                               {"OVRA_GOOGLE_TOKEN_URI", server.url("/google/token")},
                               {"OVRA_GOOGLE_CALENDAR_API", server.url("/google/calendar/v3")}},
               .own_display = false});
    ASSERT_TRUE(app.started());

    ASSERT_EQ(app.evaluate("sidebar", click("[data-page=schedules]")), "true") << app.log_text();
    const std::string page = "schedules.html";

    // Connect: the sign-in waits for the browser; the test is the browser.
    ASSERT_EQ(
        app.evaluate(page, "document.querySelector('.sc-calendar .ovra-badge')?.textContent === '연결 안 됨' && " +
                               click("[data-action=connect]")),
        "true")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();
    const std::string url = consent_url(root.path() / "logs" / "launcher-child.out.log", 30000);
    ASSERT_FALSE(url.empty()) << read_text(root.path() / "logs" / "launcher-child.out.log");
    EXPECT_EQ(url.rfind(server.url("/google/o/oauth2/auth"), 0), 0u) << url;
    const common::HttpResponse consent = common::http_get(url);
    EXPECT_EQ(consent.body, "Google Calendar 연결 응답을 오브라에 전달했습니다. 이 창을 닫고 오브라로 돌아가세요.");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.sc-calendar__identity')?.textContent"),
              "\"planner@example.com\"")
        << app.log_text();

    // The page opens in the week (the settings' default view); the planner picks the month,
    // which comes in from the calendar.
    EXPECT_EQ(app.evaluate(page, "document.querySelector('[data-view=week]')?.getAttribute('aria-pressed') === 'true'"),
              "true");
    ASSERT_EQ(app.evaluate(page, click("[data-view=month]")), "true");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.sc-day[data-day=\"" + day_of_month(15) +
                                     "\"] .sc-chip')?.textContent"),
              "\"10:00 보장 상담 · 홍길동\"")
        << app.evaluate(page, "document.body.innerText", 5000);

    // A later month imported through the range form, with its progress until the count.
    const std::string next_first = day_of_month(1, 2);
    const std::string next_last = QDate::fromString(QString::fromStdString(next_first), QStringLiteral("yyyy-MM-dd"))
                                      .addMonths(1)
                                      .addDays(-1)
                                      .toString(QStringLiteral("yyyy-MM-dd"))
                                      .toStdString();
    ASSERT_EQ(app.evaluate(page, type_into("[name=import_start]", next_first)), "true");
    ASSERT_EQ(app.evaluate(page, type_into("[name=import_end]", next_last)), "true");
    ASSERT_EQ(
        app.evaluate(page,
                     "(() => { window.__importProgress = false; new MutationObserver(() => {"
                     " if (document.querySelector('.sc-import .ovra-progress')) window.__importProgress = true; })"
                     ".observe(document.body, {subtree: true, childList: true}); return true; })()"),
        "true");
    ASSERT_EQ(app.evaluate(page, click("[data-action=import]")), "true");
    EXPECT_EQ(app.evaluate(page,
                           "[...document.querySelectorAll('.ovra-toast__text')].map(t => t.textContent)"
                           ".find(t => t.startsWith('Google Calendar에서 일정을 가져왔습니다')) ?? false"),
              "\"Google Calendar에서 일정을 가져왔습니다. 신규 1건, 갱신 0건\"")
        << app.log_text();
    EXPECT_EQ(app.evaluate(page, "window.__importProgress"), "true");
    ASSERT_EQ(app.evaluate(page, click("[data-nav=next]")), "true");
    ASSERT_EQ(app.evaluate(page, click("[data-nav=next]")), "true");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.sc-day[data-day=\"" + day_of_month(8, 2) +
                                     "\"] .sc-chip')?.textContent"),
              "\"09:30 갱신 안내 · 홍길동\"")
        << app.evaluate(page, "document.body.innerText", 5000);
    ASSERT_EQ(app.evaluate(page, click("[data-nav=today]")), "true");

    // A schedule added through the form goes to the calendar and is marked so.
    ASSERT_EQ(app.evaluate(page, click("[data-action=add]")), "true");
    ASSERT_EQ(app.evaluate(page, type_into(".sc-form [name=title]", "청약 서류 확인")), "true");
    ASSERT_EQ(app.evaluate(page, type_into(".sc-form [name=schedule_date]", day_of_month(20))), "true");
    ASSERT_EQ(app.evaluate(page, type_into(".sc-form [name=schedule_time]", "14:00")), "true");
    ASSERT_EQ(app.evaluate(page, click(".sc-form button[type=submit]")), "true");
    const std::string chip = ".sc-day[data-day=\"" + day_of_month(20) + "\"] .sc-chip";
    ASSERT_EQ(app.evaluate(page, click(chip)), "true") << app.log_text();
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('[data-sync]')?.textContent === '캘린더 저장됨' && "
                           "document.querySelector('[data-sync]').textContent"),
              "\"캘린더 저장됨\"")
        << app.evaluate(page, "document.body.innerText", 5000);
    bool pushed = false;
    for (const Json& request : server.requests("/google/calendar/v3/calendars/primary/events"))
        pushed = pushed || (request["method"] == "POST" && request["json"]["summary"] == "청약 서류 확인" &&
                            request["json"]["start"]["dateTime"] == day_of_month(20) + "T14:00:00");
    EXPECT_TRUE(pushed) << server.requests("/google/calendar/v3/calendars/primary/events").dump();

    // An anniversary given on the customers page shows on the schedules page every year.
    ASSERT_EQ(app.evaluate("sidebar", click("[data-page=customers]")), "true");
    const std::string customers = "customers.html";
    ASSERT_EQ(app.evaluate(customers, click(".ovra-table tbody tr")), "true") << app.log_text();
    ASSERT_EQ(app.evaluate(customers, click("[data-edit-anniversaries]")), "true");
    ASSERT_EQ(app.evaluate(customers, click("[data-add-anniversary]")), "true");
    ASSERT_EQ(app.evaluate(customers, type_into(".cu-anniv__row [name=kind]", "결혼기념일")), "true");
    ASSERT_EQ(app.evaluate(customers, type_into(".cu-anniv__row [name=date]", "2015-" + day_of_month(25).substr(5))),
              "true");
    ASSERT_EQ(app.evaluate(customers, click("[data-save-anniversaries]")), "true");
    EXPECT_EQ(app.evaluate(customers,
                           "!document.querySelector('.cu-anniv') && "
                           "document.querySelector('.cu-anniversaries .cu-list__item')?.textContent"),
              "\"결혼기념일" + ("2015-" + day_of_month(25).substr(5)) + "매년\"")
        << app.log_text();

    ASSERT_EQ(app.evaluate("sidebar", click("[data-page=schedules]")), "true");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.sc-day[data-day=\"" + day_of_month(25) +
                                     "\"] .sc-chip')?.textContent"),
              "\"결혼기념일 · 홍길동\"")
        << app.evaluate(page, "document.body.innerText", 5000);
    const Json rows = features::schedules::get_schedules();
    ASSERT_EQ(rows.size(), 4u) << rows.dump();
    EXPECT_EQ(rows[3]["customer_code"], code);
    EXPECT_EQ(rows[3]["schedule_type"], "기념일");
}

// The default view "일" of the settings opens the schedules page on today's schedules alone
// (named for the date runs, which move the test and the program to hard days together),
// which steps a day at a time.
TEST(EndToEnd, SchedulesDayViewFromTheSettingsShowsOneDay) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "schedules.html"))
        GTEST_SKIP() << "the program ships no schedules page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    const QDate today = QDate::currentDate();
    const auto key = [](const QDate& date) { return date.toString(QStringLiteral("yyyy-MM-dd")).toStdString(); };
    testing::write_bytes(features::schedules::settings_file(), R"({"default_schedule_view": "day"})");
    features::schedules::add_schedule(
        {{"title", "오늘 상담"}, {"schedule_date", key(today)}, {"schedule_time", "15:00"}});
    features::schedules::add_schedule(
        {{"title", "오늘 전화"}, {"schedule_date", key(today)}, {"schedule_time", "09:30"}});
    features::schedules::add_schedule({{"title", "내일 방문"}, {"schedule_date", key(today.addDays(1))}});
    app.start({.signed_in = true, .without_gpu = true, .environment = {}, .own_display = false});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.evaluate("sidebar", click("[data-page=schedules]")), "true") << app.log_text();
    const std::string page = "schedules.html";

    const std::string titles =
        "[...document.querySelectorAll('.sc-dayview .sc-agenda__item')]"
        ".map(i => i.querySelector('.sc-agenda__time').textContent + ' ' + "
        "i.querySelector('.sc-agenda__title').textContent)";
    EXPECT_EQ(app.evaluate(page, "document.querySelector('[data-view=day]')?.getAttribute('aria-pressed') === 'true'"),
              "true")
        << app.evaluate(page, "document.body.innerText", 5000);
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.sc-dayview')?.dataset.day"), "\"" + key(today) + "\"");
    EXPECT_EQ(app.evaluate(page, titles + ".length === 2 && " + titles), R"(["09:30 오늘 전화","15:00 오늘 상담"])");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.sc-week, .sc-month') === null"), "true");

    ASSERT_EQ(app.evaluate(page, click("[data-nav=next]")), "true");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.sc-dayview')?.dataset.day === '" + key(today.addDays(1)) +
                                     "' && " + titles),
              R"(["종일 내일 방문"])");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('[data-nav=next]').getAttribute('aria-label')"),
              "\"다음 날\"");
}

}  // namespace
}  // namespace ovra
