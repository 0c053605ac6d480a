#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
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

// Equal down to the written text. Json's own == takes 1 and 1.0, or 0.0 and -0.0, as equal.
bool identical(const Json& a, const Json& b) {
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
        case Json::value_t::object: {
            const auto& x = *a.get_ptr<const Json::object_t*>();
            const auto& y = *b.get_ptr<const Json::object_t*>();
            return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& m, const auto& n) {
                return m.first == n.first && identical(m.second, n.second);
            });
        }
        case Json::value_t::array: {
            const auto& x = *a.get_ptr<const Json::array_t*>();
            const auto& y = *b.get_ptr<const Json::array_t*>();
            return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                              [](const Json& m, const Json& n) { return identical(m, n); });
        }
        case Json::value_t::string:
            return *a.get_ptr<const std::string*>() == *b.get_ptr<const std::string*>();
        case Json::value_t::number_float:
            return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
        default:
            return a == b;
    }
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

}  // namespace

Json recompute_stage1_for_criteria(const Json& source_result, const Json& criteria_id) {
    return recompute_stage1_for_criteria(source_result.is_object() ? Json(source_result) : Json::object(), criteria_id);
}

Json recompute_stage1_for_criteria(Json&& source_result, const Json& criteria_id) {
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

    // The stored summary lists the flagged records a second time; a stored copy that is
    // still required is kept with its new flags instead of copying the record again.
    Json summary = Json::object();
    Json stored_required;
    if (const auto it = patient.find("summary"); it != patient.end() && it->is_object()) {
        summary = std::move(*it);
        if (const auto required = summary.find("disclosure_required"); required != summary.end())
            stored_required = std::move(*required);
    }
    std::size_t next_stored = 0;
    // The stored copy of a record that was flagged, if it is still exactly that record.
    auto take_stored_copy = [&](const Json& record, Json& copy) {
        if (!stored_required.is_array() || next_stored >= stored_required.size() ||
            !is_true(record, "disclosure_flags") || !identical(stored_required[next_stored], record))
            return false;
        copy = std::move(stored_required[next_stored++]);
        return true;
    };

    Json retained = Json::array();
    Json required = Json::array();
    if (const auto it = patient.find("diseases"); it != patient.end() && common::json_truthy(*it)) {
        Json stored = std::move(*it);
        retained.get_ref<Json::array_t&>().reserve(stored.size());
        required.get_ref<Json::array_t&>().reserve(stored.size());
        for (Json& record : stored) {
            const bool inferred = is_true(record, "is_inferred_medication");
            if (inferred) {
                const std::string status = text_or_empty(record, "match_status");
                const bool detached =
                    std::find(kDetachedStatuses.begin(), kDetachedStatuses.end(), status) != kDetachedStatuses.end();
                if (detached && !(takes_inferred && is_true(record, "within_3months"))) {
                    // Dropped: its stored copy, if any, is passed over unread.
                    if (is_true(record, "disclosure_flags") && stored_required.is_array() &&
                        next_stored < stored_required.size())
                        ++next_stored;
                    continue;
                }
            }
            Json copy;
            const bool has_copy = take_stored_copy(record, copy);
            if (inferred)
                record[kFlags] = Json::array({"최근3개월_투약"});
            else
                _apply_criteria_flags(record, normalized);
            if (is_true(record, "disclosure_flags")) {
                if (has_copy) {
                    copy[kFlags] = record[kFlags];
                    required.push_back(std::move(copy));
                } else {
                    required.push_back(record);
                }
            }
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
    if (measured)
        patient["exam_shadow_metrics"] = std::move(metrics);
    return res;
}

}  // namespace ovra::disclosure
