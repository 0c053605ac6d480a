// The schedules page's and the calendar's bridge slots against real tables in a temporary
// root and the stand-in calendar: what the page receives, in order, for reads, adds, changes
// and deletes with their pushes, for the connection (sign-in, cancel, disconnect) and for the
// three imports.

#include <gtest/gtest.h>

#include <QString>

#include "app/features/calendar_sync/events.h"
#include "app/features/schedules/handler.h"
#include "app/features/schedules/runtime.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/schedules/calendar_fixture.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageEvent;

namespace ovra::features::schedules::test {
namespace {

namespace calendar = calendar_sync;

PageEvent toast(const std::string& text, const std::string& level) {
    return {"toastMessage", {text, level}};
}
PageEvent data(const std::string& action, const std::string& payload) {
    return {"dataReady", {action, payload}};
}
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

bridge::HandlerTable schedules_only() {
    return {{"_schedules_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                 return std::make_unique<SchedulesBridgeHandler>(bridge);
             }}};
}

class SchedulesPage : public calendar::CalendarTest {
protected:
    void set_sync(bool on) const {
        testing::write_bytes(settings_file(),
                             std::string("{\"customer_calendar_sync\": ") + (on ? "true" : "false") + "}");
    }
    // What the page received, less the address that every sign-in shows first (the tests of
    // that address read it from m_page).
    std::vector<PageEvent> events() const {
        std::vector<PageEvent> kept;
        for (const PageEvent& event : m_page.events())
            if (!(event.signal == "dataReady" && event.args[0] == "googleCalendarSignInAddress"))
                kept.push_back(event);
        return kept;
    }
    // The events from `start` on, once there are `count` of them.
    std::vector<PageEvent> wait_events(size_t count, size_t start = 0) {
        EXPECT_TRUE(ovra::testing::wait_until([&] { return events().size() >= start + count; }, 20000))
            << "only " << events().size() << " events";
        const auto all = events();
        return {all.begin() + static_cast<long>(std::min(start, all.size())), all.end()};
    }
    Json payload(const PageEvent& event) const { return common::json_parse(event.args[1]); }
    SchedulesBridgeHandler& handler() {
        return m_bridge.handler("_schedules_handler")->target<SchedulesBridgeHandler>();
    }

    page_host::PageBridge m_bridge{schedules_only()};
    testing::PageRecorder m_page{m_bridge};
};

TEST_F(SchedulesPage, RowsAreAddedChangedAndDeletedWithAToastBeforeEachEvent) {
    set_sync(false);
    m_bridge.addSchedule(q(R"({"title": "상담", "schedule_date": "2024-05-01", "schedule_time": "14:30"})"));
    auto events = wait_events(2);
    EXPECT_EQ(events[0], toast("일정을 등록했습니다.", "success"));
    ASSERT_EQ(events[1].args[0], "scheduleAdded");
    const Json added = payload(events[1]);
    EXPECT_EQ(added["id"], "1");
    // The answer carries the row as added; the push has marked the stored row since.
    EXPECT_EQ(added["calendar_sync_status"], "pending");
    EXPECT_EQ(get_schedule("1")["calendar_sync_status"], "disabled");

    m_bridge.updateSchedule(q("1"), q(R"({"title": "갱신 상담"})"));
    events = wait_events(2, 2);
    EXPECT_EQ(events[0], toast("일정을 수정했습니다.", "success"));
    EXPECT_EQ(events[1], data("scheduleUpdated", "1"));
    EXPECT_EQ(get_schedule("1")["title"], "갱신 상담");

    m_bridge.updateSchedule(q(" 1"), q(R"({"status": "완료"})"));
    m_bridge.deleteSchedule(q("9"));
    m_bridge.deleteSchedule(q("1"));
    events = wait_events(4, 4);
    EXPECT_EQ(events, (std::vector<PageEvent>{toast("일정을 찾을 수 없습니다.", "error"),
                                              toast("일정을 찾을 수 없습니다.", "error"),
                                              toast("일정을 삭제했습니다.", "success"), data("scheduleDeleted", "1")}));

    m_bridge.getSchedules();
    m_bridge.getSchedules();  // in flight: dropped
    events = wait_events(1, 8);
    ovra::testing::settle_workers(m_bridge);
    EXPECT_EQ(m_page.size(), 9u);
    EXPECT_EQ(events[0], data("schedules", "[]"));
}

TEST_F(SchedulesPage, ATableThatCannotBeReadIsAToastAndNoList) {
    fs::create_directories(schedules_file());
    m_bridge.getSchedules();
    const auto events = wait_events(1);
    ovra::testing::settle_workers(m_bridge);
    ASSERT_EQ(m_page.size(), 1u);
    EXPECT_EQ(events[0].signal, "toastMessage");
    EXPECT_TRUE(common::starts_with(events[0].args[0], "일정 로딩 실패: ")) << events[0].args[0];
    EXPECT_EQ(events[0].args[1], "error");
}

TEST_F(SchedulesPage, AnAddThatCannotBeReadOrTimedIsRefusedBeforeAnythingIsSaved) {
    m_bridge.addSchedule(q("{bad"));
    m_bridge.addSchedule(q(R"({"title": "상담", "schedule_date": "2024-05-01", "schedule_time": "9:30"})"));
    m_bridge.updateSchedule(q("1"), q("[1"));
    const auto events = m_page.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(common::starts_with(events[0].args[0], "일정 등록 실패: ")) << events[0].args[0];
    EXPECT_EQ(events[1], toast("일정 등록 실패: 일정 시간은 00:00~23:59 사이의 HH:MM 형식(예: 09:30)으로 입력해 주세요.",
                               "error"));
    EXPECT_TRUE(common::starts_with(events[2].args[0], "일정 수정 실패: ")) << events[2].args[0];
    EXPECT_EQ(get_schedules(), Json::array());
}

TEST_F(SchedulesPage, APushThatFailsKeepsTheScheduleMarkedAndTheAddStillAnswers) {
    set_sync(true);  // and the calendar never connected
    m_bridge.addSchedule(q(R"({"title": "상담", "schedule_date": "2024-05-01"})"));
    const auto events = wait_events(3);
    EXPECT_EQ(events[0],
              toast("캘린더 동기화 실패: Google Calendar가 연결되어 있지 않습니다. 먼저 연결하세요.", "error"));
    EXPECT_EQ(events[1], toast("일정을 등록했습니다.", "success"));
    EXPECT_EQ(events[2].args[0], "scheduleAdded");
    EXPECT_EQ(get_schedule("1")["calendar_sync_status"], "error");
}

TEST_F(SchedulesPage, ConnectPushImportAMonthOnceAndDisconnect) {
    m_bridge.authorizeGoogleCalendar();
    auto events = wait_events(1);
    EXPECT_EQ(events[0], data("googleCalendarAuthorized", R"({"ok": true})"));
    m_bridge.getGoogleCalendarAuthStatus();
    events = wait_events(1, 1);
    const Json status = payload(events[0]);
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["identity"], "planner@example.com");

    // A schedule saved with the setting on is in the calendar, and its row says so.
    set_sync(true);
    m_bridge.addSchedule(
        q(R"({"title": "상담", "schedule_date": "2024-05-02", "schedule_time": "10:00", "customer_name": "김철수"})"));
    events = wait_events(2, 2);
    EXPECT_EQ(events[0], toast("일정을 등록했습니다.", "success"));
    const Json row = get_schedule("1");
    EXPECT_EQ(row["calendar_sync_status"], "synced");
    const Json listed = calendar::list_events(3650, 3650, false, "2024-05-01", "2024-05-31");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], "[김철수] 상담");
    EXPECT_EQ(listed[0]["calendar_event_id"], row["calendar_event_id"]);

    // An event made in the calendar comes in with its month, once per month.
    calendar::create_event("2024-05-20", "[이영희] 청약", "", "", "", false);
    m_bridge.ensureGoogleCalendarSchedulesRange(q("2024-05-01"), q("2024-05-31"), q(""));
    events = wait_events(1, 4);
    EXPECT_EQ(events[0], data("googleCalendarSchedulesRangeSynced",
                              R"({"imported": 1, "updated": 1, "total": 2, "month_key": "2024-05"})"));
    EXPECT_EQ(handler().calendar_synced_months(), std::set<std::string>{"2024-05"});
    const Json rows = get_schedules();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["title"], "청약");
    EXPECT_EQ(rows[1]["customer_name"], "이영희");
    EXPECT_EQ(rows[1]["schedule_type"], "개인일정");
    m_bridge.ensureGoogleCalendarSchedulesRange(q("2024-05-01"), q("2024-05-31"), q(" 2024-05 "));
    m_bridge.ensureGoogleCalendarSchedulesRange(q(" "), q(""), q(""));
    events = wait_events(2, 5);
    EXPECT_EQ(events[0], data("googleCalendarSchedulesRangeSkipped", R"({"month_key": "2024-05", "reason": "cached"})"));
    EXPECT_EQ(events[1], data("googleCalendarSchedulesRangeSkipped", R"({"month_key": "", "reason": "invalid"})"));

    // The event of a deleted schedule goes from the calendar too.
    m_bridge.deleteSchedule(q("1"));
    events = wait_events(2, 7);
    EXPECT_EQ(events[1], data("scheduleDeleted", "1"));
    EXPECT_TRUE(ovra::testing::wait_until(
        [] { return calendar::list_events(3650, 3650, false, "2024-05-01", "2024-05-31").size() == 1; }, 10000));

    m_bridge.disconnectGoogleCalendar();
    events = wait_events(1, 9);
    EXPECT_EQ(events[0], data("googleCalendarDisconnected", R"({"ok": true})"));
    EXPECT_FALSE(fs::exists(calendar::_token_path()));
}

TEST_F(SchedulesPage, ASignInWaitingForTheBrowserIsAnsweredOnceAndCanBeCancelled) {
    std::string opened;  // written before m_opened counts it
    calendar::set_browser_opener([this, &opened](const std::string& url) {
        opened = url;
        ++m_opened;
    });
    m_bridge.authorizeGoogleCalendar();
    m_bridge.reconnectGoogleCalendar();  // the same answer is in flight: dropped
    ASSERT_TRUE(ovra::testing::wait_until([this] { return m_opened.load() == 1; }, 10000));
    // The page is shown the address the browser was given, to open it by hand if none came up.
    ASSERT_TRUE(ovra::testing::wait_until([this] { return m_page.size() == 1; }, 5000));
    EXPECT_EQ(m_page.events()[0], data("googleCalendarSignInAddress", common::json_compact(Json{{"url", opened}})));
    EXPECT_TRUE(
        common::starts_with(opened, m_server.url("/google/o/oauth2/auth") + "?response_type=code&client_id=cid"))
        << opened;
    // The page is answered meanwhile: the GUI thread is free.
    m_bridge.updateSchedule(q("5"), q(R"({"status": "완료"})"));
    EXPECT_EQ(events(), (std::vector<PageEvent>{toast("일정을 찾을 수 없습니다.", "error")}));
    m_bridge.cancelGoogleCalendarAuthorization();
    const auto events = wait_events(1, 1);
    EXPECT_EQ(events[0], data("googleCalendarAuthorized", R"({"ok": false, "error": "연결을 취소했습니다."})"));
    ovra::testing::settle(200);
    EXPECT_EQ(this->events().size(), 2u);
    EXPECT_EQ(m_opened.load(), 1);
}

TEST_F(SchedulesPage, AReconnectSignsInAgainAndOneThatIsNotFinishedLeavesNoConnection) {
    save_token("at-old", 3600);
    m_bridge.reconnectGoogleCalendar();
    auto events = wait_events(1);
    EXPECT_EQ(events[0], data("googleCalendarAuthorized", R"({"ok": true})"));
    EXPECT_EQ(m_opened.load(), 1);  // the old connection was not reused
    m_bridge.getGoogleCalendarAuthStatus();
    events = wait_events(1, 1);
    EXPECT_EQ(payload(events[0])["identity"], "planner@example.com");

    calendar::set_browser_opener([](const std::string&) {});
    calendar::set_consent_timeout(std::chrono::milliseconds(300));
    m_bridge.reconnectGoogleCalendar();
    events = wait_events(1, 2);
    EXPECT_EQ(events[0],
              data("googleCalendarAuthorized",
                   R"({"ok": false, "error": "5분 안에 브라우저에서 연결을 마치지 못했습니다. 다시 시도하세요."})"));
    EXPECT_FALSE(fs::exists(calendar::_token_path()));
}

TEST_F(SchedulesPage, AnUnreadableConnectionIsShownConnectedWithoutAnIdentity) {
    testing::write_bytes(calendar::_token_path(), "not a token");
    m_bridge.getGoogleCalendarAuthStatus();
    const Json status = payload(wait_events(1)[0]);
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["identity"], "");
}

TEST_F(SchedulesPage, ARangeImportBringsOnlyTheEventsOfItsDays) {
    m_bridge.authorizeGoogleCalendar();
    wait_events(1);
    calendar::create_event("2024-06-10", "[이영희] 청약", "", "", "", false);
    calendar::create_event("2024-07-01", "다음 달 일정", "", "", "", false);
    m_bridge.syncGoogleCalendarSchedulesRange(q("2024-06-01"), q("2024-06-30"));
    const auto events = wait_events(1, 1);
    EXPECT_EQ(events[0], data("googleCalendarSchedulesRangeSynced", R"({"imported": 1, "updated": 0, "total": 1})"));
    const Json rows = get_schedules();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["schedule_date"], "2024-06-10");
    EXPECT_EQ(rows[0]["title"], "청약");
    EXPECT_EQ(rows[0]["source"], "google");
}

TEST_F(SchedulesPage, ImportsWithoutAConnectionFailWithTheirOwnAnswers) {
    m_bridge.ensureGoogleCalendarSchedulesRange(q("2024-05-01"), q("2024-05-31"), q("2024-05"));
    auto events = wait_events(2);
    EXPECT_EQ(
        events[0],
        data("googleCalendarSchedulesRangeFailed",
             R"({"error": "Google Calendar가 연결되어 있지 않습니다. 먼저 연결하세요.", "month_key": "2024-05"})"));
    EXPECT_EQ(events[1],
              toast("Google Calendar 월별 일정 동기화 실패: Google Calendar가 연결되어 있지 않습니다. 먼저 연결하세요.",
                    "error"));
    // The month is tried again next time.
    EXPECT_TRUE(handler().calendar_synced_months().empty());

    m_bridge.syncGoogleCalendarSchedulesRange(q("2024-05-01"), q("2024-05-31"));
    events = wait_events(2, 2);
    EXPECT_EQ(events[0], data("googleCalendarSchedulesRangeFailed",
                              R"({"error": "Google Calendar가 연결되어 있지 않습니다. 먼저 연결하세요."})"));
    EXPECT_EQ(
        events[1],
        toast("Google Calendar 일정 동기화 실패: Google Calendar가 연결되어 있지 않습니다. 먼저 연결하세요.", "error"));

    // The manual import may sign in; a sign-in nobody finishes ends in time.
    calendar::set_browser_opener([](const std::string&) {});
    calendar::set_consent_timeout(std::chrono::milliseconds(300));
    m_bridge.syncGoogleCalendarSchedules();
    events = wait_events(1, 4);
    EXPECT_EQ(
        events[0],
        toast("Google Calendar 다시 불러오기 실패: 5분 안에 브라우저에서 연결을 마치지 못했습니다. 다시 시도하세요.",
              "error"));
}

TEST_F(SchedulesPage, TheManualImportCountsWhatCameIn) {
    m_bridge.syncGoogleCalendarSchedules();  // signs in through the fake browser
    const auto events = wait_events(2);
    EXPECT_EQ(events[0], data("googleCalendarSchedulesSynced", R"({"imported": 0, "updated": 0, "total": 0})"));
    EXPECT_EQ(events[1], toast("Google Calendar 일정을 다시 불러왔습니다. 신규 0건, 갱신 0건", "success"));
}

}  // namespace
}  // namespace ovra::features::schedules::test
