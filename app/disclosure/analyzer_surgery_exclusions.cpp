#include "app/disclosure/analyzer_surgery_exclusions.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_dates.h"
#include "app/disclosure/analyzer_hospital.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/analyzer_surgery_rules.h"
#include "app/disclosure/analyzer_visit_rows.h"

namespace ovra::disclosure {

namespace {

using common::member_or_null;
using common::truthy_text;

struct ExactColumns {
    int code_name;
    int date;
    int hospital;
};

ExactColumns exact_columns(const RecordTable& rows) {
    return {rows.column_index(kCodeNameHeader), rows.column_index(kDateHeader), rows.column_index(kHospitalHeader)};
}

// A span's days; nullopt when its start does not read. An end that does not read is the start.
std::optional<std::pair<DateTime, DateTime>> span_days(const Json& span) {
    const std::optional<DateTime> start = _safe_parse_date(truthy_text(member_or_null(span, "start")));
    if (!start)
        return std::nullopt;
    const std::optional<DateTime> end = _safe_parse_date(truthy_text(member_or_null(span, "end")));
    return std::make_pair(*start, end ? *end : *start);
}

bool within(const DateTime& day, const std::pair<DateTime, DateTime>& days) {
    return !(day < days.first) && !(days.second < day);
}

// The answers for one code name, asked once per call: a person's detail lines repeat a few
// dozen code names thousands of times.
struct ExclusionAnswer {
    std::string keyword;     // the exclusion keyword the name holds, "" for none
    bool candidate = false;  // a surgery before the user's exclusions
};

template <typename Keyword>
class ExclusionAnswers {
public:
    explicit ExclusionAnswers(Keyword keyword) : m_keyword(keyword) {}

    // `code_name` is a cell of a table alive for this object's life: a table stores a repeated
    // text once, so its cells are first looked up by where they are, without hashing the text.
    const ExclusionAnswer& operator()(const std::string& code_name) {
        return *m_by_cell.get(&code_name, [&] {
            auto [it, fresh] = m_answers.try_emplace(code_name);
            if (fresh) {
                it->second.keyword = m_keyword(code_name);
                if (!it->second.keyword.empty())
                    it->second.candidate = is_surgery_candidate_before_user_exclusion(code_name);
            }
            return &it->second;
        });
    }

private:
    Keyword m_keyword;
    std::unordered_map<std::string, ExclusionAnswer> m_answers;  // its nodes stay in place
    CellAnswers<const ExclusionAnswer*> m_by_cell;
};

}  // namespace

Json collect_excluded_surgery_items(const RecordTable& detail_rows) {
    Json items = Json::array();
    const ExactColumns cols = exact_columns(detail_rows);
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    ExclusionAnswers answers([](std::string_view name) { return get_surgery_exclude_keyword(name); });
    for (const RecordRow& row : detail_rows.rows) {
        const std::string& code_name = detail_rows.cell(row, cols.code_name);
        const ExclusionAnswer& answer = answers(code_name);
        if (answer.keyword.empty() || !answer.candidate)
            continue;
        std::string keyword = answer.keyword;
        const std::string& date = detail_rows.cell(row, cols.date);
        const std::string& hospital = detail_rows.cell(row, cols.hospital);
        if (!seen.emplace(keyword, date, hospital).second)
            continue;
        Json item = Json::object();
        item["name"] = std::move(keyword);
        item["detail"] = common::cp_slice(code_name, 0, 100);
        item["date"] = date;
        item["hospital"] = hospital;
        items.push_back(std::move(item));
    }
    return items;
}

ApprovedExclusionAnchors collect_user_approved_surgery_exclusion_anchors(const RecordTable& detail_rows) {
    ApprovedExclusionAnchors anchors;
    const ExactColumns cols = exact_columns(detail_rows);
    ExclusionAnswers answers([](std::string_view name) { return get_surgery_exclude_keyword_exact(name); });
    for (const RecordRow& row : detail_rows.rows) {
        const std::string& code_name = detail_rows.cell(row, cols.code_name);
        if (code_name.empty())
            continue;
        const ExclusionAnswer& answer = answers(code_name);
        if (answer.keyword.empty() || !answer.candidate)
            continue;
        const std::string& date = detail_rows.cell(row, cols.date);
        const std::string& hospital = detail_rows.cell(row, cols.hospital);
        // Without a date and a hospital the event cannot be pinned down.
        if (date.empty() || hospital.empty())
            continue;
        auto it = std::find_if(anchors.begin(), anchors.end(), [&](const auto& entry) { return entry.first == date; });
        if (it == anchors.end()) {
            anchors.emplace_back(date, std::vector<std::string>{hospital});
        } else if (std::find(it->second.begin(), it->second.end(), hospital) == it->second.end()) {
            it->second.push_back(hospital);
        }
    }
    return anchors;
}

bool _span_has_user_excluded_surgery(const Json& span, const ApprovedExclusionAnchors& excluded_anchors) {
    if (excluded_anchors.empty())
        return false;
    const auto days = span_days(span);
    if (!days)
        return false;
    const std::string span_hospital = truthy_text(member_or_null(span, "hospital"));
    if (span_hospital.empty())
        return false;
    for (const auto& [date, hospitals] : excluded_anchors) {
        const std::optional<DateTime> anchor_day = _safe_parse_date(date);
        if (!anchor_day || !within(*anchor_day, *days))
            continue;
        for (const std::string& hospital : hospitals) {
            if (hospital.empty())
                continue;
            // The basic and the detail records may write one hospital with an extra prefix or suffix.
            if (_hospital_matches(span_hospital, hospital) || _hospital_matches(hospital, span_hospital))
                return true;
        }
    }
    return false;
}

bool _med_hospital_matches_any(std::string_view med_hospital, const std::vector<std::string>& hospitals) {
    if (med_hospital.empty())
        return false;
    return std::any_of(hospitals.begin(), hospitals.end(), [&](const std::string& hospital) {
        return !hospital.empty() && _hospital_matches(hospital, med_hospital);
    });
}

bool _med_in_user_excluded_span(std::string_view med_date, std::string_view med_hospital, const Json& excluded_spans) {
    if (!excluded_spans.is_array() || excluded_spans.empty())
        return false;
    const std::optional<DateTime> med_day = _safe_parse_date(med_date);
    if (!med_day)
        return false;
    for (const Json& span : excluded_spans) {
        const auto days = span_days(span);
        if (!days || !within(*med_day, *days))
            continue;
        const std::string span_hospital = truthy_text(member_or_null(span, "hospital"));
        if (span_hospital.empty())
            continue;
        if (_med_hospital_matches_any(med_hospital, {span_hospital}))
            return true;
    }
    return false;
}

bool _med_in_user_excluded_span(const Json& med, const Json& excluded_spans) {
    if (!excluded_spans.is_array() || excluded_spans.empty())
        return false;
    return _med_in_user_excluded_span(truthy_text(member_or_null(med, "date")),
                                      truthy_text(member_or_null(med, "hospital")), excluded_spans);
}

}  // namespace ovra::disclosure
