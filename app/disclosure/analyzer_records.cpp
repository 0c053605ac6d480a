#include "app/disclosure/analyzer_records.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_dates.h"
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

struct ReadResult {
    std::optional<std::string> text;
    RecordLoadStatus status;
    std::string error;
};

// The file's text, or the reason it has none. Undecodable bytes still give text (decoded
// with replacement characters by read_decrypted_text, which warns) but are reported.
ReadResult read_table_text(const fs::path& path) {
    ReadResult out;
    out.status.file = path.filename().string();
    std::string plain;
    try {
        plain = common::read_file_bytes(path);
    } catch (const FileNotFoundError& e) {
        out.status.status = kStatusMissing;
        out.error = e.what();
        return out;
    } catch (const std::exception& e) {
        out.status.status = kStatusUnreadable;
        out.error = e.what();
        return out;
    }
    if (storage::is_file_encrypted_bytes(plain)) {
        try {
            plain = storage::decrypt_file_bytes(plain);
        } catch (const std::exception& e) {
            out.status.status = kStatusUndecryptable;
            out.error = e.what();
            return out;
        }
    }
    // UTF-8 (with or without its mark) is by far the usual case, and needs no copy.
    if (common::is_valid_utf8(plain)) {
        if (common::starts_with(plain, "\xEF\xBB\xBF"))
            plain.erase(0, 3);
        out.status.status = kStatusOk;
        out.text = std::move(plain);
        return out;
    }
    if (auto text = common::decode_first(plain, kRecordEncodings)) {
        out.status.status = kStatusOk;
        out.text = std::move(*text);
        return out;
    }
    try {
        out.text = storage::read_decrypted_text(path, kRecordEncodings);
        out.status.status = kStatusUndecodable;
    } catch (const std::exception& e) {
        // The file changed between the two reads.
        out.status.status = kStatusUnreadable;
        out.error = e.what();
    }
    return out;
}

// Columns of the parsed header (trimmed or not) with, for each, the position of the cell
// that fills it: a repeated header keeps its first place and takes the rightmost cell.
struct HeaderMap {
    std::vector<std::string> columns;
    std::vector<size_t> source;
};

HeaderMap map_header(std::span<const std::string_view> header, bool trim) {
    HeaderMap map;
    for (size_t i = 0; i < header.size(); ++i) {
        std::string key(trim ? common::strip_view(header[i]) : header[i]);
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

// Reads the file; nullopt when there is nothing to build rows from.
std::optional<std::string> open_table(const fs::path& path, RecordTable& table, std::string_view failure_prefix) {
    ReadResult read = read_table_text(path);
    table.load_status = read.status;
    if (!read.text) {
        log_quietly(spdlog::level::err, "{}진료 CSV 읽기 실패(무데이터 처리): {} ({})", failure_prefix, path.string(),
                    read.error);
    }
    return std::move(read.text);
}

// Line breaks a cell loses on loading.
enum class Breaks { kept, lf, cr_lf };

bool dropped(char c, Breaks breaks) {
    return (c == '\n' && breaks != Breaks::kept) || (c == '\r' && breaks == Breaks::cr_lf);
}

// Only a quoted cell holds line breaks.
bool may_hold_breaks(std::string_view text) { return text.find('"') != std::string_view::npos; }

// `value` without the dropped line breaks, in `buffer` when it had any.
std::string_view without_breaks(std::string_view value, Breaks breaks, std::string& buffer) {
    if (breaks == Breaks::kept ||
        (value.find('\n') == std::string_view::npos &&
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
    std::span<const std::string*> row_slots(size_t count) {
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
    // `file_text`: the text the raw cells are read from, alive while the builder is.
    explicit RowBuilder(RecordTable& table, std::string_view file_text = {}) : m_table(table), m_file_text(file_text) {
        m_table.cell_store = std::make_shared<RecordCellStore>();
        m_above.assign(table.columns.size(), &kNoCellText);
        m_raw_above.assign(table.columns.size(), std::string_view());
        m_raw_copies.assign(table.columns.size(), std::string());
        m_recent.assign(table.columns.size(), {});
    }

    // The cell `tidy` makes of the file's text `raw`, not tidied again when `raw` repeats
    // the text above it or one of the column's recent texts (an empty text must tidy to an
    // empty cell).
    template <typename Tidy>
    const std::string* keep_raw(size_t column, std::string_view raw, Tidy&& tidy) {
        std::string_view& raw_above = m_raw_above[column];
        if (same_text(raw, raw_above))
            return m_above[column];
        // A cell of the file's text stays where it is; one of the reader's buffer is copied.
        const bool in_file = raw.data() >= m_file_text.data() && raw.data() + raw.size() <= m_file_text.data() + m_file_text.size();
        if (!in_file) {
            m_raw_copies[column].assign(raw);
            raw_above = m_raw_copies[column];
            return keep(column, tidy(raw));
        }
        raw_above = raw;
        // Columns cycle through a few texts (code names, kinds of line): those seen lately are
        // remembered by where they are in the file's text, which outlives the builder.
        Recent& recent = m_recent[column][recent_slot(raw)];
        if (recent.kept && same_text(recent.raw, raw)) {
            m_above[column] = recent.kept;
            return recent.kept;
        }
        const std::string* kept = keep(column, tidy(raw));
        recent = {raw, kept};
        return kept;
    }

    const std::string* keep(size_t column, std::string_view text) {
        const std::string* above = m_above[column];
        if (*above == text)
            return above;
        const std::string* kept;
        if (text.size() < kSharedFrom) {
            kept = m_table.cell_store->keep(text);
        } else if (auto found = m_long.find(text); found != m_long.end()) {
            kept = found->second;
        } else {
            kept = m_table.cell_store->keep(text);
            m_long.emplace(*kept, kept);
        }
        m_above[column] = kept;
        return kept;
    }

private:
    struct Recent {
        std::string_view raw;
        const std::string* kept = nullptr;
    };
    static constexpr size_t kRecentSlots = 32;
    // Equal texts; the short ones (dates, counts, kinds of line) compared in place.
    static bool same_text(std::string_view a, std::string_view b) {
        const size_t n = a.size();
        if (n != b.size())
            return false;
        if (n >= 8 && n <= 16) {
            std::uint64_t a_head, a_tail, b_head, b_tail;
            std::memcpy(&a_head, a.data(), 8);
            std::memcpy(&a_tail, a.data() + n - 8, 8);
            std::memcpy(&b_head, b.data(), 8);
            std::memcpy(&b_tail, b.data() + n - 8, 8);
            return a_head == b_head && a_tail == b_tail;
        }
        if (n < 8) {
            for (size_t i = 0; i < n; ++i) {
                if (a[i] != b[i])
                    return false;
            }
            return true;
        }
        return a == b;
    }
    static size_t recent_slot(std::string_view raw) {
        auto mixed = static_cast<std::uint32_t>(raw.size());
        if (raw.size() >= 4) {
            std::uint32_t tail;
            std::memcpy(&tail, raw.data() + raw.size() - 4, 4);
            mixed ^= tail;
        } else {
            for (char c : raw)
                mixed = mixed * 131 + static_cast<unsigned char>(c);
        }
        return (mixed * 0x9E3779B1u) >> 27;
    }

    // Shorter texts are cheap to store again (they need no allocation of their own).
    static constexpr size_t kSharedFrom = 16;
    RecordTable& m_table;
    std::string_view m_file_text;
    std::vector<const std::string*> m_above;
    std::vector<std::string_view> m_raw_above;
    std::vector<std::string> m_raw_copies;
    std::unordered_map<std::string_view, const std::string*> m_long;
    std::vector<std::array<Recent, kRecentSlots>> m_recent;  // per column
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
    if (!cell_store)
        cell_store = std::make_shared<RecordCellStore>();
    const std::span<const std::string*> slots = cell_store->row_slots(cells.size());
    for (size_t c = 0; c < cells.size(); ++c)
        slots[c] = cell_store->keep(cells[c]);
    return rows.emplace_back(RecordRow{slots, is_auto});
}

namespace {

// Rows to expect: one a line, give or take quoted line breaks.
size_t line_count(std::string_view text) {
    size_t lines = 1;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
        ++lines;
    return lines;
}

}  // namespace

RecordTable load_basic(const fs::path& filepath) {
    RecordTable table;
    table.kind = RecordKind::basic;
    // Basic headers are taken as the file spells them.
    if (const std::optional<std::string> text = open_table(filepath, table, "load_basic ")) {
        HeaderMap header;
        int auto_col = -1;
        size_t date_col = 0, code_col = 0, name_col = 0, hospital_col = 0, dept_col = 0, kind_col = 0, days_col = 0;
        size_t file_columns = 0;
        std::optional<RowBuilder> builder;
        size_t skipped = 0;
        std::string buffer;
        const Breaks name_breaks = may_hold_breaks(*text) ? Breaks::lf : Breaks::kept;
        common::for_each_csv_record(*text, [&](std::span<const std::string_view> record) {
            if (!builder) {
                header = map_header(record, false);
                auto_col = index_of(header.columns, "자동차보험총진료비");
                table.columns = header.columns;
                date_col = ensure_column(table, kDateColumn);
                code_col = ensure_column(table, "주상병코드");
                name_col = ensure_column(table, "주상병명");
                hospital_col = ensure_column(table, "병·의원&약국");
                dept_col = ensure_column(table, "진단과");
                kind_col = ensure_column(table, "입원/외래");
                days_col = ensure_column(table, "내원일수");
                file_columns = header.columns.size();
                builder.emplace(table);
                table.rows.reserve(line_count(*text));
                return;
            }
            auto file_cell = [&](size_t col) -> std::string_view {
                if (col >= file_columns)
                    return {};
                const size_t at = header.source[col];
                return at < record.size() ? record[at] : std::string_view();
            };
            const std::string date = _normalize_date_field(file_cell(date_col));
            if (date.empty()) {
                ++skipped;
                return;
            }
            const std::span<const std::string*> cells = table.cell_store->row_slots(table.columns.size());
            for (size_t c = 0; c < table.columns.size(); ++c) {
                std::string_view value = file_cell(c);
                if (c == date_col) {
                    value = date;
                } else if (c == code_col || c == kind_col) {
                    value = common::strip_view(value);
                } else if (c == name_col || c == hospital_col || c == dept_col) {
                    value = without_breaks(common::strip_view(value), name_breaks, buffer);
                } else if (c == days_col) {
                    value = common::strip_view(value);
                    if (value.empty())
                        value = "1";
                }
                cells[c] = builder->keep(c, value);
            }
            const bool is_auto =
                auto_col >= 0 && !common::strip_view(file_cell(static_cast<size_t>(auto_col))).empty();
            table.rows.push_back(RecordRow{cells, is_auto});
        });
        if (skipped > 0) {
            log_quietly(spdlog::level::warn, "load_basic: 진료시작일 없음/파싱불가로 {}개 기본진료 행 제외 ({})",
                        skipped, filepath.string());
        }
    }
    table.load_status.row_count = table.rows.size();
    return table;
}

namespace {

// Detail and prescription rows: trimmed headers and cells, every line of the file kept.
RecordTable load_trimmed_table(const fs::path& filepath, RecordKind kind) {
    RecordTable table;
    table.kind = kind;
    if (const std::optional<std::string> text = open_table(filepath, table, "")) {
        HeaderMap header;
        int date_col = -1;
        std::vector<Breaks> breaks;  // per column
        std::optional<RowBuilder> builder;
        std::string buffer;
        std::string date;
        common::for_each_csv_record(*text, [&](std::span<const std::string_view> record) {
            if (!builder) {
                header = map_header(record, true);
                table.columns = header.columns;
                date_col = table.column_index(kDateColumn);
                breaks.assign(table.columns.size(), kind == RecordKind::detail ? Breaks::lf : Breaks::kept);
                if (!may_hold_breaks(*text)) {
                    breaks.assign(table.columns.size(), Breaks::kept);
                } else if (kind == RecordKind::prescription) {
                    // Institution names lose line breaks of both kinds.
                    for (std::string_view name : {"병·의원&약국", "처방기관", "조제기관", "약국"}) {
                        if (const int at = table.column_index(name); at >= 0)
                            breaks[static_cast<size_t>(at)] = Breaks::cr_lf;
                    }
                }
                builder.emplace(table, *text);
                table.rows.reserve(line_count(*text));
                return;
            }
            const std::span<const std::string*> cells = table.cell_store->row_slots(table.columns.size());
            for (size_t c = 0; c < table.columns.size(); ++c) {
                const size_t at = header.source[c];
                const std::string_view raw = at < record.size() ? record[at] : std::string_view();
                cells[c] = builder->keep_raw(c, raw, [&](std::string_view value) {
                    value = without_breaks(common::strip_view(value), breaks[c], buffer);
                    if (static_cast<int>(c) == date_col) {
                        date = _normalize_date_field(value);
                        value = date;
                    }
                    return value;
                });
            }
            table.rows.push_back(RecordRow{cells});
        });
    }
    table.load_status.row_count = table.rows.size();
    return table;
}

}  // namespace

RecordTable load_detail(const fs::path& filepath) {
    return load_trimmed_table(filepath, RecordKind::detail);
}

RecordTable load_prescription(const fs::path& filepath) {
    return load_trimmed_table(filepath, RecordKind::prescription);
}

}  // namespace ovra::disclosure
