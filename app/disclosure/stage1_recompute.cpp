#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/text_form.h"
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
    return common::json_truthy(common::member_or_null(record, key));
}

std::string text_or_empty(const Json& record, const char* key) {
    return common::text_form(common::member_or_null(record, key));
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
    const Json empty_source = Json::object();
    const Json& source = source_result.is_object() ? source_result : empty_source;
    const auto source_stage1 = source.find("stage1");
    const bool has_stage1 = source_stage1 != source.end() && common::json_truthy(*source_stage1);
    const std::string normalized = normalize_criteria_id(criteria_id);

    // The rewritten members are built anew below, so they are not copied first.
    const bool rewrites = has_stage1 && source_stage1->is_array() && source_stage1->front().is_object();
    Json res = Json::object();
    for (auto it = source.begin(); it != source.end(); ++it) {
        if (it.key() != "stage1" || !rewrites) {
            res[it.key()] = *it;
            continue;
        }
        Json stage1 = Json::array();
        for (std::size_t i = 0; i < it->size(); ++i) {
            if (i > 0) {
                stage1.push_back((*it)[i]);
                continue;
            }
            Json patient = Json::object();
            for (auto member = it->front().begin(); member != it->front().end(); ++member) {
                static constexpr std::array<std::string_view, 4> kRebuilt = {"diseases", "review_candidates", "summary",
                                                                             "exam_shadow_metrics"};
                const bool rebuilt = std::find(kRebuilt.begin(), kRebuilt.end(), member.key()) != kRebuilt.end();
                patient[member.key()] = rebuilt ? Json(nullptr) : *member;
            }
            stage1.push_back(std::move(patient));
        }
        res["stage1"] = std::move(stage1);
    }
    if (!has_stage1)
        res["stage1"] = Json::array();
    if (has_stage1 && source_stage1->is_object())
        throw KeyError("0");
    if (!rewrites)
        return res;

    const Json& stored = source_stage1->front();
    Json& patient = res["stage1"].front();
    const bool takes_inferred =
        std::find(INFERRED_MEDICATION_CRITERIA_IDS.begin(), INFERRED_MEDICATION_CRITERIA_IDS.end(), normalized) !=
        INFERRED_MEDICATION_CRITERIA_IDS.end();

    Json retained = Json::array();
    const auto stored_diseases = stored.find("diseases");
    if (stored_diseases != stored.end() && common::json_truthy(*stored_diseases)) {
        for (const Json& record : *stored_diseases) {
            if (!record.is_object())
                throw ValueError("disease record is not a mapping");
            if (is_true(record, "is_inferred_medication")) {
                const std::string status = text_or_empty(record, "match_status");
                const bool detached =
                    std::find(kDetachedStatuses.begin(), kDetachedStatuses.end(), status) != kDetachedStatuses.end();
                if (detached && !(takes_inferred && is_true(record, "within_3months")))
                    continue;
                Json disease = record;
                disease["disclosure_flags"] = Json::array({"최근3개월_투약"});
                retained.push_back(std::move(disease));
            } else {
                Json disease = record;
                _apply_criteria_flags(disease, normalized);
                retained.push_back(std::move(disease));
            }
        }
    }

    const Json excluded = list_or_empty(stored, "excluded_surgery_items");
    const RecordTable no_detail{RecordKind::detail, {}, {}, {}};
    Json merged = _build_review_candidates(retained, no_detail, excluded, normalized);
    std::set<std::string> new_keys;
    for (const Json& candidate : merged)
        new_keys.insert(common::json_dense(review_key(candidate)));
    const auto stored_reviews = stored.find("review_candidates");
    if (stored_reviews != stored.end() && common::json_truthy(*stored_reviews)) {
        for (const Json& candidate : *stored_reviews) {
            const std::string type = text_or_empty(candidate, "type");
            if (std::find(kCarriedReviewTypes.begin(), kCarriedReviewTypes.end(), type) == kCarriedReviewTypes.end())
                continue;
            if (!new_keys.count(common::json_dense(review_key(candidate))))
                merged.push_back(candidate);
        }
    }
    for (std::size_t i = 0; i < merged.size(); ++i)
        merged[i]["candidate_id"] = candidate_id(i + 1);

    Json summary = Json::object();
    const auto stored_summary = stored.find("summary");
    if (stored_summary != stored.end() && stored_summary->is_object()) {
        for (auto member = stored_summary->begin(); member != stored_summary->end(); ++member)
            summary[member.key()] = member.key() == "disclosure_required" ? Json(nullptr) : *member;
    }
    Json required = Json::array();
    for (const Json& disease : retained) {
        if (is_true(disease, "disclosure_flags"))
            required.push_back(disease);
    }
    summary["disclosure_required"] = std::move(required);
    summary["review_candidate_count"] = merged.size();

    // The metrics only measure; a failure keeps the stored ones.
    Json metrics;
    bool measured = false;
    try {
        metrics = _count_exam_only_required(retained, normalized);
        measured = true;
    } catch (const std::exception&) {
    }

    patient["diseases"] = std::move(retained);
    patient["review_candidates"] = std::move(merged);
    patient["summary"] = std::move(summary);
    if (measured) {
        patient["exam_shadow_metrics"] = std::move(metrics);
    } else if (const auto old = stored.find("exam_shadow_metrics"); old != stored.end()) {
        patient["exam_shadow_metrics"] = *old;
    } else {
        patient.erase("exam_shadow_metrics");
    }
    return res;
}

}  // namespace ovra::disclosure
