#pragma once
// The one surgery verdict of the Stage1 engine: whether a detail fee line, by its code name,
// is surgery evidence, how sure the match is and how it was reached. Rules run in a fixed
// order: promotion overrides, post-operative care and targeted exclusions, the surgery
// master, administrative lines, exclusion fragments, excluding overrides, surgery keywords.
// Also the small helpers the surgery evidence shares: reading a detail row under a header or
// its garbled twin, event labels and confidence ranks.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/common/thread_memo.h"
#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/analyzer_visit_rows.h"

namespace ovra::disclosure {

// Detail headers and their twins as they read in a table decoded with the wrong code page.
// The twins hold compatibility ideographs: they are compared code point by code point and
// must never be normalised.
inline constexpr std::string_view kDateHeader = "진료시작일";
inline constexpr std::string_view kDateHeaderTwin = "\uF9DE\uAEBE\uC9BA?\uC492\uC639??";
inline constexpr std::string_view kHospitalHeader = "병·의원&약국";
inline constexpr std::string_view kHospitalHeaderTwin = "\uBC1C\uBABB\uB8F9\uC758???\uC38C\uB381";
inline constexpr std::string_view kCodeNameHeader = "코드명";
inline constexpr std::string_view kCodeNameHeaderTwin = "\u8084\uBD95\uBC7C\uF91C?";

struct SurgeryVerdict {
    bool is_surgery = false;
    std::string detail;
    std::string match_confidence = "unknown";
    std::string match_type;

    bool operator==(const SurgeryVerdict&) const = default;
};

// (found, evidence text of at most 100 characters) or (false, "").
struct EvidencePair {
    bool found = false;
    std::string detail;

    bool operator==(const EvidencePair&) const = default;
};

SurgeryVerdict _resolve_surgery_verdict(std::string_view code_name, bool apply_exclude_keyword = true);

// The verdicts of the lines of one table, by the code name as it stands (under the
// code-name header, or without one its twin), for one set of verdict inputs: a visit's lines
// are judged several times over (events, the whole-visit check, spans). One extraction, one
// thread.
class LineVerdicts {
public:
    // The table's columns, found once: under the canonical headers, and under each header or
    // else its twin; -1 where there is none.
    struct Columns {
        int date = -1;
        int hospital = -1;
        int code_name = -1;
        int date_or_twin = -1;
        int hospital_or_twin = -1;
        int code_name_or_twin = -1;
    };

    explicit LineVerdicts(const RecordTable& table);
    const RecordTable& table() const { return m_table; }
    const Columns& columns() const { return m_columns; }

private:
    friend class SurgeryVerdicts;
    const RecordTable& m_table;
    Columns m_columns;
    std::span<const RecordRow> m_rows;  // as they were when the object was made
    std::uint64_t m_generation = 0;     // of the per-thread verdict memory the verdicts came from
    // Verdicts by the stored cell text they were given for.
    CellAnswers<SurgeryVerdict> m_by_cell;
};

// _resolve_surgery_verdict for the many lines of one visit: what a verdict depends on
// besides the code name is taken once, when the object is made. Short-lived, one thread.
class SurgeryVerdicts {
public:
    explicit SurgeryVerdicts(bool apply_exclude_keyword = true, LineVerdicts* lines = nullptr);
    SurgeryVerdicts(const SurgeryVerdicts&) = delete;
    SurgeryVerdicts& operator=(const SurgeryVerdicts&) = delete;

    // Valid until the next call. With `row` (a row of the table of `lines`), `code_name` must
    // be that row's whole code-name cell.
    const SurgeryVerdict& operator()(std::string_view code_name, const RecordRow* row = nullptr);

private:
    bool m_apply_exclude_keyword;
    common::ThreadMemo<SurgeryVerdict>* m_answers = nullptr;  // none while the settings are unreadable
    LineVerdicts* m_lines = nullptr;
    SurgeryVerdict m_unremembered;
};

// The first row of the visit (date as exact text, the visit hospital contained in the row's)
// whose code name is surgery evidence. Canonical headers only.
EvidencePair check_surgery(const RecordTable& detail_rows, std::string_view date, std::string_view hospital);
// The same among `rows` of `table` only.
EvidencePair check_surgery(const RecordTable& table, RowRefs rows, std::string_view date, std::string_view hospital,
                           LineVerdicts* lines = nullptr);

// The column of the first of `keys` that the table has, or -1.
int _row_column(const RecordTable& table, std::initializer_list<std::string_view> keys);
// The row's value under the first of `keys` that the table has, even when that value is
// empty; empty text when it has none of them.
const std::string& _row_value(const RecordTable& table, const RecordRow& row,
                              std::initializer_list<std::string_view> keys);

// The first 100 code points of `text`, as cp_slice(text, 0, 100) gives them; evidence texts
// are cut to this length.
std::string _first_100(std::string_view text);
// All white space removed.
std::string _compact_surgery_text(std::string_view value);
// Billing qualifiers (excess, additional, surcharge, per unit, per site) taken out, white
// space collapsed; the trimmed input when nothing would remain.
std::string _normalize_surgery_event_label(std::string_view value);
// The verdict's detail, trimmed, or empty text when the line is no surgery evidence.
std::string _surgery_match_detail(std::string_view code_name);
// {"match_confidence", "match_type"} of a surgery verdict; "unknown" and "" otherwise.
Json _surgery_match_info(std::string_view code_name);
// "high" 3, "medium" 2, "low" 1, anything else 0 (trimmed, lower case).
int _surgery_confidence_rank(std::string_view confidence);
// Whether the line would be surgery evidence if no exclusion keyword existed.
bool is_surgery_candidate_before_user_exclusion(std::string_view code_name);

}  // namespace ovra::disclosure
