#pragma once
// The surgery events of one visit: one event per distinct procedure, with the fee lines that
// evidence it and the most conservative match confidence of those lines, and the published
// ten-key form the Stage1 result carries.

#include <string_view>

#include "app/common/json.h"
#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/analyzer_visit_rows.h"

namespace ovra::disclosure {

inline constexpr std::string_view kPolypEventLabel = "내시경 용종 제거(생검 겸자)";

// Events of the visit (`date` as exact text, the visit hospital contained in the row's), in
// order of first appearance. Falls back to the whole-visit check, and for a polyp disease
// without surgery lines to forceps biopsy plus histopathology on the same visit.
Json collect_surgery_events(const RecordTable& detail_rows, std::string_view date, std::string_view hospital,
                            std::string_view disease_code = {}, std::string_view disease_name = {});
// The same among `rows` of `table` only, remembering which lines are no surgery in `lines`;
// with `whole_visit_check`, also the answer check_surgery gives for the visit.
Json collect_surgery_events(const RecordTable& table, RowRefs rows, std::string_view date, std::string_view hospital,
                            std::string_view disease_code = {}, std::string_view disease_name = {},
                            LineVerdicts* lines = nullptr, EvidencePair* whole_visit_check = nullptr);
// The same into `events`, whose contents it replaces: a caller asking for visit after visit
// keeps one list instead of making one per visit, and may keep one `verdicts` (made with
// `lines` and the exclusion keywords applied) instead of one made per visit.
void collect_surgery_events(Json& events, const RecordTable& table, RowRefs rows, std::string_view date,
                            std::string_view hospital, std::string_view disease_code, std::string_view disease_name,
                            LineVerdicts* lines, EvidencePair* whole_visit_check, SurgeryVerdicts* verdicts = nullptr);

// Events naming the same procedure (date, hospital, disease and label without white space)
// merged into one, their distinct evidence lines collected.
Json group_surgery_events(const Json& events, std::string_view disease_code = {}, std::string_view disease_name = {});
Json group_surgery_events(Json&& events, std::string_view disease_code = {}, std::string_view disease_name = {});

// New events with exactly the ten published keys, in order. An evidence count that is no
// whole number raises ValueError.
Json _public_surgery_events(const Json& events);
// The published form of one event.
Json _public_surgery_event(const Json& event);

}  // namespace ovra::disclosure
