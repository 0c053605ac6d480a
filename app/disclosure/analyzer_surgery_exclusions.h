#pragma once
// Fee lines that exclusion keywords took out of the surgery evidence, and the gate that keeps
// medication inside a visit span with an approved (whole-name) exclusion from inferring a
// surgery. The gate stays closed whenever the event cannot be pinned down.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/disclosure/analyzer_records.h"

namespace ovra::disclosure {

// Date text -> the distinct hospital texts of that date, dates in order of first appearance.
// Neither a date nor a hospital is ever empty.
using ApprovedExclusionAnchors = std::vector<std::pair<std::string, std::vector<std::string>>>;

// [{name, detail, date, hospital}], one per distinct (keyword, date, hospital).
Json collect_excluded_surgery_items(const RecordTable& detail_rows);
ApprovedExclusionAnchors collect_user_approved_surgery_exclusion_anchors(const RecordTable& detail_rows);

// Whether an anchor falls on the span's days at a hospital that contains the span's, or is
// contained in it.
bool _span_has_user_excluded_surgery(const Json& span, const ApprovedExclusionAnchors& excluded_anchors);

// Whether some non-empty entry of `hospitals` occurs in the medication's hospital; false for
// an empty medication hospital.
bool _med_hospital_matches_any(std::string_view med_hospital, const std::vector<std::string>& hospitals);

// Whether the medication's day lies within one of the spans and the span's hospital occurs in
// the medication's hospital.
bool _med_in_user_excluded_span(std::string_view med_date, std::string_view med_hospital, const Json& excluded_spans);
// The same for a medication mapping ({"date", "hospital", ...}).
bool _med_in_user_excluded_span(const Json& med, const Json& excluded_spans);

}  // namespace ovra::disclosure
