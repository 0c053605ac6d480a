#include "app/disclosure/analyzer_visit_rows.h"

#include <memory>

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
    // Rows counted per date first, then laid out in one array: no list per date.
    const std::size_t rows = detail.rows.size();
    // Every one is written below: no push with its room check per row.
    const auto date_of = std::make_unique_for_overwrite<std::size_t[]>(rows);
    std::vector<std::size_t> counts;
    // Lines mostly come date after date: while each date stays in one run, the rows keep their
    // file order and need not be laid out by date.
    bool in_runs = true;
    // The lines of one visit follow each other and share their stored date: one look-up for them.
    const std::string* last_date = nullptr;
    std::size_t last_at = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string& date = detail.cell(detail.rows[i], date_col);
        if (&date != last_date) {
            const auto [at, fresh] = m_dates.try_emplace(date, counts.size());
            if (fresh)
                counts.push_back(0);
            else
                in_runs = false;
            last_date = &date;
            last_at = at->second;
        }
        date_of[i] = last_at;
        ++counts[last_at];
    }
    m_starts.assign(counts.size() + 1, 0);
    for (std::size_t d = 0; d < counts.size(); ++d)
        m_starts[d + 1] = m_starts[d] + counts[d];
    m_rows = std::make_unique_for_overwrite<const RecordRow*[]>(rows);
    if (in_runs) {
        for (std::size_t i = 0; i < rows; ++i)
            m_rows[i] = &detail.rows[i];
        return;
    }
    std::vector<std::size_t> next(m_starts.begin(), m_starts.end() - 1);
    for (std::size_t i = 0; i < rows; ++i)
        m_rows[next[date_of[i]]++] = &detail.rows[i];
}

RowRefs DetailRowsByDate::rows_of(std::string_view date) const {
    const auto found = m_dates.find(date);
    if (found == m_dates.end())
        return {};
    const std::size_t d = found->second;
    return RowRefs(m_rows.get() + m_starts[d], m_starts[d + 1] - m_starts[d]);
}

}  // namespace ovra::disclosure
