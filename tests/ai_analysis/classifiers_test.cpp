#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/ai_analysis/service.h"

namespace ovra::features::ai_analysis {
namespace {

struct PatternCase {
    long long total;
    long long recent;
    long long span;
    std::optional<double> interval;
    const char* label;
};

TEST(RecurrencePattern, FirstRuleThatHoldsWins) {
    const PatternCase cases[] = {
        {1, 5, 40, 2.0, "단발"},
        {0, 0, 0, std::nullopt, "단발"},
        {50, 0, 12, std::nullopt, "지속만성"},
        {49, 0, 12, std::nullopt, "과거"},
        {3, 1, 3, std::nullopt, "급성에피소드"},
        {3, 0, 2, std::nullopt, "급성에피소드"},
        {5, 0, 10, std::nullopt, "과거"},
        {3, 1, 10, 6.0, "만성"},
        {5, 1, 14, 4.0, "만성"},
        {5, 1, 14, 9.5, "간헐적"},
        {2, 1, 10, 12.0, "간헐적"},
        {2, 1, 5, 5.0, "간헐적"},
        {5, 1, 14, 12.1, "재발성"},
        {5, 1, 14, std::nullopt, "재발성"},
        {2, 2, 0, std::nullopt, "재발성"},
    };
    for (const PatternCase& c : cases)
        EXPECT_EQ(decide_recurrence_pattern(c.total, c.recent, c.span, c.interval), c.label)
            << c.total << " " << c.recent << " " << c.span;
}

TEST(KoreanMedicine, KeywordAnywhereInTheName) {
    EXPECT_TRUE(is_korean_medicine("서울한의원"));
    EXPECT_TRUE(is_korean_medicine("동네침구원"));
    EXPECT_TRUE(is_korean_medicine("韓方클리닉"));
    EXPECT_FALSE(is_korean_medicine("서울한 의원"));
    EXPECT_FALSE(is_korean_medicine("서울내과의원"));
    EXPECT_FALSE(is_korean_medicine(""));
    EXPECT_FALSE(is_korean_medicine(nullptr));
}

TEST(DrugCodeName, TellsMedicineLinesFromFeeLines) {
    const std::pair<const char*, bool> cases[] = {
        {"아스피린장용정100MG", true}, {"타이레놀시럽", true},
        {"인슐린 100IU", true},        {"KCL 20meq", true},
        {"진찰료-초진", false},        {"물리치료", false},
        {"[혈액검사]", false},         {"비타민정[혈당측정 포함]", false},
        {"아세트아미노펜", false},     {"", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(is_drug_code_name(name), expected) << name;
    EXPECT_FALSE(is_drug_code_name(nullptr));
}

TEST(RiskLevel, EmptySummaryIsLowWithoutFactors) {
    EXPECT_EQ(compute_risk_level(Json::object()).dump(), R"({"risk_level":"저위험","risk_factors":[]})");
}

TEST(RiskLevel, LevelAndFactorsPerCount) {
    struct Case {
        Json summary;
        const char* level;
        Json factors;
    };
    const Case cases[] = {
        {{{"surgery_count", 2}}, "고위험", {"수술이력(2건)"}},
        {{{"psychiatric_drug_count", 1}}, "중위험", {"정신건강약물(1종)"}},
        {{{"psychiatric_drug_count", 2}}, "고위험", {"정신건강약물(2종)"}},
        {{{"active_disease_count", 4}}, "저위험", Json::array()},
        {{{"active_disease_count", 5}}, "중위험", {"활동성질환(5개)"}},
        {{{"dialysis_treatment_count", 3}}, "저위험", {"투석처치(3회)"}},
        {{{"uninsurable_signals", Json::array({{{"signal", "기타"}}})}}, "고위험", Json::array()},
        {{{"uninsurable_signals", nullptr}}, "저위험", Json::array()},
        {{{"mental_health_kcd_list", {"F20 조현병"}}}, "고위험", {"중증정신건강KCD"}},
        {{{"mental_health_kcd_list", {"F32 우울병", "F200 기타", " "}}}, "저위험", Json::array()},
    };
    for (const Case& c : cases) {
        const Json risk = compute_risk_level(c.summary);
        EXPECT_EQ(risk["risk_level"], c.level) << c.summary.dump();
        EXPECT_EQ(risk["risk_factors"], c.factors) << c.summary.dump();
    }
}

TEST(RiskLevel, EveryConditionGivesAllTenFactorsInOrder) {
    const Json summary = {{"surgery_count", 1},
                          {"hospitalization_count", 2},
                          {"tertiary_count", 3},
                          {"long_term_drug_count", 4},
                          {"chronic_kcd_count", 5},
                          {"active_disease_count", 6},
                          {"psychiatric_drug_count", 7},
                          {"mental_health_kcd_list", {"AF31 양극성"}},
                          {"uninsurable_signals", Json::array({{{"signal", "말기신부전/투석"}}})},
                          {"dialysis_treatment_count", 24}};
    const Json risk = compute_risk_level(summary);
    EXPECT_EQ(risk["risk_level"], "고위험");
    EXPECT_EQ(risk["risk_factors"],
              Json({"말기신부전/투석", "수술이력(1건)", "입원이력(2건)", "상급병원이력(3건)", "정신건강약물(7종)",
                    "중증정신건강KCD", "장기복용약물(4종)", "만성KCD(5개)", "활동성질환(6개)", "투석처치(24회)"}));
}

TEST(RiskLevel, CountThatIsNoNumberFails) {
    EXPECT_THROW(compute_risk_level({{"surgery_count", "2"}}), ValueError);
    EXPECT_THROW(compute_risk_level({{"mental_health_kcd_list", {3}}}), ValueError);
}

}  // namespace
}  // namespace ovra::features::ai_analysis
