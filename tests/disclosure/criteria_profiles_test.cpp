#include <gtest/gtest.h>

#include "app/common/json.h"
#include "app/disclosure/criteria.h"

namespace ovra::disclosure {
namespace {

TEST(CriteriaProfiles, TableHoldsTheFourProfilesExactly) {
    const Json expected = common::json_parse(R"json({
  "33155_general": {"id": "33155_general", "aliases": ["33155", "general", "standard"], "label": "일반심사 33155",
    "review_type": "general", "source": "기존 앱 Stage1 일반심사 기준", "questions": [
      {"id": "q_3m_current", "label": "최근 3개월 현증/약물", "period_months": 3,
       "conditions": ["current_symptom", "medication"]},
      {"id": "q_1y_extra_exam_or_surgery", "label": "최근 1년 추가검사/수술", "period_years": 1,
       "conditions": ["additional_exam", "surgery"]},
      {"id": "q_5y_admission_surgery_treatment_medication", "label": "최근 5년 입원/수술/7일이상치료/30일이상투약",
       "period_years": 5, "conditions": ["hospitalization", "surgery", "treatment_7d", "medication_30d"]},
      {"id": "q_5y_major_disease", "label": "최근 5년 중대질병", "period_years": 5, "disease_set": "six_major",
       "conditions": ["diagnosis", "hospitalization", "surgery"]}]},
  "3n5_simple": {"id": "3n5_simple", "aliases": ["3n5", "3N5", "simple_3n5"], "label": "3N5 간편심사",
    "review_type": "simple", "source": "계약 전 알릴의무 사항_양식2.pdf", "questions": [
      {"id": "q_3m_findings", "label": "최근 3개월 필요소견/확정진단/의심소견", "period_months": 3,
       "conditions": ["admission_recommendation", "surgery_recommendation", "additional_exam_recommendation",
                      "confirmed_diagnosis", "suspected_disease_finding"]},
      {"id": "q_ny_admission_surgery", "label": "최근 5년 입원 또는 수술", "period_years": 5,
       "conditions": ["hospitalization", "surgery"], "include": ["cesarean_section"]},
      {"id": "q_5y_six_major", "label": "최근 5년 중대질병 입원/수술", "period_years": 5, "disease_set": "six_major",
       "conditions": ["hospitalization", "surgery"]}]},
  "impaired_risk_medical": {"id": "impaired_risk_medical", "aliases": ["impaired", "impaired_risk", "유병자실손"],
    "label": "유병자 실손", "review_type": "impaired_risk", "source": "계약 전 알릴의무 사항_양식2.pdf", "questions": [
      {"id": "q_3m_findings_treatment", "label": "최근 3개월 필요소견/치료/추가검사", "period_months": 3,
       "conditions": ["admission_recommendation", "surgery_recommendation", "treatment",
                      "additional_exam_recommendation"]},
      {"id": "q_2y_admission_surgery_7d_treatment", "label": "최근 2년 입원/수술/같은 원인 7일 이상 치료",
       "period_years": 2, "conditions": ["hospitalization", "surgery", "treatment_7d"]},
      {"id": "q_5y_cancer", "label": "최근 5년 암 진단/입원/수술", "period_years": 5, "disease_set": "cancer_only",
       "conditions": ["diagnosis", "hospitalization", "surgery"]}]},
  "dementia_care_3555": {"id": "dementia_care_3555", "aliases": ["3555", "355\u00b75", "dementia_care"],
    "label": "치매간병 / 355\u00b75", "review_type": "dementia_care", "source": "계약 전 알릴의무 사항_양식2.pdf",
    "questions": [
      {"id": "q_3m_findings", "label": "최근 3개월 필요소견/확정진단/의심소견", "period_months": 3,
       "conditions": ["admission_recommendation", "surgery_recommendation", "additional_exam_recommendation",
                      "confirmed_diagnosis", "suspected_disease_finding"]},
      {"id": "q_5y_admission_surgery", "label": "최근 5년 입원 또는 수술", "period_years": 5,
       "conditions": ["hospitalization", "surgery"]},
      {"id": "q_5y_major_disease", "label": "최근 5년 특정질병 진단/입원/수술", "period_years": 5,
       "disease_set": "dementia_care_major", "conditions": ["diagnosis", "hospitalization", "surgery"]},
      {"id": "q_5y_cognitive_neuro", "label": "최근 5년 MCI/치매/파킨슨/장기요양 관련", "period_years": 5,
       "disease_set": "cognitive_neuro",
       "conditions": ["additional_exam_recommendation", "diagnosis", "treatment", "medication",
                      "long_term_care_grade"]}]}
})json");
    // Compared as text so that key order counts too.
    EXPECT_EQ(common::json_compact(CRITERIA_PROFILES), common::json_compact(expected));

    ASSERT_EQ(CRITERIA_PROFILES.size(), 4u);
    EXPECT_EQ(CRITERIA_PROFILES["33155_general"]["questions"].size(), 4u);
    EXPECT_EQ(CRITERIA_PROFILES["3n5_simple"]["questions"].size(), 3u);
    EXPECT_EQ(CRITERIA_PROFILES["impaired_risk_medical"]["questions"].size(), 3u);
    EXPECT_EQ(CRITERIA_PROFILES["dementia_care_3555"]["questions"].size(), 4u);
    for (const auto& [id, profile] : CRITERIA_PROFILES.items())
        EXPECT_EQ(profile["aliases"].size(), 3u) << id;
    EXPECT_EQ(DEFAULT_CRITERIA_ID, "33155_general");
}

TEST(CriteriaProfiles, NormalizeResolvesIdsAndAliases) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {nullptr, "33155_general"},
        {"", "33155_general"},
        {" \t\u3000 ", "33155_general"},
        {" 3N5 ", "3n5_simple"},
        {"\u001f3n5\u00a0", "3n5_simple"},
        {"3n5_simple", "3n5_simple"},
        {"IMPAIRED_RISK_MEDICAL", "impaired_risk_medical"},
        {"Impaired", "impaired_risk_medical"},
        {"GENERAL", "33155_general"},
        {"Standard", "33155_general"},
        {"유병자실손", "impaired_risk_medical"},
        {"유병자 실손", "33155_general"},
        {"355\u00b75", "dementia_care_3555"},
        {"355.5", "33155_general"},
        {"DEMENTIA_CARE", "dementia_care_3555"},
        {"simple-3n5", "33155_general"},
        {"simple_3N5", "3n5_simple"},
        {"3n5 simple", "33155_general"},
        {"３N5", "33155_general"},
        {"3N5 간편심사", "33155_general"},
        {3555, "dementia_care_3555"},
        {33155, "33155_general"},
        {"anything else", "33155_general"},
    };
    for (const auto& [request, expected] : cases)
        EXPECT_EQ(normalize_criteria_id(request), expected) << common::json_compact(request);
}

TEST(CriteriaProfiles, CaseFoldingIsFullFoldingWithoutWidthMapping) {
    EXPECT_EQ(normalize_criteria_id("ſimple_3n5"), "3n5_simple");  // long s folds to "s"
    EXPECT_EQ(normalize_criteria_id("ＧＥＮＥＲＡＬ"), "33155_general");
    EXPECT_EQ(normalize_criteria_id("ｉmpaired"), "33155_general");
}

TEST(CriteriaProfiles, ReadsHandOutIndependentCopies) {
    EXPECT_EQ(get_criteria_profile()["id"], "33155_general");
    EXPECT_EQ(get_criteria_profile("nothing")["id"], "33155_general");
    EXPECT_EQ(get_criteria_profile("3555")["label"], "치매간병 / 355\u00b75");

    Json changed = get_criteria_profile("nothing");
    changed["aliases"].push_back("extra");
    changed["questions"][0]["conditions"].clear();
    changed["label"] = "changed";
    const Json again = get_criteria_profile("nothing");
    EXPECT_EQ(again["aliases"].size(), 3u);
    EXPECT_EQ(again["questions"][0]["conditions"].size(), 2u);
    EXPECT_EQ(again["label"], "일반심사 33155");

    Json list = list_criteria_profiles();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["id"], "33155_general");
    EXPECT_EQ(list[1]["id"], "3n5_simple");
    EXPECT_EQ(list[2]["id"], "impaired_risk_medical");
    EXPECT_EQ(list[3]["id"], "dementia_care_3555");
    list[1]["questions"][1]["include"].push_back("more");
    EXPECT_EQ(list_criteria_profiles()[1]["questions"][1]["include"], Json::array({"cesarean_section"}));
}

}  // namespace
}  // namespace ovra::disclosure
