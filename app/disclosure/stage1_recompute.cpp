#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/errors.h"
#include "app/common/json_shared_list.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/analyzer_review.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/disclosure/criteria.h"
#include "app/disclosure/disclosure_flags.h"
#include "app/disclosure/patient_extraction.h"

namespace ovra::disclosure {

namespace {

constexpr std::string_view kFlags = "disclosure_flags";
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
const Json& list_or_empty(const Json& record, const char* key) {
    static const Json kEmpty = Json::array();
    const auto it = record.find(std::string_view(key));
    if (it == record.end() || !common::json_truthy(*it))
        return kEmpty;
    return *it;
}

// (type, code, date, hospital, evidence) as stored; an absent member differs from empty text.
Json review_key(const Json& candidate) {
    Json key = Json::array();
    for (std::string_view member : {"type", "code", "date", "hospital", "evidence"}) {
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

// The shape errors a recomputation raises, found before anything is taken from the source.
void check_shape(const Json& stage1) {
    if (stage1.is_object())
        throw KeyError("0");
    if (!stage1.is_array() || !stage1.front().is_object())
        return;
    const auto diseases = stage1.front().find("diseases");
    if (diseases == stage1.front().end() || !common::json_truthy(*diseases))
        return;
    for (const Json& record : *diseases) {
        if (!record.is_object())
            throw ValueError("disease record is not a mapping");
    }
}

// The recomputation itself. When the first Stage1 result was rederived, `required` holds the
// positions in its "diseases" of the records its summary lists, and that list is left empty;
// the stored list it replaces goes to `replaced` when one is given.
Json recompute(Json&& source_result, const Json& criteria_id, std::optional<std::vector<std::size_t>>& required,
               Json* replaced = nullptr) {
    const std::string normalized = normalize_criteria_id(criteria_id);
    if (source_result.is_object()) {
        const auto stage1 = source_result.find("stage1");
        if (stage1 != source_result.end() && common::json_truthy(*stage1))
            check_shape(*stage1);
    }

    Json res = source_result.is_object() ? std::move(source_result) : Json::object();
    const auto stage1 = res.find("stage1");
    if (stage1 == res.end() || !common::json_truthy(*stage1)) {
        res["stage1"] = Json::array();
        return res;
    }
    if (!stage1->is_array() || !stage1->front().is_object())
        return res;

    Json& patient = stage1->front();
    const bool takes_inferred =
        std::find(INFERRED_MEDICATION_CRITERIA_IDS.begin(), INFERRED_MEDICATION_CRITERIA_IDS.end(), normalized) !=
        INFERRED_MEDICATION_CRITERIA_IDS.end();

    // The stored summary's second listing of the flagged records is made again from the records.
    Json summary = Json::object();
    if (const auto it = patient.find("summary"); it != patient.end() && it->is_object())
        summary = std::move(*it);

    required.emplace();
    Json retained = Json::array();
    if (const auto it = patient.find("diseases"); it != patient.end() && common::json_truthy(*it)) {
        Json stored = std::move(*it);
        retained.get_ref<Json::array_t&>().reserve(stored.size());
        for (Json& record : stored) {
            const bool inferred = is_true(record, "is_inferred_medication");
            if (inferred) {
                const std::string status = text_or_empty(record, "match_status");
                const bool detached =
                    std::find(kDetachedStatuses.begin(), kDetachedStatuses.end(), status) != kDetachedStatuses.end();
                if (detached && !(takes_inferred && is_true(record, "within_3months")))
                    continue;
            }
            if (inferred)
                record[kFlags] = Json::array({"최근3개월_투약"});
            else
                _apply_criteria_flags(record, normalized);
            if (is_true(record, "disclosure_flags"))
                required->push_back(retained.size());
            retained.push_back(std::move(record));
        }
    }

    RecordTable no_detail;
    no_detail.kind = RecordKind::detail;
    Json merged =
        _build_review_candidates(retained, no_detail, list_or_empty(patient, "excluded_surgery_items"), normalized);
    std::set<std::string> new_keys;
    for (const Json& candidate : merged)
        new_keys.insert(common::json_dense(review_key(candidate)));
    if (const auto it = patient.find("review_candidates"); it != patient.end() && common::json_truthy(*it)) {
        for (Json& candidate : *it) {
            const std::string type = text_or_empty(candidate, "type");
            if (std::find(kCarriedReviewTypes.begin(), kCarriedReviewTypes.end(), type) == kCarriedReviewTypes.end())
                continue;
            if (!new_keys.count(common::json_dense(review_key(candidate))))
                merged.push_back(std::move(candidate));
        }
    }
    for (std::size_t i = 0; i < merged.size(); ++i)
        merged[i]["candidate_id"] = candidate_id(i + 1);

    if (const auto it = summary.find("disclosure_required"); replaced != nullptr && it != summary.end())
        *replaced = std::move(*it);
    summary["disclosure_required"] = Json::array();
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
    if (measured)
        patient["exam_shadow_metrics"] = std::move(metrics);
    return res;
}

Json& required_list(Json& res) {
    return res.at("stage1").at(0).at("summary").at("disclosure_required");
}

}  // namespace

Json recompute_stage1_for_criteria(const Json& source_result, const Json& criteria_id) {
    return recompute_stage1_for_criteria(source_result.is_object() ? Json(source_result) : Json::object(), criteria_id);
}

Json recompute_stage1_for_criteria(Json&& source_result, const Json& criteria_id) {
    std::optional<std::vector<std::size_t>> required;
    Json res = recompute(std::move(source_result), criteria_id, required);
    if (required) {
        const Json& diseases = res.at("stage1").at(0).at("diseases");
        Json copies = common::json_array_with_capacity(required->size());
        for (const std::size_t at : *required)
            copies.push_back(diseases[at]);
        required_list(res) = std::move(copies);
    }
    return res;
}

Json recompute_stage1_for_criteria_shared(Json&& source_result, const Json& criteria_id, Json* replaced) {
    std::optional<std::vector<std::size_t>> required;
    Json res = recompute(std::move(source_result), criteria_id, required, replaced);
    if (required)
        required_list(res) = common::json_shared_list("diseases", *required);
    return res;
}

}  // namespace ovra::disclosure
