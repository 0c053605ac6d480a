#include <gtest/gtest.h>

#include <tuple>

#include "app/common/json.h"
#include "app/disclosure/disclosure_flags.h"

namespace ovra::disclosure {
namespace {

using Labels = std::vector<std::string>;

struct FlagCase {
    const char* what;
    const char* criteria;
    Json disease;
    Labels expected;
};

void check(const std::vector<FlagCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(_criteria_flags_for_disease(c.disease, c.criteria), c.expected) << c.what << " under " << c.criteria;
}

TEST(CriteriaFlags, General33155) {
    check({
        {"3 months only", "33155_general", {{"within_3months", true}}, {"3개월_현증"}},
        {"3 months with medication",
         "33155_general",
         {{"within_3months", true}, {"medication", true}},
         {"3개월_현증", "3개월_약물복용"}},
        {"medication alone", "33155_general", {{"medication", true}}, {}},
        {"visit days 7", "33155_general", {{"within_5years", true}, {"visit_days_5y", 7}}, {"5년_7일이상치료"}},
        {"visit days 6", "33155_general", {{"within_5years", true}, {"visit_days_5y", 6}}, {}},
        {"visit days 7 outside 5 years", "33155_general", {{"visit_days_5y", 7}}, {}},
        {"medication days 30", "33155_general", {{"within_5years", true}, {"med_days_5y", 30}}, {"5년_30일이상투약"}},
        {"medication days 29", "33155_general", {{"within_5years", true}, {"med_days_5y", 29}}, {}},
        {"surgery alone", "33155_general", {{"surgery_5y", true}}, {"5년_입원수술"}},
        {"exam within a year", "33155_general", {{"exam_1y", true}}, {"1년_추가검사/수술"}},
        {"in situ",
         "33155_general",
         {{"within_5years", true}, {"neoplasm_type", "in_situ"}},
         {"5년_제자리암/상피내암"}},
        {"dental", "33155_general", {{"dental_surgery_needs_review", true}}, {"치과수술_임플란트확인"}},
        {"everything",
         "33155_general",
         {{"within_3months", true},
          {"within_5years", true},
          {"medication", true},
          {"surgery_1y", true},
          {"inpatient_5y", true},
          {"visit_days_5y", 40},
          {"med_days_5y", 90},
          {"is_critical", true},
          {"neoplasm_type", "in_situ"},
          {"dental_surgery_needs_review", true}},
         {"3개월_현증", "3개월_약물복용", "1년_추가검사/수술", "5년_입원수술", "5년_7일이상치료", "5년_30일이상투약",
          "5년_중대질병", "5년_제자리암/상피내암", "치과수술_임플란트확인"}},
        {"false and zero facts",
         "33155_general",
         {{"within_3months", false},
          {"within_5years", 0},
          {"surgery_5y", ""},
          {"inpatient_5y", Json::array()},
          {"visit_days_5y", nullptr}},
         {}},
        {"counts as text", "33155_general", {{"within_5years", "yes"}, {"visit_days_5y", " 7 "}}, {"5년_7일이상치료"}},
        {"unreadable count", "33155_general", {{"within_5years", true}, {"visit_days_5y", "many"}}, {}},
        {"empty record", "33155_general", Json::object(), {}},
    });
}

TEST(CriteriaFlags, Simple3n5) {
    check({
        {"3 months with admission and exam",
         "3n5_simple",
         {{"within_3months", true}, {"inpatient_3m", true}, {"exam_3m", true}},
         {"3개월_질병확정진단", "3개월_입원수술", "3개월_추가검사"}},
        {"3-month facts without the window", "3n5_simple", {{"surgery_3m", true}, {"exam_3m", true}}, {}},
        {"surgery alone", "3n5_simple", {{"surgery_5y", true}}, {"5년_입원수술"}},
        {"critical surgery outside 5 years",
         "3n5_simple",
         {{"surgery_5y", true}, {"is_critical", true}},
         {"5년_입원수술"}},
        {"critical surgery within 5 years",
         "3n5_simple",
         {{"surgery_5y", true}, {"is_critical", true}, {"within_5years", true}},
         {"5년_입원수술", "5년_중대질병_입원수술"}},
        {"alias",
         " 3N5 ",
         {{"surgery_5y", true}, {"is_critical", true}, {"within_5years", true}},
         {"5년_입원수술", "5년_중대질병_입원수술"}},
        {"general-only facts",
         "3n5_simple",
         {{"medication", true},
          {"exam_1y", true},
          {"dental_surgery_needs_review", true},
          {"neoplasm_type", "in_situ"},
          {"within_5years", true},
          {"visit_days_5y", 30}},
         {}},
    });
}

TEST(CriteriaFlags, ImpairedRiskMedical) {
    const Json cancer = {{"code", "AC509"},
                         {"name", "유방의 악성 신생물"},
                         {"within_5years", true},
                         {"neoplasm_type", "malignant"},
                         {"inpatient_5y", true}};
    auto with = [&](const char* key, const char* value) {
        Json d = cancer;
        d[key] = value;
        return d;
    };
    check({
        {"visit days 2y 7",
         "impaired_risk_medical",
         {{"within_2years", true}, {"visit_days_2y", 7}},
         {"2년_7일이상치료"}},
        {"visit days 2y 6", "impaired_risk_medical", {{"within_2years", true}, {"visit_days_2y", 6}}, {}},
        {"treatment within 3 months",
         "impaired_risk_medical",
         {{"within_3months", true}, {"visit_days_3m", 1}},
         {"3개월_질병확정진단", "3개월_치료"}},
        {"3-month visit outside the window", "impaired_risk_medical", {{"visit_days_3m", 1}}, {}},
        {"surgery within 2 years", "impaired_risk_medical", {{"surgery_2y", true}}, {"2년_입원수술"}},
        {"cancer with admission", "impaired_risk_medical", cancer, {"5년_암", "5년_암_입원수술"}},
        {"leukaemia code", "impaired_risk_medical", with("code", "AC920"), {}},
        {"leukaemia plain code", "impaired_risk_medical", with("code", "C92.0"), {}},
        {"leukaemia name", "impaired_risk_medical", with("name", "급성 골수성 백혈병"), {}},
        {"code AC960", "impaired_risk_medical", with("code", "AC960"), {"5년_암", "5년_암_입원수술"}},
        {"general-only facts",
         "impaired_risk_medical",
         {{"surgery_5y", true}, {"exam_1y", true}, {"within_5years", true}, {"is_critical", true}},
         {}},
    });
}

TEST(CriteriaFlags, DementiaCare3555) {
    const Json alzheimer = {{"code", "AG309"}, {"name", "알츠하이머병"}, {"within_5years", true}};
    auto with = [&](const char* key, const Json& value) {
        Json d = alzheimer;
        d[key] = value;
        return d;
    };
    check({
        {"cognitive with a visit", "dementia_care_3555", with("visit_days_5y", 1), {"5년_인지신경"}},
        {"cognitive without facts", "dementia_care_3555", with("visit_days_5y", 0), {}},
        {"cognitive with an exam", "dementia_care_3555", with("exam_1y", true), {"5년_인지신경"}},
        {"cognitive with medication", "dementia_care_3555", with("medication", true), {"5년_인지신경"}},
        {"cognitive outside 5 years",
         "dementia_care_3555",
         {{"code", "AG309"}, {"name", "알츠하이머병"}, {"visit_days_5y", 3}},
         {}},
        {"specified disease",
         "dementia_care_3555",
         {{"code", "AI219"}, {"name", "협심증"}, {"within_5years", true}, {"surgery_5y", true}},
         {"5년_입원수술", "5년_치매간병특정질병"}},
        {"liver cirrhosis is not specified",
         "dementia_care_3555",
         {{"code", "AK740"}, {"name", "간경화"}, {"within_5years", true}},
         {}},
        {"benign tumour",
         "dementia_care_3555",
         {{"code", "AD12"}, {"name", "양성 신생물"}, {"within_5years", true}},
         {}},
        {"3 months",
         "dementia_care_3555",
         {{"within_3months", true}, {"surgery_3m", true}},
         {"3개월_질병확정진단", "3개월_입원수술"}},
        {"no code or name", "dementia_care_3555", {{"within_5years", true}, {"visit_days_5y", 9}}, {}},
    });
}

TEST(CriteriaFlags, UnknownAndMissingCriteriaUseGeneral) {
    const Json d = {{"within_3months", true}, {"surgery_3m", true}};
    EXPECT_EQ(_criteria_flags_for_disease(d, nullptr), Labels{"3개월_현증"});
    EXPECT_EQ(_criteria_flags_for_disease(d, "no such form"), Labels{"3개월_현증"});
    EXPECT_EQ(_criteria_flags_for_disease(d, "impaired"), (Labels{"3개월_질병확정진단", "3개월_입원수술"}));
}

TEST(CriteriaFlags, ApplyReplacesTheList) {
    Json d = {{"surgery_5y", true}, {"disclosure_flags", {"old", "labels"}}};
    _apply_criteria_flags(d, "33155_general");
    EXPECT_EQ(d["disclosure_flags"], Json::array({"5년_입원수술"}));
    d["surgery_5y"] = false;
    _apply_criteria_flags(d, "33155_general");
    EXPECT_EQ(d["disclosure_flags"], Json::array());
    EXPECT_TRUE(d["disclosure_flags"].is_array());
}

TEST(CriteriaFlags, Leukemia) {
    const std::vector<std::pair<Json, bool>> cases = {
        {{{"code", "AC920"}}, true},
        {{{"code", "C92.0"}}, true},
        {{{"code", "BC950"}}, true},
        {{{"code", "ac90"}}, true},
        {{{"code", "AC960"}}, false},
        {{{"code", "AC89"}}, false},
        {{{"code", ""}, {"name", "만성 림프구성 백혈병"}}, true},
        {{{"name", "백혈병"}}, true},
        {{{"code", nullptr}, {"name", nullptr}}, false},
        {Json::object(), false},
    };
    for (const auto& [disease, expected] : cases)
        EXPECT_EQ(_is_leukemia(disease), expected) << common::json_compact(disease);
}

TEST(CriteriaFlags, ExamOnlyCount) {
    Json diseases = Json::array({
        // flagged by the exam alone: counts as performed
        {{"exam_1y", true}, {"exam_source_type", "performed_exam"}},
        // also has a surgery: not exam-only
        {{"exam_1y", true}, {"surgery_1y", true}, {"exam_source_type", "performed_exam"}},
        // exam alone, from a contrast agent
        {{"exam_1y", true}, {"exam_source_type", "contrast_drug_inferred"}},
        // exam alone, no source: counts as performed and as missing signal
        {{"exam_1y", true}},
        // exam but flags not applied: never counts
        {{"exam_1y", true}, {"exam_source_type", "performed_exam"}},
        // no exam at all
        {{"surgery_5y", true}, {"exam_source_type", ""}},
    });
    for (size_t i = 0; i < 4; ++i)
        _apply_criteria_flags(diseases[i], "33155_general");
    _apply_criteria_flags(diseases[5], "33155_general");
    const Json before = diseases;

    const Json count = _count_exam_only_required(diseases, "33155_general");
    EXPECT_EQ(common::json_compact(count),
              R"({"exam_only_required_rows": 3, "performed_exam_rows": 2, "contrast_drug_inferred_rows": 1, )"
              R"("recommendation_signal_missing_rows": 2, "exam_source_type_distribution": )"
              R"({"performed_exam": 3, "contrast_drug_inferred": 1, "recommendation_signal_missing": 2}})");
    EXPECT_EQ(diseases, before);

    // No rule of these criteria reads the one-year exam.
    diseases[5]["exam_1y"] = true;
    for (auto& disease : diseases)
        _apply_criteria_flags(disease, "3n5_simple");
    const Json simple = _count_exam_only_required(diseases, "3N5");
    EXPECT_EQ(simple["exam_only_required_rows"], 0);
    EXPECT_EQ(simple["recommendation_signal_missing_rows"], 2);

    const Json empty = _count_exam_only_required(Json::array(), nullptr);
    EXPECT_EQ(common::json_compact(empty),
              R"({"exam_only_required_rows": 0, "performed_exam_rows": 0, "contrast_drug_inferred_rows": 0, )"
              R"("recommendation_signal_missing_rows": 0, "exam_source_type_distribution": {}})");
}

}  // namespace
}  // namespace ovra::disclosure
