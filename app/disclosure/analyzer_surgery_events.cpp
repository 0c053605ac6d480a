#include "app/disclosure/analyzer_surgery_events.h"

#include <array>
#include <map>
#include <optional>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/common/thread_memo.h"
#include "app/disclosure/analyzer_codes.h"
#include "app/disclosure/analyzer_hospital.h"
#include "app/disclosure/analyzer_surgery.h"

namespace ovra::disclosure {

namespace {

using common::member_or_null;
using common::truthy_text;

Json raw_event(std::string_view date, std::string_view hospital, std::string detail, std::string event_label,
               Json evidence_details, long long evidence_count, std::string_view disease_code,
               std::string_view disease_name, std::string match_confidence, std::string match_type) {
    Json event = Json::object();
    event.get_ref<Json::object_t&>().reserve(10);  // growing would copy the members so far
    common::append_member(event, "date", date);
    common::append_member(event, "hospital", hospital);
    common::append_member(event, "detail", std::move(detail));
    common::append_member(event, "event_label", std::move(event_label));
    common::append_member(event, "evidence_details", std::move(evidence_details));
    common::append_member(event, "evidence_count", evidence_count);
    common::append_member(event, "disease_code", disease_code);
    common::append_member(event, "disease_name", disease_name);
    common::append_member(event, "match_confidence", std::move(match_confidence));
    common::append_member(event, "match_type", std::move(match_type));
    return event;
}

struct VisitColumns {
    int date = -1;
    int hospital = -1;
    int code_name = -1;
};

VisitColumns visit_columns(const RecordTable& rows) {
    return {_row_column(rows, {kDateHeader, kDateHeaderTwin}),
            _row_column(rows, {kHospitalHeader, kHospitalHeaderTwin}),
            _row_column(rows, {kCodeNameHeader, kCodeNameHeaderTwin})};
}

inline bool in_visit(const RecordTable& rows, const VisitColumns& cols, const RecordRow& row, VisitLines& visit) {
    return visit.contains(rows.cell(row, cols.date), rows.cell(row, cols.hospital));
}

bool is_polyp_code(std::string_view disease_code) {
    // Asked once per visit of a disease without surgery lines.
    thread_local common::ThreadMemo<bool> remembered(1024);
    return remembered.get(disease_code, [&] {
        const std::string code = normalize_code(disease_code);
        return code.starts_with("K635") || code.starts_with("AK635");
    });
}

bool is_polyp_disease(std::string_view disease_code, std::string_view disease_name) {
    // Asked for every visit without surgery lines, and a disease's visits come one after another.
    struct Last {
        std::string code;
        std::string name;
        bool answer = false;
        bool known = false;
    };
    thread_local Last last;
    if (last.known && disease_code == last.code && disease_name == last.name)
        return last.answer;
    last.answer = disease_name.find("용종") != std::string_view::npos ||
                  disease_name.find("폴립") != std::string_view::npos || is_polyp_code(disease_code);
    last.code.assign(disease_code);
    last.name.assign(disease_name);
    last.known = true;
    return last.answer;
}

// Python int() of a loose count; empty values are 0.
long long whole_number(const Json& value) {
    if (!common::json_truthy(value))
        return 0;
    if (const std::optional<long long> number = common::int_form(value))
        return *number;
    throw ValueError("evidence_count is not a whole number: " + common::json_text(value));
}

}  // namespace

Json collect_surgery_events(const RecordTable& detail_rows, std::string_view date, std::string_view hospital,
                            std::string_view disease_code, std::string_view disease_name) {
    return collect_surgery_events(detail_rows, all_rows(detail_rows), date, hospital, disease_code, disease_name);
}

Json collect_surgery_events(const RecordTable& detail_rows, RowRefs rows, std::string_view date,
                            std::string_view hospital, std::string_view disease_code, std::string_view disease_name,
                            LineVerdicts* lines, EvidencePair* whole_visit_check) {
    Json events = Json::array();
    collect_surgery_events(events, detail_rows, rows, date, hospital, disease_code, disease_name, lines,
                           whole_visit_check);
    return events;
}

void collect_surgery_events(Json& events, const RecordTable& detail_rows, RowRefs rows, std::string_view date,
                            std::string_view hospital, std::string_view disease_code, std::string_view disease_name,
                            LineVerdicts* lines, EvidencePair* whole_visit_check, SurgeryVerdicts* verdicts) {
    if (lines && &lines->table() != &detail_rows) {
        lines = nullptr;
        verdicts = nullptr;  // it remembers the lines of another table
    }
    if (events.is_array())
        events.get_ref<Json::array_t&>().clear();
    else
        events = Json::array();
    VisitColumns cols;
    bool whole_visit_known = false;
    if (lines) {
        const LineVerdicts::Columns& found = lines->columns();
        cols = {found.date_or_twin, found.hospital_or_twin, found.code_name_or_twin};
        whole_visit_known =
            cols.date == found.date && cols.hospital == found.hospital && cols.code_name == found.code_name;
    } else {
        cols = visit_columns(detail_rows);
        whole_visit_known = cols.date == detail_rows.column_index(kDateHeader) &&
                            cols.hospital == detail_rows.column_index(kHospitalHeader) &&
                            cols.code_name == detail_rows.column_index(kCodeNameHeader);
    }
    // Where the lines read as the whole-visit check reads them (its headers, cells without
    // surrounding blanks), its answer comes from the same verdicts: the first surgery line.
    std::optional<SurgeryVerdicts> own_verdicts;
    if (!verdicts)
        verdicts = &own_verdicts.emplace(true, lines);
    EvidencePair whole_visit;
    VisitLines visit(date, hospital);
    for (const RecordRow* row_ref : rows) {
        const RecordRow& row = *row_ref;
        if (!in_visit(detail_rows, cols, row, visit))
            continue;
        const std::string& cell = detail_rows.cell(row, cols.code_name);
        const std::string_view code_name = detail_rows.cells_trimmed ? cell : common::strip_view(cell);
        if (code_name.size() != cell.size())
            whole_visit_known = false;
        if (code_name.empty())
            continue;
        // One verdict gives both the detail and the match information.
        const SurgeryVerdict& verdict = (*verdicts)(code_name, code_name.size() == cell.size() ? &row : nullptr);
        if (verdict.is_surgery && !whole_visit.found)
            whole_visit = {true, _first_100(verdict.detail)};
        const std::string detail = verdict.is_surgery ? common::strip(verdict.detail) : std::string();
        if (detail.empty())
            continue;
        events.push_back(raw_event(date, hospital, _first_100(detail),
                                   _first_100(_normalize_surgery_event_label(detail)),
                                   Json::array({_first_100(code_name)}), 1, disease_code, disease_name,
                                   verdict.match_confidence, verdict.match_type));
    }

    if (!whole_visit_known && (events.empty() || whole_visit_check)) {
        whole_visit = check_surgery(detail_rows, rows, date, hospital, lines);
        whole_visit_known = true;
    }
    if (whole_visit_check)
        *whole_visit_check = whole_visit;
    if (events.empty()) {
        const EvidencePair& legacy = whole_visit;
        if (legacy.found && !legacy.detail.empty()) {
            const std::string detail = _first_100(legacy.detail);
            events.push_back(raw_event(date, hospital, detail,
                                       _first_100(_normalize_surgery_event_label(legacy.detail)), Json::array({detail}),
                                       1, disease_code, disease_name, "unknown", "legacy"));
        }
    }

    if (events.empty() && is_polyp_disease(disease_code, disease_name)) {
        bool has_forceps = false;
        bool has_path = false;
        std::vector<std::string> evidence;
        VisitLines polyp_visit(date, hospital);
        for (const RecordRow* row : rows) {
            if (!in_visit(detail_rows, cols, *row, polyp_visit))
                continue;
            std::string compact = detail_rows.cell(*row, cols.code_name);
            std::erase_if(compact, [](char c) { return c == '\n' || c == ' '; });
            if (compact.find("FORCEPS") != std::string::npos && compact.find("생검") != std::string::npos) {
                has_forceps = true;
                evidence.push_back(_first_100(compact));
            }
            if (compact.find("조직병리") != std::string::npos) {
                has_path = true;
                evidence.push_back(_first_100(compact));
            }
        }
        if (has_forceps && has_path) {
            Json shown = Json::array();
            for (size_t i = 0; i < evidence.size() && i < 5; ++i)
                shown.push_back(evidence[i]);
            events.push_back(raw_event(date, hospital, std::string(kPolypEventLabel), std::string(kPolypEventLabel),
                                       std::move(shown), static_cast<long long>(evidence.size()), disease_code,
                                       disease_name, "medium", "polyp_forceps_biopsy"));
        }
    }

    if (!events.empty())
        events = group_surgery_events(std::move(events), disease_code, disease_name);
}

Json group_surgery_events(const Json& events, std::string_view disease_code, std::string_view disease_name) {
    return group_surgery_events(Json(events), disease_code, disease_name);
}

Json group_surgery_events(Json&& events, std::string_view disease_code, std::string_view disease_name) {
    Json grouped = Json::array();
    if (!events.is_array())
        return grouped;
    std::map<std::array<std::string, 5>, size_t> index;
    for (Json& event : events) {
        const std::string event_label = truthy_text(member_or_null(event, "event_label"));
        const std::string event_detail = truthy_text(member_or_null(event, "detail"));
        const std::string label = _normalize_surgery_event_label(event_label.empty() ? event_detail : event_label);
        const std::array<std::string, 5> key = {
            truthy_text(member_or_null(event, "date")),
            _compact_surgery_text(truthy_text(member_or_null(event, "hospital"))),
            disease_code.empty() ? truthy_text(member_or_null(event, "disease_code")) : std::string(disease_code),
            disease_name.empty() ? truthy_text(member_or_null(event, "disease_name")) : std::string(disease_name),
            _compact_surgery_text(label),
        };
        // What the merge reads of the event, taken out before the event may become its group.
        Json given;
        if (event.is_object()) {
            if (const auto found = event.find("evidence_details"); found != event.end())
                given = std::move(*found);
        }
        std::string event_conf = truthy_text(member_or_null(event, "match_confidence"));
        if (event_conf.empty())
            event_conf = "unknown";
        std::string event_type = truthy_text(member_or_null(event, "match_type"));

        auto [it, opened] = index.try_emplace(key, grouped.size());
        if (opened) {
            Json group = event.is_object() ? std::move(event) : Json::object();
            group["detail"] = label.empty() ? event_detail : label;
            group["event_label"] = label.empty() ? group["detail"] : Json(label);
            group["disease_code"] = key[2];
            group["disease_name"] = key[3];
            group["evidence_details"] = Json::array();
            grouped.push_back(std::move(group));
        }
        Json& current = grouped[it->second];

        const Json fallback = common::json_truthy(given) ? Json() : Json::array({event_detail});
        const Json& items = common::json_truthy(given) ? given : fallback;
        Json& collected = current["evidence_details"];
        if (items.is_array()) {
            for (const Json& item : items) {
                std::string evidence = common::strip(truthy_text(item));
                if (evidence.empty())
                    continue;
                // The collected evidence holds texts only.
                const bool known = std::any_of(collected.begin(), collected.end(), [&](const Json& seen) {
                    return seen.get_ref<const std::string&>() == evidence;
                });
                if (!known)
                    collected.push_back(std::move(evidence));
            }
        }
        current["evidence_count"] = collected.size();

        if (_surgery_confidence_rank(event_conf) <
            _surgery_confidence_rank(truthy_text(member_or_null(current, "match_confidence")))) {
            current["match_confidence"] = std::move(event_conf);
            current["match_type"] = std::move(event_type);
        }
    }
    return grouped;
}

Json _public_surgery_event(const Json& event) {
    std::string detail = truthy_text(member_or_null(event, "detail"));
    std::string event_label = truthy_text(member_or_null(event, "event_label"));
    std::string confidence = truthy_text(member_or_null(event, "match_confidence"));
    Json details = Json::array();
    const Json& items = member_or_null(event, "evidence_details");
    if (items.is_array()) {
        for (const Json& item : items) {
            std::string text = truthy_text(item);
            if (!common::strip_view(text).empty())
                details.push_back(std::move(text));
        }
    }
    Json pub = Json::object();
    pub.get_ref<Json::object_t&>().reserve(10);  // growing would copy the members so far
    common::append_member(pub, "date", truthy_text(member_or_null(event, "date")));
    common::append_member(pub, "hospital", truthy_text(member_or_null(event, "hospital")));
    if (event_label.empty())
        event_label = detail;
    common::append_member(pub, "detail", std::move(detail));
    common::append_member(pub, "event_label", std::move(event_label));
    common::append_member(pub, "evidence_count", whole_number(member_or_null(event, "evidence_count")));
    common::append_member(pub, "evidence_details", std::move(details));
    common::append_member(pub, "disease_code", truthy_text(member_or_null(event, "disease_code")));
    common::append_member(pub, "disease_name", truthy_text(member_or_null(event, "disease_name")));
    common::append_member(pub, "match_confidence", confidence.empty() ? std::string("unknown") : std::move(confidence));
    common::append_member(pub, "match_type", truthy_text(member_or_null(event, "match_type")));
    return pub;
}

Json _public_surgery_events(const Json& events) {
    Json out = Json::array();
    if (!events.is_array())
        return out;
    out.get_ref<Json::array_t&>().reserve(events.size());
    for (const Json& event : events)
        out.push_back(_public_surgery_event(event));
    return out;
}

}  // namespace ovra::disclosure
