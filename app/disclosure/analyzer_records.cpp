#include "app/disclosure/analyzer_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/flatten.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_dates.h"
#include "app/documents/record_columns.h"
#include "app/storage/security.h"

namespace ovra::disclosure {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kRecordEncodings = {"utf-8-sig", "utf-8", "cp949"};

constexpr std::string_view kDateColumn = "진료시작일";

template <typename... Args>
void log_quietly(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
    try {
        common::log::get("ovra.app")->log(level, format, std::forward<Args>(args)...);
    } catch (...) {
        // A log line that cannot be written must not cost the caller its rows.
    }
}

// A larger file is read into a buffer of its own, so that no thread keeps its room.
constexpr size_t kKeptReadRoom = size_t{32} << 20;

struct ReadResult {
    bool read = false;
    std::string_view raw;                  // the file's bytes, in the reader's room
    std::optional<std::string> decrypted;  // the file was protected
    RecordLoadStatus status;
    std::string error;

    // The bytes unprotected.
    std::string_view plain() const { return decrypted ? std::string_view(*decrypted) : raw; }
};

// The file's bytes, unprotected, or the reason it has none. Read once: the encodings are tried
// on these bytes. They are read into `room`, which the thread's next read uses again.
ReadResult read_table_bytes(const fs::path& path, std::string& room) {
    ReadResult out;
    out.status.file = path.filename().string();
    try {
        out.raw = common::read_file_bytes_into(path, room);
    } catch (const FileNotFoundError& e) {
        out.status.status = kStatusMissing;
        out.error = e.what();
        return out;
    } catch (const std::exception& e) {
        out.status.status = kStatusUnreadable;
        out.error = e.what();
        return out;
    }
    if (storage::is_file_encrypted_bytes(out.raw)) {
        try {
            out.decrypted = storage::decrypt_file_bytes(out.raw);
        } catch (const std::exception& e) {
            out.status.status = kStatusUndecryptable;
            out.error = e.what();
            return out;
        }
    }
    out.status.status = kStatusOk;
    out.read = true;
    return out;
}

// Columns of the parsed header (trimmed or not, older record names read as the stored ones) with,
// for each, the position of the cell that fills it: a repeated header keeps its first place and
// takes the rightmost cell.
struct HeaderMap {
    std::vector<std::string> columns;
    std::vector<size_t> source;
};

HeaderMap map_header(std::span<const std::string_view> header, bool trim) {
    std::vector<std::string_view> names(header.begin(), header.end());
    if (trim)
        for (std::string_view& name : names)
            name = common::strip_view(name);
    documents::to_stored_record_header(names);
    HeaderMap map;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string key(names[i]);
        size_t at = 0;
        while (at < map.columns.size() && map.columns[at] != key)
            ++at;
        if (at == map.columns.size()) {
            map.columns.push_back(std::move(key));
            map.source.push_back(i);
        } else {
            map.source[at] = i;
        }
    }
    return map;
}

int index_of(const std::vector<std::string>& columns, std::string_view name) {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

// Adds the column when the file lacks it; returns its index.
size_t ensure_column(RecordTable& table, std::string_view name) {
    const int at = index_of(table.columns, name);
    if (at >= 0)
        return static_cast<size_t>(at);
    table.columns.emplace_back(name);
    return table.columns.size() - 1;
}

// Line breaks a cell loses on loading.
enum class Breaks { kept, lf, cr_lf };

bool dropped(char c, Breaks breaks) {
    return (c == '\n' && breaks != Breaks::kept) || (c == '\r' && breaks == Breaks::cr_lf);
}

// `value` without the dropped line breaks, in `buffer` when it had any.
std::string_view without_breaks(std::string_view value, Breaks breaks, std::string& buffer) {
    if (breaks == Breaks::kept || (value.find('\n') == std::string_view::npos &&
                                   (breaks == Breaks::lf || value.find('\r') == std::string_view::npos)))
        return value;
    buffer.clear();
    for (char c : value) {
        if (!dropped(c, breaks))
            buffer.push_back(c);
    }
    return buffer;
}

}  // namespace

// Cell texts, and the rows' lists of them, in chunks that never move, so rows can point at them.
class RecordCellStore {
public:
    const std::string* keep(std::string_view text) {
        if (text.empty())
            return &kNoCellText;
        if (m_texts.empty() || m_texts_used == kTextChunk) {
            m_texts.push_back(std::make_unique<std::string[]>(kTextChunk));
            m_texts_used = 0;
        }
        std::string& slot = m_texts.back()[m_texts_used++];
        slot.assign(text);
        return &slot;
    }

    // Room for one row's cells.
    [[gnu::always_inline]] std::span<const std::string*> row_slots(size_t count) {
        if (count > m_slots_left) {
            const size_t size = std::max(count, kSlotChunk);
            m_slots.push_back(std::make_unique_for_overwrite<const std::string*[]>(size));  // all filled by the caller
            m_slots_next = m_slots.back().get();
            m_slots_left = size;
        }
        const std::span<const std::string*> out(m_slots_next, count);
        m_slots_next += count;
        m_slots_left -= count;
        return out;
    }

private:
    static constexpr size_t kTextChunk = 1024;
    static constexpr size_t kSlotChunk = 4096;
    std::vector<std::unique_ptr<std::string[]>> m_texts;
    size_t m_texts_used = 0;
    std::vector<std::unique_ptr<const std::string*[]>> m_slots;
    const std::string** m_slots_next = nullptr;
    size_t m_slots_left = 0;
};

namespace {

// Fills a table's rows from a file's cells. A text equal to the one above it in its column,
// or a long one seen before, is stored once: records repeat their dates, institutions and
// code names line after line.
class RowBuilder {
public:
    // `file_text`: the text the raw cells are read from, alive while the table is being built.
    // `check_utf8`: the text is not known to be UTF-8, and each new text of a cell is checked.
    RowBuilder(RecordTable& table, std::string_view file_text, bool check_utf8)
        : m_table(table), m_file_text(file_text), m_width(table.columns.size()), m_check_utf8(check_utf8) {
        m_table.cell_store = std::make_shared<RecordCellStore>();
        m_store = m_table.cell_store.get();
        m_columns.resize(m_width);
        // As many recent texts per column as fit a fixed room: a file of very many columns
        // remembers fewer for each.
        unsigned bits = kMostRecentBits;
        while (bits > kFewestRecentBits && (m_columns.size() << bits) > kRecentRoom)
            --bits;
        m_recent.resize(m_columns.size() << bits);
        for (size_t c = 0; c < m_columns.size(); ++c)
            m_columns[c].recent = m_recent.data() + (c << bits);
        m_recent_shift = 64 - bits;
    }

    // The cell `tidy(column, raw)` makes of the file's text `raw`, not tidied again when `raw`
    // repeats the text above it or one of the column's recent texts.
    template <typename Tidy>
    [[gnu::always_inline]] const std::string* keep_raw(size_t column, std::string_view raw, Tidy&& tidy) {
        Column& col = m_columns[column];
        if (raw.size() == col.raw_above_size && same_bytes(raw.data(), col.raw_above, raw.size()))
            return col.above;
        return keep_changed(col, raw, tidy);
    }

    // The cells of one record, a column each: `raw[c]` the file's text of column c.
    template <typename Tidy>
    [[gnu::always_inline]] void fill(const std::string** out, const std::string_view* raw, Tidy&& tidy) {
        Column* col = m_columns.data();
        Column* const end = col + m_width;
        for (; col != end; ++col, ++raw, ++out) {
            if (raw->size() == col->raw_above_size && same_bytes(raw->data(), col->raw_above, raw->size()))
                *out = col->above;
            else
                *out = keep_changed(*col, *raw, tidy);
        }
    }

    // Before the cells of a record: whether all of them are known to point into the file's text.
    void begin_record(bool in_text) { m_record_in_text = in_text; }

    // Whether a cell since the last call came from outside the file's text (quotes removed): its
    // record is checked as a whole then, as bytes joined around a quote may be UTF-8 where the
    // file's bytes are not.
    bool take_outside() { return std::exchange(m_outside, false); }
    // Whether a checked text was not UTF-8; `also` is checked too.
    bool invalid_utf8(std::string_view also = {}) {
        if (!m_invalid && !also.empty())
            m_invalid = !common::is_valid_utf8(also);
        return m_invalid;
    }

    // Room for one row's cells.
    [[gnu::always_inline]] std::span<const std::string*> row_slots() { return m_store->row_slots(m_width); }

private:
    // The size of no text: what a column has above its first row, and an unused recent slot.
    static constexpr size_t kNoText = ~size_t{0};
    struct Recent {
        const char* raw = nullptr;
        size_t size = kNoText;
        const std::string* kept = nullptr;
    };
    static constexpr unsigned kMostRecentBits = 9;  // 512 texts per column
    static constexpr unsigned kFewestRecentBits = 5;
    static constexpr size_t kRecentRoom = size_t{1} << 16;  // texts of all columns together
    struct Column {
        const char* raw_above = nullptr;  // the file's text of the cell above
        size_t raw_above_size = kNoText;
        const std::string* above = nullptr;  // the cell kept for `raw_above`; none before the first row
        std::string raw_copy;                // `raw_above` when it was not in the file's text
        Recent* recent = nullptr;            // the column's part of m_recent
    };

    size_t column_of(const Column& col) const { return static_cast<size_t>(&col - m_columns.data()); }

    // A cell whose text differs from the one above it. A new text is kept by a call of its own,
    // so that a loop over cells keeps its registers for the texts seen before.
    template <typename Tidy>
    [[gnu::always_inline]] const std::string* keep_changed(Column& col, std::string_view raw, Tidy&& tidy) {
        // A cell of the file's text stays where it is; one of the reader's buffer is copied.
        if (!m_record_in_text && !in_file(raw))
            return keep_outside(col, raw, tidy);
        col.raw_above = raw.data();
        col.raw_above_size = raw.size();
        // Columns cycle through a few texts (code names, kinds of line): those seen lately are
        // remembered by where they are in the file's text, which outlives the builder.
        Recent& recent = col.recent[recent_slot(raw, m_recent_shift)];
        if (raw.size() == recent.size && same_bytes(raw.data(), recent.raw, raw.size())) {
            col.above = recent.kept;
            return recent.kept;
        }
        return keep_new(col, recent, raw, tidy);
    }
    // A text not among the column's recent ones: tidied, and remembered in `recent`.
    template <typename Tidy>
    [[gnu::noinline]] const std::string* keep_new(Column& col, Recent& recent, std::string_view raw, Tidy&& tidy) {
        if (m_check_utf8 && !is_ascii(raw) && !common::is_valid_utf8(raw))
            m_invalid = true;
        const std::string* kept = keep(col, tidy(column_of(col), raw));
        recent = {raw.data(), raw.size(), kept};
        return kept;
    }
    template <typename Tidy>
    [[gnu::noinline]] const std::string* keep_outside(Column& col, std::string_view raw, Tidy&& tidy) {
        m_outside = true;
        col.raw_copy.assign(raw);
        col.raw_above = col.raw_copy.data();
        col.raw_above_size = col.raw_copy.size();
        return keep(col, tidy(column_of(col), raw));
    }

    const std::string* keep(Column& col, std::string_view text) {
        if (col.above && same_text(*col.above, text))
            return col.above;
        const std::string* kept;
        if (text.size() < kSharedFrom) {
            kept = m_store->keep(text);
        } else if (auto found = m_long.find(text); found != m_long.end()) {
            kept = found->second;
        } else {
            kept = m_store->keep(text);
            m_long.emplace(*kept, kept);
        }
        col.above = kept;
        return kept;
    }

    // Equal texts; the short ones (dates, counts, kinds of line) compared in place.
    [[gnu::always_inline]] static bool same_text(std::string_view a, std::string_view b) {
        return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
    }
    // The `n` bytes at `a` and at `b` are equal.
    [[gnu::always_inline]] static bool same_bytes(const char* a, const char* b, size_t n) {
        if (n >= 8) {
            if (n > 16)
                return same_long_bytes(a, b, n);
            std::uint64_t a_head, a_tail, b_head, b_tail;
            std::memcpy(&a_head, a, 8);
            std::memcpy(&a_tail, a + n - 8, 8);
            std::memcpy(&b_head, b, 8);
            std::memcpy(&b_tail, b + n - 8, 8);
            return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
        }
        if (n >= 4) {
            std::uint32_t a_head, a_tail, b_head, b_tail;
            std::memcpy(&a_head, a, 4);
            std::memcpy(&a_tail, a + n - 4, 4);
            std::memcpy(&b_head, b, 4);
            std::memcpy(&b_tail, b + n - 4, 4);
            return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
        }
        // One to three bytes: the first, the second and the last cover them.
        return n == 0 || (a[0] == b[0] && a[n - 1] == b[n - 1] && a[n / 2] == b[n / 2]);
    }
    [[gnu::always_inline]] static bool same_long_bytes(const char* a, const char* b, size_t n) {
        if (n <= 32) {
            // Institution and code names: two halves of sixteen bytes at most, overlapping.
            std::uint64_t a_parts[4], b_parts[4];
            std::memcpy(&a_parts[0], a, 16);
            std::memcpy(&a_parts[2], a + n - 16, 16);
            std::memcpy(&b_parts[0], b, 16);
            std::memcpy(&b_parts[2], b + n - 16, 16);
            return ((a_parts[0] ^ b_parts[0]) | (a_parts[1] ^ b_parts[1]) | (a_parts[2] ^ b_parts[2]) |
                    (a_parts[3] ^ b_parts[3])) == 0;
        }
        return std::memcmp(a, b, n) == 0;
    }
    bool in_file(std::string_view raw) const {
        return raw.data() >= m_file_text.data() && raw.data() + raw.size() <= m_file_text.data() + m_file_text.size();
    }
    // Dates, counts and codes need no character-by-character check.
    [[gnu::always_inline]] static bool is_ascii(std::string_view text) {
        std::uint64_t bits = 0;
        size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            bits |= word;
        }
        for (; i < text.size(); ++i)
            bits |= static_cast<unsigned char>(text[i]);
        return (bits & 0x8080808080808080ULL) == 0;
    }
    // Both ends of the text count: names of one kind share their last characters ("병원",
    // "의원", "약국") and would take turns in one place.
    // `shift`: 64 less the bits of a slot's number.
    static size_t recent_slot(std::string_view raw, unsigned shift) {
        const size_t n = raw.size();
        std::uint64_t mixed = n;
        if (n >= 8) {
            std::uint64_t head, tail;
            std::memcpy(&head, raw.data(), 8);
            std::memcpy(&tail, raw.data() + n - 8, 8);
            mixed ^= head ^ std::rotl(tail, 29);
        } else if (n >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, raw.data(), 4);
            std::memcpy(&tail, raw.data() + n - 4, 4);
            mixed ^= head ^ std::uint64_t{tail} << 29;
        } else if (n > 0) {
            // One to three bytes: the first, the middle and the last cover them.
            mixed ^= static_cast<unsigned char>(raw[0]) << 8 | static_cast<unsigned char>(raw[n / 2]) << 16 |
                     std::uint64_t{static_cast<unsigned char>(raw.back())} << 24;
        }
        // Short texts differ in few bits (counts of days): the high ones are folded down before
        // the product's top bits are taken.
        mixed ^= mixed >> 23;
        return static_cast<size_t>((mixed * 0x9E3779B97F4A7C15ULL) >> shift);
    }

    // Shorter texts are cheap to store again (they need no allocation of their own).
    static constexpr size_t kSharedFrom = 16;
    RecordTable& m_table;
    RecordCellStore* m_store = nullptr;
    std::string_view m_file_text;
    size_t m_width;  // the table's columns
    std::vector<Column> m_columns;
    unsigned m_recent_shift = 0;   // 64 less the bits of a recent slot's number, for recent_slot
    std::vector<Recent> m_recent;  // per column, 1 << (64 - m_recent_shift) of them
    std::unordered_map<std::string_view, const std::string*> m_long;
    bool m_check_utf8 = false;
    bool m_invalid = false;
    bool m_outside = false;
    bool m_record_in_text = false;
};

}  // namespace

Json RecordLoadStatus::to_json() const {
    Json out = Json::object();
    out["file"] = file;
    out["status"] = status;
    out["row_count"] = row_count;
    return out;
}

int RecordTable::column_index(std::string_view name) const {
    return index_of(columns, name);
}

const std::string& RecordTable::get(const RecordRow& row, std::string_view name) const {
    return cell(row, column_index(name));
}

Json RecordTable::row_json(const RecordRow& row) const {
    Json out = Json::object();
    for (size_t i = 0; i < columns.size(); ++i)
        out[columns[i]] = cell(row, static_cast<int>(i));
    if (kind == RecordKind::basic)
        out["is_auto"] = row.is_auto;
    return out;
}

Json RecordTable::rows_json() const {
    Json out = Json::array();
    for (const RecordRow& row : rows)
        out.push_back(row_json(row));
    return out;
}

std::vector<std::string> RecordTable::row_cells(const RecordRow& row) const {
    std::vector<std::string> out;
    out.reserve(row.cells.size());
    for (const std::string* text : row.cells)
        out.push_back(*text);
    return out;
}

RecordRow& RecordTable::add_row(const std::vector<std::string>& cells, bool is_auto) {
    cells_trimmed = false;
    if (!cell_store)
        cell_store = std::make_shared<RecordCellStore>();
    const std::span<const std::string*> slots = cell_store->row_slots(cells.size());
    for (size_t c = 0; c < cells.size(); ++c)
        slots[c] = cell_store->keep(cells[c]);
    return rows.emplace_back(RecordRow{slots, is_auto});
}

namespace {

// A table's rows get their room once its first records are read: the rest of the text at the
// bytes a record took so far. Room not filled is memory never touched; much too much is given back.
class RowRoom {
public:
    static constexpr size_t kSampled = 64;

    RowRoom(std::string_view text, const common::CsvReader& header_read) : m_text(text), m_body(end_of(header_read)) {}

    // After each record read.
    void after_record(RecordTable& table, const common::CsvReader& reader) {
        if (++m_records != kSampled)
            return;
        const size_t read = end_of(reader);
        // At least 16 bytes a record: a file whose first records are tiny and whose rest is one
        // huge cell must not be given room for millions of rows (24 bytes a row).
        const size_t per_record = std::max<size_t>(16, (read - m_body) / kSampled);
        table.rows.reserve(table.rows.size() + (m_text.size() - read) / per_record + kSampled);
    }
    static void finish(RecordTable& table) {
        if (table.rows.capacity() > 2 * table.rows.size() + kSampled)
            table.rows.shrink_to_fit();
    }

private:
    size_t end_of(const common::CsvReader& reader) const {
        const std::string_view last = reader.last_text();
        return static_cast<size_t>(last.data() + last.size() - m_text.data());
    }
    std::string_view m_text;
    size_t m_body;  // where the records begin
    size_t m_records = 0;
};

}  // namespace

namespace {

// Whether the record just read shows that the file is not UTF-8 after all. A record that may
// hold cells no column reads (surplus cells, or those of a repeated header's earlier columns) is
// checked whole.
[[gnu::always_inline]] inline bool shows_not_utf8(RowBuilder& builder, const common::CsvReader& reader,
                                                  std::span<const std::string_view> record, size_t header_width,
                                                  bool repeated_header) {
    const bool whole = builder.take_outside() || record.size() != header_width || repeated_header;
    return builder.invalid_utf8(whole ? reader.last_text() : std::string_view());
}

// The basic rows of the file's text; false when `check_utf8` finds that the text is not UTF-8.
bool build_basic(RecordTable& table, std::string_view text, bool check_utf8, const fs::path& filepath) {
    size_t skipped = 0;
    common::CsvReader reader(text);
    if (const std::span<const std::string_view> head = reader.next(); !head.empty()) {
        if (check_utf8 && !common::is_valid_utf8(reader.last_text()))
            return false;
        // Basic headers are taken as the file spells them.
        const HeaderMap header = map_header(head, false);
        const size_t head_width = head.size();
        const bool repeated_header = head_width != header.columns.size();
        const int auto_col = index_of(header.columns, "자동차보험총진료비");
        table.columns = header.columns;
        const size_t date_col = ensure_column(table, kDateColumn);
        const size_t code_col = ensure_column(table, "주상병코드");
        const size_t name_col = ensure_column(table, "주상병명");
        const size_t hospital_col = ensure_column(table, "병·의원&약국");
        const size_t dept_col = ensure_column(table, "진단과");
        const size_t kind_col = ensure_column(table, "입원/외래");
        const size_t days_col = ensure_column(table, "내원일수");
        const size_t file_columns = header.columns.size();
        const size_t columns = table.columns.size();
        RowBuilder builder(table, text, check_utf8);
        RowRoom room(text, reader);
        std::string buffer;
        std::vector<std::string_view> raw(columns);  // the record's cells in the table's columns
        bool quoted = false;                         // the record's
        // Made once: the record loop passes it on by reference.
        const auto tidy = [&](size_t c, std::string_view value) {
            if (c == date_col) {
                buffer = _normalize_date_field(value);
                return std::string_view(buffer);
            }
            if (c == code_col || c == kind_col)
                return common::strip_view(value);
            if (c == name_col || c == hospital_col || c == dept_col)
                return without_breaks(common::strip_view(value), quoted ? Breaks::lf : Breaks::kept, buffer);
            if (c == days_col) {
                value = common::strip_view(value);
                return value.empty() ? std::string_view("1") : value;
            }
            return value;
        };
        for (std::span<const std::string_view> record; !(record = reader.next()).empty();) {
            room.after_record(table, reader);
            // Only a quoted record's cells hold line breaks.
            quoted = !reader.last_in_text();
            builder.begin_record(!quoted);
            for (size_t c = 0; c < file_columns; ++c) {
                const size_t at = header.source[c];
                raw[c] = at < record.size() ? record[at] : std::string_view();
            }
            if (builder.keep_raw(date_col, raw[date_col], tidy)->empty()) {
                ++skipped;
                if (check_utf8 && builder.invalid_utf8(reader.last_text()))
                    return false;
                continue;
            }
            // The date is kept again as the text above it.
            const std::span<const std::string*> cells = builder.row_slots();
            builder.fill(cells.data(), raw.data(), tidy);
            const bool is_auto = auto_col >= 0 && !common::strip_view(raw[static_cast<size_t>(auto_col)]).empty();
            table.rows.push_back(RecordRow{cells, is_auto});
            if (check_utf8 && shows_not_utf8(builder, reader, record, head_width, repeated_header))
                return false;
        }
        RowRoom::finish(table);
    }
    if (skipped > 0) {
        log_quietly(spdlog::level::warn, "load_basic: 진료시작일 없음/파싱불가로 {}개 기본진료 행 제외 ({})", skipped,
                    filepath.string());
    }
    return true;
}

// Detail and prescription rows: trimmed headers and cells, every line of the file kept.
// False when `check_utf8` finds that the text is not UTF-8.
// Inlined whole: its steps run for each cell of tens of thousands of rows.
OVRA_FLATTEN bool build_trimmed_table(RecordTable& table, std::string_view text, bool check_utf8) {
    const RecordKind kind = table.kind;
    // Line breaks are dropped after trimming, from within the text only: the edges stay trimmed.
    table.cells_trimmed = true;
    common::CsvReader reader(text);
    if (const std::span<const std::string_view> head = reader.next(); !head.empty()) {
        if (check_utf8 && !common::is_valid_utf8(reader.last_text()))
            return false;
        const HeaderMap header = map_header(head, true);
        const size_t head_width = head.size();
        const bool repeated_header = head_width != header.columns.size();
        table.columns = header.columns;
        const size_t columns = table.columns.size();
        const int date_col = table.column_index(kDateColumn);
        std::vector<Breaks> breaks(columns, kind == RecordKind::detail ? Breaks::lf : Breaks::kept);
        if (kind == RecordKind::prescription) {
            // Institution names lose line breaks of both kinds.
            for (std::string_view name : {"병·의원&약국", "처방기관", "조제기관", "약국"}) {
                if (const int at = table.column_index(name); at >= 0)
                    breaks[static_cast<size_t>(at)] = Breaks::cr_lf;
            }
        }
        const std::vector<Breaks> unbroken(columns, Breaks::kept);
        RowBuilder builder(table, text, check_utf8);
        RowRoom room(text, reader);
        std::string buffer;
        std::string date;
        // Locals the stores of cells cannot alias, kept in registers.
        const size_t* const source = header.source.data();
        std::vector<std::string_view> padded;  // a short record's cells, and empty ones for the rest
        // Without repeated headers the cells of a full record are the columns, in their order.
        bool in_order = columns == head_width;
        for (size_t c = 0; c < columns; ++c)
            in_order = in_order && source[c] == c;
        const Breaks* cell_breaks = nullptr;  // the record's
        // Made once: the record loop passes it on by reference.
        const auto tidy = [&](size_t c, std::string_view value) {
            value = without_breaks(common::strip_view(value), cell_breaks[c], buffer);
            if (static_cast<int>(c) == date_col) {
                date = _normalize_date_field(value);
                value = date;
            }
            return value;
        };
        for (std::span<const std::string_view> record; !(record = reader.next()).empty();) {
            room.after_record(table, reader);
            // Only a quoted record's cells hold line breaks.
            cell_breaks = reader.last_in_text() ? unbroken.data() : breaks.data();
            const std::string** const cells = builder.row_slots().data();
            if (in_order && record.size() >= head_width) {
                builder.begin_record(reader.last_in_text());
                builder.fill(cells, record.data(), tidy);
            } else {
                const std::string_view* raw_cells = record.data();
                if (record.size() < head_width) {
                    padded.assign(record.begin(), record.end());
                    padded.resize(head_width);
                    raw_cells = padded.data();
                }
                builder.begin_record(false);
                for (size_t c = 0; c < columns; ++c)
                    cells[c] = builder.keep_raw(c, raw_cells[source[c]], tidy);
            }
            table.rows.push_back(RecordRow{{cells, columns}});
            if (check_utf8 && shows_not_utf8(builder, reader, record, head_width, repeated_header))
                return false;
        }
        RowRoom::finish(table);
    }
    return true;
}

// The table of a file: read and unprotected once, its text taken as UTF-8 and checked as it is
// read, and decoded from another encoding only when it turns out not to be.
template <typename Build>
RecordTable read_table(const fs::path& path, RecordKind kind, std::string_view failure_prefix, Build&& build) {
    // Tables are read one at a time: each is built before the thread reads the next file.
    thread_local std::string room;
    const ReadResult read = read_table_bytes(path, room);
    struct GiveBack {
        std::string& room;
        ~GiveBack() {
            if (room.size() > kKeptReadRoom)
                std::string().swap(room);
        }
    } give_back{room};
    const auto fresh_table = [&] {
        RecordTable table;
        table.kind = kind;
        table.load_status = read.status;
        return table;
    };
    RecordTable table = fresh_table();
    if (!read.read) {
        // A planner often has no basic file yet: its absence is no error.
        const bool quiet = kind == RecordKind::basic && read.status.status == kStatusMissing;
        log_quietly(quiet ? spdlog::level::debug : spdlog::level::err, "{}진료 CSV 읽기 실패(무데이터 처리): {} ({})",
                    failure_prefix, path.string(), read.error);
        return table;
    }
    const std::string_view plain = read.plain();
    std::string_view utf8 = plain;
    if (common::starts_with(utf8, "\xEF\xBB\xBF"))
        utf8.remove_prefix(3);
    if (!build(table, utf8, true)) {
        table = fresh_table();
        std::string decoded;
        if (std::optional<std::string> text = common::decode_first(plain, kRecordEncodings)) {
            decoded = std::move(*text);
        } else {
            // With replacement characters, and a warning.
            decoded = storage::decode_decrypted_text(plain, kRecordEncodings, path);
            table.load_status.status = kStatusUndecodable;
        }
        build(table, decoded, false);
    }
    table.load_status.row_count = table.rows.size();
    return table;
}

}  // namespace

RecordTable load_basic(const fs::path& filepath) {
    return read_table(filepath, RecordKind::basic, "load_basic ",
                      [&](RecordTable& table, std::string_view text, bool check_utf8) {
                          return build_basic(table, text, check_utf8, filepath);
                      });
}

RecordTable load_detail(const fs::path& filepath) {
    return read_table(filepath, RecordKind::detail, "", build_trimmed_table);
}

RecordTable load_prescription(const fs::path& filepath) {
    return read_table(filepath, RecordKind::prescription, "", build_trimmed_table);
}

}  // namespace ovra::disclosure
