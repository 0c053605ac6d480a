#include "app/disclosure/analyzer_visit_rows.h"

#include "app/disclosure/analyzer_surgery.h"

namespace ovra::disclosure {

std::vector<const RecordRow*> all_rows(const RecordTable& table) {
    std::vector<const RecordRow*> rows;
    rows.reserve(table.rows.size());
    for (const RecordRow& row : table.rows)
        rows.push_back(&row);
    return rows;
}

DetailRowsByDate::DetailRowsByDate(const RecordTable& detail) : m_detail(detail) {
    const int date_col = _row_column(detail, {kDateHeader, kDateHeaderTwin});
    for (const RecordRow& row : detail.rows)
        m_rows[detail.cell(row, date_col)].push_back(&row);
}

RowRefs DetailRowsByDate::rows_of(std::string_view date) const {
    const auto found = m_rows.find(date);
    return found == m_rows.end() ? RowRefs() : RowRefs(found->second);
}

}  // namespace ovra::disclosure
