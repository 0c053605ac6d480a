#pragma once
// The one CSV dialect: comma, double-quote, minimal quoting, doubled quotes, CR LF.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    explicit CsvReader(std::string_view text) : m_text(text), m_cells(kBlockRoom) { load_block(0); }
    std::span<const std::string_view> next();
    // The part of the text the last record was read from.
    std::string_view last_text() const { return m_text.substr(m_start, m_at - m_start); }
    // Whether the last record held no quotes: then every cell of it points into the text.
    bool last_in_text() const { return m_in_text; }

private:
    bool read_plain_record();
    void load_block(size_t at);
    void read_block(const char* bytes);
    void load_last_block();
    void read_quoted_record();

    // Room that a block's cells and the one after them fit, so that a plain record's last cell
    // needs no check of its own.
    static constexpr size_t kBlockRoom = 65;

    // Room for `more` cells after the first `count`.
    void make_room(size_t count, size_t more) {
        if (count + more > m_room) {
            m_cells.resize(std::max(2 * m_room, count + more));
            m_room = m_cells.size();
        }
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
    // The bits of the 64 bytes from m_block: commas, and line breaks and quotes.
    size_t m_block = 0;
    std::uint64_t m_commas = 0;
    std::uint64_t m_stops = 0;
    std::vector<std::string_view> m_cells;  // the first m_count are the record's
    size_t m_room = kBlockRoom;             // m_cells.size(), at hand
    size_t m_count = 0;
    std::string m_scratch;                  // cells whose text is not one run of the input (quotes removed)
    std::vector<ScratchCell> m_in_scratch;  // to point into m_scratch once it is whole
};

// The steps of plain records are inline: a reader of a large file takes them for every record.

// The commas, and the stops (line breaks and quotes), of the 64 bytes from `bytes`, a bit each.
inline void CsvReader::read_block(const char* bytes) {
    std::uint64_t commas = 0;
    std::uint64_t stops = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i quote = _mm_set1_epi8('"');
    // The bits of sixteen bytes from `k`, placed at k.
    const auto bits_of = [&](unsigned k, std::uint64_t& commas_at, std::uint64_t& stops_at)
        __attribute__((always_inline)) {
        const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(part, lf), _mm_cmpeq_epi8(part, cr)), _mm_cmpeq_epi8(part, quote));
        // A mask of sixteen bytes has no bits above them.
        commas_at = std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(part, comma)))} << k;
        stops_at = std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(stop))} << k;
    };
    std::uint64_t c0, c1, c2, c3, s0, s1, s2, s3;
    bits_of(0, c0, s0);
    bits_of(16, c1, s1);
    bits_of(32, c2, s2);
    bits_of(48, c3, s3);
    commas = (c0 | c1) | (c2 | c3);
    stops = (s0 | s1) | (s2 | s3);
#else
    for (unsigned k = 0; k < 64; ++k) {
        const char c = bytes[k];
        commas |= std::uint64_t{c == ','} << k;
        stops |= std::uint64_t{c == '\n' || c == '\r' || c == '"'} << k;
    }
#endif
    m_commas = commas;
    m_stops = stops;
}

// The bits of the 64 bytes from `at`. Past the text's end there are none.
inline void CsvReader::load_block(size_t at) {
    m_block = at;
    if (m_text.size() - at < 64)
        load_last_block();
    else
        read_block(m_text.data() + at);
}

// Most records hold no quotes: their cells are the stretches between the commas, read as views
// into the text. False, with nothing read, when a quote comes before the line ends. The bits of a
// block serve every record that starts in it.
inline bool CsvReader::read_plain_record() {
    const char* data = m_text.data();
    const size_t n = m_text.size();
    if (m_at - m_block >= 64)  // also when m_at is before the block
        load_block(m_at);
    size_t count = 0;
    const char* cell_start = data + m_at;
    const std::uint64_t from = ~std::uint64_t{0} << (m_at - m_block);
    std::uint64_t commas = m_commas & from;
    std::uint64_t stops = m_stops & from;
    size_t j;
    while (true) {
        if (stops)
            commas &= (stops & (0 - stops)) - 1;  // the commas before the first stop
        if (commas) {
            make_room(count, kBlockRoom);
            std::string_view* const cells = m_cells.data();
            std::string_view* out = cells + count;
            const char* const block = data + m_block;
            for (; commas; commas &= commas - 1) {
                const char* const at = block + std::countr_zero(commas);
                *out++ = std::string_view(cell_start, static_cast<size_t>(at - cell_start));
                cell_start = at + 1;
            }
            count = static_cast<size_t>(out - cells);
        }
        if (stops) {
            j = m_block + static_cast<size_t>(std::countr_zero(stops));
            break;
        }
        if (n - m_block <= 64) {
            j = n;
            break;
        }
        load_block(m_block + 64);
        commas = m_commas;
        stops = m_stops;
    }
    if (j < n && data[j] == '"')
        return false;
    m_cells[count++] =
        std::string_view(cell_start, static_cast<size_t>(data + j - cell_start));  // fits: see kBlockRoom
    m_count = count;
    m_at = j;  // the line breaks that follow are skipped before the next record
    return true;
}

inline std::span<const std::string_view> CsvReader::next() {
    const char* data = m_text.data();
    const size_t n = m_text.size();
    // An empty line yields no record.
    size_t at = m_at;
    // Records mostly end in CR LF: both are compared and passed in one step.
    if (at + 2 <= n && std::memcmp(data + at, "\r\n", 2) == 0)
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
