#include "app/disclosure/analyzer_spans.h"

#include <algorithm>
#include <string>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_dates.h"
#include "app/disclosure/analyzer_exam.h"
#include "app/disclosure/analyzer_surgery.h"

namespace ovra::disclosure {

namespace {

struct VisitEntry {
    DateTime dt;
    std::string date;
    std::string dept;
    DateTime discharge_dt;
    std::string discharge_date;
    bool inpatient = false;
    long long days = 0;
    EvidencePair surgery;
    EvidencePair exam;
};

struct OpenSpan {
    std::string hospital;
    std::string dept;
    std::string start;
    std::string end;
    DateTime end_dt;
    long long days = 0;
    bool inpatient = false;
    bool surgery = false;
    std::string surgery_detail;
    bool exam = false;
    std::string exam_detail;
    long long inpatient_days = 0;
    long long outpatient_days = 0;

    Json to_json() const {
        Json span = Json::object();
        span.get_ref<Json::object_t&>().reserve(12);  // growing would copy the members so far
        span["hospital"] = hospital;
        span["dept"] = dept;
        span["start"] = start;
        span["end"] = end;
        span["days"] = days;
        span["inpatient"] = inpatient;
        span["surgery"] = surgery;
        span["surgery_detail"] = surgery_detail;
        span["exam"] = exam;
        span["exam_detail"] = exam_detail;
        span["inpatient_days"] = inpatient_days;
        span["outpatient_days"] = outpatient_days;
        return span;
    }
};

int required_column(const RecordTable& table, std::string_view name) {
    const int index = table.column_index(name);
    if (index < 0)
        throw KeyError(std::string(name));
    return index;
}

OpenSpan open_span(const std::string& hospital, const VisitEntry& entry) {
    OpenSpan span;
    span.hospital = hospital;
    span.dept = entry.dept;
    span.start = entry.date;
    span.end = entry.discharge_date;
    span.end_dt = entry.discharge_dt;
    span.days = entry.days;
    span.inpatient = entry.inpatient;
    span.surgery = entry.surgery.found;
    span.surgery_detail = entry.surgery.detail;
    span.exam = entry.exam.found;
    span.exam_detail = entry.exam.detail;
    span.inpatient_days = entry.inpatient ? entry.days : 0;
    span.outpatient_days = entry.inpatient ? 0 : entry.days;
    return span;
}

void join_span(OpenSpan& span, const VisitEntry& entry) {
    if (entry.discharge_dt > span.end_dt) {
        span.end = entry.discharge_date;
        span.end_dt = entry.discharge_dt;
    }
    span.days += entry.days;
    (entry.inpatient ? span.inpatient_days : span.outpatient_days) += entry.days;
    if (entry.inpatient)
        span.inpatient = true;
    if (entry.surgery.found) {
        span.surgery = true;
        span.surgery_detail = entry.surgery.detail;
    }
    if (entry.exam.found) {
        span.exam = true;
        if (span.exam_detail.empty())
            span.exam_detail = entry.exam.detail;
    }
}

}  // namespace

Json group_into_spans(const RecordTable& basic, const std::vector<const RecordRow*>& records,
                      const RecordTable& detail_rows) {
    Json out = Json::array();
    if (records.empty())
        return out;
    const int date_col = required_column(basic, "진료시작일");
    const int hospital_col = required_column(basic, "병·의원&약국");
    const int kind_col = required_column(basic, "입원/외래");
    const int dept_col = required_column(basic, "진단과");
    const int days_col = basic.column_index("내원일수");

    std::vector<const RecordRow*> sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const RecordRow* a, const RecordRow* b) {
        return basic.cell(*a, date_col) < basic.cell(*b, date_col);
    });

    // Hospitals in the order of their earliest visit.
    std::vector<std::pair<std::string, std::vector<VisitEntry>>> seen;
    for (const RecordRow* row : sorted) {
        const std::string& hospital = basic.cell(*row, hospital_col);
        VisitEntry entry;
        entry.date = basic.cell(*row, date_col);
        // Read as it stands, without the trimming of the lenient date reader.
        const std::optional<DateTime> dt =
            common::strip(entry.date) == entry.date ? _safe_parse_date(entry.date) : std::nullopt;
        if (!dt)
            throw ValueError("time data '" + entry.date + "' does not match format '%Y-%m-%d'");
        entry.dt = *dt;
        entry.dept = basic.cell(*row, dept_col);
        entry.inpatient = basic.cell(*row, kind_col) == "입원";
        std::string days_text = basic.cell(*row, days_col);
        if (days_text.empty())
            days_text = "1";
        const std::optional<long long> days = common::py_int(days_text);
        if (!days)
            throw ValueError("invalid literal for int() with base 10: '" + days_text + "'");
        entry.days = *days;
        entry.discharge_dt =
            (entry.inpatient && entry.days > 1) ? common::add_days(entry.dt, entry.days - 1) : entry.dt;
        entry.discharge_date = common::format_date(entry.discharge_dt);
        entry.surgery = check_surgery(detail_rows, entry.date, hospital);
        entry.exam = check_exam(detail_rows, entry.date, hospital);
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& group) { return group.first == hospital; });
        if (it == seen.end()) {
            seen.emplace_back(hospital, std::vector<VisitEntry>{});
            it = std::prev(seen.end());
        }
        it->second.push_back(std::move(entry));
    }

    std::vector<OpenSpan> spans;
    for (auto& [hospital, entries] : seen) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const VisitEntry& a, const VisitEntry& b) { return a.dt < b.dt; });
        std::optional<OpenSpan> current;
        for (const VisitEntry& entry : entries) {
            if (!current) {
                current = open_span(hospital, entry);
            } else if (common::days_between(entry.dt, current->end_dt) <= kSpanGapDays) {
                join_span(*current, entry);
            } else {
                spans.push_back(std::move(*current));
                current = open_span(hospital, entry);
            }
        }
        if (current)
            spans.push_back(std::move(*current));
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const OpenSpan& a, const OpenSpan& b) { return a.start < b.start; });
    for (const OpenSpan& span : spans)
        out.push_back(span.to_json());
    return out;
}

Json group_into_spans(const RecordTable& records, const RecordTable& detail_rows) {
    std::vector<const RecordRow*> rows;
    rows.reserve(records.rows.size());
    for (const RecordRow& row : records.rows)
        rows.push_back(&row);
    return group_into_spans(records, rows, detail_rows);
}

}  // namespace ovra::disclosure
