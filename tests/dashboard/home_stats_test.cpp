#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/common/files.h"
#include "app/features/dashboard/service.h"

using ovra::Json;
using ovra::common::make_date;
namespace d = ovra::features::dashboard;

namespace {

std::string today_text() {
    return ovra::common::format_date(ovra::common::today_local());
}

struct Stores {
    Json customers = Json::array();
    Json schedules = Json::array();
    Json activities = Json::array();
    Json records = Json::array();
    Json files = Json::array();
    std::vector<std::string> calls;

    d::DashboardSources sources() {
        return {
            [this] { return calls.push_back("customers"), customers; },
            [this] { return calls.push_back("schedules"), schedules; },
            [this] { return calls.push_back("activities"), activities; },
            [this] { return calls.push_back("records"), records; },
            [this](bool sync) { return calls.push_back(sync ? "files sync" : "files"), files; },
        };
    }
};

std::vector<std::string> values(const Json& rows, const char* key) {
    std::vector<std::string> out;
    for (const Json& row : rows)
        out.push_back(row.value(key, ""));
    return out;
}

// Dates of the five samples by the day of the month they are made on.
TEST(HomeDashboard, TheSampleSchedulesFallInTheirMonth) {
    const struct {
        ovra::common::DateTime now;
        std::vector<std::string> dates;
    } cases[] = {
        {make_date(2024, 1, 1), {"2024-01-03", "2024-01-10", "2024-01-15", "2024-01-22", "2024-01-28"}},
        {make_date(2024, 1, 3), {"2024-01-03", "2024-01-10", "2024-01-15", "2024-01-22", "2024-01-28"}},
        {make_date(2024, 1, 4), {"2024-01-02", "2024-01-10", "2024-01-15", "2024-01-22", "2024-01-28"}},
        {make_date(2025, 2, 28), {"2025-02-26", "2025-02-10", "2025-02-15", "2025-02-22", "2025-02-28"}},
        {make_date(2024, 12, 31), {"2024-12-29", "2024-12-10", "2024-12-15", "2024-12-22", "2024-12-28"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ovra::common::format_date(c.now));
        const Json rows = d::fallback_monthly_schedules(c.now);
        EXPECT_EQ(values(rows, "schedule_date"), c.dates);
        EXPECT_EQ(values(rows, "id"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    }
    ovra::common::DateTime now = make_date(2024, 5, 20);
    now.hour = 9;
    now.minute = 5;
    now.second = 7;
    const Json rows = d::fallback_monthly_schedules(now);
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : rows[4].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "customer_name", "schedule_date", "schedule_time", "schedule_type",
                                              "title", "description", "status", "created_at"}));
    EXPECT_EQ(values(rows, "schedule_time"), (std::vector<std::string>{"09:30", "11:00", "14:20", "10:40", "16:10"}));
    EXPECT_EQ(values(rows, "schedule_type"), (std::vector<std::string>{"전화", "미팅", "재상담", "서류요청", "미팅"}));
    EXPECT_EQ(values(rows, "title"), (std::vector<std::string>{"HIRA 확인 상담", "자료 업로드 미팅", "계약 조건 검토",
                                                               "원본 서류 요청", "수술 분류 설명"}));
    EXPECT_EQ(values(rows, "description"),
              (std::vector<std::string>{"수집 데이터 설명", "진료기록 확인", "상담 후속 진행", "PDF 원본 확보",
                                        "고액 치료 이력 확인"}));
    EXPECT_EQ(values(rows, "status"), std::vector<std::string>(5, "예정"));
    EXPECT_EQ(values(rows, "created_at"), std::vector<std::string>(5, "2024-05-20 09:05:07"));
    const std::vector<std::string> names = values(rows, "customer_name");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 5u);
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); }));
}

// With no schedule stored the samples stand in, and are never stored; one real row ends them.
TEST(HomeDashboard, AnEmptyScheduleStoreShowsTheSamplesUntilTheFirstRealSchedule) {
    Stores stores;
    const Json stats = d::get_dashboard_stats("", stores.sources());
    EXPECT_EQ(stores.calls, (std::vector<std::string>{"customers", "schedules", "activities", "records", "files"}));
    Json rest = stats;
    rest.erase("today_schedules");
    rest.erase("monthly_schedules");
    EXPECT_EQ(rest, Json::parse(R"({"active_customers": 0, "pending_analysis": 0, "recent_customers": [],
        "recent_activities": [], "recent_files": [], "monthly_activities": 0, "tertiary_count": 0, "surgery_count": 0,
        "new_customers_this_month": 0})"));
    const std::string today = today_text();
    const Json& monthly = stats["monthly_schedules"];
    // All five, in the samples' own order whatever their dates.
    EXPECT_EQ(values(monthly, "id"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    for (const Json& row : monthly) {
        EXPECT_FALSE(row.contains("customer_code"));
        EXPECT_EQ(row["schedule_date"].get<std::string>().substr(0, 7), today.substr(0, 7));
    }
    for (const Json& row : stats["today_schedules"])
        EXPECT_EQ(row["schedule_date"], today);
    EXPECT_EQ(stores.schedules, Json::array());
    EXPECT_EQ(d::get_dashboard_stats("2001", stores.sources())["monthly_schedules"], Json::array());

    stores.schedules = Json::array({Json{{"id", "9"}, {"schedule_date", "2001-01-01"}, {"title", "real"}}});
    const Json real = d::get_dashboard_stats("", stores.sources());
    EXPECT_EQ(real["monthly_schedules"], Json::array());
    EXPECT_EQ(real["today_schedules"], Json::array());
    EXPECT_EQ(d::get_dashboard_stats("2001", stores.sources())["monthly_schedules"].size(), 1u);
}

TEST(HomeDashboard, CountsListsAndTheMonth) {
    Stores stores;
    const std::string today = today_text();
    stores.customers = Json::array({
        Json{{"code", "1"},
             {"folder_status", "분석완료"},
             {"created_at", "2024-05-02 10:00:00"},
             {"updated_at", "2024-06-01"}},
        Json{{"code", "2"}, {"folder_status", "분석완료 "}, {"created_at", "2024-05-31"}, {"updated_at", "2024-09-01"}},
        Json{{"code", "3"}, {"created_at", "2024-04-30"}, {"updated_at", "2024-07-01"}},
        Json{{"code", "4"}, {"folder_status", "분석완료"}, {"created_at", "2023-05-01"}, {"updated_at", "2024-08-01"}},
        Json{{"code", "5"}, {"folder_status", "분석완료"}, {"updated_at", "2024-01-01"}},
        Json{{"code", "6"}, {"folder_status", "자료대기"}, {"updated_at", "2024-10-01"}},
    });
    // Stored out of date order: the lists keep the stored order.
    stores.schedules = Json::array({
        Json{{"id", "a"}, {"schedule_date", today}, {"schedule_time", "15:00"}},
        Json{{"id", "e"}, {"schedule_date", "2024-05-31"}, {"schedule_time", "09:00"}},
        Json{{"id", "b"}, {"schedule_date", "2024-05-29"}, {"schedule_time", "18:00"}},
        Json{{"id", "c"}},
        Json{{"id", "f"}, {"schedule_date", "2024-05-30"}, {"schedule_time", "14:00"}},
        Json{{"id", "g"}, {"schedule_date", "2024-05-30"}, {"schedule_time", "09:30"}},
        Json{{"id", "d"}, {"schedule_date", today}, {"schedule_time", "09:00"}},
        Json{{"id", "h"}, {"schedule_date", "2024-05-30"}},
    });
    for (int i = 1; i <= 7; ++i)
        stores.activities.push_back(Json{{"id", std::to_string(i)},
                                         {"activity_date", i <= 2 ? "2024-05-1" + std::to_string(i) : "2024-06-01"}});
    stores.records = Json::array({
        Json{{"is_tertiary", "Y"}, {"surgery_type", " "}},
        Json{{"is_tertiary", "y"}, {"surgery_type", ""}},
        Json{{"is_tertiary", "Y"}},
    });
    stores.files = Json::array({
        Json{{"file_name", "a"}, {"collected_at", "2024-05-01 10:00:00"}},
        Json{{"file_name", "undated"}},
        Json{{"file_name", "b"}, {"collected_at", "2024-05-01 10:00:00"}},
        Json{{"file_name", "c"}, {"collected_at", "2024-06-01 09:00:00"}},
        Json{{"file_name", "b"}, {"collected_at", "2024-05-01 10:00:00"}, {"n", 2}},
        Json{{"file_name", "d"}, {"collected_at", "2023-01-01 00:00:00"}},
    });

    const Json stats = d::get_dashboard_stats(" 2024-05 ", stores.sources());
    std::vector<std::string> keys;
    for (const auto& [key, value] : stats.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"active_customers", "pending_analysis", "today_schedules", "monthly_schedules",
                                        "recent_customers", "recent_activities", "recent_files", "monthly_activities",
                                        "tertiary_count", "surgery_count", "new_customers_this_month"}));
    EXPECT_EQ(stats["active_customers"], 6);
    EXPECT_EQ(stats["pending_analysis"], 3);
    EXPECT_EQ(values(stats["today_schedules"], "id"), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(values(stats["monthly_schedules"], "id"), (std::vector<std::string>{"e", "b", "f", "g", "h"}));
    EXPECT_EQ(values(stats["recent_customers"], "code"), (std::vector<std::string>{"6", "2", "4", "3", "1"}));
    EXPECT_EQ(values(stats["recent_activities"], "id"), (std::vector<std::string>{"7", "6", "5", "4", "3"}));
    EXPECT_EQ(values(stats["recent_files"], "file_name"), (std::vector<std::string>{"c", "b", "b", "a", "d"}));
    EXPECT_FALSE(stats["recent_files"][1].contains("n"));
    EXPECT_EQ(stats["monthly_activities"], 2);
    EXPECT_EQ(stats["tertiary_count"], 2);
    EXPECT_EQ(stats["surgery_count"], 1);
    EXPECT_EQ(stats["new_customers_this_month"], 2);

    EXPECT_EQ(d::get_dashboard_stats("2024", stores.sources())["new_customers_this_month"], 3);
    EXPECT_EQ(d::get_dashboard_stats(" ", stores.sources()),
              d::get_dashboard_stats(today.substr(0, 7), stores.sources()));
}

TEST(HomeDashboard, SourceFailuresReachTheCaller) {
    Stores stores;
    d::DashboardSources sources = stores.sources();
    sources.get_activities = []() -> Json { throw std::runtime_error("activities unreadable"); };
    EXPECT_THROW(d::get_dashboard_stats("", sources), std::runtime_error);
}

long long digits_only(const Json& value) {
    std::string digits;
    for (char c : value.get<std::string>())
        if ((c >= '0' && c <= '9') || c == '-')
            digits += c;
    return digits.empty() || digits == "-" ? 0 : std::stoll(digits);
}

Json tables(std::initializer_list<int> row_counts) {
    Json list = Json::array();
    for (int rows : row_counts)
        list.push_back(Json{{"rows", Json(std::vector<int>(rows, 1))}});
    return Json{{"subscription_status", Json{{"tables", list}}}};
}

TEST(ContractCounts, SnapshotCountFromSummaryStatusOrTables) {
    const std::vector<std::pair<Json, long long>> cases = {
        {Json{{"summary", Json{{"contract_count", "3"}}}, {"sections", tables({7})}}, 3},
        {Json{{"summary", Json{{"contract_count", ""}, {"contract_status", "2건"}}}}, 2},
        {Json{{"summary", Json{{"contract_count", "0"}, {"contract_status", "-"}}}, {"sections", tables({0, 3})}}, 3},
        {Json{{"sections", tables({2, 5})}}, 2},
        {Json{{"summary", "text"}, {"sections", Json::array()}}, 0},
        {Json::object(), 0},
        {Json{{"summary", Json{{"contract_count", "-2"}}}}, -2},
    };
    for (const auto& [snapshot, expected] : cases)
        EXPECT_EQ(d::insurance_snapshot_contract_count(snapshot, digits_only), expected) << snapshot.dump();
}

TEST(ContractCounts, AddsToTheSavedOrCapturedMonthOnly) {
    std::map<std::string, long long> months = {{"2024-04", 1}, {"2024-05", 2}};
    const Json snapshots = Json::array({
        Json{{"summary", Json{{"contract_count", "3"}}},
             {"saved_at", "2024-05-02 10:00:00"},
             {"captured_at", "2024-04-30"}},
        Json{{"summary", Json{{"contract_count", "4"}}}, {"saved_at", "later"}, {"captured_at", "2024-04-03T10:00:00"}},
        Json{{"summary", Json{{"contract_count", "5"}}}, {"captured_at", "2023-12-01"}},
        Json{{"summary", Json{{"contract_count", "6"}}}},
        Json{{"summary", Json{{"contract_count", "0"}}}, {"captured_at", "2024-05-01"}},
    });
    std::vector<bool> syncs;
    d::add_insurance_contract_counts(
        months, [&](bool sync) { return syncs.push_back(sync), snapshots; }, digits_only);
    EXPECT_EQ(syncs, std::vector<bool>{false});
    EXPECT_EQ(months, (std::map<std::string, long long>{{"2024-04", 5}, {"2024-05", 5}}));
}

// A report counts its contracts in the month it was saved, whatever join dates its contract
// table prints; two reports of one customer both add.
TEST(ContractCounts, ReportContractsCountInTheMonthTheyWereSaved) {
    std::map<std::string, long long> months = {{"2024-04", 0}, {"2024-05", 1}};
    const Json contracts = {
        {"headers", Json::array({"보험사", "상품명", "가입일", "보험료", "납입주기", "만기"})},
        {"rows",
         Json::array({Json::array({"KB손해보험", "건강한 암보험", "2019-03-15", "52,000원", "월납", "100세만기"}),
                      Json::array({"자차공제", "상해공제", "2024-04-01", "120,000원", "연납", "10년만기"})})}};
    const Json report = {{"customer_code", "17"},
                         {"summary", Json{{"contract_count", "2"}}},
                         {"saved_at", "2024-05-02 10:00:00"},
                         {"sections", Json{{"subscription_status", Json{{"tables", Json::array({contracts})}}}}}};
    Json older = report;
    older["saved_at"] = "2024-05-20 09:00:00";
    d::add_insurance_contract_counts(
        months,
        [&](bool) {
            return Json::array({report, older});
        },
        digits_only);
    EXPECT_EQ(months, (std::map<std::string, long long>{{"2024-04", 0}, {"2024-05", 5}}));
}

}  // namespace
