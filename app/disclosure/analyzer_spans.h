#pragma once
// Visit spans: one disease's visits at one hospital, joined while a visit starts at most 30
// days after the end of the span so far, with their day counts and evidence.

#include <span>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/analyzer_visit_rows.h"

namespace ovra::disclosure {

inline constexpr long long kSpanGapDays = 30;

// Spans {hospital, dept, start, end, days, inpatient, surgery, surgery_detail, exam,
// exam_detail, inpatient_days, outpatient_days} ordered by start. A record without a
// readable "YYYY-MM-DD" date or whole-number visit days raises ValueError; a table without
// one of the visit columns raises KeyError.
Json group_into_spans(const RecordTable& basic, const std::vector<const RecordRow*>& records,
                      const RecordTable& detail_rows);
// The whole-visit surgery and examination answers of one visit.
struct VisitEvidence {
    EvidencePair surgery;
    EvidencePair exam;
};

// The same with the detail rows looked up per visit date, remembering which lines are no
// surgery in `lines`. The answers of `known` and the days of `known_days` (aligned with
// `records`, when given; a day as _safe_parse_date reads the record's date) are taken as they
// are: a caller that has checked or read the visits already need not do so again.
Json group_into_spans(const RecordTable& basic, const std::vector<const RecordRow*>& records,
                      const DetailRowsByDate& detail, LineVerdicts* lines = nullptr,
                      std::span<const VisitEvidence> known = {}, std::span<const common::DateTime> known_days = {});
// Every row of `records`.
Json group_into_spans(const RecordTable& records, const RecordTable& detail_rows);

}  // namespace ovra::disclosure
