#include "app/common/csv.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The high bit of every byte of `word` equal to `c`, and of no other byte.
std::uint64_t bytes_equal_exact(std::uint64_t word, unsigned char c) {
    constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t x = word ^ (0x0101010101010101ULL * c);
    return ~(((x & kLows) + kLows) | x | kLows);
}

// The cells of a record without quote characters from `start`, as views into `text`, and the
// offset of the line break or end that closes it; false, with `cells` left to the caller, when a
// quote comes before the line ends (the general reader takes that record).
bool read_plain_record(std::string_view text, size_t start, std::vector<std::string_view>& cells, size_t& end) {
    const size_t n = text.size();
    size_t cell_start = start;
    size_t j = start;
    const auto cut = [&](size_t at) {
        cells.push_back(text.substr(cell_start, at - cell_start));
        cell_start = at + 1;
    };
    bool stopped = false;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor compares them in one step.
    {
        const __m128i comma = _mm_set1_epi8(',');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i quote = _mm_set1_epi8('"');
        for (; j + 16 <= n; j += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + j));
            auto commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
            const auto stops = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)),
                             _mm_cmpeq_epi8(bytes, quote))));
            if (stops) {
                const int first = std::countr_zero(stops);
                commas &= (1u << first) - 1;  // the commas before the stop
                for (; commas; commas &= commas - 1)
                    cut(j + static_cast<size_t>(std::countr_zero(commas)));
                j += static_cast<size_t>(first);
                stopped = true;
                break;
            }
            for (; commas; commas &= commas - 1)
                cut(j + static_cast<size_t>(std::countr_zero(commas)));
        }
    }
#endif
    if (!stopped && std::endian::native == std::endian::little) {
        for (; j + 8 <= n; j += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + j, 8);
            std::uint64_t commas = bytes_equal_exact(word, ',');
            const std::uint64_t stops =
                bytes_equal_exact(word, '\n') | bytes_equal_exact(word, '\r') | bytes_equal_exact(word, '"');
            if (stops) {
                const int first = std::countr_zero(stops);
                commas &= (std::uint64_t{1} << first) - 1;  // the commas before the stop
                for (; commas; commas &= commas - 1)
                    cut(j + static_cast<size_t>(std::countr_zero(commas)) / 8);
                j += static_cast<size_t>(first) / 8;
                stopped = true;
                break;
            }
            for (; commas; commas &= commas - 1)
                cut(j + static_cast<size_t>(std::countr_zero(commas)) / 8);
        }
    }
    if (!stopped) {
        for (; j < n && text[j] != '\n' && text[j] != '\r' && text[j] != '"'; ++j) {
            if (text[j] == ',')
                cut(j);
        }
    }
    if (j < n && text[j] == '"')
        return false;
    cells.push_back(text.substr(cell_start, j - cell_start));
    end = j;
    return true;
}

// Where a cell's text is: a run of the input while it is one, else a stretch of the scratch buffer.
struct CellSpan {
    size_t offset = 0;
    size_t size = 0;
    bool in_scratch = false;
};

}  // namespace

void for_each_csv_record(std::string_view text, const CsvRecordSink& on_record) {
    std::vector<std::string_view> cells;
    std::vector<std::pair<size_t, CellSpan>> in_scratch;  // cells to point into `scratch` once it is whole
    std::string scratch;  // cells whose text is not one run of the input (quotes removed)
    CellSpan cell;
    const size_t n = text.size();

    // Adds text[from, to) to the cell.
    auto append = [&](size_t from, size_t to) {
        const size_t len = to - from;
        if (cell.in_scratch) {
            scratch.append(text.data() + from, len);
            cell.size += len;
        } else if (cell.size == 0) {
            cell.offset = from;
            cell.size = len;
        } else if (cell.offset + cell.size == from) {
            cell.size += len;
        } else {
            const size_t at = scratch.size();
            scratch.append(text.data() + cell.offset, cell.size);
            scratch.append(text.data() + from, len);
            cell = {at, cell.size + len, true};
        }
    };
    auto end_field = [&] {
        if (cell.in_scratch) {
            in_scratch.emplace_back(cells.size(), cell);
            cells.emplace_back();
        } else {
            cells.push_back(text.substr(cell.offset, cell.size));
        }
        cell = {};
    };
    auto end_record = [&] {
        for (const auto& [at, span] : in_scratch)
            cells[at] = std::string_view(scratch).substr(span.offset, span.size);
        on_record(cells);
        cells.clear();
        in_scratch.clear();
        scratch.clear();
    };

    size_t i = 0;
    while (i < n) {
        if (text[i] == '\n' || text[i] == '\r') {
            // An empty line yields no record.
            ++i;
            continue;
        }
        // Most records hold no quotes: their cells are the stretches between the commas.
        if (size_t end = 0; read_plain_record(text, i, cells, end)) {
            on_record(cells);
            cells.clear();
            i = end;  // the line breaks that follow are skipped as above
            continue;
        }
        cells.clear();
        // One record: cells up to a line break outside quotes, or the end of the text.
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
        end_record();
    }
}

std::vector<CsvRecord> parse_csv(std::string_view text) {
    std::vector<CsvRecord> records;
    for_each_csv_record(text, [&records](std::span<const std::string_view> cells) {
        records.emplace_back(cells.begin(), cells.end());
    });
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

std::string csv_cell_text(const Json& value) { return text_form(value); }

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
