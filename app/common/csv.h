#pragma once
// The one CSV dialect: comma, double-quote, minimal quoting, doubled quotes, CR LF.

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::common {

using CsvRecord = std::vector<std::string>;

// Parses decoded CSV text into records. A record ends at LF, CR LF or a lone CR outside
// quotes; a quoted cell may hold separators and line breaks; a line with no characters
// at all yields no record. Quote characters inside an unquoted cell are kept, and text
// after a closing quote is appended to the cell (the common reader's lenient rules).
std::vector<CsvRecord> parse_csv(std::string_view text);
// The same reading, record by record, without a copy of each cell: the views are valid
// during the call only (they point into `text` or into a buffer reused for the next record).
using CsvRecordSink = std::function<void(std::span<const std::string_view> cells)>;
void for_each_csv_record(std::string_view text, const CsvRecordSink& on_record);

// The same reading as a loop of the caller's own, for files of many records:
//     CsvReader reader(text);
//     for (std::span<const std::string_view> cells; !(cells = reader.next()).empty();) ...
// A record has at least one cell, so an empty span is the end. The views are valid until the
// next call; a cell whose text is one stretch of `text` points into it.
class CsvReader {
public:
    explicit CsvReader(std::string_view text) : m_text(text) {}
    std::span<const std::string_view> next();
    // The part of the text the last record was read from.
    std::string_view last_text() const { return m_text.substr(m_start, m_at - m_start); }
    // Whether the last record held no quotes: then every cell of it points into the text.
    bool last_in_text() const { return m_in_text; }

private:
    [[gnu::always_inline]] inline bool read_plain_record();
    void read_quoted_record();

    // Room for `more` cells after the first `count`.
    void make_room(size_t count, size_t more) {
        if (count + more > m_cells.size())
            m_cells.resize(std::max(2 * m_cells.size(), count + more));
    }

    struct ScratchCell {
        size_t cell;
        size_t offset;
        size_t size;
    };
    std::string_view m_text;
    size_t m_start = 0;
    size_t m_at = 0;
    bool m_in_text = true;
    std::vector<std::string_view> m_cells;  // the first m_count are the record's
    size_t m_count = 0;
    std::string m_scratch;                  // cells whose text is not one run of the input (quotes removed)
    std::vector<ScratchCell> m_in_scratch;  // to point into m_scratch once it is whole
};

// Appends one record with minimal quoting and a CR LF ending.
void append_csv_record(std::string& out, const std::vector<std::string>& cells);
// The text of one cell value: null empty, integers decimal, floats in their shortest
// round-trip form ("3.0"), booleans "True"/"False", strings as they are.
std::string csv_cell_text(const Json& value);

// A table read from an outside CSV file: the header's columns (a repeated name once, at
// its first position) and, per row, a value for each column (nullopt where the row was
// short) plus the surplus cells beyond the header.
struct CsvTable {
    struct Row {
        std::vector<std::optional<std::string>> values;  // aligned with `columns`
        std::vector<std::string> surplus;
    };
    std::vector<std::string> columns;
    std::vector<Row> rows;

    // Index of a column, or -1.
    int column_index(std::string_view name) const;
    // The cell of `row` under `name`: `fallback` when the column is missing or the row short.
    std::string get(const Row& row, std::string_view name, std::string_view fallback = "") const;
    // One row as an ordered mapping (null for short cells; surplus under the key "").
    Json row_json(const Row& row) const;
};

// Builds the table from parsed records: the first record is the header.
CsvTable csv_table_from_records(const std::vector<CsvRecord>& records);

}  // namespace ovra::common
