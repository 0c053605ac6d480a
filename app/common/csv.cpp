#include "app/common/csv.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::common {

namespace {

// Offset of the first ',', LF or CR in `text` from `from`, or its size. Eight bytes at a
// time: most of a file is plain cells.
size_t find_delimiter(std::string_view text, size_t from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // The high bit of every byte of `word` equal to `c`, exact up to the first such byte.
    auto bytes_equal = [](std::uint64_t word, unsigned char c) {
        const std::uint64_t x = word ^ (kOnes * c);
        return (x - kOnes) & ~x & kHighs;
    };
    const size_t n = text.size();
    size_t j = from;
    if constexpr (std::endian::native == std::endian::little) {
        for (; j + 8 <= n; j += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + j, 8);
            const std::uint64_t hits = bytes_equal(word, ',') | bytes_equal(word, '\n') | bytes_equal(word, '\r');
            if (hits)
                return j + static_cast<size_t>(std::countr_zero(hits)) / 8;
        }
    }
    while (j < n && text[j] != ',' && text[j] != '\n' && text[j] != '\r')
        ++j;
    return j;
}

}  // namespace

// The text's last bytes, fewer than a block, padded with bytes that are neither commas nor stops.
void CsvReader::load_last_block() {
    char tail[64] = {};
    if (const size_t left = m_text.size() - m_block; left > 0)
        std::memcpy(tail, m_text.data() + m_block, left);
    read_block(tail);
}

// One record that holds quotes: cells up to a line break outside quotes, or the end of the text.
void CsvReader::read_quoted_record() {
    const std::string_view text = m_text;
    const size_t n = text.size();
    size_t count = 0;
    m_scratch.clear();
    m_in_scratch.clear();
    // Where the cell's text is: a run of the input while it is one, else a stretch of the scratch.
    size_t cell_offset = 0;
    size_t cell_size = 0;
    bool cell_in_scratch = false;

    // Adds text[from, to) to the cell.
    const auto append = [&](size_t from, size_t to) {
        const size_t len = to - from;
        if (cell_in_scratch) {
            m_scratch.append(text.data() + from, len);
            cell_size += len;
        } else if (cell_size == 0) {
            cell_offset = from;
            cell_size = len;
        } else if (cell_offset + cell_size == from) {
            cell_size += len;
        } else {
            const size_t at = m_scratch.size();
            m_scratch.append(text.data() + cell_offset, cell_size);
            m_scratch.append(text.data() + from, len);
            cell_offset = at;
            cell_size += len;
            cell_in_scratch = true;
        }
    };
    const auto end_field = [&] {
        make_room(count, 1);
        if (cell_in_scratch)
            m_in_scratch.push_back({count, cell_offset, cell_size});
        m_cells[count++] = cell_in_scratch ? std::string_view() : text.substr(cell_offset, cell_size);
        cell_offset = cell_size = 0;
        cell_in_scratch = false;
    };

    size_t i = m_at;
    while (true) {
        if (i < n && text[i] == '"') {
            ++i;
            while (true) {
                const size_t quote = text.find('"', i);
                if (quote == std::string_view::npos) {
                    // Unclosed: the cell runs to the end.
                    append(i, n);
                    i = n;
                    break;
                }
                append(i, quote);
                i = quote + 1;
                if (i < n && text[i] == '"') {
                    append(i, i + 1);  // a doubled quote stands for one
                    ++i;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or what follows a closing quote, is taken as it is (quotes included).
        if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
            const size_t j = find_delimiter(text, i);
            append(i, j);
            i = j;
        }
        end_field();
        if (i >= n)
            break;
        const char c = text[i++];
        if (c == ',')
            continue;
        if (c == '\r' && i < n && text[i] == '\n')
            ++i;
        break;
    }
    for (const ScratchCell& cell : m_in_scratch)
        m_cells[cell.cell] = std::string_view(m_scratch).substr(cell.offset, cell.size);
    m_count = count;
    m_at = i;
}

void for_each_csv_record(std::string_view text, const CsvRecordSink& on_record) {
    CsvReader reader(text);
    for (std::span<const std::string_view> cells; !(cells = reader.next()).empty();)
        on_record(cells);
}

std::vector<CsvRecord> parse_csv(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvReader reader(text);
    for (std::span<const std::string_view> cells; !(cells = reader.next()).empty();)
        records.emplace_back(cells.begin(), cells.end());
    return records;
}

void append_csv_record(std::string& out, const std::vector<std::string>& cells) {
    // A record of one empty cell is quoted: written bare it would be a blank line, which readers skip.
    if (cells.size() == 1 && cells[0].empty()) {
        out.append("\"\"\r\n");
        return;
    }
    for (size_t k = 0; k < cells.size(); ++k) {
        if (k)
            out.push_back(',');
        const std::string& cell = cells[k];
        if (cell.find_first_of(",\"\r\n") == std::string::npos) {
            out.append(cell);
            continue;
        }
        out.push_back('"');
        for (char c : cell) {
            if (c == '"')
                out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out.append("\r\n");
}

std::string csv_cell_text(const Json& value) {
    return text_form(value);
}

int CsvTable::column_index(std::string_view name) const {
    for (size_t k = 0; k < columns.size(); ++k) {
        if (columns[k] == name)
            return static_cast<int>(k);
    }
    return -1;
}

std::string CsvTable::get(const Row& row, std::string_view name, std::string_view fallback) const {
    const int k = column_index(name);
    if (k < 0 || static_cast<size_t>(k) >= row.values.size() || !row.values[static_cast<size_t>(k)])
        return std::string(fallback);
    return *row.values[static_cast<size_t>(k)];
}

Json CsvTable::row_json(const Row& row) const {
    Json out = Json::object();
    for (size_t k = 0; k < columns.size(); ++k) {
        if (k < row.values.size() && row.values[k])
            out[columns[k]] = *row.values[k];
        else
            out[columns[k]] = nullptr;
    }
    if (!row.surplus.empty())
        out[""] = row.surplus;
    return out;
}

CsvTable csv_table_from_records(const std::vector<CsvRecord>& records) {
    CsvTable table;
    if (records.empty())
        return table;
    // Position of each header cell in `columns`; a repeated name maps to its first slot,
    // so the later column's cell overwrites it.
    std::vector<size_t> slot_of_cell;
    std::unordered_map<std::string, size_t> slots;
    for (const std::string& name : records.front()) {
        auto [it, inserted] = slots.emplace(name, table.columns.size());
        if (inserted)
            table.columns.push_back(name);
        slot_of_cell.push_back(it->second);
    }
    const size_t header_len = slot_of_cell.size();
    table.rows.reserve(records.size() - 1);
    for (size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
        CsvTable::Row row;
        row.values.assign(table.columns.size(), std::nullopt);
        for (size_t k = 0; k < rec.size(); ++k) {
            if (k < header_len)
                row.values[slot_of_cell[k]] = rec[k];
            else
                row.surplus.push_back(rec[k]);
        }
        // A short record leaves its missing header cells without value, also where a
        // repeated name already got a cell from an earlier column.
        for (size_t k = rec.size(); k < header_len; ++k)
            row.values[slot_of_cell[k]] = std::nullopt;
        table.rows.push_back(std::move(row));
    }
    return table;
}

}  // namespace ovra::common
