#include "app/disclosure/analyzer_surgery.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/common/thread_memo.h"
#include "app/disclosure/analyzer_evidence.h"
#include "app/disclosure/analyzer_hospital.h"
#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/analyzer_surgery_rules.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/rules/local_surgery_filters.h"
#include "app/rules/surgery_master.h"

namespace ovra::disclosure {

namespace {

using common::member_or_null;
using common::truthy_text;

const std::string kEmptyText;
const Json kNoEntry = Json::object();

std::string or_else(std::string text, std::string_view fallback) {
    return text.empty() ? std::string(fallback) : text;
}

// Characters " -–" at both ends.
std::string strip_label_ends(std::string_view text) {
    auto is_end_char = [](std::string_view rest, bool front) -> size_t {
        static constexpr std::string_view kEnDash = "\u2013";
        if (front) {
            if (!rest.empty() && (rest.front() == ' ' || rest.front() == '-'))
                return 1;
            return rest.starts_with(kEnDash) ? kEnDash.size() : 0;
        }
        if (!rest.empty() && (rest.back() == ' ' || rest.back() == '-'))
            return 1;
        return rest.ends_with(kEnDash) ? kEnDash.size() : 0;
    };
    while (size_t n = is_end_char(text, true))
        text.remove_prefix(n);
    while (size_t n = is_end_char(text, false))
        text.remove_suffix(n);
    return std::string(text);
}

SurgeryVerdict resolve_verdict(std::string_view text, bool apply_exclude_keyword);

// Everything besides the code name that a verdict depends on. The pointers are held, so a
// replaced settings copy or matcher can never reappear at the same address.
struct VerdictInputs {
    SettingsSnapshot settings;
    std::shared_ptr<const SurgeryMasterMatcher> matcher;
    std::uint64_t master_generation = 0;
    unsigned long long rule_generation = 0;
    std::uint64_t filters_generation = 0;

    bool operator==(const VerdictInputs&) const = default;
};

constexpr std::size_t kVerdictMemoLimit = 8192;

// Verdicts of this thread for one set of inputs; emptied as soon as any input differs.
struct VerdictMemo {
    std::optional<VerdictInputs> inputs;
    std::uint64_t generation = 1;  // counts the times the verdicts were dropped
    common::ThreadMemo<SurgeryVerdict> with_exclusions{kVerdictMemoLimit};
    common::ThreadMemo<SurgeryVerdict> without_exclusions{kVerdictMemoLimit};
};

}  // namespace

LineVerdicts::LineVerdicts(const RecordTable& table)
    : m_table(table),
      m_columns{_row_column(table, {kDateHeader}),
                _row_column(table, {kHospitalHeader}),
                _row_column(table, {kCodeNameHeader}),
                _row_column(table, {kDateHeader, kDateHeaderTwin}),
                _row_column(table, {kHospitalHeader, kHospitalHeaderTwin}),
                _row_column(table, {kCodeNameHeader, kCodeNameHeaderTwin})},
      m_rows(table.rows.data(), table.rows.size()) {}

SurgeryVerdicts::SurgeryVerdicts(bool apply_exclude_keyword, LineVerdicts* lines)
    : m_apply_exclude_keyword(apply_exclude_keyword) {
    // Taken before any verdict is worked out: an input that changes meanwhile makes the next
    // set of lookups start afresh.
    VerdictInputs inputs;
    try {
        inputs.settings = _current_app_settings();
    } catch (...) {
        // Unreadable settings are not remembered; the verdict deals with them itself.
        return;
    }
    inputs.matcher = _current_surgery_master_matcher();
    inputs.master_generation = rules::surgery_master::state_generation();
    inputs.rule_generation = runtime_rule_generation();
    inputs.filters_generation = rules::local_surgery_filters::filters_generation();

    thread_local VerdictMemo memo;
    if (memo.inputs != inputs) {
        memo.with_exclusions = common::ThreadMemo<SurgeryVerdict>(kVerdictMemoLimit);
        memo.without_exclusions = common::ThreadMemo<SurgeryVerdict>(kVerdictMemoLimit);
        memo.inputs = std::move(inputs);
        ++memo.generation;
    }
    m_answers = apply_exclude_keyword ? &memo.with_exclusions : &memo.without_exclusions;
    // Verdicts of earlier inputs no longer hold.
    if (lines && apply_exclude_keyword) {
        if (lines->m_generation != memo.generation) {
            lines->m_by_cell.clear();
            lines->m_generation = memo.generation;
        }
        m_lines = lines;
    }
}

const SurgeryVerdict& SurgeryVerdicts::operator()(std::string_view text, const RecordRow* row) {
    static const SurgeryVerdict kNoSurgery;
    if (text.empty())
        return kNoSurgery;
    if (!m_answers) {
        m_unremembered = resolve_verdict(text, m_apply_exclude_keyword);
        return m_unremembered;
    }
    const bool marked =
        m_lines && row && row >= m_lines->m_rows.data() && row < m_lines->m_rows.data() + m_lines->m_rows.size();
    if (marked) {
        // The text is the row's whole cell, so its address names the stored text.
        return m_lines->m_by_cell.get(text.data(), [&] {
            return m_answers->get(text, [&] { return resolve_verdict(text, m_apply_exclude_keyword); });
        });
    }
    const SurgeryVerdict& verdict =
        m_answers->get(text, [&] { return resolve_verdict(text, m_apply_exclude_keyword); });
    return verdict;
}

SurgeryVerdict _resolve_surgery_verdict(std::string_view text, bool apply_exclude_keyword) {
    if (text.empty())
        return {};
    return SurgeryVerdicts(apply_exclude_keyword)(text);
}

namespace {

SurgeryVerdict resolve_verdict(std::string_view text, bool apply_exclude_keyword) {
    const OverrideDecision override_pair = _override_surgery_decision(text);
    const Json& entry = override_pair.entry ? *override_pair.entry : kNoEntry;
    const bool promote = override_pair.decision == true;
    const bool exclude = override_pair.decision == false;

    if (promote) {
        return {true, common::strip(or_else(truthy_text(member_or_null(entry, "target")), text)),
                or_else(truthy_text(member_or_null(entry, "confidence")), "low"), "admin_override"};
    }
    if (is_non_surgical_followup_evidence(text) || is_minor_non_surgical_evidence(text))
        return {};
    if (apply_exclude_keyword && !get_surgery_exclude_keyword_exact(text).empty())
        return {};

    const SurgeryMasterMatch matched = _match_surgery_master(std::string(text));
    if (matched && common::json_truthy(*matched)) {
        // A name the master knows is final: a non-surgery is never rescued by a keyword.
        const Json& is_surgery = member_or_null(*matched, "is_surgery");
        if (!is_surgery.is_boolean() || !is_surgery.get<bool>())
            return {};
        const std::string override_match_type = truthy_text(member_or_null(entry, "match_type"));
        if (exclude && (override_match_type == "exact" || override_match_type == "normalized"))
            return {};
        return {true, common::strip(or_else(truthy_text(member_or_null(*matched, "name")), text)),
                or_else(truthy_text(member_or_null(*matched, "match_confidence")), "unknown"),
                truthy_text(member_or_null(*matched, "match_type"))};
    }

    if (is_administrative_evidence(text) || is_material_cost_evidence(text))
        return {};
    if (apply_exclude_keyword && !get_surgery_exclude_keyword(text).empty())
        return {};
    if (exclude)
        return {};
    const KeywordList keywords = get_surgery_keywords();
    const bool hit = std::any_of(keywords->begin(), keywords->end(),
                                 [&](const std::string& kw) { return text.find(kw) != std::string_view::npos; });
    if (hit)
        return {true, common::strip(text), "unknown", "keyword"};
    return {};
}

}  // namespace

EvidencePair check_surgery(const RecordTable& detail_rows, std::string_view date, std::string_view hospital) {
    return check_surgery(detail_rows, all_rows(detail_rows), date, hospital);
}

EvidencePair check_surgery(const RecordTable& table, RowRefs rows, std::string_view date, std::string_view hospital,
                           LineVerdicts* lines) {
    if (lines && &lines->table() != &table)
        lines = nullptr;
    const int date_col = lines ? lines->columns().date : _row_column(table, {kDateHeader});
    const int hospital_col = lines ? lines->columns().hospital : _row_column(table, {kHospitalHeader});
    const int code_col = lines ? lines->columns().code_name : _row_column(table, {kCodeNameHeader});
    SurgeryVerdicts verdicts(true, lines);
    VisitLines visit(date, hospital);
    for (const RecordRow* row : rows) {
        if (!visit.contains(table.cell(*row, date_col), table.cell(*row, hospital_col)))
            continue;
        const SurgeryVerdict& verdict = verdicts(table.cell(*row, code_col), code_col < 0 ? nullptr : row);
        if (verdict.is_surgery)
            return {true, _first_100(verdict.detail)};
    }
    return {};
}

int _row_column(const RecordTable& table, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const int index = table.column_index(key);
        if (index >= 0)
            return index;
    }
    return -1;
}

const std::string& _row_value(const RecordTable& table, const RecordRow& row,
                              std::initializer_list<std::string_view> keys) {
    const int index = _row_column(table, keys);
    return index < 0 ? kEmptyText : table.cell(row, index);
}

std::string _first_100(std::string_view text) {
    // Well-formed text of at most 100 code points comes back as it is; only the rest needs
    // decoding (malformed bytes turn into replacement characters).
    if ((text.size() <= 100 || common::cp_len(text) <= 100) && common::is_valid_utf8(text))
        return std::string(text);
    return common::cp_slice(text, 0, 100);
}

std::string _compact_surgery_text(std::string_view value) {
    // Every event's hospital and label, many times over; the answer rests on the text alone.
    thread_local common::ThreadMemo<std::string> remembered(4096);
    return remembered.get(value, [&] { return common::remove_spaces(value); });
}

namespace {

std::string normalized_event_label(std::string_view value) {
    static const common::Regex in_parentheses(
        "\\([^)]*(?:\uCD08\uACFC|\uCD94\uAC00|\uAC00\uC0B0|1\uAC1C\uB2F9|\uBD80\uC704\uB2F9)[^)]*\\)");
    static const common::Regex in_brackets(
        "\\[[^\\]]*(?:\uCD08\uACFC|\uCD94\uAC00|\uAC00\uC0B0|1\uAC1C\uB2F9|\uBD80\uC704\uB2F9)[^\\]]*\\]");
    static const common::Regex to_end("(?:\\s*[-\u2013]\\s*)?(?:\uCD08\uACFC|\uCD94\uAC00|\uAC00\uC0B0).*$");
    static const common::Regex spaces("\\s+");
    const std::string label = common::strip(value);
    if (label.empty())
        return {};
    std::string normalized = in_parentheses.sub(label, "");
    normalized = in_brackets.sub(normalized, "");
    normalized = to_end.sub(normalized, "");
    normalized = strip_label_ends(spaces.sub(normalized, " "));
    return normalized.empty() ? label : normalized;
}

}  // namespace

std::string _normalize_surgery_event_label(std::string_view value) {
    // Four expressions per label, and every event's label is normalised more than once; the
    // answer rests on the text alone.
    thread_local common::ThreadMemo<std::string> remembered(4096);
    return remembered.get(value, [&] { return normalized_event_label(value); });
}

std::string _surgery_match_detail(std::string_view code_name) {
    const SurgeryVerdict verdict = _resolve_surgery_verdict(code_name);
    return verdict.is_surgery ? common::strip(verdict.detail) : std::string();
}

Json _surgery_match_info(std::string_view code_name) {
    Json info = Json::object();
    info["match_confidence"] = "unknown";
    info["match_type"] = "";
    if (code_name.empty())
        return info;
    const SurgeryVerdict verdict = _resolve_surgery_verdict(code_name);
    if (verdict.is_surgery) {
        info["match_confidence"] = verdict.match_confidence;
        info["match_type"] = verdict.match_type;
    }
    return info;
}

int _surgery_confidence_rank(std::string_view confidence) {
    const std::string_view stripped = common::strip_view(confidence);
    const bool ascii =
        std::all_of(stripped.begin(), stripped.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Only text beyond ASCII needs the full case mapping.
    const std::string key = ascii ? common::ascii_lower(stripped) : common::lower(stripped);
    for (const ConfidenceRank& entry : _SURGERY_CONFIDENCE_RANK) {
        if (entry.confidence == key)
            return entry.rank;
    }
    return 0;
}

bool is_surgery_candidate_before_user_exclusion(std::string_view code_name) {
    if (code_name.empty())
        return false;
    return _resolve_surgery_verdict(code_name, false).is_surgery;
}

}  // namespace ovra::disclosure
