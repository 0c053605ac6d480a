#include "app/documents/extracted_table.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "app/common/csv.h"
#include "app/common/errors.h"

namespace ovra::documents {

int ExtractedTable::column_index(const std::string& name) const {
    auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
}

ExtractedTable build_table(const std::vector<std::string>& header, const std::vector<TableRow>& body) {
    size_t longest = 0;
    for (const auto& row : body)
        longest = std::max(longest, row.size());
    if (!body.empty() && longest != header.size())
        throw ValueError(std::to_string(header.size()) + " columns passed, passed data had " + std::to_string(longest) +
                         " columns");
    ExtractedTable table;
    table.columns = header;
    table.rows.reserve(body.size());
    for (const auto& row : body) {
        TableRow cells = row;
        cells.resize(header.size());
        table.rows.push_back(std::move(cells));
    }
    return table;
}

ExtractedTable stack_tables(const std::vector<ExtractedTable>& tables) {
    ExtractedTable out;
    // name -> positions of that name in `out.columns`, in order
    std::unordered_map<std::string, std::vector<size_t>> positions;
    for (const auto& table : tables) {
        if (table.columns.empty())
            continue;
        std::unordered_map<std::string, size_t> seen;
        std::vector<size_t> target(table.columns.size());
        for (size_t i = 0; i < table.columns.size(); ++i) {
            const std::string& name = table.columns[i];
            size_t k = seen[name]++;
            auto& slots = positions[name];
            if (k >= slots.size()) {
                slots.push_back(out.columns.size());
                out.columns.push_back(name);
            }
            target[i] = slots[k];
        }
        for (const auto& row : table.rows) {
            TableRow cells(out.columns.size());
            for (size_t i = 0; i < row.size() && i < target.size(); ++i)
                cells[target[i]] = row[i];
            out.rows.push_back(std::move(cells));
        }
    }
    for (auto& row : out.rows)
        row.resize(out.columns.size());
    return out;
}

namespace {

struct RowHash {
    size_t operator()(const TableRow* row) const {
        size_t h = row->size();
        for (const auto& cell : *row) {
            size_t c = cell ? std::hash<std::string>{}(*cell) : 0x9e3779b97f4a7c15ULL;
            h ^= c + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        }
        return h;
    }
};
struct RowEqual {
    bool operator()(const TableRow* a, const TableRow* b) const { return *a == *b; }
};

}  // namespace

void drop_duplicate_rows(ExtractedTable& table) {
    std::vector<TableRow> kept;
    kept.reserve(table.rows.size());
    {
        std::unordered_set<const TableRow*, RowHash, RowEqual> seen;
        seen.reserve(table.rows.size());
        for (const auto& row : table.rows)
            if (seen.insert(&row).second)
                kept.push_back(row);
    }
    table.rows = std::move(kept);
}

void append_column(ExtractedTable& table, const std::string& name, const std::string& value) {
    table.columns.push_back(name);
    for (auto& row : table.rows)
        row.push_back(value);
}

std::string table_csv_text(const ExtractedTable& table) {
    std::string text;
    common::append_csv_record(text, table.columns);
    std::vector<std::string> cells;
    for (const auto& row : table.rows) {
        cells.clear();
        for (const auto& cell : row)
            cells.push_back(cell.value_or(""));
        common::append_csv_record(text, cells);
    }
    return text;
}

}  // namespace ovra::documents
