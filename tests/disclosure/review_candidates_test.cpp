#include <gtest/gtest.h>

#include "app/common/text.h"
#include "app/disclosure/analyzer_review.h"
#include "app/disclosure/analyzer_surgery.h"
#include "tests/disclosure/surgery_fixture.h"

using namespace ovra;
using namespace ovra::disclosure;

namespace {

Json disease(const std::string& code, const std::string& name, Json extra = Json::object()) {
    Json d = Json{{"code", code},
                  {"name", name},
                  {"within_5years", true},
                  {"last_date", "2024-05-01"},
                  {"hospitals", Json::array({"가병원", "나의원"})}};
    for (auto& [key, value] : extra.items())
        d[key] = value;
    return d;
}

const RecordTable kNoRows{};

Json types_of(const Json& candidates) {
    Json out = Json::array();
    for (const Json& c : candidates)
        out.push_back(c["type"]);
    return out;
}

}  // namespace

TEST(ReviewCandidate, FactoryTakesTextsAndLeavesIdEmpty) {
    const Json c = _review_candidate("t", "s", "P2", {.code = 0, .name = false, .date = "2024-01-01", .evidence = 12});
    EXPECT_EQ(c.dump(), Json({{"candidate_id", ""},
                              {"type", "t"},
                              {"status", "s"},
                              {"priority", "P2"},
                              {"code", ""},
                              {"name", ""},
                              {"date", "2024-01-01"},
                              {"hospital", ""},
                              {"evidence", "12"},
                              {"reason", ""},
                              {"next_action", ""}})
                            .dump());
}

TEST(ReviewCandidate, MedicationEdgesAndMissingAnchor) {
    struct Case {
        Json med_days;
        bool within;
        Json meds;
        const char* want;  // type, or "" for none
    };
    const Json some_meds = Json::array({Json::object({{"drug_name", "x"}})});
    for (const Case& c :
         {Case{25, true, nullptr, "medication_threshold_edge"}, Case{35, true, some_meds, "medication_threshold_edge"},
          Case{"28", true, nullptr, "medication_threshold_edge"}, Case{24, true, nullptr, ""},
          Case{36, true, nullptr, ""}, Case{30, false, nullptr, ""},
          Case{nullptr, true, some_meds, "medication_anchor_missing"}, Case{0, true, Json::array(), ""},
          Case{1, true, some_meds, ""}, Case{0, false, some_meds, ""}}) {
        Json d = disease("AM545", "요통", {{"within_5years", c.within}, {"matched_medications", c.meds}});
        if (!c.med_days.is_null())
            d["med_days_5y"] = c.med_days;
        const Json got = _build_review_candidates(Json::array({d}), kNoRows, nullptr, "33155_general");
        if (std::string(c.want).empty()) {
            EXPECT_TRUE(got.empty()) << c.med_days.dump() << got.dump();
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.med_days.dump();
        EXPECT_EQ(got[0]["type"], c.want);
        EXPECT_EQ(got[0]["date"], "2024-05-01");
        EXPECT_EQ(got[0]["hospital"], "가병원; 나의원");
    }
    const Json edge = _build_review_candidates(Json::array({disease("AM545", "요통", {{"med_days_5y", 25}})}), kNoRows,
                                               nullptr, nullptr);
    EXPECT_EQ(edge[0]["evidence"], "med_days_5y=25");
    EXPECT_EQ(edge[0]["priority"], "P1");
    EXPECT_EQ(edge[0]["reason"], "30일 투약 고지 기준 경계값");
    EXPECT_EQ(edge[0]["next_action"], "처방/약국/동일 의료기관 anchor 확인");
}

TEST(ReviewCandidate, ProductCriteriaDiseaseSet) {
    const Json heart_failure = disease("AI500", "울혈성 심부전", {{"med_days_5y", 28}});
    const Json got = _build_review_candidates(Json::array({heart_failure}), kNoRows, nullptr, "standard");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["type"], "kcd_10_11_product_criteria");
    EXPECT_EQ(got[0]["status"], "상품기준확인필요");
    EXPECT_EQ(got[0]["evidence"], "ten_major; eleven_major");
    EXPECT_EQ(got[0]["reason"], "10/11대 질병 후보이나 33155 표준체 6대 주요질병에는 포함되지 않음");
    EXPECT_EQ(got[1]["type"], "medication_threshold_edge");
    // Another criteria, a six-major disease or one outside five years: none.
    EXPECT_EQ(_build_review_candidates(Json::array({heart_failure}), kNoRows, nullptr, "3n5_simple").size(), 1u);
    EXPECT_TRUE(_build_review_candidates(Json::array({disease("AI219", "급성 심근경색증")}), kNoRows, nullptr, nullptr)
                    .empty());
    EXPECT_TRUE(_build_review_candidates(Json::array({disease("AI500", "심부전", {{"within_5years", false}})}), kNoRows,
                                         nullptr, nullptr)
                    .empty());
}

TEST(ReviewCandidate, ExclusionAndExamCandidatesDeduplicatedAndNumbered) {
    const Json items = Json::array({
        {{"name", "주사"}, {"detail", "주사 절제술"}, {"date", "2024-01-02"}, {"hospital", "가병원"}},
        {{"name", "침"}, {"detail", "주사 절제술"}, {"date", "2024-01-02"}, {"hospital", "가병원"}},
        {{"name", "주사"}, {"detail", "주사 절제술"}, {"date", "2024-01-03"}, {"hospital", "가병원"}},
    });
    const std::string long_name = "뇌파검사 " + std::string(150, 'z');
    const RecordTable rows = ovra::testing::detail_table(
        {std::string(kDateHeaderTwin), std::string(kHospitalHeaderTwin), std::string(kCodeNameHeaderTwin)},
        {{"2024-02-01", "다병원", "뇌파검사(수면)"},
         {"2024-02-01", "다병원", "뇌파검사(수면)"},
         {"2024-02-01", "다병원", "조직검사 관리료"},
         {"2024-02-01", "다병원", "초음파 생검"},
         {"2024-02-01", "다병원", ""},
         {"2024-02-02", "다병원", long_name}});
    const Json got = _build_review_candidates(Json::array(), rows, items, nullptr);
    EXPECT_EQ(types_of(got), Json::array({"surgery_exclusion_conflict", "surgery_exclusion_conflict",
                                          "exam_review_candidate", "exam_review_candidate"}));
    for (size_t i = 0; i < got.size(); ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "REVIEW_%04zu", i + 1);
        EXPECT_EQ(got[i]["candidate_id"], id);
        EXPECT_EQ(got[i]["is_auto"], false);
        EXPECT_EQ(got[i]["code"], "");
    }
    EXPECT_EQ(got[0]["evidence"], "주사 절제술");
    EXPECT_EQ(got[0]["reason"], "수술 후보였으나 제외 규칙에 의해 active 수술 근거에서 제외됨");
    EXPECT_EQ(got[2]["date"], "2024-02-01");
    EXPECT_EQ(got[2]["hospital"], "다병원");
    EXPECT_EQ(got[2]["evidence"], "뇌파검사(수면)");
    EXPECT_EQ(got[2]["priority"], "P2");
    EXPECT_EQ(got[3]["evidence"], common::cp_slice(long_name, 0, 120));
    EXPECT_TRUE(_build_review_candidates(Json::array(), kNoRows, nullptr, nullptr).empty());
}

TEST(ReviewCandidate, AutomobileMark) {
    const Json diseases = Json::array({disease("AS134", "경추 염좌", {{"med_days_5y", 30}, {"is_auto", true}}),
                                       disease("AM545", "요통", {{"med_days_5y", 30}})});
    const Json got = _build_review_candidates(diseases, kNoRows, nullptr, nullptr);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["is_auto"], true);
    EXPECT_EQ(got[1]["is_auto"], false);
    // The key order of a stored candidate.
    std::vector<std::string> keys;
    for (auto& [key, value] : got[0].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"candidate_id", "type", "status", "priority", "code", "name", "date",
                                              "hospital", "evidence", "reason", "next_action", "is_auto"}));
}
