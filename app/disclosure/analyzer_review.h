#pragma once
// The read-only list of items a planner checks by hand after one Stage1 analysis: borderline
// and unanchored medication, product-criteria diseases, surgery lines an exclusion removed,
// specialised examinations, disease families that reach a threshold together, and inpatient
// visits without any inpatient fee. Building it never changes a disease or a flag.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"
#include "app/disclosure/analyzer_records.h"

namespace ovra::disclosure {

// The named fields of a candidate; every value counting as false becomes empty text, any
// other its text form.
struct ReviewCandidateFields {
    Json code = nullptr;
    Json name = nullptr;
    Json date = nullptr;
    Json hospital = nullptr;
    Json evidence = nullptr;
    Json reason = nullptr;
    Json next_action = nullptr;
};

// {candidate_id: "", type, status, priority, code, name, date, hospital, evidence, reason,
// next_action}; the builder numbers it and adds "is_auto".
Json _review_candidate(std::string_view candidate_type, std::string_view status, std::string_view priority,
                       const ReviewCandidateFields& fields = {});

// Candidates of rules 1-3 per disease, then excluded surgery items, examination lines,
// disease-family clusters and inpatient misregistrations; de-duplicated on (type, code,
// date, hospital, evidence), numbered "REVIEW_0001" on and marked "is_auto".
Json _build_review_candidates(const Json& diseases, const RecordTable& detail_rows, const Json& excluded_surgery_items,
                              const Json& criteria_id);

// --- disease-family clusters

// "AM171" -> "M17": one leading "A" dropped, cut at the first ".", first three characters.
std::string _kcd3_prefix(std::string_view normalized_code);
// Members ordered by first date (undated last) and cut where the next first date lies more
// than `gap_days` after the latest end so far.
std::vector<std::vector<const Json*>> _split_episodes(const std::vector<const Json*>& group, long long gap_days = 365);
// "<code> <days>일 · <hospitals> · <first>~<last>".
std::string _fmt_one(const Json& disease, std::string_view days_key);
// Appends the visit-family and then the medication-family candidates of `diseases`.
void _append_cluster_candidates(const Json& diseases, Json& candidates);

// --- inpatient misregistration

// Line feeds, carriage returns and spaces removed, then trimmed.
std::string _nh(std::string_view s);
// The terms found in `joined` (spaces, line feeds and carriage returns ignored on both
// sides), each once, in code-point order.
std::vector<std::string> _hit(std::string_view joined, std::span<const std::string_view> kws);
Json _detect_inpatient_misregistration(const Json& diseases, const RecordTable& detail_rows);

}  // namespace ovra::disclosure
