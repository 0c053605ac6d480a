#include "app/disclosure/analyzer_exam.h"

#include "app/common/text.h"
#include "app/disclosure/analyzer_evidence.h"
#include "app/disclosure/analyzer_hospital.h"
#include "app/disclosure/analyzer_tables.h"

namespace ovra::disclosure {

EvidencePair check_exam(const RecordTable& detail_rows, std::string_view date, std::string_view hospital) {
    return check_exam(detail_rows, all_rows(detail_rows), date, hospital);
}

ExamLines::ExamLines(const RecordTable& table)
    : m_table(table),
      m_date_col(table.column_index(kDateHeader)),
      m_hospital_col(table.column_index(kHospitalHeader)),
      m_code_col(table.column_index(kCodeNameHeader)) {}

const std::string* ExamLines::evidence(const std::string& code_name_cell) {
    const std::optional<std::string>& evidence = m_by_cell.get(&code_name_cell, [&]() -> std::optional<std::string> {
        if (!is_exam_evidence_name(code_name_cell))
            return std::nullopt;
        return _first_100(code_name_cell);
    });
    return evidence ? &*evidence : nullptr;
}

EvidencePair check_exam(const RecordTable& table, RowRefs rows, std::string_view date, std::string_view hospital,
                        ExamLines* lines) {
    if (lines && &lines->table() != &table)
        lines = nullptr;
    const int date_col = lines ? lines->date_column() : table.column_index(kDateHeader);
    const int hospital_col = lines ? lines->hospital_column() : table.column_index(kHospitalHeader);
    const int code_col = lines ? lines->code_name_column() : table.column_index(kCodeNameHeader);
    VisitLines visit(date, hospital);
    for (const RecordRow* row : rows) {
        if (!visit.contains(table.cell(*row, date_col), table.cell(*row, hospital_col)))
            continue;
        const std::string& code_name = table.cell(*row, code_col);
        if (lines) {
            if (const std::string* evidence = lines->evidence(code_name))
                return {true, *evidence};
        } else if (is_exam_evidence_name(code_name)) {
            return {true, _first_100(code_name)};
        }
    }
    return {};
}

std::string classify_exam_source_type(bool has_exam, bool contrast_inferred) {
    if (contrast_inferred)
        return std::string(EXAM_SOURCE_CONTRAST_DRUG);
    if (has_exam)
        return std::string(EXAM_SOURCE_PERFORMED);
    return std::string(EXAM_SOURCE_NO_SIGNAL);
}

bool needs_dental_surgery_disclosure_check(std::string_view /*disease_name*/, std::string_view surgery_detail) {
    if (surgery_detail.empty() || surgery_detail.find("수술후처치") != std::string_view::npos)
        return false;
    return contains_any(surgery_detail, dental_surgery_terms);
}

}  // namespace ovra::disclosure
