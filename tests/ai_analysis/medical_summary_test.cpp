#include <gtest/gtest.h>

#include <string>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/ai_analysis/service.h"

namespace ovra::features::ai_analysis {
namespace {

Json disease(const std::string& code, const std::string& name, Json extra = Json::object()) {
    Json item = {{"disease_code", code},   {"disease_name", name},         {"total_visits", 1}, {"total_amount", 0},
                 {"recent_12m_visits", 0}, {"recurrence_pattern", "단발"}, {"last_date", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        item[it.key()] = it.value();
    return item;
}

Json drug(const std::string& name, Json extra = Json::object()) {
    Json entry = {
        {"drug_name", name},   {"total_days", 0},       {"is_long_term", false}, {"estimated_condition", nullptr},
        {"atc_code", nullptr}, {"drug_class", nullptr}, {"last_date", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        entry[it.key()] = it.value();
    return entry;
}

TEST(UninsurableSignals, DialysisCodeGivesTheOneSignal) {
    const Json timeline =
        Json::array({disease("AN185", "만성신장병", {{"total_visits", 24}, {"total_amount", 1000000}})});
    const Json expected = Json::parse(R"([{"signal": "말기신부전/투석", "severity": "critical",
        "evidence": ["AN185 만성신장병 24회/1,000,000원"], "dialysis_treatment_count": 24,
        "force_insurability": "uninsurable", "case_type_hint": "X+N"}])");
    EXPECT_EQ(detect_uninsurable_signals(timeline, Json::array(), Json::array()), expected);
    EXPECT_EQ(detect_uninsurable_signals(Json::array({disease("N185", "만성신장병", {{"total_visits", 24}})}),
                                         Json::array(), Json::array()),
              Json::array());
    EXPECT_EQ(detect_uninsurable_signals(nullptr, nullptr, nullptr), Json::array());
}

TEST(UninsurableSignals, EvidenceOrderAndTally) {
    const Json timeline = Json::array({disease(" an185 ", "말기", {{"total_visits", 24}, {"total_amount", 999}}),
                                       disease("AN184", "신부전", {{"total_visits", 10}, {"total_amount", -1234567}})});
    const Json drugs =
        Json::array({drug("혈액투석액A", {{"total_days", 60}}), drug("네프리솔주", {{"total_days", 0}})});
    const Json details = Json::array({
        {{"code_name", "혈액투석액A"}, {"days", 7}},
        {{"code_name", "혈액투석액A"}, {"days", " 7 "}},
        {{"code_name", "헤모필터"}, {"days", "30.0"}},
        {{"code_name", "   "}, {"treatment_detail", "복막투석"}, {"days", 9}},
        {{"treatment_detail", "복막투석액B"}, {"days", -3}},
        {{"code_name", "동정맥단락"}, {"days", 30.0}},
        {{"code_name", "헤모시스"}, {"days", 5}},
        {{"code_name", "일반진찰"}, {"days", 99}},
    });
    const Json signal = detect_uninsurable_signals(timeline, drugs, details).at(0);
    EXPECT_EQ(compute_summary(Json::array(), details, timeline, drugs)["uninsurable_signals"], Json::array({signal}));
    EXPECT_EQ(signal["dialysis_treatment_count"], 24);
    EXPECT_EQ(signal["evidence"], Json({" an185  말기 24회/999원", "AN184 신부전 10회/-1,234,567원", "혈액투석액A 74일",
                                        "헤모시스 5일", "동정맥단락 1일", "복막투석액B 1일", "헤모필터 1일"}));
}

TEST(UninsurableSignals, KeywordHitsAloneAndUnreadableCounts) {
    const Json signal =
        detect_uninsurable_signals(Json::array(), Json::array({drug("네프리솔주")}), Json::array()).at(0);
    EXPECT_EQ(signal["dialysis_treatment_count"], 0);
    EXPECT_EQ(signal["evidence"], Json({"네프리솔주"}));
    EXPECT_THROW(detect_uninsurable_signals(Json::array(), Json::array({drug("네프리솔주", {{"total_days", "12.5"}})}),
                                            Json::array()),
                 ValueError);
}

TEST(MedicalSummary, VisitAndDetailFigures) {
    const Json basic = Json::array({
        {{"date", "2021-01-15"},
         {"amount", "1500.9"},
         {"self_paid", 7000},
         {"visit_days", 2.7},
         {"visit_type", "입원"},
         {"is_tertiary", "y"}},
        {{"date", "2024-07-01"}, {"amount", "1,000"}, {"visit_days", 0}},
        {{"date", "2024-07-01"}, {"hospital_name", "온누리약국"}, {"visit_days", 1}},  // a visit day too
    });
    const Json details = Json::array({
        {{"is_surgery", "Y"}, {"is_procedure", "Y"}, {"procedure_category", " 내시경 "}},
        {{"is_surgery", "y"}, {"is_procedure", "Y"}, {"procedure_category", "내시경"}},
        {{"is_surgery", true}, {"is_procedure", "Y"}, {"procedure_category", "  "}},
        {{"is_procedure", "Y"}, {"procedure_category", "골절"}},
    });
    const Json summary = compute_summary(basic, details, Json::array(), Json::array(), "2024-08-01");
    EXPECT_EQ(summary["total_visits"], 4);
    EXPECT_EQ(summary["total_amount"], 1500);
    EXPECT_EQ(summary["total_self_paid"], 7000);
    EXPECT_EQ(summary["annual_self_paid_avg"], 2000);  // 42 months: 3.5 years
    EXPECT_EQ(summary["surgery_count"], 1);
    EXPECT_EQ(summary["procedure_count"], 4);
    EXPECT_EQ(summary["procedure_categories"], Json({"골절", "내시경"}));
    EXPECT_EQ(summary["hospitalization_count"], 1);
    EXPECT_EQ(summary["tertiary_count"], 1);
    EXPECT_EQ(summary["date_range"], "2021-01 ~ 2024-07");
}

TEST(MedicalSummary, YearlyAverageFallsBackToTheTotal) {
    const auto avg = [](const Json& dates) {
        Json basic = Json::array();
        for (const Json& date : dates)
            basic.push_back({{"date", date}, {"self_paid", 1200}});
        return compute_summary(basic, Json::array(), Json::array(), Json::array())["annual_self_paid_avg"];
    };
    EXPECT_EQ(avg({"2023-01-15", "2023-12-31"}), 2400);
    EXPECT_EQ(avg({"2023-01-15"}), 1200);
    EXPECT_EQ(avg({"", "2023-12-31"}), 2400);
    EXPECT_EQ(avg({"2021.01.01", "2023.12.31"}), 2400);
}

TEST(MedicalSummary, ChronicDialysisAndPsychiatricMarkers) {
    const Json timeline = Json::array({
        disease("I10", "고혈압", {{"recurrence_pattern", "만성"}, {"total_visits", 3}, {"recent_12m_visits", 2}}),
        disease("E11", "당뇨", {{"recurrence_pattern", "만성"}, {"total_visits", 2}}),
        disease("M17", "관절증", {{"recurrence_pattern", "지속만성"}, {"total_visits", 80}}),
        disease("AN184", "신부전", {{"recurrence_pattern", "간헐적"}, {"total_visits", 4}}),
        disease("AN185", "말기신장병", {{"total_visits", 2}}),
        disease("F32", "우울병", {{"last_date", "2022-05"}}),
        disease("f41", "불안", {{"last_date", "2024-01"}}),
    });
    const Json drugs = Json::array({
        drug("노바스크정", {{"is_long_term", true}, {"estimated_condition", "고혈압"}}),
        drug("아모잘탄정", {{"is_long_term", true}, {"estimated_condition", "고혈압"}}),
        drug("자낙스정", {{"atc_code", "N05BA12"}, {"drug_class", "벤조디아제핀"}, {"last_date", "2023-02"}}),
        drug("졸피뎀정", {{"atc_code", "N05CF02"}}),
        drug("케프라정", {{"atc_code", "N03AX14"}, {"drug_class", "항경련제"}, {"last_date", "2024-04"}}),
    });
    const Json summary = compute_summary(Json::array(), Json::array(), timeline, drugs, "2024-05-10");
    EXPECT_EQ(summary["active_disease_count"], 1);
    EXPECT_EQ(summary["chronic_kcd_list"], Json({"AN185 말기신장병", "I10 고혈압", "AN184 신부전"}));
    EXPECT_EQ(summary["chronic_kcd_count"], 3);
    EXPECT_EQ(summary["long_term_drug_count"], 2);
    EXPECT_EQ(summary["estimated_chronic_conditions"], Json({"말기신부전/혈액투석", "고혈압"}));
    EXPECT_EQ(summary["uninsurable_signals"].size(), 1u);
    EXPECT_EQ(summary["dialysis_treatment_count"], 4);
    EXPECT_EQ(summary["has_mental_health_history"], true);
    EXPECT_EQ(summary["mental_health_kcd_list"], Json({"F32 우울병"}));
    EXPECT_EQ(summary["psychiatric_drug_count"], 2);
    EXPECT_EQ(summary["recent_psychiatric_episode"], true);
    EXPECT_EQ(summary["psychiatric_drug_classes"], Json({"벤조디아제핀"}));
    EXPECT_EQ(summary["last_psychiatric_visit"], "2023-02");
}

TEST(MedicalSummary, TwentyFourMonthCutoff) {
    const auto recent = [](const std::string& last_date, const std::string& reference) {
        const Json timeline = Json::array({disease("F32", "우울병", {{"last_date", last_date}})});
        return compute_summary(Json::array(), Json::array(), timeline, Json::array(),
                               reference)["recent_psychiatric_episode"];
    };
    EXPECT_EQ(recent("2022-05", "2024-05-10"), true);
    EXPECT_EQ(recent("2022-04", "2024-05-10"), false);
    // On a leap day the cutoff is two years back from 28 February.
    EXPECT_EQ(recent("2022-02", "2024-02-29"), true);
    EXPECT_EQ(recent("2022-01", "2024-02-29"), false);
    EXPECT_EQ(recent("2024-05", "2024/05/10"), false);
}

TEST(MedicalStatistics, EmptyRowsGiveAnEmptyRecord) {
    const auto parse_timeline = [](const Json& rows, const std::string& reference) {
        return parse_disease_timeline(rows, reference, is_korean_medicine, decide_recurrence_pattern);
    };
    const auto parse_drugs = [](const Json& rows) {
        return parse_drug_history(rows, is_drug_code_name, [](const Json&) { return Json::object(); });
    };
    const Json stats =
        compute_medical_ai_stats(Json::array(), Json::array(), std::nullopt, parse_timeline, parse_drugs);
    const Json expected = Json::parse(R"({"disease_timeline": [], "drug_history": [], "summary": {
        "total_visits": 0, "total_amount": 0, "total_self_paid": 0, "annual_self_paid_avg": 0, "surgery_count": 0,
        "procedure_count": 0, "procedure_categories": [], "hospitalization_count": 0, "tertiary_count": 0,
        "date_range": "-", "active_disease_count": 0, "chronic_kcd_list": [], "chronic_kcd_count": 0,
        "long_term_drug_count": 0, "estimated_chronic_conditions": [], "uninsurable_signals": [],
        "dialysis_treatment_count": 0, "has_mental_health_history": false, "mental_health_kcd_list": [],
        "psychiatric_drug_count": 0, "recent_psychiatric_episode": false, "psychiatric_drug_classes": [],
        "last_psychiatric_visit": null, "risk_level": "저위험", "risk_factors": []}})");
    Json without_date = stats;
    without_date.erase("reference_date");
    EXPECT_EQ(without_date, expected);
    EXPECT_EQ(stats["reference_date"], common::format_date(common::today_local()));
}

}  // namespace
}  // namespace ovra::features::ai_analysis
