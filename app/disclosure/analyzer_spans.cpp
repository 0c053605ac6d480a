#include "app/disclosure/analyzer_spans.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/common/errors.h"
#include "app/common/flatten.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_dates.h"
#include "app/disclosure/analyzer_exam.h"
#include "app/disclosure/analyzer_surgery.h"

namespace ovra::disclosure {

namespace {

// Texts view the cells of the basic table, and the evidence that of the visit, which
// outlives the entry.
struct VisitEntry {
    DateTime dt;
    std::string_view date;
    std::string_view dept;
    DateTime discharge_dt;
    bool inpatient = false;
    long long days = 0;
    const VisitEvidence* evidence = nullptr;
};

// Texts view the cells of the basic table and the visits' evidence, which outlive the spans.
struct OpenSpan {
    std::string_view hospital;
    std::string_view dept;
    std::string_view start;
    DateTime end_dt;
    long long days = 0;
    bool inpatient = false;
    bool surgery = false;
    std::string_view surgery_detail;
    bool exam = false;
    std::string_view exam_detail;
    long long inpatient_days = 0;
    long long outpatient_days = 0;

    // The members are distinct, so they are appended as they are.
    Json to_json() const {
        // Room for the surgery members a disease record adds, so growing copies nothing.
        Json span = common::json_object_with_capacity(16);
        common::append_member(span, "hospital", hospital);
        common::append_member(span, "dept", dept);
        common::append_member(span, "start", start);
        common::append_member(span, "end", common::format_date(end_dt));
        common::append_member(span, "days", days);
        common::append_member(span, "inpatient", inpatient);
        common::append_member(span, "surgery", surgery);
        common::append_member(span, "surgery_detail", surgery_detail);
        common::append_member(span, "exam", exam);
        common::append_member(span, "exam_detail", exam_detail);
        common::append_member(span, "inpatient_days", inpatient_days);
        common::append_member(span, "outpatient_days", outpatient_days);
        return span;
    }
};

int required_column(const RecordTable& table, std::string_view name) {
    const int index = table.column_index(name);
    if (index < 0)
        throw KeyError(std::string(name));
    return index;
}

OpenSpan open_span(std::string_view hospital, const VisitEntry& entry) {
    OpenSpan span;
    span.hospital = hospital;
    span.dept = entry.dept;
    span.start = entry.date;
    span.end_dt = entry.discharge_dt;
    span.days = entry.days;
    span.inpatient = entry.inpatient;
    span.surgery = entry.evidence->surgery.found;
    span.surgery_detail = entry.evidence->surgery.detail;
    span.exam = entry.evidence->exam.found;
    span.exam_detail = entry.evidence->exam.detail;
    span.inpatient_days = entry.inpatient ? entry.days : 0;
    span.outpatient_days = entry.inpatient ? 0 : entry.days;
    return span;
}

void join_span(OpenSpan& span, const VisitEntry& entry) {
    if (entry.discharge_dt > span.end_dt)
        span.end_dt = entry.discharge_dt;
    span.days += entry.days;
    (entry.inpatient ? span.inpatient_days : span.outpatient_days) += entry.days;
    if (entry.inpatient)
        span.inpatient = true;
    const VisitEvidence& evidence = *entry.evidence;
    if (evidence.surgery.found) {
        span.surgery = true;
        span.surgery_detail = evidence.surgery.detail;
    }
    if (evidence.exam.found) {
        span.exam = true;
        if (span.exam_detail.empty())
            span.exam_detail = evidence.exam.detail;
    }
}

}  // namespace

Json group_into_spans(const RecordTable& basic, const std::vector<const RecordRow*>& records,
                      const RecordTable& detail_rows) {
    return group_into_spans(basic, records, DetailRowsByDate(detail_rows));
}

// Inlined whole: it runs for every disease, over each of its visits.
OVRA_FLATTEN Json group_into_spans(const RecordTable& basic, const std::vector<const RecordRow*>& records,
                                   const DetailRowsByDate& detail, LineVerdicts* lines,
                                   std::span<const VisitEvidence> known, std::span<const DateTime> known_days) {
    Json out = Json::array();
    if (records.empty())
        return out;
    const int date_col = required_column(basic, "진료시작일");
    const int hospital_col = required_column(basic, "병·의원&약국");
    const int kind_col = required_column(basic, "입원/외래");
    const int dept_col = required_column(basic, "진단과");
    const int days_col = basic.column_index("내원일수");

    const auto by_date = [&](const RecordRow* a, const RecordRow* b) {
        return basic.cell(*a, date_col) < basic.cell(*b, date_col);
    };
    // Positions in `records`, by date.
    std::vector<std::size_t> visits(records.size());
    std::iota(visits.begin(), visits.end(), std::size_t{0});
    if (!std::is_sorted(records.begin(), records.end(), by_date)) {
        std::stable_sort(visits.begin(), visits.end(),
                         [&](std::size_t a, std::size_t b) { return by_date(records[a], records[b]); });
    }
    if (!known.empty() && known.size() != records.size())
        known = {};
    if (!known_days.empty() && known_days.size() != records.size())
        known_days = {};
    // The answers worked out here when none are given, by position in `records`.
    std::vector<VisitEvidence> checked(known.empty() ? records.size() : 0);

    // Visits in date order, and the hospitals in the order of their earliest visit, each with
    // its number of visits.
    std::vector<VisitEntry> entries;
    entries.reserve(visits.size());
    std::vector<std::string_view> hospitals;
    std::vector<std::size_t> offsets;      // each hospital's number of visits
    std::vector<std::size_t> hospital_at;  // by entry
    hospitals.reserve(visits.size());
    offsets.reserve(visits.size());
    hospital_at.reserve(visits.size());
    for (const std::size_t visit : visits) {
        const RecordRow* row = records[visit];
        const std::string& hospital = basic.cell(*row, hospital_col);
        VisitEntry entry;
        entry.date = basic.cell(*row, date_col);
        // Read as it stands, without the trimming of the lenient date reader.
        std::optional<DateTime> dt;
        if (common::strip_view(entry.date) == entry.date)
            dt = known_days.empty() ? _safe_parse_date(entry.date) : known_days[visit];
        if (!dt)
            throw ValueError("time data '" + std::string(entry.date) + "' does not match format '%Y-%m-%d'");
        entry.dt = *dt;
        entry.dept = basic.cell(*row, dept_col);
        entry.inpatient = basic.cell(*row, kind_col) == "입원";
        const std::string& days_cell = basic.cell(*row, days_col);
        const std::string_view days_text = days_cell.empty() ? std::string_view("1") : std::string_view(days_cell);
        const std::optional<long long> days = common::py_int(days_text);
        if (!days)
            throw ValueError("invalid literal for int() with base 10: '" + std::string(days_text) + "'");
        entry.days = *days;
        entry.discharge_dt =
            (entry.inpatient && entry.days > 1) ? common::add_days(entry.dt, entry.days - 1) : entry.dt;
        if (known.empty()) {
            const RowRefs visit_rows = detail.rows_of(entry.date);
            VisitEvidence& evidence = checked[visit];
            evidence.surgery = check_surgery(detail.table(), visit_rows, entry.date, hospital, lines);
            evidence.exam = check_exam(detail.table(), visit_rows, entry.date, hospital);
            entry.evidence = &evidence;
        } else {
            entry.evidence = &known[visit];
        }
        // Equal cells mostly share their stored text.
        const std::size_t at = static_cast<std::size_t>(
            std::find_if(hospitals.begin(), hospitals.end(),
                         [&](std::string_view seen) { return seen.data() == hospital.data() || seen == hospital; }) -
            hospitals.begin());
        if (at == hospitals.size()) {
            hospitals.push_back(hospital);
            offsets.push_back(0);
        }
        ++offsets[at];
        hospital_at.push_back(at);
        entries.push_back(std::move(entry));
    }
    // The positions of each hospital's visits, hospital after hospital, each in visit order;
    // afterwards each offset is where its hospital's positions end.
    std::size_t start = 0;
    for (std::size_t& offset : offsets)
        start += std::exchange(offset, start);
    std::vector<std::size_t> grouped(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        grouped[offsets[hospital_at[i]]++] = i;

    std::vector<OpenSpan> spans;
    spans.reserve(entries.size());  // at most one span per visit
    for (std::size_t h = 0; h < hospitals.size(); ++h) {
        const std::string_view hospital = hospitals[h];
        const std::size_t begin = h == 0 ? 0 : offsets[h - 1];
        const std::span<std::size_t> positions(grouped.data() + begin, offsets[h] - begin);
        const auto by_day = [&](std::size_t a, std::size_t b) { return entries[a].dt < entries[b].dt; };
        if (!std::is_sorted(positions.begin(), positions.end(), by_day))
            std::stable_sort(positions.begin(), positions.end(), by_day);
        std::optional<OpenSpan> current;
        for (std::size_t position : positions) {
            const VisitEntry& entry = entries[position];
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
    std::vector<std::size_t> order(spans.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto by_start = [&](std::size_t a, std::size_t b) { return spans[a].start < spans[b].start; };
    // The spans of one hospital come in order already.
    if (!std::is_sorted(order.begin(), order.end(), by_start))
        std::stable_sort(order.begin(), order.end(), by_start);
    Json::array_t& list = out.get_ref<Json::array_t&>();
    list.reserve(spans.size());
    for (std::size_t i : order)
        list.push_back(spans[i].to_json());
    return out;
}

Json group_into_spans(const RecordTable& records, const RecordTable& detail_rows) {
    return group_into_spans(records, all_rows(records), detail_rows);
}

}  // namespace ovra::disclosure
