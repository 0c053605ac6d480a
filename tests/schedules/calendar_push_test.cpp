#include "app/features/schedules/calendar_push.h"
#include "app/common/errors.h"
#include "app/features/calendar_sync/credentials.h"
#include "app/features/schedules/runtime.h"
#include "tests/schedules/schedules_fixture.h"
#include "tests/support/log_capture.h"

using ovra::Json;

namespace ovra::features::schedules::test {
namespace {

// A calendar that records every call and answers with fixed ids (or fails).
struct FakeCalendar {
    std::vector<Json> calls;
    std::vector<Json> toasts;
    std::string fail;

    CalendarPush bind() {
        CalendarPush push;
        push.create_event = [this](const std::string& date, const std::string& title, const std::string& description,
                                   const std::string& start, const std::string& end, bool interactive,
                                   const std::optional<std::string>& rule) {
            calls.push_back({{"call", "create"},
                             {"date", date},
                             {"title", title},
                             {"description", description},
                             {"start", start},
                             {"end", end},
                             {"interactive", interactive},
                             {"rule", rule ? Json(*rule) : Json()}});
            if (!fail.empty())
                throw calendar_sync::CalendarError(fail);
            return std::string("ev-new");
        };
        push.update_event = [this](const std::string& id, const std::string& date, const std::string& title,
                                   const std::string&, const std::string& start, const std::string& end, bool,
                                   const std::optional<std::string>& rule) {
            calls.push_back({{"call", "update"},
                             {"id", id},
                             {"date", date},
                             {"title", title},
                             {"start", start},
                             {"end", end},
                             {"rule", rule ? Json(*rule) : Json()}});
            if (!fail.empty())
                throw calendar_sync::CalendarError(fail);
            return std::string("ev-returned");
        };
        push.toast = [this](const std::string& key, const std::string& level, const Json& values) {
            toasts.push_back({{"key", key}, {"level", level}, {"values", values}});
        };
        return push;
    }
};

class CalendarPushTest : public StoreTest {
protected:
    void SetUp() override { set_sync(true); }
    void set_sync(bool on) const {
        testing::write_bytes(settings_file(),
                             std::string("{\"customer_calendar_sync\": ") + (on ? "true" : "false") + "}");
    }
    FakeCalendar m_calendar;
};

TEST_F(CalendarPushTest, WithTheSettingOffTheRowIsMarkedDisabledWithoutACall) {
    set_sync(false);
    const Json row = add_schedule({{"title", "t"}, {"schedule_date", "2024-05-01"}, {"calendar_event_id", "ev-old"}});
    sync_schedule_calendar(row["id"], false, m_calendar.bind());
    EXPECT_TRUE(m_calendar.calls.empty());
    EXPECT_TRUE(m_calendar.toasts.empty());
    EXPECT_EQ(get_schedule(row["id"])["calendar_sync_status"], "disabled");
    EXPECT_EQ(get_schedule(row["id"])["calendar_event_id"], "ev-old");
}

TEST_F(CalendarPushTest, ARowWithoutTitleOrDateStaysPending) {
    for (const Json& data : {Json{{"title", "t"}}, Json{{"schedule_date", "2024-05-01"}}}) {
        const Json row = add_schedule(data);
        update_schedule(row["id"], {{"calendar_sync_status", "error"}});
        sync_schedule_calendar(row["id"], false, m_calendar.bind());
        EXPECT_EQ(get_schedule(row["id"])["calendar_sync_status"], "pending");
    }
    EXPECT_TRUE(m_calendar.calls.empty());
}

TEST_F(CalendarPushTest, TheEventCarriesTitleTimesAndRule) {
    struct Case {
        std::string time;
        std::string recurring;
        std::string end;
        Json rule;
    };
    const Case cases[] = {{"14:30", " Yes ", "15:30", "RRULE:FREQ=YEARLY"},
                          // The end hour is held at 23: an event in the day's last hour ends as it starts.
                          {"23:30", "T", "23:30", "RRULE:FREQ=YEARLY"},
                          {"23:05", "", "23:05", nullptr},
                          {"0930", "2", "10:00", nullptr},
                          {"", "on", "", nullptr}};
    for (const Case& c : cases) {
        m_calendar.calls.clear();
        const Json row = add_schedule({{"title", "제목"},
                                       {"customer_name", "고객"},
                                       {"schedule_date", "2024-05-01"},
                                       {"schedule_time", c.time},
                                       {"recurring", c.recurring}});
        sync_schedule_calendar(row["id"], false, m_calendar.bind());
        ASSERT_EQ(m_calendar.calls.size(), 1u);
        const Json& call = m_calendar.calls[0];
        EXPECT_EQ(call["title"], "[고객] 제목");
        EXPECT_EQ(call["start"], c.time);
        EXPECT_EQ(call["end"], c.end) << c.time;
        EXPECT_EQ(call["rule"], c.rule) << c.recurring;
        EXPECT_EQ(call["interactive"], false);
        const Json stored = get_schedule(row["id"]);
        EXPECT_EQ(stored["calendar_event_id"], "ev-new");
        EXPECT_EQ(stored["calendar_sync_status"], "synced");
    }
}

TEST_F(CalendarPushTest, AStoredEventIsUpdatedAndTheReturnedIdKept) {
    const Json row = add_schedule({{"title", "t"}, {"schedule_date", "2024-05-01"}, {"calendar_event_id", " ev-1 "}});
    sync_schedule_calendar(row["id"], false, m_calendar.bind());
    ASSERT_EQ(m_calendar.calls.size(), 1u);
    EXPECT_EQ(m_calendar.calls[0]["call"], "update");
    EXPECT_EQ(m_calendar.calls[0]["id"], "ev-1");
    EXPECT_EQ(m_calendar.calls[0]["title"], "t");
    EXPECT_EQ(get_schedule(row["id"])["calendar_event_id"], "ev-returned");

    m_calendar.fail = "HttpError 404";
    sync_schedule_calendar(row["id"], false, m_calendar.bind());
    const Json stored = get_schedule(row["id"]);
    EXPECT_EQ(stored["calendar_sync_status"], "error");
    EXPECT_EQ(stored["calendar_event_id"], "ev-returned");
    ASSERT_EQ(m_calendar.toasts.size(), 1u);
    EXPECT_EQ(
        m_calendar.toasts[0],
        (Json{{"key", "schedule.calendar_sync_failed"}, {"level", "error"}, {"values", {{"error", "HttpError 404"}}}}));
}

TEST_F(CalendarPushTest, AnUnreadableTimeRaisesBeforeAnyWrite) {
    const Json row = add_schedule({{"title", "t"}, {"schedule_date", "2024-05-01"}, {"schedule_time", "9:30"}});
    EXPECT_THROW(sync_schedule_calendar(row["id"], false, m_calendar.bind()), ValueError);
    EXPECT_EQ(get_schedule(row["id"])["calendar_sync_status"], "pending");
    EXPECT_TRUE(m_calendar.calls.empty());

    for (const char* good : {"", "00:00", " 09:30 ", "23:59"})
        EXPECT_NO_THROW(check_schedule_time(good)) << good;
    for (const char* bad : {"9:30", "0930", "24:00", "12:60", "오후 2시"}) {
        try {
            check_schedule_time(bad);
            ADD_FAILURE() << bad;
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "일정 시간은 00:00~23:59 사이의 HH:MM 형식(예: 09:30)으로 입력해 주세요.");
        }
    }
}

TEST_F(CalendarPushTest, WithoutAuthorisationTheRealClientMarksTheRowError) {
    ovra::testing::LogCapture logs;
    const Json row = add_schedule({{"title", "t"}, {"schedule_date", "2024-05-01"}});
    std::vector<Json> toasts;
    sync_schedule_calendar(row["id"], false,
                           calendar_push([&toasts](const std::string& key, const std::string&, const Json& values) {
                               toasts.push_back({{"key", key}, {"values", values}});
                           }));
    EXPECT_EQ(get_schedule(row["id"])["calendar_sync_status"], "error");
    ASSERT_EQ(toasts.size(), 1u);
    // The planner reads the Korean sentence; the log keeps the calendar client's words.
    EXPECT_EQ(toasts[0]["values"]["error"], "Google Calendar가 연결되어 있지 않습니다. 먼저 연결하세요.");
    EXPECT_EQ(logs.find(spdlog::level::warn, "failed: google calendar authentication is required").size(), 1u);
}

}  // namespace
}  // namespace ovra::features::schedules::test
