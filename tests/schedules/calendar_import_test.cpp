#include "app/features/customer_register/service.h"
#include "app/features/schedules/runtime.h"
#include "app/features/schedules/service.h"
#include "tests/schedules/schedules_fixture.h"

using ovra::Json;

namespace ovra::features::schedules::test {
namespace {

Json event(const std::string& id, const std::string& summary, const std::string& status = "confirmed") {
    return {{"calendar_event_id", id},       {"title", summary},         {"description", " 메모 "},
            {"schedule_date", "2024-05-02"}, {"schedule_time", "00:30"}, {"end_date", "2024-05-02"},
            {"end_time", "01:30"},           {"all_day", false},         {"status", status}};
}

using CalendarImport = StoreTest;

TEST(CalendarSummary, SplitsTheCustomerPrefix) {
    struct Case {
        std::string summary;
        std::string customer;
        std::string title;
    };
    const Case cases[] = {{"[고객A] 상담", "고객A", "상담"},
                          {"[고객A]상담", "고객A", "상담"},
                          {"  [ 고객  A* ]   상담 ", "고객 A", "상담"},
                          {"[고객A]", "", "[고객A]"},
                          {"[] 상담", "", "[] 상담"},
                          {"상담", "", "상담"},
                          {"[가] [나] 상담", "가", "[나] 상담"},
                          {"[고객A] 상담\n둘째 줄", "", "[고객A] 상담\n둘째 줄"}};
    for (const Case& c : cases) {
        const auto [customer, title] =
            split_calendar_summary(c.summary, customer_register::normalize_customer_name_text);
        EXPECT_EQ(customer, c.customer) << c.summary;
        EXPECT_EQ(title, c.title) << c.summary;
    }
}

TEST_F(CalendarImport, NewEventsBecomePersonalRowsOfTheirCustomer) {
    write_customers("code,이름,휴대폰 번호\r\n12,고객A,010\r\n");
    const Json result = import_google_calendar_events(Json::array(
        {event("ev1", "[고객A] 상담"), event("ev2", "[고객B] 방문"), event("ev3", ""), event("  ", "skipped")}));
    EXPECT_EQ(result, (Json{{"imported", 3}, {"updated", 0}, {"total", 3}}));
    const Json rows = get_schedules();
    ASSERT_EQ(rows.size(), 3u);
    const Json& first = rows[0];
    EXPECT_EQ(first["id"], "1");
    EXPECT_EQ(first["customer_code"], "12");
    EXPECT_EQ(first["customer_name"], "고객A");
    EXPECT_EQ(first["title"], "상담");
    EXPECT_EQ(first["description"], "메모");
    EXPECT_EQ(first["schedule_type"], "개인일정");
    EXPECT_EQ(first["status"], "예정");
    EXPECT_EQ(first["source"], "google");
    EXPECT_EQ(first["type_user_overridden"], "false");
    EXPECT_EQ(first["calendar_sync_status"], "synced");
    EXPECT_EQ(first["recurring"], "");
    EXPECT_EQ(first["calendar_sync"], "");
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    EXPECT_EQ(rows[1]["customer_code"], "");
    EXPECT_EQ(rows[1]["customer_name"], "고객B");
    EXPECT_EQ(rows[2]["title"], "구글 캘린더 일정");
}

TEST_F(CalendarImport, TheSameEventRefreshesItsRow) {
    const Json twice = import_google_calendar_events(Json::array({event("ev1", "상담"), event("ev1", "상담 변경")}));
    EXPECT_EQ(twice, (Json{{"imported", 1}, {"updated", 1}, {"total", 2}}));
    ASSERT_EQ(get_schedules().size(), 1u);
    EXPECT_EQ(get_schedules()[0]["title"], "상담 변경");

    for (const char* status : {"Cancelled", "CANCELLED", "cancelled"}) {
        import_google_calendar_events(Json::array({event("ev1", "상담", status)}));
        EXPECT_EQ(get_schedules()[0]["status"], "완료") << status;
    }
    import_google_calendar_events(Json::array({event("ev1", "상담", "tentative")}));
    EXPECT_EQ(get_schedules()[0]["status"], "예정");
    EXPECT_EQ(import_google_calendar_events(Json::array()), (Json{{"imported", 0}, {"updated", 0}, {"total", 0}}));
}

TEST_F(CalendarImport, ACancelledEventMarksItsRowsDoneAndAddsNone) {
    // A schedule the planner made here and pushed, a row of an earlier import and a row that
    // the cancellation does not concern.
    write_table(schedules_file(), std::string("id,calendar_event_id,title,status,source\r\n") +
                                      "1,ev1,상담,예정,ovra\r\n2,ev2,방문,예정,google\r\n3,ev3,통화,예정,google\r\n");
    for (const char* status : {"Cancelled", " CANCELLED ", "cancelled"}) {
        const Json result = import_google_calendar_events(
            Json::array({event("ev1", "상담", status), event("ev2", "방문", status), event("ev9", "새 일정", status)}));
        EXPECT_EQ(result, (Json{{"imported", 0}, {"updated", 2}, {"total", 2}})) << status;
        const Json rows = get_schedules();
        ASSERT_EQ(rows.size(), 3u) << status;
        EXPECT_EQ(rows[0]["id"], "1");
        EXPECT_EQ(rows[0]["source"], "ovra");
        EXPECT_EQ(rows[0]["status"], "완료") << status;
        EXPECT_EQ(rows[1]["status"], "완료") << status;
        EXPECT_EQ(rows[2]["status"], "예정") << status;
    }
    // The event back in the calendar: planned again. Cancelled first and then listed again in
    // one run, a new event makes one planned row.
    const Json again = import_google_calendar_events(
        Json::array({event("ev1", "상담"), event("ev8", "다시", "cancelled"), event("ev8", "다시")}));
    EXPECT_EQ(again, (Json{{"imported", 1}, {"updated", 1}, {"total", 2}}));
    const Json rows = get_schedules();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["status"], "예정");
    EXPECT_EQ(rows[3]["calendar_event_id"], "ev8");
    EXPECT_EQ(rows[3]["status"], "예정");
}

TEST_F(CalendarImport, RefreshKeepsTheRowsOwnColumnsAndTypeRule) {
    struct Case {
        std::string source;
        std::string overridden;
        std::string type;
        std::string expected_type;
    };
    const Case cases[] = {{"google", "false", "미팅", "개인일정"},
                          {"google", " TRUE ", "미팅", "미팅"},
                          {"ovra", "", "미팅", "미팅"},
                          {"ovra", "", "", "개인일정"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string event_id = "ev" + std::to_string(++n);
        const Json row = add_schedule({{"customer_code", "12"},
                                       {"customer_name", "고객A"},
                                       {"schedule_type", c.type},
                                       {"recurring", "true"},
                                       {"calendar_sync", "true"},
                                       {"calendar_event_id", event_id},
                                       {"source", c.source},
                                       {"type_user_overridden", c.overridden}});
        EXPECT_EQ(import_google_calendar_events(Json::array({event(event_id, "새 제목")}))["updated"], 1);
        const Json stored = get_schedule(row["id"]);
        EXPECT_EQ(stored["schedule_type"], c.expected_type) << c.source << c.overridden << c.type;
        EXPECT_EQ(stored["title"], "새 제목");
        EXPECT_EQ(stored["customer_code"], "");
        EXPECT_EQ(stored["customer_name"], "");
        EXPECT_EQ(stored["recurring"], "true");
        EXPECT_EQ(stored["calendar_sync"], "true");
        EXPECT_EQ(stored["created_at"], row["created_at"]);
        EXPECT_EQ(stored["source"], c.source);
        EXPECT_EQ(stored["calendar_sync_status"], "synced");
    }
}

TEST_F(CalendarImport, NewRowsFollowTheLargestIdAndOnlyTheLastTwinIsRefreshed) {
    write_table(schedules_file(), std::string("id,calendar_event_id,title,calendar_sync_status,updated_at\r\n") +
                                      "3,dup,첫째,synced,x\r\nx7,,,synced,x\r\n10,dup,둘째,synced,x\r\n");
    const Json result =
        import_google_calendar_events(Json::array({event("new1", "가"), event("dup", "갱신"), event("new2", "나")}));
    EXPECT_EQ(result, (Json{{"imported", 2}, {"updated", 1}, {"total", 3}}));
    const Json rows = get_schedules();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["title"], "첫째");
    EXPECT_EQ(rows[2]["title"], "갱신");
    EXPECT_EQ(rows[3]["id"], "11");
    EXPECT_EQ(rows[4]["id"], "12");
}

}  // namespace
}  // namespace ovra::features::schedules::test
