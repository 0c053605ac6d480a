#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/json_shared_list.h"
#include "app/disclosure/package.h"
#include "tests/disclosure/extract_fixture.h"

namespace ovra::disclosure {
namespace {

using extract_testing::drug;
using extract_testing::PersonFiles;

Json exam_candidate(const std::string& id, const std::string& evidence) {
    return Json{{"candidate_id", id},   {"type", "exam_review_candidate"},
                {"status", "검토필요"}, {"priority", "P2"},
                {"code", "AJ00"},       {"name", "감기"},
                {"date", "2025-12-01"}, {"hospital", "가나의원"},
                {"evidence", evidence}, {"reason", "r"},
                {"next_action", "n"},   {"is_auto", true}};
}

// A stored disclosure result: a recent cold, a recent sleeping pill from an unknown
// institution, and two stored examination candidates that only detail rows can give.
Json stored_result() {
    PersonFiles person;
    person.visits = {{"2025-12-01", "가나의원", "AJ00", "감기"}};
    person.detail = {drug("2025-12-20", "다라정신과", "스틸녹스정(zolpidem)", "14")};
    person.write();
    Json stage1 = extract_patient_data("L1", "홍길동", person.basic_path(), person.detail_path(), std::nullopt,
                                       "2026-01-01", "33155_general");
    stage1["review_candidates"].push_back(exam_candidate("REVIEW_0101", "복부 초음파"));
    stage1["review_candidates"].push_back(exam_candidate("REVIEW_0102", "위 내시경"));
    stage1["review_candidates"].push_back(Json{{"candidate_id", "REVIEW_0103"}, {"type", "medication_anchor_missing"}});
    return Json{{"customer", "C1"}, {"stage1", Json::array({stage1})}, {"ai", {{"text", "old"}}}};
}

const Json& find_disease(const Json& diseases, bool inferred) {
    for (const Json& d : diseases) {
        if (d.value("is_inferred_medication", false) == inferred)
            return d;
    }
    throw std::runtime_error("no such disease");
}

TEST(ExtractRecompute, AliasCriteriaRederivesFlagsAndRenumbersCandidates) {
    const Json source = stored_result();
    const Json before = source;
    ASSERT_EQ(source["stage1"][0]["diseases"].size(), 2u);
    EXPECT_EQ(find_disease(source["stage1"][0]["diseases"], false)["disclosure_flags"], Json::array({"3개월_현증"}));

    const Json res = recompute_stage1_for_criteria(source, " 3n5 ");
    EXPECT_EQ(source, before);
    EXPECT_EQ(res["customer"], "C1");
    EXPECT_EQ(res["ai"], before["ai"]);
    const Json& patient = res["stage1"][0];
    EXPECT_EQ(find_disease(patient["diseases"], false)["disclosure_flags"], Json::array({"3개월_질병확정진단"}));
    EXPECT_EQ(find_disease(patient["diseases"], true)["disclosure_flags"], Json::array({"최근3개월_투약"}));
    EXPECT_EQ(patient["summary"]["disclosure_required"], patient["diseases"]);

    const Json& reviews = patient["review_candidates"];
    ASSERT_GE(reviews.size(), 2u);
    for (std::size_t i = 0; i < reviews.size(); ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "REVIEW_%04zu", i + 1);
        EXPECT_EQ(reviews[i]["candidate_id"], id);
        EXPECT_NE(reviews[i]["candidate_id"], "REVIEW_0103");
    }
    Json tail_a = reviews[reviews.size() - 2];
    Json tail_b = reviews[reviews.size() - 1];
    EXPECT_EQ(tail_a["evidence"], "복부 초음파");
    EXPECT_EQ(tail_b["evidence"], "위 내시경");
    EXPECT_EQ(tail_b["is_auto"], true);
    tail_b["candidate_id"] = "REVIEW_0102";
    EXPECT_EQ(tail_b, exam_candidate("REVIEW_0102", "위 내시경"));
    EXPECT_EQ(patient["summary"]["review_candidate_count"], reviews.size());
    // Members no criteria decides stay as stored.
    for (const char* member : {"inferred_medication_conditions", "disease_groups", "medications", "load_status"})
        EXPECT_EQ(patient[member], before["stage1"][0][member]) << member;
    EXPECT_EQ(patient["summary"]["critical_count"], before["stage1"][0]["summary"]["critical_count"]);
}

TEST(ExtractRecompute, CriteriaWithoutInferredRecordsDropsDetachedOnes) {
    const Json source = stored_result();
    const std::string status = find_disease(source["stage1"][0]["diseases"], true)["match_status"];
    ASSERT_TRUE(status == "unmatched" || status == "institution_unknown" || status == "pharmacy_only") << status;

    const Json res = recompute_stage1_for_criteria(source, "dementia_care_3555");
    const Json& patient = res["stage1"][0];
    ASSERT_EQ(patient["diseases"].size(), 1u);
    EXPECT_EQ(patient["diseases"][0]["code"], "AJ00");
    EXPECT_EQ(patient["summary"]["disclosure_required"], patient["diseases"]);
    EXPECT_EQ(patient["inferred_medication_conditions"], source["stage1"][0]["inferred_medication_conditions"]);
    EXPECT_EQ(patient["exam_shadow_metrics"]["exam_source_type_distribution"],
              Json({{"recommendation_signal_missing", 1}}));

    // Back to the general criteria: a dropped record is never created again.
    const Json back = recompute_stage1_for_criteria(res, "33155_general");
    EXPECT_EQ(back["stage1"][0]["diseases"].size(), 1u);

    // A record with another match status stays under every criteria.
    Json kept = source;
    for (Json& d : kept["stage1"][0]["diseases"]) {
        if (d.contains("is_inferred_medication"))
            d["match_status"] = "";
    }
    const Json kept_res = recompute_stage1_for_criteria(kept, "dementia_care_3555");
    EXPECT_EQ(kept_res["stage1"][0]["diseases"].size(), 2u);
    EXPECT_EQ(kept_res["stage1"][0]["exam_shadow_metrics"]["exam_source_type_distribution"],
              Json({{"recommendation_signal_missing", 1}, {"no_exam_signal", 1}}));
}

TEST(ExtractRecompute, MalformedSourcesComeBackAsCopies) {
    EXPECT_EQ(recompute_stage1_for_criteria(nullptr, "3n5_simple"), Json({{"stage1", Json::array()}}));
    const Json text_only = {{"stage1", Json::array({"text"})}, {"x", 1}};
    EXPECT_EQ(recompute_stage1_for_criteria(text_only, "3n5_simple"), text_only);
    EXPECT_THROW(recompute_stage1_for_criteria(Json{{"stage1", {{"a", 1}}}}, "3n5_simple"), KeyError);
    EXPECT_THROW(recompute_stage1_for_criteria(Json{{"stage1", Json::array({Json{{"diseases", {1}}}})}}, nullptr),
                 ValueError);
}

std::string text_of_required(const Json& result) {
    return common::json_compact(result["stage1"][0]["summary"]["disclosure_required"]);
}

TEST(ExtractRecompute, ConsumingAndSharedFormsGiveTheCopyingFormsResult) {
    // The stored summary's second listing out of step with the records: 1.0 where the record
    // holds 1 (equal to Json's ==, but written differently), and a stray entry in front.
    Json drifted = stored_result();
    Json& stored_patient = drifted["stage1"][0];
    ASSERT_EQ(stored_patient["summary"]["disclosure_required"].size(), 2u);
    ASSERT_TRUE(stored_patient["diseases"][0]["count"].is_number_integer());
    Json& required = stored_patient["summary"]["disclosure_required"];
    required[0]["count"] = required[0]["count"].get<double>();
    Json shifted = stored_result();
    Json& shifted_required = shifted["stage1"][0]["summary"]["disclosure_required"];
    shifted_required.insert(shifted_required.begin(), Json{{"code", "stray"}});

    for (const Json& source : {stored_result(), drifted, shifted}) {
        for (const char* criteria : {"33155_general", "3n5_simple", "impaired_risk_medical", "dementia_care_3555"}) {
            const Json copied = recompute_stage1_for_criteria(source, criteria);
            const Json consumed = recompute_stage1_for_criteria(Json(source), criteria);
            EXPECT_EQ(common::json_compact(consumed), common::json_compact(copied)) << criteria;

            Json expected = Json::array();
            for (const Json& d : copied["stage1"][0]["diseases"]) {
                if (!d["disclosure_flags"].empty())
                    expected.push_back(d);
            }
            EXPECT_EQ(text_of_required(consumed), common::json_compact(expected)) << criteria;

            // The shared form holds positions, and is written as the copies; the stored list it
            // replaces is handed over as it was when asked for.
            const Json shared = recompute_stage1_for_criteria_shared(Json(source), criteria);
            EXPECT_TRUE(common::json_is_shared_list(shared["stage1"][0]["summary"]["disclosure_required"]));
            EXPECT_EQ(common::json_pretty(shared), common::json_pretty(copied)) << criteria;
            Json replaced;
            const Json handing = recompute_stage1_for_criteria_shared(Json(source), criteria, &replaced);
            EXPECT_EQ(common::json_pretty(handing), common::json_pretty(copied)) << criteria;
            EXPECT_EQ(common::json_compact(replaced),
                      common::json_compact(source["stage1"][0]["summary"]["disclosure_required"]));
        }
    }
}

TEST(ExtractRecompute, ConsumingFormKeepsItsSourceOnShapeErrors) {
    for (Json source : {Json{{"stage1", {{"a", 1}}}}, Json{{"stage1", Json::array({Json{{"diseases", {1}}}})}},
                        Json{{"stage1", Json::array({Json{{"diseases", {Json{{"code", "AJ00"}}, "x"}}}})}}}) {
        const Json before = source;
        EXPECT_ANY_THROW(recompute_stage1_for_criteria(std::move(source), "3n5_simple"));
        EXPECT_EQ(source, before);
    }
}

}  // namespace
}  // namespace ovra::disclosure
