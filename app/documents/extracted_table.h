#pragma once
// The in-memory table that PDF readers fill: named columns (names may be empty or repeat)
// and rows with one cell per column, a cell being text or missing.

#include <optional>
#include <string>
#include <vector>

namespace ovra::documents {

using TableCell = std::optional<std::string>;
using TableRow = std::vector<TableCell>;

struct ExtractedTable {
    std::vector<std::string> columns;
    std::vector<TableRow> rows;

    bool empty() const { return rows.empty() || columns.empty(); }
    // Index of the first column with `name`, or -1.
    int column_index(const std::string& name) const;
};

// Columns from the header, rows unchanged. The longest body row must have exactly as many
// cells as the header (ValueError otherwise); shorter rows get missing cells at their end.
ExtractedTable build_table(const std::vector<std::string>& header, const std::vector<TableRow>& body);
// Rows of every table in order; columns of the first followed by names not seen yet. A
// repeated name of one table takes the k-th column of that name, so tables whose headers
// hold several empty names still line up. A row has missing cells under foreign columns.
ExtractedTable stack_tables(const std::vector<ExtractedTable>& tables);
// Drops every row equal to an earlier one (missing equals only missing); order kept.
void drop_duplicate_rows(ExtractedTable& table);
void append_column(ExtractedTable& table, const std::string& name, const std::string& value);
// The table as CSV text (the one dialect, CR LF): header then rows, a missing cell empty.
std::string table_csv_text(const ExtractedTable& table);

}  // namespace ovra::documents
