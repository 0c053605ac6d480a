#pragma once
// One person's record tables (basic, detail, prescription) as the Stage1 analyzer reads
// them: CSV files with Korean headers, possibly stored protected, tidied on loading so that
// every "진료시작일" is canonical "YYYY-MM-DD" or empty.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::disclosure {

enum class RecordKind { basic, detail, prescription };

// How a table's file was read. A table that could not be read loads as an empty table;
// this tells a caller that "no rows" is not the same as "nothing on record".
struct RecordLoadStatus {
    std::string file;    // the file's name
    std::string status;  // see the kStatus* values
    std::size_t row_count = 0;

    Json to_json() const;  // {"file", "status", "row_count"}
};

inline constexpr std::string_view kStatusOk = "ok";
inline constexpr std::string_view kStatusMissing = "missing";
inline constexpr std::string_view kStatusUnreadable = "unreadable";
inline constexpr std::string_view kStatusUndecryptable = "undecryptable";
// No encoding fitted; the rows come from text decoded with replacement characters.
inline constexpr std::string_view kStatusUndecodable = "undecodable";

// Where the cell texts of a table live. Rows point into it, so copies of a table share it,
// and a row copied into another table stays readable while its source table lives.
class RecordCellStore;

// The text of a cell a row does not have, and of every empty cell.
inline const std::string kNoCellText;

struct RecordRow {
    std::span<const std::string* const> cells;  // aligned with RecordTable::columns, never null
    bool is_auto = false;                        // basic rows: an auto-insurance visit
};

// A record table keeps the column order of its file: the column list plus rows of cells.
// Repeated texts (dates, institutions, code names) are stored once.
struct RecordTable {
    RecordKind kind = RecordKind::basic;
    std::vector<std::string> columns;
    std::vector<RecordRow> rows;
    RecordLoadStatus load_status;
    std::shared_ptr<RecordCellStore> cell_store;
    // Every cell is trimmed (detail and prescription tables as loaded): readers need not trim again.
    bool cells_trimmed = false;

    std::size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    bool has_column(std::string_view name) const { return column_index(name) >= 0; }
    // Index of a column, or -1.
    int column_index(std::string_view name) const;
    // The cell of `row` under the column `index` / `name`; empty text where there is none.
    const std::string& cell(const RecordRow& row, int index) const {
        // One comparison: a negative index turns into a size no row has.
        const auto at = static_cast<std::size_t>(index);
        if (at >= row.cells.size())
            return kNoCellText;
        return *row.cells[at];
    }
    const std::string& get(const RecordRow& row, std::string_view name) const;
    // A row as an ordered mapping from header to text; basic rows add "is_auto" (true/false).
    Json row_json(const RecordRow& row) const;
    Json rows_json() const;
    // The texts of a row's cells.
    std::vector<std::string> row_cells(const RecordRow& row) const;
    // Appends a row with the given cells (tables built by hand, not known to be trimmed).
    RecordRow& add_row(const std::vector<std::string>& cells, bool is_auto = false);
};

RecordTable load_basic(const std::filesystem::path& filepath);
RecordTable load_detail(const std::filesystem::path& filepath);
RecordTable load_prescription(const std::filesystem::path& filepath);

}  // namespace ovra::disclosure
