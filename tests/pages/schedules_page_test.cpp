// The schedules page in a real web view against the fake bridge: the month with yearly rows on
// their day, the form's checks and what it sends, a failed push marked and sent again, the
// delete question, and the calendar connection with its sign-in, cancel and imports.

#include <string>
#include <utility>

#include <QDate>
#include <QString>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

QString day_of_month(int day) {
    const QDate today = QDate::currentDate();
    return QDate(today.year(), today.month(), day).toString(QStringLiteral("yyyy-MM-dd"));
}

Json schedule(const std::string& id, const QString& date, const std::string& time, const std::string& type,
              const std::string& title, const Json& extra = Json::object()) {
    Json row{{"id", id},
             {"customer_code", ""},
             {"customer_name", ""},
             {"schedule_date", date.toStdString()},
             {"schedule_time", time},
             {"schedule_type", type},
             {"title", title},
             {"description", ""},
             {"status", "예정"},
             {"recurring", "false"},
             {"calendar_sync", ""},
             {"calendar_event_id", ""},
             {"calendar_sync_status", "pending"},
             {"source", "ovra"},
             {"type_user_overridden", ""},
             {"created_at", "2026-01-02 09:00:00"},
             {"updated_at", "2026-01-02 09:00:00"}};
    for (const auto& [key, value] : extra.items())
        row[key] = value;
    return row;
}

QString q(const Json& value) {
    return QString::fromStdString(value.dump());
}

class SchedulesPageView : public ::testing::Test {
protected:
    void SetUp() override {
        const Json rows = Json::array(
            {schedule("1", day_of_month(10), "10:00", "상담", "보장 분석 상담",
                      {{"customer_code", "7"}, {"customer_name", "김철수"}, {"calendar_sync_status", "synced"}}),
             schedule("2", day_of_month(10), "14:30", "미팅", "<b>청약</b> 서류",
                      {{"calendar_sync_status", "error"}, {"calendar_event_id", "ev-9"}}),
             schedule("3", QStringLiteral("2015-%1").arg(day_of_month(20).mid(5)), "", "기념일", "결혼기념일",
                      {{"recurring", "true"}})});
        m_page.bridge.answers[QStringLiteral("schedules")] = q(rows);
        m_page.bridge.answers[QStringLiteral("googleCalendarAuthStatus")] = connected_status(false);
        m_page.bridge.answers[QStringLiteral("customers")] =
            q(Json::parse(R"([{"code": "7", "name": "김철수"}, {"code": "8", "name": "이영희"}])"));
        ASSERT_TRUE(m_page.load("schedules.html")) << "page did not load";
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.sc-chip').length === 3")));
    }

    static QString connected_status(bool connected) {
        return q(Json{{"available", true},
                      {"connected", connected},
                      {"identity", connected ? "planner@example.com" : ""},
                      {"token_path", "/auth/token.json"}});
    }
    Json chips(const QString& day) {
        return m_page.json(
            QStringLiteral("[...document.querySelectorAll('.sc-day[data-day=\"%1\"] .sc-chip')].map(c => c.textContent)")
                .arg(day));
    }
    void type_into(const QString& name, const QString& value) {
        m_page.eval(QStringLiteral("{ const i = document.querySelector('.sc-form [name=%1]'); i.value = %2;"
                                   "i.dispatchEvent(new Event('input', {bubbles: true})); } 0")
                        .arg(name, q(Json(value.toStdString()))));
    }
    bool called(const QString& slot) {
        return ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(slot).empty(); }, 5000);
    }
    Json sent(const QString& slot, int arg) {
        return Json::parse(m_page.bridge.calls_of(slot).back().args[arg].toStdString());
    }

    PageHarness m_page;
};

TEST_F(SchedulesPageView, TheMonthShowsEachScheduleOnItsDayAndAYearlyOneEveryYear) {
    EXPECT_EQ(chips(day_of_month(10)), Json::parse(R"(["10:00 보장 분석 상담 · 김철수", "14:30 <b>청약</b> 서류실패"])"));
    EXPECT_EQ(chips(day_of_month(20)), Json::parse(R"(["결혼기념일"])"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelectorAll('.sc-chip b').length")).toInt(), 0);
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).size(), 1u);

    // One day's schedules beside the month, in time order.
    m_page.eval(QStringLiteral("document.querySelector('.sc-day[data-day=\"%1\"]').click(); 0").arg(day_of_month(10)));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.sc-agenda__item').length === 2")));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.sc-agenda__time')].map(t => t.textContent)")),
              Json::parse(R"(["10:00", "14:30"])"));
}

// The dashboard's "일정 추가" asks for the add form; the page takes the ask when next shown.
TEST_F(SchedulesPageView, TheDashboardsAskOpensTheAddFormOnce) {
    const QString show = QStringLiteral("window.__OVRA_ON_PAGE_SHOW__(); 0");
    // An ask for another page is left for it.
    m_page.eval(QStringLiteral("localStorage.setItem('ovra_quick_action_form', 'customers'); 0"));
    m_page.eval(show);
    EXPECT_EQ(m_page.json(QStringLiteral("localStorage.getItem('ovra_quick_action_form')")), "customers");
    m_page.eval(QStringLiteral("localStorage.setItem('ovra_quick_action_form', 'schedules'); 0"));
    m_page.eval(show);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sc-form')")));
    // Taken: the next showing opens the page as it was.
    EXPECT_EQ(m_page.json(QStringLiteral("localStorage.getItem('ovra_quick_action_form')")), nullptr);
}

TEST_F(SchedulesPageView, AFieldMendedAfterARefusalStopsShowingItsError) {
    m_page.eval(QStringLiteral("document.querySelector('[data-action=add]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sc-form')")));
    type_into(QStringLiteral("schedule_time"), QStringLiteral("25:00"));
    m_page.eval(QStringLiteral("document.querySelector('.sc-form button[type=submit]').click(); 0"));
    const QString errors =
        QStringLiteral("[...document.querySelectorAll('.ovra-field__error')].map(e => e.textContent)");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-field__error').length === 2")));
    EXPECT_EQ(
        m_page.json(errors),
        Json::parse(R"(["제목을 입력해 주세요.", "시간은 09:30처럼 24시간 형식(00:00~23:59)으로 입력해 주세요."])"));

    // The title filled in: its error goes at once; the time, still wrong, keeps its own.
    type_into(QStringLiteral("title"), QStringLiteral("갱신 상담"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-field__error').length === 1")));
    EXPECT_EQ(m_page.json(errors), Json::parse(R"(["시간은 09:30처럼 24시간 형식(00:00~23:59)으로 입력해 주세요."])"));
    type_into(QStringLiteral("schedule_time"), QStringLiteral("24:"));
    EXPECT_EQ(m_page.json(errors), Json::parse(R"(["시간은 09:30처럼 24시간 형식(00:00~23:59)으로 입력해 주세요."])"));
    type_into(QStringLiteral("schedule_time"), QStringLiteral("09:30"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-field__error').length === 0")));
    // Emptied again before any submit: no error until the next one.
    type_into(QStringLiteral("title"), QString());
    EXPECT_EQ(m_page.json(errors), Json::array());
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("addSchedule")).empty());
}

TEST_F(SchedulesPageView, TheFormRefusesATimeTheCalendarCannotTakeAndSendsTheSchedule) {
    m_page.eval(QStringLiteral("document.querySelector('[data-action=add]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sc-form')")));
    type_into(QStringLiteral("title"), QStringLiteral("갱신 상담"));
    type_into(QStringLiteral("schedule_date"), day_of_month(12));
    type_into(QStringLiteral("schedule_time"), QStringLiteral("9:30"));
    m_page.eval(QStringLiteral("document.querySelector('.sc-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-field__error')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-field__error').textContent")).toString(),
              QStringLiteral("시간은 09:30처럼 24시간 형식(00:00~23:59)으로 입력해 주세요."));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("addSchedule")).empty());

    type_into(QStringLiteral("schedule_time"), QStringLiteral("09:30"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('#sc-customer option').length === 3")));
    m_page.eval(QStringLiteral("{ const s = document.querySelector('#sc-customer'); s.value = 'code:8';"
                               "s.dispatchEvent(new Event('change', {bubbles: true})); }"
                               "document.querySelector('.sc-form [name=recurring]').click(); 0"));
    m_page.eval(QStringLiteral("document.querySelector('.sc-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("addSchedule")));
    EXPECT_EQ(sent(QStringLiteral("addSchedule"), 0), (Json{{"title", "갱신 상담"},
                                                            {"schedule_date", day_of_month(12).toStdString()},
                                                            {"schedule_time", "09:30"},
                                                            {"schedule_type", "상담"},
                                                            {"customer_code", "8"},
                                                            {"customer_name", "이영희"},
                                                            {"status", "예정"},
                                                            {"recurring", "true"},
                                                            {"description", ""}}));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('.sc-form button[type=submit]').disabled")).toBool());

    // The saved row: the form closes, the row is selected and the list is asked for again.
    const size_t asked = m_page.bridge.calls_of(QStringLiteral("getSchedules")).size();
    emit m_page.bridge.dataReady(QStringLiteral("scheduleAdded"),
                                 q(schedule("4", day_of_month(12), "09:30", "상담", "갱신 상담")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.sc-form')")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getSchedules")).size(), asked + 1);
}

TEST_F(SchedulesPageView, AFailedPushIsMarkedAndSentAgainAndADeleteAsksFirst) {
    m_page.eval(QStringLiteral("document.querySelector('.sc-chip[data-id=\"2\"]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sc-detail')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('[data-sync]').textContent")).toString(),
              QStringLiteral("캘린더 전송 실패"));
    m_page.eval(QStringLiteral(
        "[...document.querySelectorAll('.sc-detail button')].find(b => b.textContent === '다시 보내기').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("updateSchedule")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("updateSchedule"))[0].args[0], QStringLiteral("2"));
    EXPECT_EQ(sent(QStringLiteral("updateSchedule"), 1), (Json{{"calendar_sync_status", "pending"}}));

    m_page.eval(QStringLiteral(
        "[...document.querySelectorAll('.sc-detail button')].find(b => b.textContent === '삭제').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    EXPECT_NE(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal p').textContent"))
                  .toString()
                  .indexOf(QStringLiteral("'<b>청약</b> 서류' 일정을 삭제합니다. Google Calendar에 보낸 일정도 함께 삭제합니다.")),
              -1);
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("deleteSchedule")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("deleteSchedule"))[0].args, QStringList{QStringLiteral("2")});
}

TEST_F(SchedulesPageView, TheSignInWaitsForTheBrowserAndCanBeCancelled) {
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sc-calendar .ovra-badge')?.textContent === '연결 안 됨'")));
    m_page.eval(QStringLiteral("document.querySelector('[data-action=connect]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("authorizeGoogleCalendar")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sc-calendar__wait')")));
    // The address the browser was sent to, for a browser that did not come up.
    const QString address =
        QStringLiteral("https://accounts.example.com/o/oauth2/auth?response_type=code&client_id=cid");
    emit m_page.bridge.dataReady(QStringLiteral("googleCalendarSignInAddress"),
                                 QStringLiteral(R"({"url": "%1"})").arg(address));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#sc-calendar-address')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('#sc-calendar-address').value")).toString(), address);
    EXPECT_EQ(
        m_page.eval(QStringLiteral("document.querySelector('label[for=sc-calendar-address]').textContent")).toString(),
        QStringLiteral("브라우저가 열리지 않으면 이 주소를 브라우저 주소창에 붙여 넣으세요."));
    m_page.eval(QStringLiteral("document.querySelector('[data-action=copy-address]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("copyTextToClipboard")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("copyTextToClipboard"))[0].args, QStringList{address});
    m_page.eval(
        QStringLiteral("[...document.querySelectorAll('.sc-calendar__wait button')]"
                       ".find(b => b.textContent === '연결 취소').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("cancelGoogleCalendarAuthorization")));

    const size_t asked = m_page.bridge.calls_of(QStringLiteral("getGoogleCalendarAuthStatus")).size();
    emit m_page.bridge.dataReady(QStringLiteral("googleCalendarAuthorized"),
                                 QStringLiteral(R"({"ok": false, "error": "google calendar sign-in was cancelled"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.sc-calendar__wait')")));
    EXPECT_TRUE(m_page.wait_until(
        QStringLiteral("[...document.querySelectorAll('.ovra-toast__text')]"
                       ".some(t => t.textContent === 'Google Calendar 연결 실패: 연결을 취소했습니다.')"),
        3000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getGoogleCalendarAuthStatus")).size(), asked + 1);
}

TEST_F(SchedulesPageView, AConnectedCalendarImportsTheMonthOnceAndAChosenRangeWithProgress) {
    emit m_page.bridge.dataReady(QStringLiteral("googleCalendarAuthStatus"), connected_status(true));
    ASSERT_TRUE(called(QStringLiteral("ensureGoogleCalendarSchedulesRange")));
    const QDate today = QDate::currentDate();
    const QString first = day_of_month(1);
    const QString last = day_of_month(today.daysInMonth());
    const QString month = first.left(7);
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("ensureGoogleCalendarSchedulesRange"))[0].args,
              (QStringList{first, last, month}));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.sc-calendar__identity').textContent")).toString(),
              QStringLiteral("planner@example.com"));

    m_page.eval(QStringLiteral("document.querySelector('[data-action=import]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("syncGoogleCalendarSchedulesRange")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("syncGoogleCalendarSchedulesRange"))[0].args,
              (QStringList{first, last}));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sc-import .ovra-progress')")));

    const size_t asked = m_page.bridge.calls_of(QStringLiteral("getSchedules")).size();
    emit m_page.bridge.dataReady(QStringLiteral("googleCalendarSchedulesRangeSynced"),
                                 QStringLiteral(R"({"imported": 2, "updated": 1, "total": 3})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.sc-import .ovra-progress')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-toast__text').textContent")).toString(),
              QStringLiteral("Google Calendar에서 일정을 가져왔습니다. 신규 2건, 갱신 1건"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getSchedules")).size(), asked + 1);

    // Next month, back through this one to the month before: this month is not asked twice.
    m_page.eval(QStringLiteral("document.querySelector('[data-nav=next]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("ensureGoogleCalendarSchedulesRange")).size() == 2; },
        5000));
    m_page.eval(QStringLiteral("document.querySelector('[data-nav=prev]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent.startsWith('%1년 %2월')")
            .arg(today.year())
            .arg(today.month())));
    m_page.eval(QStringLiteral("document.querySelector('[data-nav=prev]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("ensureGoogleCalendarSchedulesRange")).size() == 3; },
        5000));
    const auto ensured = m_page.bridge.calls_of(QStringLiteral("ensureGoogleCalendarSchedulesRange"));
    EXPECT_EQ(ensured[1].args[2], today.addMonths(1).toString(QStringLiteral("yyyy-MM")));
    EXPECT_EQ(ensured[2].args[2], today.addMonths(-1).toString(QStringLiteral("yyyy-MM")));

    m_page.eval(QStringLiteral("document.querySelector('[data-action=disconnect]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("disconnectGoogleCalendar")));
}

// The customer list comes back the moment the planner opens the form again, before the new
// form's picker has started listening: the picker still gets it.
TEST_F(SchedulesPageView, AFormOpenedAsTheCustomerListArrivesGetsIt) {
    m_page.bridge.hold_customers = true;
    m_page.eval(QStringLiteral("document.querySelector('[data-action=add]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("requestCustomers")).empty(); }, 5000));
    m_page.eval(
        QStringLiteral("[...document.querySelectorAll('.sc-form button')].find(b => b.textContent === '취소')"
                       ".click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.sc-form')")));
    // The form opens in the same moment as the list's text reaches the page.
    m_page.eval(QStringLiteral(R"((() => {
        const transport = qt.webChannelTransport;
        const handle = transport.onmessage;
        transport.onmessage = (message) => {
          const data = typeof message.data === 'string' ? message.data : JSON.stringify(message.data);
          if (data.includes('김철수')) {
            transport.onmessage = handle;
            document.querySelector('[data-action=add]').click();
          }
          handle(message);
        };
      })(); 0)"));
    m_page.bridge.release_last_customers();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('#sc-customer option').length === 3")));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('#sc-customer option')].map(o => o.textContent)")),
        Json::parse(R"j(["고객 없음", "김철수 (7)", "이영희 (8)"])j"));
}

TEST(SchedulesPageHint, NamesTheSettingsSwitchUntilTheSyncIsOn) {
    PageHarness page;
    page.bridge.answers[QStringLiteral("schedules")] = QStringLiteral("[]");
    page.bridge.answers[QStringLiteral("appSettings")] = QStringLiteral(R"({"customer_calendar_sync": false})");
    ASSERT_TRUE(page.load("schedules.html")) << "page did not load";
    // The switch's label on the settings page, word for word.
    ASSERT_TRUE(page.wait_until(QStringLiteral("[...document.querySelectorAll('.sc-calendar p')].some(p => "
                                               "p.textContent.includes('‘고객 일정 캘린더 동기화’'))")));
    emit page.bridge.dataReady(QStringLiteral("appSettingsUpdated"), QStringLiteral(R"({"customer_calendar_sync": true})"));
    EXPECT_TRUE(page.wait_until(QStringLiteral("![...document.querySelectorAll('.sc-calendar p')].some(p => "
                                               "p.textContent.includes('고객 일정 캘린더 동기화'))")));
}

TEST(SchedulesPageLayout, DatesStayWholeOnASmallScreenAtEveryFontScale) {
    // 1366 by 768 less the widest sidebar at each font scale, and the same screen at a display
    // scale of 125 % (1093 by 614 page pixels) less the sidebar, in each theme.
    for (const auto& [scale, size] : {std::pair{"100", QSize(1046, 768)}, std::pair{"110", QSize(1046, 768)},
                                      std::pair{"125", QSize(1046, 768)}, std::pair{"100", QSize(853, 614)}})
        for (const char* theme : {"original", "dark", "light"}) {
            SCOPED_TRACE(scale);
            SCOPED_TRACE(size.width());
            SCOPED_TRACE(theme);
            PageHarness page(size);
            page.bridge.answers[QStringLiteral("schedules")] = QStringLiteral("[]");
            page.bridge.answers[QStringLiteral("googleCalendarAuthStatus")] =
                QStringLiteral(R"({"available": true, "connected": true, "identity": "planner@example.com"})");
            ASSERT_TRUE(page.load("schedules.html")) << "page did not load";
            page.eval(QStringLiteral("window.OvraTheme.applySettings({font_scale: '%1', theme: '%2'}); 0")
                          .arg(QString::fromUtf8(scale), QString::fromUtf8(theme)));
            ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('[name=import_start]')?.value")));
            page.eval(QStringLiteral("document.querySelector('[data-view=week]').click(); 0"));
            ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelectorAll('.sc-week__head').length === 7")));
            page.save_screenshot("schedules-week-" + std::to_string(size.width()) + "-" + scale + "-" + theme);
            // Every date field shows its whole date; every day heading keeps its date and weekday whole.
            EXPECT_EQ(
                page.json(QStringLiteral("[...document.querySelectorAll('.sc-import__range .ovra-input')].map(i => "
                                         "i.value.length === 10 && i.scrollWidth <= i.clientWidth)")),
                Json::parse("[true, true]"));
            EXPECT_EQ(page.json(QStringLiteral(
                          "[...document.querySelectorAll('.sc-week__head span')].filter(s => { "
                          "const r = document.createRange(); r.selectNodeContents(s); "
                          "return new Set([...r.getClientRects()].map(b => Math.round(b.top))).size > 1; "
                          "}).map(s => s.textContent)")),
                      Json::array());
        }
}

// On a laptop screen the calendar card lies at the foot of the page: the box that asks the
// planner to finish the sign-in, with its address, comes into view as it opens.
TEST(SchedulesPageLayout, TheSignInBoxOpensInViewOnALaptopScreen) {
    for (const char* scale : {"100", "125"}) {
        SCOPED_TRACE(scale);
        // 1366 by 768 less the widest sidebar and the window's frame.
        PageHarness page(QSize(1046, 680));
        page.bridge.answers[QStringLiteral("schedules")] = QStringLiteral("[]");
        page.bridge.answers[QStringLiteral("googleCalendarAuthStatus")] =
            QStringLiteral(R"({"available": true, "connected": false, "identity": ""})");
        ASSERT_TRUE(page.load("schedules.html")) << "page did not load";
        page.eval(QStringLiteral("window.OvraTheme.applySettings({font_scale: '%1'}); 0").arg(QString::fromUtf8(scale)));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('[data-action=connect]:not([disabled])')")));
        // The planner scrolls until the button shows at the foot of the screen and clicks it.
        page.eval(QStringLiteral("document.querySelector('[data-action=connect]').scrollIntoView({block: 'end'});"
                                 "document.querySelector('[data-action=connect]').click(); 0"));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.sc-calendar__wait')")));
        emit page.bridge.dataReady(QStringLiteral("googleCalendarSignInAddress"),
                                   QStringLiteral(R"({"url": "https://accounts.example.com/o/oauth2/auth?x=1"})"));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('#sc-calendar-address')")));
        EXPECT_TRUE(page.wait_until(
            QStringLiteral("(() => { const r = document.querySelector('.sc-calendar__wait').getBoundingClientRect();"
                           " return r.top >= 0 && r.bottom <= innerHeight; })()"),
            3000))
            << page.json(QStringLiteral("[document.querySelector('.sc-calendar__wait').getBoundingClientRect(), innerHeight]"))
                   .dump();
    }
}

TEST(SchedulesPageDefaultView, TheSettingPicksTheFirstViewOnly) {
    for (const auto& [setting, shown] :
         {std::pair{"week", "week"}, std::pair{"day", "day"}, std::pair{"month", "month"}, std::pair{"list", "week"}}) {
        SCOPED_TRACE(setting);
        PageHarness page;
        page.bridge.answers[QStringLiteral("schedules")] = QStringLiteral("[]");
        page.bridge.answers[QStringLiteral("appSettings")] =
            QStringLiteral(R"({"customer_calendar_sync": false, "default_schedule_view": "%1"})")
                .arg(QString::fromUtf8(setting));
        ASSERT_TRUE(page.load("schedules.html")) << "page did not load";
        ASSERT_TRUE(page.wait_until(
            QStringLiteral("document.querySelector('[data-view=%1]')?.getAttribute('aria-pressed') === 'true'")
                .arg(QString::fromUtf8(shown))));
        // The day view draws the one day in the main area.
        EXPECT_EQ(page.eval(QStringLiteral("document.querySelector('.sc-main .sc-dayview') !== null")).toBool(),
                  std::string(shown) == "day");
    }
    // A view the planner picked stays when the settings come again.
    PageHarness page;
    page.bridge.answers[QStringLiteral("schedules")] = QStringLiteral("[]");
    ASSERT_TRUE(page.load("schedules.html")) << "page did not load";
    page.eval(QStringLiteral("document.querySelector('[data-view=list]').click(); 0"));
    emit page.bridge.dataReady(QStringLiteral("appSettings"), QStringLiteral(R"({"default_schedule_view": "week"})"));
    // Events reach the page in order: once a later list is drawn, the settings were handled.
    emit page.bridge.dataReady(QStringLiteral("schedules"),
                               q(Json::array({schedule("1", day_of_month(10), "10:00", "상담", "보장 분석 상담")})));
    ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 1")));
    EXPECT_EQ(
        page.eval(QStringLiteral("document.querySelector('[data-view=list]').getAttribute('aria-pressed')")).toString(),
        QStringLiteral("true"));
}

TEST_F(SchedulesPageView, TheSchedulesAreExportedThroughTheWindowsSaveDialog) {
    m_page.eval(QStringLiteral("document.querySelector('[data-export=schedules]').click(); 0"));
    ASSERT_TRUE(
        ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("navigateTo")).empty(); }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo"))[0].args,
              QStringList{QStringLiteral("export:schedules")});
}

TEST_F(SchedulesPageView, TheListShowsEverySchedule) {
    m_page.eval(QStringLiteral("document.querySelector('[data-view=list]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 3")));
    const Json rows = m_page.json(QStringLiteral(
        "[...document.querySelectorAll('.ovra-table tbody tr')].map(r => [...r.cells].map(c => c.textContent))"));
    EXPECT_EQ(rows[0][3], "결혼기념일");
    EXPECT_EQ(rows[0][1], "종일");
    EXPECT_EQ(rows[2][6], "캘린더 전송 실패");
}

// What was typed into the schedule form is kept by the program as it is typed: the reloaded page
// opens the form again with it, and the draft goes once the schedule is saved.
TEST_F(SchedulesPageView, TheFormsDraftComesBackAfterAReloadAndGoesOnceSaved) {
    const QString key = QStringLiteral("schedules.form");
    m_page.eval(QStringLiteral("document.querySelector('[data-action=add]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sc-form')")));
    type_into(QStringLiteral("title"), QStringLiteral("보험금 청구 상담"));
    const QString day = day_of_month(12);
    type_into(QStringLiteral("schedule_date"), day);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.takeFormDraft(key).contains(day); }));
    EXPECT_EQ(m_page.eval(QStringLiteral("sessionStorage.length")).toInt(), 0);

    ASSERT_TRUE(m_page.load("schedules.html"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.sc-form [name=title]')?.value === '보험금 청구 상담'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.sc-form [name=schedule_date]').value")).toString(),
              day);
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.sc-form h2').textContent")).toString(),
              QStringLiteral("일정 등록"));
    m_page.eval(QStringLiteral("document.querySelector('.sc-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("addSchedule")));
    EXPECT_EQ(sent(QStringLiteral("addSchedule"), 0)["title"], "보험금 청구 상담");
    emit m_page.bridge.dataReady(QStringLiteral("scheduleAdded"),
                                 q(schedule("4", day, "", "상담", "보험금 청구 상담")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.sc-form')")));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.takeFormDraft(key).isEmpty(); }));

    // A schedule's edit form keeps its draft for that schedule; cancelled, it goes.
    m_page.eval(QStringLiteral("document.querySelector('.sc-chip[data-id=\"1\"]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sc-detail')")));
    m_page.eval(QStringLiteral(
        "[...document.querySelectorAll('.sc-detail button')].find(b => b.textContent === '수정').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.sc-form [name=title]')?.value === '보장 분석 상담'")));
    type_into(QStringLiteral("title"), QStringLiteral("보장 분석 재상담"));
    ASSERT_TRUE(
        ovra::testing::wait_until([&] { return m_page.bridge.takeFormDraft(key).contains(QStringLiteral("재상담")); }));
    ASSERT_TRUE(m_page.load("schedules.html"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.sc-form [name=title]')?.value === '보장 분석 재상담'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.sc-form h2').textContent")).toString(),
              QStringLiteral("일정 수정"));
    m_page.eval(QStringLiteral(
        "[...document.querySelectorAll('.sc-form button')].find(b => b.textContent === '취소').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.sc-form')")));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.takeFormDraft(key).isEmpty(); }));
}

}  // namespace
