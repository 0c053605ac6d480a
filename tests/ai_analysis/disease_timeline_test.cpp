#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/logging.h"
#include "app/features/ai_analysis/row_values.h"
#include "app/features/ai_analysis/service.h"
#include "tests/support/log_capture.h"

namespace ovra::features::ai_analysis {
namespace {

Json row(const std::string& date, const std::string& code, long long amount, Json extra = Json::object()) {
    Json r = {
        {"date", date},         {"disease_code", code}, {"disease_name", "질병" + code}, {"hospital_name", "가나병원"},
        {"visit_type", "외래"}, {"amount", amount}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        r[it.key()] = it.value();
    return r;
}

Json timeline(const Json& rows, const std::string& reference = "2024-05-10", const Logger& logger = nullptr) {
    return parse_disease_timeline(rows, reference, is_korean_medicine, decide_recurrence_pattern, logger);
}

TEST(DiseaseTimeline, NothingCountableGivesNoEntries) {
    EXPECT_EQ(timeline(Json::array()), Json::array());
    EXPECT_EQ(timeline(Json::array({row("2024-01-01", "J00", 0),
                                    row("2024-01-02", "J00", -5),
                                    row("2024-01-03", "J00", 0, {{"amount", "12,000"}}),
                                    {{"date", "2024-01-04"}, {"disease_code", "J00"}}})),
              Json::array());
}

TEST(DiseaseTimeline, FullEntryOfOneDisease) {
    const Json rows = Json::array({
        row("2023-01-05", "M54", 1000, {{"visit_days", 1}}),
        row("2023-01-05", "M54", 2500, {{"visit_days", 2}}),  // merged with the row above
        row("2023-02-10 09:30:00", "M54", 500, {{"hospital_name", "서울한의원"}}),
        row("2023-03-01", "M54", 700, {{"visit_type", "입원"}, {"visit_days", "2.9"}}),
    });
    const Json expected = Json::parse(R"([{"disease_code": "M54", "disease_name": "질병M54",
        "medicine_type": "양방+한방", "medicine_breakdown": {"western": 2, "korean": 1},
        "visit_type": "외래+입원", "total_visits": 6, "total_amount": 4700,
        "monthly_data": [{"year": 2023, "month": 1, "visit_count": 3, "total_amount": 3500},
                         {"year": 2023, "month": 2, "visit_count": 1, "total_amount": 500},
                         {"year": 2023, "month": 3, "visit_count": 2, "total_amount": 700}],
        "first_date": "2023-01", "last_date": "2023-03", "recent_12m_visits": 0,
        "recurrence_interval_months": 1.0, "recurrence_pattern": "급성에피소드"}])");
    EXPECT_EQ(timeline(rows), expected);
}

TEST(DiseaseTimeline, ReferenceDateBoundsAndTwelveMonthWindow) {
    const Json rows = Json::array({row("2024-05-11", "A", 100), row("2024-05-10", "A", 100),
                                   row("2023-05-10", "A", 100), row("2023-05-09", "A", 100)});
    const Json entry = timeline(rows).at(0);
    EXPECT_EQ(entry["total_visits"], 3);
    EXPECT_EQ(entry["recent_12m_visits"], 2);
    EXPECT_EQ(entry["last_date"], "2024-05");
}

TEST(DiseaseTimeline, IntervalNeedsTwoMonths) {
    EXPECT_EQ(
        timeline(Json::array({row("2023-01-02", "A", 1), row("2023-07-02", "A", 1)}))[0]["recurrence_interval_months"],
        6.0);
    const Json single = timeline(Json::array({row("2023-01-02", "A", 1), row("2023-01-20", "A", 1)}))[0];
    EXPECT_TRUE(single["recurrence_interval_months"].is_null());
    EXPECT_EQ(single["first_date"], single["last_date"]);
}

TEST(DiseaseTimeline, NamesCodesAndOrder) {
    const Json rows = Json::array({
        row("2024-02-01", "B", 300),
        row("2024-01-01", "C", 300),
        row("2024-01-01", "A", 300),
        row("2024-03-01", "Z", 900),
        row("2024-03-01", "  ", 50, {{"disease_name", ""}, {"department", "정형외과"}, {"hospital_name", ""}}),
        row("2024-03-02", "", 40, {{"disease_name", " "}, {"department", ""}, {"hospital_name", ""}}),
        row("2024-03-03", "", 30, {{"disease_name", ""}, {"department", "내과"}, {"hospital_name", "가나병원"}}),
    });
    std::vector<std::string> order;
    for (const Json& entry : timeline(rows))
        order.push_back(entry["disease_code"].get<std::string>() + "/" + entry["disease_name"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"Z/질병Z", "A/질병A", "C/질병C", "B/질병B", "UNKNOWN/정형외과",
                                               "UNKNOWN/미분류", "UNKNOWN/내과 가나병원"}));
}

TEST(DiseaseTimeline, VisitDaysAndAmountsAreReadLeniently) {
    const Json rows = Json::array({row("2024-01-01", "A", 0, {{"amount", 999.9}, {"visit_days", 0}}),
                                   row("2024-01-02", "A", 0, {{"amount", "100"}, {"visit_days", -2}}),
                                   row("2024-01-03", "A", 10, {{"visit_days", "abc"}}), row("2024-01-04", "A", 10)});
    const Json entry = timeline(rows)[0];
    EXPECT_EQ(entry["total_amount"], 1119);
    EXPECT_EQ(entry["total_visits"], 4);
}

TEST(DiseaseTimeline, VisitTypeLabels) {
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"외래"}, "외래"}, {{"입원"}, "입원"}, {{"외래", "입원"}, "외래+입원"}, {{"기타"}, "외래"}};
    for (const auto& [types, label] : cases) {
        Json rows = Json::array();
        int day = 1;
        for (const char* type : types)
            rows.push_back(row("2024-01-0" + std::to_string(day++), "A", 10, {{"visit_type", type}}));
        EXPECT_EQ(timeline(rows)[0]["visit_type"], label);
    }
}

// A pharmacy's dispensing counts its visit days like any record, at least 1.
TEST(DiseaseTimeline, PharmacyDispensingCountsItsVisitDays) {
    const Json rows =
        Json::array({row("2024-01-05", "K802", 12000, {{"visit_days", 1}}),
                     row("2024-01-05", "K802", 3000, {{"hospital_name", "온누리약국"}, {"visit_days", 0}}),
                     row("2024-02-07", "K802", 12000, {{"visit_days", 1}}),
                     row("2024-02-07", "K802", 3000, {{"hospital_name", "행복한약국"}, {"visit_days", 3}})});
    const Json result = timeline(rows);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["total_visits"], 6);
    EXPECT_EQ(result[0]["recent_12m_visits"], 6);
    EXPECT_EQ(result[0]["total_amount"], 30000);
    EXPECT_EQ(result[0]["monthly_data"][1]["visit_count"], 4);
}

TEST(DiseaseTimeline, UnreadableDateDropsOnlyThatVisit) {
    const Json rows = Json::array(
        {row("2023/1/5", "A", 100), row("", "A", 100), row("2024-01-05", "A", 100), row("2024-02-05", "B", 50)});
    const Json result = timeline(rows);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]["disease_code"], "A");
    EXPECT_EQ(result[0]["total_visits"], 1);
    EXPECT_EQ(result[0]["first_date"], "2024-01");
}

TEST(DiseaseTimeline, FailingDiseaseIsLoggedAndLeftOut) {
    testing::LogCapture capture;
    const RecurrenceDecision decide = [](long long total, long long recent, long long span,
                                         std::optional<double> interval) {
        if (total == 2)
            throw ValueError("boom");
        return decide_recurrence_pattern(total, recent, span, interval);
    };
    const Json rows = Json::array({row("2024-01-05", "A", 100, {{"visit_days", 2}}), row("2024-01-05", "B", 50)});
    const Json result = parse_disease_timeline(rows, "2024-05-10", is_korean_medicine, decide,
                                               common::log::get("ovra.ai_analysis.test"));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["disease_code"], "B");
    const auto warnings = capture.find(spdlog::level::warn, "disease_timeline");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "disease_timeline 행 처리 실패 [A 질병A]: boom");
}

// The planner reads Korean; the log keeps the English detail.
TEST(DiseaseTimeline, RowsThatAreNoListOfRecordsFail) {
    for (const Json& rows : {Json{{"date", "2024-01-01"}}, Json::array({"2024-01-01"})}) {
        try {
            timeline(rows);
            ADD_FAILURE() << rows.dump();
        } catch (const ValueError& error) {
            EXPECT_EQ(failure_text(error), kMalformedRowsText);
            EXPECT_NE(std::string(error.what()).find("basic row"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(timeline(nullptr), Json::array());
}

TEST(DiseaseTimeline, UnreadableReferenceDateCountsTheWindowFromToday) {
    // The row filter still compares with the text as given: "2024/..." sorts after "2024-".
    const Json result = timeline(Json::array({row("2024-05-09", "A", 10)}), "2024/05/10");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["recent_12m_visits"], 0);
}

}  // namespace
}  // namespace ovra::features::ai_analysis
