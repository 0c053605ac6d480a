#pragma once
// Examination evidence of one visit, where a disease's examination finding comes from, and
// whether a surgery text names a dental or jaw procedure.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/analyzer_visit_rows.h"

namespace ovra::disclosure {

inline constexpr std::array<std::string_view, 10> dental_surgery_terms = {
    "발치", "임플란트", "치관확장", "치은절제", "치근단", "치조골", "구강", "악골", "하악", "상악",
};

// Examination answers for the lines of one table, which its visits ask again and again: the
// table's columns, and the evidence text of each stored code-name cell (the answer rests on
// the text alone). One extraction, one thread; the table must outlive it unchanged.
class ExamLines {
public:
    explicit ExamLines(const RecordTable& table);
    const RecordTable& table() const { return m_table; }
    int date_column() const { return m_date_col; }
    int hospital_column() const { return m_hospital_col; }
    int code_name_column() const { return m_code_col; }
    // The evidence text of a line with this code-name cell, or nullptr when it is none.
    const std::string* evidence(const std::string& code_name_cell);

private:
    const RecordTable& m_table;
    int m_date_col;
    int m_hospital_col;
    int m_code_col;
    CellAnswers<std::optional<std::string>> m_by_cell;
};

// The first fee line of the visit (date as exact text, the visit hospital contained in the
// row's) that is examination evidence, cut to 100 characters.
EvidencePair check_exam(const RecordTable& detail_rows, std::string_view date, std::string_view hospital);
// The same among `rows` of `table` only, with the answers of `lines` when they are the table's.
EvidencePair check_exam(const RecordTable& table, RowRefs rows, std::string_view date, std::string_view hospital,
                        ExamLines* lines = nullptr);

// "contrast_drug_inferred", "performed_exam" or "recommendation_signal_missing".
std::string classify_exam_source_type(bool has_exam, bool contrast_inferred = false);

// Only the surgery text counts; the disease name is accepted and not consulted.
bool needs_dental_surgery_disclosure_check(std::string_view disease_name, std::string_view surgery_detail);

}  // namespace ovra::disclosure
