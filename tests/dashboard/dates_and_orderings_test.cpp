#include <gtest/gtest.h>

#include "app/common/date_format.h"
#include "app/features/dashboard/service.h"

using ovra::Json;
using ovra::common::DateTime;
using ovra::common::make_date;
namespace d = ovra::features::dashboard;

namespace {

std::string shown(const std::optional<DateTime>& value) {
    return value ? ovra::common::format_datetime(*value) : "absent";
}

TEST(DashboardDates, ReadsStoredDateTexts) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"2024-03-05 09:30:15.5", "2024-03-05 09:30:15"},
        {"2024-03-05T09:30", "2024-03-05 09:30:00"},
        {"2024-03-05t09:30:15", "2024-03-05 09:30:15"},
        {"2024-03-05T09:30:15.123", "2024-03-05 00:00:00"},
        {"2024-03-05T09:30:15+09:00", "2024-03-05 00:00:00"},
        {"2024-03-05 24:00", "2024-03-05 00:00:00"},
        {"2024-03-05  09:30", "2024-03-05 09:30:00"},
        {"2024-03-05 09:30 메모", "2024-03-05 09:30:00"},
        {" 2024.03.05 ", "2024-03-05 00:00:00"},
        {"2024-3-5", "2024-03-05 00:00:00"},
        {"2024.03.05 09:30", "absent"},
        {"2024-02-30", "absent"},
        {"2024/03/05", "absent"},
        {"20240305", "absent"},
        {"   ", "absent"},
        {Json(), "absent"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(shown(d::parse_date_text(value)), expected) << value.dump();
}

TEST(DashboardDates, DateAndTimeFieldsAndRegistration) {
    EXPECT_EQ(shown(d::parse_datetime_parts("2024.03.05", "14:20")), "2024-03-05 14:20:00");
    EXPECT_EQ(shown(d::parse_datetime_parts("2024-03-05", "9:30:15")), "2024-03-05 00:00:00");
    EXPECT_EQ(shown(d::parse_datetime_parts("2024-03-05 08:00", "10:00")), "2024-03-05 08:00:00");
    EXPECT_EQ(shown(d::parse_datetime_parts("", "10:00")), "absent");
    EXPECT_EQ(shown(d::parse_datetime_parts("2024/03/05", "10:00")), "absent");

    EXPECT_EQ(shown(d::customer_registration_datetime(
                  Json{{"created_at", ""}, {"updated_at", "x"}, {"last_contact", "2024-05-02"}})),
              "2024-05-02 00:00:00");
    EXPECT_EQ(shown(d::customer_registration_datetime(
                  Json{{"created_at", "2024-01-01 10:00:00"}, {"last_contact", "2024-05-02"}})),
              "2024-01-01 10:00:00");
    EXPECT_EQ(shown(d::customer_registration_datetime(Json{{"latest_file_at", "soon"}})), "absent");
}

TEST(DashboardDates, AgeBuckets) {
    const auto answer = [](std::string text) { return [text](const Json&, const Json&) { return text; }; };
    const std::vector<std::tuple<Json, std::string, std::string>> cases = {
        {"29", "", "20대 이하"}, {"30", "", "30대"},   {"59", "", "50대"},          {"60", "", "60대 이상"},
        {"0", "", "20대 이하"},  {" 45 ", "", "40대"}, {"45세", "41", "미상"},      {"-1", "41", "미상"},
        {"", "41", "40대"},      {"", "", "미상"},     {Json(), "70", "60대 이상"},
    };
    for (const auto& [age, computed, expected] : cases)
        EXPECT_EQ(d::age_bucket_from_customer(Json{{"age", age}, {"birth_date", "1980-01-01"}}, answer(computed)),
                  expected)
            << age.dump();
}

TEST(DashboardDates, MonthAndWeekKeysAndMonthEnds) {
    EXPECT_EQ(d::month_range_keys(3, make_date(2024, 1, 20)),
              (std::vector<std::string>{"2023-11", "2023-12", "2024-01"}));
    const auto year = d::month_range_keys(12, make_date(2025, 2, 14));
    ASSERT_EQ(year.size(), 12u);
    EXPECT_EQ(year.front(), "2024-03");
    EXPECT_EQ(year.back(), "2025-02");
    EXPECT_EQ(d::month_range_keys(0, make_date(2025, 2, 14)), std::vector<std::string>{});
    EXPECT_EQ(d::month_range_keys(12).back(), ovra::common::format_date(ovra::common::today_local()).substr(0, 7));

    EXPECT_EQ(d::week_range_keys(2, make_date(2024, 3, 3)), (std::vector<std::string>{"2024-02-19", "2024-02-26"}));
    EXPECT_EQ(d::week_range_keys(1, make_date(2024, 3, 4)), std::vector<std::string>{"2024-03-04"});
    const auto weeks = d::week_range_keys(8, make_date(2025, 2, 16));
    ASSERT_EQ(weeks.size(), 8u);
    EXPECT_EQ(weeks.front(), "2024-12-23");
    EXPECT_EQ(weeks[2], "2025-01-06");
    EXPECT_EQ(weeks.back(), "2025-02-10");
    EXPECT_EQ(d::week_range_keys(-1, make_date(2025, 2, 16)), std::vector<std::string>{});

    EXPECT_EQ(d::month_last_day(make_date(2024, 2, 10)), 29);
    EXPECT_EQ(d::month_last_day(make_date(2023, 2, 1)), 28);
    EXPECT_EQ(d::month_last_day(make_date(2024, 4, 30)), 30);
    EXPECT_EQ(d::month_last_day(make_date(2024, 12, 31)), 31);
}

TEST(DashboardDates, SeriesBreakdownsLabelsAndTallies) {
    EXPECT_EQ(
        d::series_from_ordered_counts({"a", "b", "a"}, {{"a", 2}, {"z", 9}}).dump(),
        R"([{"key":"a","label":"a","count":2},{"key":"b","label":"b","count":0},{"key":"a","label":"a","count":2}])");
    EXPECT_EQ(d::series_from_ordered_counts({"2024-12"}, {}, d::month_trend_label)[0]["label"], "24.12");

    EXPECT_EQ(d::breakdown_entries({{"자료대기", 2}, {"분석완료", 1}, {"미분류", 3}}).dump(),
              R"([{"label":"미분류","count":3},{"label":"분석완료","count":1},{"label":"자료대기","count":2}])");
    EXPECT_EQ(d::week_trend_label("2024-12-30"), "12.30");
    EXPECT_EQ(d::week_trend_label("2024-1"), "1.");
    EXPECT_EQ(d::month_trend_label("2024-12"), "24.12");

    const Json activities = Json::array({
        Json{{"activity_type", "미팅"}},
        Json{{"activity_type", " 미팅 "}, {"result", "계약완료"}},
        Json{{"activity_type", "전화"}},
        Json{{"activity_type", "재상담"}, {"result", " 계약완료"}},
        Json{{"activity_type", "미팅상담"}},
    });
    const d::ActivityTallies tallies = d::tally_activities(activities);
    EXPECT_EQ(tallies.meetings, 2);
    EXPECT_EQ(tallies.calls, 1);
    EXPECT_EQ(tallies.contracts, 2);
}

TEST(DashboardOrderings, CustomerLookupAndHistoryOrder) {
    const Json customers = Json::array({
        Json{{"code", "A1"}, {"id", "A1"}, {"name", "00012"}},
        Json{{"code", "00012"}, {"id", "00012"}, {"name", "홍길동"}},
        Json{{"code", "B2"}, {"id", " X9 "}, {"name", "김"}},
    });
    EXPECT_EQ(d::find_customer_by_key(customers, "00012")["code"], "A1");
    EXPECT_EQ(d::find_customer_by_key(customers, "X9")["code"], "B2");
    EXPECT_EQ(d::find_customer_by_key(customers, "홍길동")["code"], "00012");
    EXPECT_TRUE(d::find_customer_by_key(customers, "a1").is_null());

    Json schedules = Json::array({
        Json{{"id", 1}, {"schedule_date", "2024-05-03"}, {"schedule_time", "09:00"}},
        Json{{"id", 2}, {"schedule_date", "2024-05-03"}, {"schedule_time", "10:00"}},
        Json{{"id", 3}, {"schedule_date", "2024-06-01"}, {"schedule_time", ""}},
        Json{{"id", 4}, {"schedule_date", ""}},
        Json{{"id", 5}, {"schedule_date", "2024-05-03"}, {"schedule_time", "09:00"}},
    });
    d::sort_schedules_latest_first(schedules);
    std::vector<int> ids;
    for (const Json& row : schedules)
        ids.push_back(row["id"].get<int>());
    EXPECT_EQ(ids, (std::vector<int>{3, 2, 1, 5, 4}));

    EXPECT_EQ(d::timeline_sort(Json{{"date", "2024-05-03"}, {"time", "09:30"}}), "2024-05-03 09:30:00");
    EXPECT_EQ(d::timeline_sort(Json{{"date", "2024-05-03"}, {"time", ""}}), "2024-05-03 00:00:00");
    EXPECT_EQ(d::timeline_sort(Json{{"date", "언젠가"}, {"time", "10:00"}}), "언젠가 10:00");
    Json timeline = Json::array({
        Json{{"n", 1}, {"date", "2024-05-03"}, {"time", ""}},
        Json{{"n", 2}, {"date", ""}, {"time", "11:00"}},
        Json{{"n", 3}, {"date", "2024-05-03"}, {"time", "09:30:15"}},
        Json{{"n", 4}, {"date", "2024-05-03"}, {"time", "08:00"}},
        Json{{"n", 5}, {"date", "기록"}, {"time", ""}},
        Json{{"n", 6}, {"date", "2024-05-03"}, {"time", "09:30"}},
        Json{{"n", 7}, {"date", "2024-05-03"}, {"time", "08:00"}},
    });
    d::sort_timeline(timeline);
    std::vector<int> order;
    for (const Json& entry : timeline)
        order.push_back(entry["n"].get<int>());
    EXPECT_EQ(order, (std::vector<int>{5, 6, 4, 7, 1, 3, 2}));
}

}  // namespace
