// One customer's history from in-memory sources: lookup, membership, ordering, caps,
// descriptions and the timeline's sort texts.

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/features/dashboard/customer_history.h"

using ovra::Json;
namespace dashboard = ovra::features::dashboard;

namespace {

struct Sources {
    Json customers = Json::array();
    Json schedules = Json::array();
    Json activities = Json::array();
    Json logs = Json::array();

    dashboard::HistorySources bind() const {
        dashboard::HistorySources s;
        s.get_customers_basic = [this] { return customers; };
        s.get_schedules = [this] { return schedules; };
        s.get_activities = [this] { return activities; };
        s.load_customer_history_logs = [this] { return logs; };
        s.today = [] { return ovra::common::make_date(2025, 3, 10); };
        return s;
    }
};

Json entry_texts(const Json& timeline) {
    Json out = Json::array();
    for (const Json& entry : timeline)
        out.push_back(entry["type"].get<std::string>() + "|" + entry["date"].get<std::string>() + "|" +
                      entry["time"].get<std::string>() + "|" + entry["title"].get<std::string>() + "|" +
                      entry["description"].get<std::string>());
    return out;
}

TEST(CustomerHistory, FindsByCodeIdOrNameInListOrder) {
    Sources s;
    s.customers =
        Json::parse(R"([{"code": "1", "id": "1", "name": "김철수"}, {"code": "김철수", "id": "9", "name": "박"},
                                  {"code": "3", "id": "9", "name": "이"}])");
    EXPECT_EQ(dashboard::get_customer_history(" 김철수 ", s.bind())["customer"]["code"], "1");
    EXPECT_EQ(dashboard::get_customer_history("9", s.bind())["customer"]["code"], "김철수");
    try {
        dashboard::get_customer_history("nobody", s.bind());
        FAIL() << "no error";
    } catch (const ovra::ValueError& error) {
        EXPECT_STREQ(error.what(), "고객을 찾을 수 없습니다.");
    }
}

TEST(CustomerHistory, TimelineMergesEveryKindNewestFirstWithTrimmedDescriptions) {
    Sources s;
    s.customers = Json::parse(
        R"([{"code": "1", "name": "김철수", "created_at": "2025-01-02", "updated_at": "2025-02-03 09:15:00"}])");
    s.schedules = Json::parse(R"([
        {"id": "s1", "customer_code": "1", "customer_name": "", "schedule_date": "2025-03-10", "schedule_time": "09:30:15",
         "schedule_type": "", "title": "방문", "description": "고객 방문", "created_at": ""},
        {"id": "s2", "customer_code": "7", "customer_name": "김철수", "schedule_date": "2025-04-01", "schedule_time": "",
         "schedule_type": "미팅", "description": "", "created_at": ""},
        {"id": "s3", "customer_code": "2", "customer_name": "박", "schedule_date": "2025-05-01"}])");
    s.activities = Json::parse(R"([
        {"id": "a1", "customer_code": "1", "activity_date": "2025-03-01", "activity_time": "10:00", "activity_type": "전화",
         "result": "진행중", "execution_detail": "", "next_action": ""},
        {"id": "a2", "customer_code": "1", "activity_date": "", "activity_time": "", "activity_type": "전화",
         "result": "계약완료"}])");
    s.logs = Json::parse(R"([{"customer_code": "1", "changed_at": "2025-02-20 11:00:00", "description": " "}])");
    const Json history = dashboard::get_customer_history("1", s.bind());
    EXPECT_EQ(entry_texts(history["timeline"]), Json::parse(R"([
        "schedule|2025-04-01||일정|미팅",
        "schedule|2025-03-10|09:30:15|방문|고객 방문",
        "activity|2025-03-01|10:00|전화|진행중 ·  · 다음 액션:",
        "customer_change|2025-02-20|11:00|고객 정보 변경|고객 정보가 변경되었습니다.",
        "customer|2025-02-03|09:15|고객 정보 수정|고객 기본 정보가 업데이트되었습니다.",
        "customer|2025-01-02||고객 등록|김철수 고객이 등록되었습니다.",
        "activity|||전화|계약완료 ·  · 다음 액션:"])"));
    EXPECT_EQ(history["timeline"][0]["source_id"], "s2");
    EXPECT_EQ(history["timeline"][0]["editable"], true);
    EXPECT_FALSE(history["timeline"][4].contains("source_id"));
    EXPECT_EQ(history["summary"], Json::parse(R"({"activity_count": 2, "schedule_count": 2,
        "upcoming_schedule_count": 2, "recent_activity_count": 1, "failed_contract_count": 0, "contract_count": 1})"));
    EXPECT_EQ(history["upcoming_schedules"][0]["id"], "s2");
}

TEST(CustomerHistory, ListsAreCutAfterTheCountsAreTaken) {
    Sources s;
    s.customers = Json::parse(R"([{"code": "1", "name": "가"}])");
    for (int i = 1; i <= 25; ++i) {
        const std::string day = (i < 10 ? "0" : "") + std::to_string(i);
        s.activities.push_back(
            {{"id", std::to_string(i)}, {"customer_code", "1"}, {"activity_date", "2025-01-" + day}});
        s.schedules.push_back({{"id", std::to_string(i)}, {"customer_code", "1"}, {"schedule_date", "2025-04-" + day}});
    }
    const Json history = dashboard::get_customer_history("1", s.bind());
    EXPECT_EQ(history["summary"]["activity_count"], 25);
    EXPECT_EQ(history["activities"].size(), 20u);
    EXPECT_EQ(history["activities"][0]["id"], "25");
    EXPECT_EQ(history["schedules"].size(), 20u);
    EXPECT_EQ(history["upcoming_schedules"].size(), 10u);
    EXPECT_EQ(history["summary"]["upcoming_schedule_count"], 25);
    EXPECT_EQ(history["timeline"].size(), 40u);
}

TEST(CustomerHistory, DateTextsReadInTheStoredForms) {
    const std::pair<const char*, const char*> cases[] = {
        {" 2024-3-5 ", "2024-03-05 00:00:00"},
        {"2024-03-05T09:30", "2024-03-05 09:30:00"},
        {"2024.03.05", "2024-03-05 00:00:00"},
        {"2024-03-05 09:30:15.123+09:00", "2024-03-05 09:30:15"},
        {"2024-03-05T09:30:15Z", "2024-03-05 00:00:00"},
        {"2024-02-30", ""},
        {"내일", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        const auto value = dashboard::parse_date_text(text);
        EXPECT_EQ(value ? ovra::common::format_datetime(*value) : std::string(), expected) << text;
    }
    EXPECT_EQ(ovra::common::format_datetime(*dashboard::parse_datetime_parts("2024.03.05", "7:05")),
              "2024-03-05 07:05:00");
    EXPECT_FALSE(dashboard::parse_datetime_parts(" ", "09:00"));
}

}  // namespace
