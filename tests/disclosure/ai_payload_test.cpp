#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/disclosure/ai_payload.h"

namespace ovra::disclosure {
namespace {

const char* const kStage1 = R"json({
  "label": "C1", "name": "홍길동", "reference_date": "2024-03-01", "total_records": 120, "filtered_records": 98,
  "pharmacy_records": [{"x": 1}], "medication_source": "rx", "medications": [{"name": "아스피린"}],
  "disease_groups": [{"g": 1}], "excluded_surgery_items": [{"s": 1}],
  "review_candidates": [{"candidate_id": "REVIEW_0001", "type": "exam_review_candidate"}],
  "exam_shadow_metrics": {"m": 1},
  "diseases": [
    {"code": "I10", "name": "본태성 고혈압", "category": "chronic", "disclosure_flags": [],
     "spans": [{"from": "2023-01-01"}], "hospitals": ["A의원"], "departments": ["내과"],
     "matched_medications": [
       {"name": "암로디핀", "category": "혈압약", "total_days": 90, "hospital": "A의원", "dates": ["2023-01-01"]},
       {"name": "로사르탄", "category": "혈압약"}],
     "within_5years": true},
    {"code": "C16", "name": "위암", "category": "critical", "is_inferred_medication": true,
     "disclosure_flags": ["최근3개월_투약"]},
    {"code": "J00", "name": "감기", "category": "minor", "disclosure_flags": ["최근3개월_진료"],
     "matched_medications": [], "spans": []},
    {"code": "R51", "name": "두통", "category": "minor", "disclosure_flags": []},
    {"code": "S01", "name": "열상", "category": "single", "disclosure_flags": ["5년_수술"],
     "is_inferred_medication": false, "matched_medications": [{}]},
    {"code": "K29", "name": "위염", "category": "significant"}
  ],
  "inferred_medication_conditions": [{"i": 1}], "unmatched_personal_medications": [{"u": 1}],
  "pharmacy_only_medications": [{"p": 1}], "ambiguous_medications": [{"a": 1}],
  "summary": {"critical_count": 1, "chronic_count": 1, "disclosure_required": [{"code": "J00"}],
              "significant_count": 1, "surgery_count": 1, "inpatient_count": 0, "review_candidate_count": 1}
})json";

const char* const kExpected = R"json({
  "label": "C1", "name": "홍길동", "reference_date": "2024-03-01", "total_records": 120, "filtered_records": 98,
  "diseases": [
    {"code": "I10", "name": "본태성 고혈압", "category": "chronic", "disclosure_flags": [], "within_5years": true,
     "matched_medications": [{"name": "암로디핀", "category": "혈압약", "total_days": 90},
                             {"name": "로사르탄", "category": "혈압약", "total_days": 0}]},
    {"code": "J00", "name": "감기", "category": "minor", "disclosure_flags": ["최근3개월_진료"]},
    {"code": "S01", "name": "열상", "category": "single", "disclosure_flags": ["5년_수술"],
     "is_inferred_medication": false, "matched_medications": [{"name": "", "category": "", "total_days": 0}]},
    {"code": "K29", "name": "위염", "category": "significant"}
  ],
  "review_candidates": [{"candidate_id": "REVIEW_0001", "type": "exam_review_candidate"}],
  "summary": {"critical_count": 1, "chronic_count": 1, "significant_count": 1, "surgery_count": 1,
              "inpatient_count": 0, "review_candidate_count": 1}
})json";

TEST(AiPayload, KeepsExactlyTheSentFieldsInOrder) {
    const Json stage1 = common::json_parse(kStage1);
    const Json before = stage1;
    const Json payload = build_ai_payload(stage1);
    // Compact text compares key order too.
    EXPECT_EQ(common::json_compact(payload), common::json_compact(common::json_parse(kExpected)));
    (void)build_user_payload_text(payload);
    EXPECT_EQ(common::json_compact(stage1), common::json_compact(before));
}

TEST(AiPayload, MissingPartsGiveNullsAndEmptyContainers) {
    EXPECT_EQ(common::json_compact(build_ai_payload(Json::object())),
              R"({"label": null, "name": null, "reference_date": null, "total_records": null, )"
              R"("filtered_records": null, "diseases": [], "review_candidates": [], "summary": {}})");
    const Json empty = common::json_parse(R"({"diseases": [], "review_candidates": null, "summary": {}})");
    EXPECT_EQ(build_ai_payload(empty)["review_candidates"], Json::array());
    EXPECT_EQ(build_ai_payload(empty)["summary"], Json::object());
}

TEST(AiPayload, WrongShapesRaise) {
    for (const char* input :
         {R"([])", R"({"diseases": [1]})", R"({"diseases": {"a": 1}})",
          R"({"diseases": [{"category": "critical", "matched_medications": ["x"]}]})", R"({"summary": [1]})"})
        EXPECT_THROW(build_ai_payload(common::json_parse(input)), ValueError) << input;
}

TEST(AiPayload, UserTextIsTheHeadingThenIndentedJsonWithKoreanKept) {
    const Json payload = build_ai_payload(common::json_parse(
        R"({"label": "C1", "name": "홍길동", "diseases": [{"name": "위염", "category": "critical"}]})"));
    EXPECT_EQ(build_user_payload_text(payload),
              "## 분석 대상 고객 데이터\n"
              "\n"
              "{\n"
              "  \"label\": \"C1\",\n"
              "  \"name\": \"홍길동\",\n"
              "  \"reference_date\": null,\n"
              "  \"total_records\": null,\n"
              "  \"filtered_records\": null,\n"
              "  \"diseases\": [\n"
              "    {\n"
              "      \"name\": \"위염\",\n"
              "      \"category\": \"critical\"\n"
              "    }\n"
              "  ],\n"
              "  \"review_candidates\": [],\n"
              "  \"summary\": {}\n"
              "}");
}

}  // namespace
}  // namespace ovra::disclosure
