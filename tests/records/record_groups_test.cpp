#include "app/features/records/record_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/errors.h"

using ovra::Json;
using ovra::ValueError;
using namespace ovra::features::records;

namespace {

std::vector<std::string> labels(const Json& items) {
    std::vector<std::string> out;
    for (const Json& item : items)
        out.push_back(item["label"]);
    return out;
}

Json basic(const std::string& department, long long amount, const Json& extra = Json::object()) {
    Json row = {{"department", department}, {"amount", amount}};
    for (const auto& [key, value] : extra.items())
        row[key] = value;
    return row;
}

}  // namespace

TEST(RowGrouping, CountBeforeSumAndStableTies) {
    const Json rows = Json::parse(R"([
        {"k": "A", "amount": 50}, {"k": " A ", "amount": 50, "self_paid": 7},
        {"k": "B", "amount": 150}, {"k": "B", "amount": "150"},
        {"k": "C", "amount": 5}, {"k": "C", "amount": 5}, {"k": "C"},
        {"k": "a"}, {"k": "  ", "amount": "bad"}, {"amount": "bad"}
    ])");
    const Json groups = group_basic_rows(rows, "k");
    EXPECT_EQ(labels(groups), (std::vector<std::string>{"C", "B", "A", "a"}));
    EXPECT_EQ(groups[2], Json::parse(R"({"label": "A", "count": 2, "sum": 100, "sum_my": 7})"));
    EXPECT_EQ(groups[1]["sum"], 300);
    EXPECT_TRUE(group_basic_rows(Json::array(), "k").empty());

    const Json ties = Json::parse(R"([{"k": "X", "amount": 1, "self_paid": 1}, {"k": "Y", "amount": 1, "self_paid": 9}])");
    EXPECT_EQ(labels(group_basic_rows(ties, "k")), (std::vector<std::string>{"X", "Y"}));
}

TEST(RowGrouping, TopItemsAmountThenCount) {
    const Json rows = Json::parse(R"([
        {"k": "A", "amount": 500}, {"k": "B", "amount": 250}, {"k": "B", "amount": " 250 "},
        {"k": "C", "amount": 903}, {"k": "C", "amount": "-3"}, {"k": "D", "amount": 1}, {"k": "E"}
    ])");
    const Json top = top_items(rows, "k");
    EXPECT_EQ(top, Json::parse(R"([{"label": "C", "count": 2, "amount": 900},
        {"label": "B", "count": 2, "amount": 500}, {"label": "A", "count": 1, "amount": 500}])"));
    const Json all = top_items(rows, "k", "amount", 999);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(Json(std::vector<Json>(all.begin(), all.begin() + 3)), top);

    const Json details = Json::parse(R"([
        {"treatment_detail": "  ", "code_name": " 봉합 ", "days": 2}, {"treatment_detail": "봉합", "days": "3"},
        {"code_name": ""}, null
    ])");
    EXPECT_EQ(top_detail_items(details, "treatment_detail", "days"),
              Json::parse(R"([{"label": "봉합", "count": 2, "amount": 5}])"));
    EXPECT_EQ(group_detail_rows_display(details), Json::parse(R"([{"label": "봉합", "count": 2}])"));
    EXPECT_EQ(detail_display_label(nullptr), "");
}

TEST(RowGrouping, AmountsThatAreNoWholeNumberFail) {
    for (const char* bad : {"1,000", "12.5", "   ", "12a"})
        EXPECT_THROW(top_items(Json::array({{{"k", "A"}, {"amount", bad}}}), "k"), ValueError) << bad;
}

TEST(RecordDashboard, TitleSummaryChartsAndHighlights) {
    Json rows = Json::array();
    const std::vector<std::pair<std::string, long long>> departments = {
        {"내과", 600}, {"외과", 500}, {"안과", 400}, {"치과", 300}, {"피부과", 200}, {"이비인후과", 100}, {"정형외과", 50}};
    for (const auto& [department, amount] : departments)
        rows.push_back(basic(department, amount, {{"year", "2021"}, {"self_paid", 10}, {"visit_days", 1}}));
    rows[0]["year"] = "2019";
    rows[1]["is_tertiary"] = "Y";
    rows[1]["hospital_name"] = "서울대학교병원";
    rows[2]["is_tertiary"] = "y";
    rows[3]["car_accident"] = "Y";
    rows[4]["self_paid"] = 90;
    rows[5]["self_paid"] = 90;
    const Json details = Json::parse(R"([{"is_procedure": "Y"}, {"is_procedure": "N"}])");
    const Json surgeries = Json::parse(R"([{"treatment_detail": "봉합", "days": 2}])");

    const Json dashboard = build_record_dashboard("홍길동", rows, details, surgeries);
    EXPECT_EQ(dashboard["title"], "홍길동 전체요약");
    EXPECT_EQ(dashboard["summary"], Json::parse(R"({"visit_count": 7, "detail_count": 2, "total_amount": 2150,
        "self_paid": 230, "total_days": 7, "tertiary_count": 1, "car_count": 1, "surgery_count": 1,
        "procedure_count": 1})"));
    EXPECT_EQ(labels(dashboard["year_chart"]), (std::vector<std::string>{"2019", "2021"}));
    const Json& share = dashboard["department_chart"];
    ASSERT_EQ(share.size(), 6u);
    EXPECT_EQ(share[5], Json::parse(R"({"label": "기타", "count": 2, "amount": 150})"));
    EXPECT_EQ(labels(dashboard["top_tertiary"]), std::vector<std::string>{"서울대학교병원"});
    EXPECT_EQ(dashboard["top_surgery"], Json::parse(R"([{"label": "봉합", "count": 1, "amount": 2}])"));
    EXPECT_EQ(dashboard["highlights"]["max_amount"], rows[0]);
    EXPECT_EQ(dashboard["highlights"]["max_self_paid"], rows[4]);
    EXPECT_EQ(build_record_dashboard("홍길동", rows, details, surgeries, Json::array())["summary"]["procedure_count"], 0);

    const Json empty = build_record_dashboard("", Json::array(), Json::array(), Json::array());
    EXPECT_EQ(empty["title"], " 전체요약");
    EXPECT_TRUE(empty["highlights"]["max_visit_days"].is_null());
    EXPECT_TRUE(empty["department_chart"].empty());
}

TEST(RecordDashboard, ShareChartOfExactlyFiveHasNoOthers) {
    Json rows = Json::array();
    for (const char* department : {"a", "b", "c", "d", "e"})
        rows.push_back(basic(department, 0));
    EXPECT_EQ(build_share_chart(rows, "department").size(), 5u);
    rows.push_back(basic("f", -5));
    EXPECT_EQ(build_share_chart(rows, "department").back(), Json::parse(R"({"label": "기타", "count": 1, "amount": -5})"));
}

TEST(RecordGroups, EmptyInputsGiveSeventeenKeys) {
    const Json groups = build_record_groups(Json::array(), Json::array(), Json::array());
    std::vector<std::string> keys;
    for (const auto& [key, value] : groups.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"year", "bill", "disease", "department", "visit_type", "hospital_class",
                                              "tertiary_name", "car", "surgery_detail", "surgery_keyword",
                                              "surgery_category", "surgery_tier", "procedure_detail",
                                              "procedure_keyword", "procedure_category", "emergency_detail",
                                              "emergency_keyword"}));
    EXPECT_EQ(groups["hospital_class"], Json::parse(R"([{"label": "상급종합병원", "count": 0, "sum": 0, "sum_my": 0},
        {"label": "기타", "count": 0, "sum": 0, "sum_my": 0}])"));
    for (const auto& [key, value] : groups.items()) {
        if (key != "hospital_class") {
            EXPECT_TRUE(value.empty()) << key;
        }
    }
}

TEST(RecordGroups, CarInsuranceVisitsOnlyUnderCar) {
    const Json basic_rows = Json::parse(R"([
        {"year": "2024", "department": "정형외과", "insurance_type": "auto", "car_keyword": "교통사고", "is_tertiary": "Y",
         "tertiary_name": "A병원", "amount": 100},
        {"year": "2024", "department": "내과", "is_tertiary": "Y", "tertiary_name": "B병원", "self_paid": 5},
        {"year": "2023", "department": "내과", "insurance_type": "health", "is_tertiary": "y", "amount": 40,
         "car_keyword": "자동차"}
    ])");
    const Json detail_rows = Json::parse(R"([
        {"is_procedure": "Y", "is_emergency": "Y", "treatment_detail": "처치", "procedure_keyword": "처치",
         "emergency_keyword": "응급실", "procedure_category": ""}
    ])");
    const Json surgery_rows = Json::parse(R"([{"treatment_detail": "봉합", "surgery_keyword": "봉합", "surgery_tier": "1종"}])");
    const Json groups = build_record_groups(basic_rows, detail_rows, surgery_rows);
    EXPECT_EQ(labels(groups["car"]), (std::vector<std::string>{"교통사고", "자동차"}));
    EXPECT_EQ(labels(groups["year"]), (std::vector<std::string>{"2023", "2024"}));
    EXPECT_EQ(groups["hospital_class"], Json::parse(R"([{"label": "상급종합병원", "count": 1, "sum": 0, "sum_my": 5},
        {"label": "기타", "count": 1, "sum": 40, "sum_my": 0}])"));
    EXPECT_EQ(labels(groups["tertiary_name"]), std::vector<std::string>{"B병원"});
    EXPECT_EQ(labels(groups["procedure_keyword"]), std::vector<std::string>{"처치"});
    EXPECT_EQ(labels(groups["emergency_detail"]), std::vector<std::string>{"처치"});
    EXPECT_TRUE(groups["procedure_category"].empty());
    EXPECT_TRUE(groups["surgery_category"].empty());
    EXPECT_EQ(labels(groups["surgery_tier"]), std::vector<std::string>{"1종"});
}
