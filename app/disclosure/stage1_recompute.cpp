#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "app/common/errors.h"
#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/analyzer_review.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/disclosure/criteria.h"
#include "app/disclosure/disclosure_flags.h"
#include "app/disclosure/patient_extraction.h"

namespace ovra::disclosure {

namespace {

constexpr std::array<std::string_view, 4> kDetachedStatuses = {"ambiguous", "unmatched", "institution_unknown",
                                                               "pharmacy_only"};
// Only detail rows give these; a recomputation has none, so it keeps the stored ones.
constexpr std::array<std::string_view, 2> kCarriedReviewTypes = {"exam_review_candidate", "inpatient_misregistration"};

bool is_true(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && common::json_truthy(*it);
}

std::string text_or_empty(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : common::json_text(*it);
}

// A stored value, or an empty list when it is absent or empty.
Json list_or_empty(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !common::json_truthy(*it))
        return Json::array();
    return *it;
}

// (type, code, date, hospital, evidence) as stored; an absent member differs from empty text.
Json review_key(const Json& candidate) {
    Json key = Json::array();
    for (const char* member : {"type", "code", "date", "hospital", "evidence"}) {
        const auto it = candidate.find(member);
        key.push_back(it == candidate.end() ? Json(nullptr) : *it);
    }
    return key;
}

std::string candidate_id(std::size_t position) {
    std::string digits = std::to_string(position);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return "REVIEW_" + digits;
}

}  // namespace

Json recompute_stage1_for_criteria(const Json& source_result, const Json& criteria_id) {
    Json res = Json::object();
    if (source_result.is_object())
        res = source_result;
    const auto stage1_it = res.find("stage1");
    if (stage1_it == res.end() || !common::json_truthy(*stage1_it))
        res["stage1"] = Json::array();

    const std::string normalized = normalize_criteria_id(criteria_id);
    Json& stage1 = res["stage1"];
    if (stage1.is_object())
        throw KeyError("0");
    if (!stage1.is_array() || stage1.empty() || !stage1.front().is_object())
        return res;

    Json& patient = stage1.front();
    const Json diseases = list_or_empty(patient, "diseases");
    const bool takes_inferred =
        std::find(INFERRED_MEDICATION_CRITERIA_IDS.begin(), INFERRED_MEDICATION_CRITERIA_IDS.end(), normalized) !=
        INFERRED_MEDICATION_CRITERIA_IDS.end();

    Json retained = Json::array();
    for (const Json& stored : diseases) {
        if (!stored.is_object())
            throw ValueError("disease record is not a mapping");
        Json disease = stored;
        if (is_true(disease, "is_inferred_medication")) {
            const std::string status = text_or_empty(disease, "match_status");
            const bool detached =
                std::find(kDetachedStatuses.begin(), kDetachedStatuses.end(), status) != kDetachedStatuses.end();
            if (detached && !(takes_inferred && is_true(disease, "within_3months")))
                continue;
            disease["disclosure_flags"] = Json::array({"최근3개월_투약"});
        } else {
            _apply_criteria_flags(disease, normalized);
        }
        retained.push_back(std::move(disease));
    }
    patient["diseases"] = retained;

    const Json excluded = list_or_empty(patient, "excluded_surgery_items");
    const RecordTable no_detail{RecordKind::detail, {}, {}, {}};
    Json merged = _build_review_candidates(retained, no_detail, excluded, normalized);
    std::set<std::string> new_keys;
    for (const Json& candidate : merged)
        new_keys.insert(common::json_dense(review_key(candidate)));
    for (const Json& candidate : list_or_empty(patient, "review_candidates")) {
        const std::string type = text_or_empty(candidate, "type");
        if (std::find(kCarriedReviewTypes.begin(), kCarriedReviewTypes.end(), type) == kCarriedReviewTypes.end())
            continue;
        if (!new_keys.count(common::json_dense(review_key(candidate))))
            merged.push_back(candidate);
    }
    for (std::size_t i = 0; i < merged.size(); ++i)
        merged[i]["candidate_id"] = candidate_id(i + 1);
    patient["review_candidates"] = merged;

    Json summary = list_or_empty(patient, "summary");
    if (!summary.is_object())
        summary = Json::object();
    Json required = Json::array();
    for (const Json& disease : retained) {
        if (is_true(disease, "disclosure_flags"))
            required.push_back(disease);
    }
    summary["disclosure_required"] = std::move(required);
    summary["review_candidate_count"] = merged.size();
    patient["summary"] = std::move(summary);

    // The metrics only measure; a failure keeps the stored ones.
    try {
        patient["exam_shadow_metrics"] = _count_exam_only_required(retained, normalized);
    } catch (const std::exception&) {
    }
    return res;
}

}  // namespace ovra::disclosure
