#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <stdexcept>

#include "app/common/errors.h"
#include "app/features/dashboard/service.h"

using ovra::Json;
using ovra::common::add_days;
using ovra::common::format_date;
using ovra::common::today_local;
namespace d = ovra::features::dashboard;

namespace {

std::string days_from_today(long long days) {
    return format_date(add_days(today_local(), days));
}
std::string this_month() {
    return days_from_today(0).substr(0, 7);
}

long long plain_int(const Json& value) {
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    return text.empty() ? 0 : std::stoll(text);
}

struct StatusData {
    Json customers = Json::array();
    Json schedules = Json::array();
    Json activities = Json::array();
    Json record_summary = Json::object();
    Json snapshots = Json::array();

    d::StatusStatsSources sources() const {
        return {[this] { return customers; },
                [this] { return schedules; },
                [this] { return activities; },
                [this] { return record_summary; },
                [this](bool) { return snapshots; },
                plain_int,
                [](const Json&, const Json&) { return std::string(); }};
    }
};

std::vector<long long> counts(const Json& series) {
    std::vector<long long> out;
    for (const Json& item : series)
        out.push_back(item["count"].get<long long>());
    return out;
}

TEST(CustomerStatusStats, EmptyDataGivesEveryFixedSeriesAtZero) {
    const Json stats = d::get_customer_status_stats(StatusData().sources());
    std::vector<std::string> keys;
    for (const auto& [key, value] : stats.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"summary", "gender_breakdown", "age_breakdown", "folder_breakdown",
                                              "file_breakdown", "weekly_registration_trend",
                                              "monthly_registration_trend", "monthly_contract_trend",
                                              "activity_type_breakdown", "activity_result_breakdown"}));
    EXPECT_EQ(stats["summary"].dump(),
              R"({"total_customers":0,"this_week_registered":0,"this_month_registered":0,"this_month_meetings":0,)"
              R"("this_month_calls":0,"this_month_contracts":0,"this_month_schedules":0,"record_customers":0,)"
              R"("total_visit_count":0,"total_surgery_count":0})");
    std::vector<size_t> sizes;
    for (const char* key : {"gender_breakdown", "age_breakdown", "weekly_registration_trend",
                            "monthly_registration_trend", "monthly_contract_trend", "activity_type_breakdown",
                            "activity_result_breakdown", "folder_breakdown", "file_breakdown"})
        sizes.push_back(stats[key].size());
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 6, 8, 12, 6, 4, 4, 0, 0}));
    EXPECT_EQ(stats["gender_breakdown"][2].dump(), R"({"key":"미상","label":"미상","count":0})");
    EXPECT_EQ(stats["monthly_registration_trend"][11]["key"], this_month());
    EXPECT_EQ(stats["monthly_registration_trend"][11]["label"],
              this_month().substr(2, 2) + "." + this_month().substr(5));
}

TEST(CustomerStatusStats, CountsCustomersActivitiesContractsAndRecords) {
    StatusData data;
    const std::string today = days_from_today(0);
    data.customers = Json::array({
        Json{{"name", "가"}, {"gender", "남성"}, {"age", "45"}, {"folder_status", "자료대기"}, {"created_at", today}},
        Json{{"name", "가"},
             {"gender", "남"},
             {"age", "45세"},
             {"folder_status", "분석대기"},
             {"file_status", "PDF"},
             {"created_at", days_from_today(-9 * 7)}},
        Json{{"name", "나"}, {"gender", " 여성 "}, {"folder_status", ""}, {"file_status", "기본만"}},
        Json{{"name", "다"}, {"folder_status", "분석완료"}, {"created_at", days_from_today(-400)}},
    });
    data.schedules = Json::array({
        Json{{"schedule_date", today}, {"schedule_type", "미팅"}},
        Json{{"schedule_date", today}, {"schedule_type", " 개인일정 "}},
        Json{{"schedule_date", "1999-01-01"}},
    });
    const std::string month = this_month();
    const std::string last_month = format_date(ovra::common::add_months(today_local(), -1)).substr(0, 7);
    data.activities = Json::array({
        Json{{"activity_date", today}, {"activity_type", "미팅"}, {"result", "계약완료"}},
        Json{{"activity_date", today}, {"activity_type", " 전화"}, {"result", "보류"}},
        Json{{"activity_date", today}, {"activity_type", "문자"}, {"result", "진행중"}},
        Json{{"activity_date", last_month + "-15"}, {"activity_type", "미팅"}, {"result", "계약완료"}},
        Json{{"activity_date", month.substr(0, 4) + "." + month.substr(5) + ".05"}, {"result", "계약완료"}},
    });
    data.snapshots = Json::array({
        Json{{"summary", Json{{"contract_count", "2"}}}, {"saved_at", today + " 10:00:00"}},
        Json{{"summary", Json{{"contract_count", "9"}}},
             {"saved_at", format_date(ovra::common::add_months(today_local(), -7))}},
    });
    data.record_summary =
        Json{{"customers", Json::array({
                               Json{{"name", "가"}, {"summary", Json{{"visit_count", 3}, {"surgery_count", "1"}}}},
                               Json{{"name", "없는사람"}, {"summary", Json{{"visit_count", 50}}}},
                               Json{{"name", "나"}},
                           })}};
    const Json stats = d::get_customer_status_stats(data.sources());
    const Json& summary = stats["summary"];
    EXPECT_EQ(summary["total_customers"], 4);
    EXPECT_EQ(summary["this_week_registered"], 1);
    EXPECT_EQ(summary["this_month_registered"], 1);
    EXPECT_EQ(summary["this_month_meetings"], 1);
    EXPECT_EQ(summary["this_month_calls"], 1);
    EXPECT_EQ(summary["this_month_contracts"], 3);
    EXPECT_EQ(summary["this_month_schedules"], 1);
    EXPECT_EQ(summary["record_customers"], 3);
    EXPECT_EQ(summary["total_visit_count"], 6);
    EXPECT_EQ(summary["total_surgery_count"], 2);

    EXPECT_EQ(counts(stats["gender_breakdown"]), (std::vector<long long>{1, 1, 2}));
    EXPECT_EQ(counts(stats["age_breakdown"]), (std::vector<long long>{0, 0, 1, 0, 0, 3}));
    EXPECT_EQ(
        stats["folder_breakdown"].dump(),
        R"([{"label":"미분류","count":1},{"label":"분석대기","count":1},{"label":"분석완료","count":1},{"label":"자료대기","count":1}])");
    EXPECT_EQ(stats["file_breakdown"].dump(),
              R"([{"label":"PDF","count":1},{"label":"기본만","count":1},{"label":"파일없음","count":2}])");
    EXPECT_EQ(counts(stats["weekly_registration_trend"]), (std::vector<long long>{0, 0, 0, 0, 0, 0, 0, 1}));
    const std::vector<long long> months = counts(stats["monthly_registration_trend"]);
    EXPECT_EQ(months.back() + std::accumulate(months.begin(), months.end() - 1, 0LL), 2);  // 9 weeks ago counts monthly
    EXPECT_EQ(counts(stats["monthly_contract_trend"]), (std::vector<long long>{0, 0, 0, 0, 1, 3}));
    EXPECT_EQ(stats["monthly_contract_trend"][5]["count"], summary["this_month_contracts"]);
    EXPECT_EQ(counts(stats["activity_type_breakdown"]), (std::vector<long long>{1, 1, 0, 0}));
    EXPECT_EQ(counts(stats["activity_result_breakdown"]), (std::vector<long long>{1, 1, 1, 0}));
}

TEST(CustomerStatusStats, BadRecordCountsFail) {
    StatusData data;
    data.customers = Json::array({Json{{"name", "가"}}});
    data.record_summary =
        Json{{"customers", Json::array({Json{{"name", "가"}, {"summary", Json{{"visit_count", "x"}}}}})}};
    EXPECT_THROW(d::get_customer_status_stats(data.sources()), ovra::ValueError);
}

// The sources are read once each: the customers, the schedules, the activities, the record
// summary, then the snapshots for the contract counts.
TEST(CustomerStatusStats, ReadsItsSourcesInOrder) {
    StatusData data;
    std::vector<std::string> calls;
    d::StatusStatsSources sources = data.sources();
    sources.get_customers = [&] {
        calls.push_back("customers");
        return std::make_shared<const Json>(Json::array({Json{{"name", "가"}}, Json{{"name", "나"}}}));
    };
    sources.get_schedules = [&] { return calls.push_back("schedules"), Json::array(); };
    sources.get_activities = [&] { return calls.push_back("activities"), Json::array(); };
    sources.get_record_status_summary = [&] {
        calls.push_back("record summary");
        return Json{{"customers", Json::array({Json{{"name", "가"}, {"summary", Json{{"visit_count", 2}}}}})}};
    };
    sources.get_insurance_snapshots = [&](bool) { return calls.push_back("snapshots"), Json::array(); };
    const Json stats = d::get_customer_status_stats(sources);
    EXPECT_EQ(calls, (std::vector<std::string>{"customers", "schedules", "activities", "record summary", "snapshots"}));
    EXPECT_EQ(stats["summary"]["total_customers"], 2);
    EXPECT_EQ(stats["summary"]["record_customers"], 1);
    EXPECT_EQ(stats["summary"]["total_visit_count"], 2);
}

struct HistoryData {
    Json customers = Json::array();
    Json schedules = Json::array();
    Json activities = Json::array();
    Json logs = Json::array();

    d::HistorySources sources() const {
        return {[this] { return customers; }, [this] { return schedules; }, [this] { return activities; },
                [this] { return logs; }};
    }
};

TEST(CustomerHistory, FindsTheCustomerAndBuildsTheTimeline) {
    HistoryData data;
    data.customers = Json::array({
        Json{{"code", "C1"},
             {"id", "C1"},
             {"name", " 홍길동 "},
             {"created_at", "2024-05-01 09:10:00"},
             {"updated_at", "2024-05-02"}},
        Json{{"code", "C2"}, {"id", "C2"}, {"name", "홍길동"}},
    });
    data.schedules = Json::array({
        Json{{"id", "s1"},
             {"customer_code", "C1"},
             {"schedule_date", "2024-05-03"},
             {"schedule_time", "09:30:15"},
             {"schedule_type", ""},
             {"title", "방문"},
             {"description", "고객 방문"}},
        Json{{"id", "s2"},
             {"customer_code", "X"},
             {"customer_name", "홍길동"},
             {"schedule_date", "2024-05-03"},
             {"schedule_time", "08:00"},
             {"schedule_type", "미팅"},
             {"description", ""}},
        Json{{"id", "s3"}, {"customer_code", "OTHER"}, {"customer_name", "남"}, {"schedule_date", "2024-05-04"}},
    });
    data.activities = Json::array({
        Json{{"id", "a1"},
             {"customer_code", "C1"},
             {"activity_date", "2024-05-03"},
             {"activity_time", "08:00"},
             {"activity_type", "전화"},
             {"result", "진행중"}},
        Json{{"id", "a2"}, {"customer_code", "C1"}, {"activity_date", ""}, {"result", "계약불발"}},
    });
    data.logs = Json::array({
        Json{{"customer_code", "C1"}, {"changed_at", "2024-05-03 08:00:00"}, {"description", " "}},
    });
    const Json history = d::get_customer_history(" C1 ", data.sources());
    EXPECT_EQ(history["customer"]["code"], "C1");
    EXPECT_EQ(history["summary"].dump(),
              R"({"activity_count":2,"schedule_count":2,"upcoming_schedule_count":0,"recent_activity_count":0,)"
              R"("failed_contract_count":1,"contract_count":0})");

    std::vector<std::string> rows;
    for (const Json& entry : history["timeline"])
        rows.push_back(entry["date"].get<std::string>() + "|" + entry["time"].get<std::string>() + "|" +
                       entry["type"].get<std::string>() + "|" + entry["title"].get<std::string>() + "|" +
                       entry["description"].get<std::string>());
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "2024-05-03|08:00|schedule|일정|미팅",
                        "2024-05-03|08:00|activity|전화|진행중 ·  · 다음 액션:",
                        "2024-05-03|08:00|customer_change|고객 정보 변경|고객 정보가 변경되었습니다.",
                        "2024-05-03|09:30:15|schedule|방문|고객 방문",
                        "2024-05-02||customer|고객 정보 수정|고객 기본 정보가 업데이트되었습니다.",
                        "2024-05-01|09:10|customer|고객 등록|홍길동 고객이 등록되었습니다.",
                        "||activity|영업활동|계약불발 ·  · 다음 액션:",
                    }));
    EXPECT_EQ(history["timeline"][0].dump(),
              R"({"date":"2024-05-03","time":"08:00","type":"schedule","source_type":"schedule","source_id":"s2",)"
              R"("editable":true,"title":"일정","description":"미팅"})");
    EXPECT_EQ(history["timeline"][4].dump().find("source_id"), std::string::npos);

    // The name finds the first customer bearing it.
    EXPECT_EQ(d::get_customer_history("홍길동", data.sources())["customer"]["code"], "C1");
    try {
        d::get_customer_history("nobody", data.sources());
        FAIL() << "no error";
    } catch (const ovra::ValueError& error) {
        EXPECT_STREQ(error.what(), "고객을 찾을 수 없습니다.");
    }
}

TEST(CustomerHistory, CapsListsAndKeepsUpcomingLatestFirst) {
    HistoryData data;
    data.customers = Json::array(
        {Json{{"code", "C1"}, {"name", "가"}, {"created_at", "2024-01-01 10:00:00"}, {"updated_at", "2024-01-02"}}});
    for (int i = 0; i < 25; ++i)
        data.activities.push_back(Json{{"customer_code", "C1"},
                                       {"id", std::to_string(i)},
                                       {"activity_date", days_from_today(-i)},
                                       {"result", "계약완료"}});
    for (int i = -1; i <= 11; ++i)
        data.schedules.push_back(Json{
            {"customer_code", "C1"}, {"id", std::to_string(i)}, {"schedule_date", days_from_today(i == 11 ? 30 : i)}});
    data.schedules.push_back(Json{{"customer_code", "C1"}, {"id", "undated"}});
    const Json history = d::get_customer_history("C1", data.sources());
    EXPECT_EQ(history["summary"]["activity_count"], 25);
    EXPECT_EQ(history["summary"]["contract_count"], 25);
    EXPECT_EQ(history["activities"].size(), 20u);
    EXPECT_EQ(history["activities"][0]["id"], "0");
    EXPECT_EQ(history["schedules"].size(), 14u);
    EXPECT_EQ(history["summary"]["schedule_count"], 14);
    EXPECT_EQ(history["summary"]["upcoming_schedule_count"], 12);
    ASSERT_EQ(history["upcoming_schedules"].size(), 10u);
    EXPECT_EQ(history["upcoming_schedules"][0]["id"], "11");
    EXPECT_EQ(history["upcoming_schedules"][9]["id"], "2");
    // 41 entries; the undated schedule sorts last and falls off.
    ASSERT_EQ(history["timeline"].size(), 40u);
    EXPECT_EQ(history["timeline"][39]["title"], "고객 등록");
}

}  // namespace
