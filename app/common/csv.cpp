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

}  // namespace

// Most records hold no quotes: their cells are the stretches between the commas, read as views
// into the text. False, with nothing read, when a quote comes before the line ends.
bool CsvReader::read_plain_record() {
    const char* data = m_text.data();
    const size_t n = m_text.size();
    size_t count = 0;
    size_t cell_start = m_at;
    size_t j = m_at;
    std::string_view* cells = m_cells.data();
    const auto room = [&](size_t more) {
        if (count + more > m_cells.size()) {
            make_room(count, more);
            cells = m_cells.data();
        }
    };
    const auto cut = [&](size_t at) {
        cells[count++] = std::string_view(data + cell_start, at - cell_start);
        cell_start = at + 1;
    };
    bool stopped = false;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor compares them in one step, two such steps a turn.
    {
        const __m128i comma = _mm_set1_epi8(',');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i quote = _mm_set1_epi8('"');
        const auto stops_of = [&](__m128i bytes) {
            return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)), _mm_cmpeq_epi8(bytes, quote))));
        };
        const auto commas_of = [&](__m128i bytes) {
            return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
        };
        // Cuts the cells of `width` bytes from j, whose commas and stops have a bit each; true at a stop.
        const auto take = [&](std::uint32_t commas, std::uint32_t stops, size_t width) __attribute__((always_inline)) {
            if (stops)
                commas &= (std::uint32_t{1} << std::countr_zero(stops)) - 1;  // the commas before the stop
            if (commas) {
                room(width);
                for (; commas; commas &= commas - 1)
                    cut(j + static_cast<size_t>(std::countr_zero(commas)));
            }
            if (!stops)
                return false;
            j += static_cast<size_t>(std::countr_zero(stops));
            return true;
        };
        for (; j + 32 <= n; j += 32) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j + 16));
            if ((stopped = take(commas_of(low) | commas_of(high) << 16, stops_of(low) | stops_of(high) << 16, 32)))
                break;
        }
        for (; !stopped && j + 16 <= n; j += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j));
            if ((stopped = take(commas_of(bytes), stops_of(bytes), 16)))
                break;
        }
    }
#endif
    if (!stopped && std::endian::native == std::endian::little) {
        for (; j + 8 <= n; j += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + j, 8);
            std::uint64_t commas = bytes_equal_exact(word, ',');
            const std::uint64_t stops =
                bytes_equal_exact(word, '\n') | bytes_equal_exact(word, '\r') | bytes_equal_exact(word, '"');
            if (stops)
                commas &= (std::uint64_t{1} << std::countr_zero(stops)) - 1;  // the commas before the stop
            if (commas) {
                room(8);
                for (; commas; commas &= commas - 1)
                    cut(j + static_cast<size_t>(std::countr_zero(commas)) / 8);
            }
            if (stops) {
                j += static_cast<size_t>(std::countr_zero(stops)) / 8;
                stopped = true;
                break;
            }
        }
    }
    if (!stopped) {
        for (; j < n && data[j] != '\n' && data[j] != '\r' && data[j] != '"'; ++j) {
            if (data[j] == ',') {
                room(1);
                cut(j);
            }
        }
    }
    if (j < n && data[j] == '"')
        return false;
    room(1);
    cut(j);
    m_count = count;
    m_at = j;  // the line breaks that follow are skipped before the next record
    return true;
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

std::span<const std::string_view> CsvReader::next() {
    const char* data = m_text.data();
    const size_t n = m_text.size();
    // An empty line yields no record.
    size_t at = m_at;
    // Records mostly end in CR LF: both are passed in one step.
    if (at + 2 <= n && data[at] == '\r' && data[at + 1] == '\n')
        at += 2;
    while (at < n && (data[at] == '\n' || data[at] == '\r'))
        ++at;
    if (at >= n) {
        m_at = at;
        return {};
    }
    m_start = m_at = at;
    m_in_text = read_plain_record();
    if (!m_in_text)
        read_quoted_record();
    return {m_cells.data(), m_count};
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
