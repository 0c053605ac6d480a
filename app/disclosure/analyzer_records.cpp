#include "app/disclosure/analyzer_records.h"

#include <optional>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/security.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_dates.h"
#include "source/log_handler.h"

namespace ovra::disclosure {

namespace fs = std::filesystem;

namespace {

const std::string kEmpty;

const std::vector<std::string> kRecordEncodings = {"utf-8-sig", "utf-8", "cp949"};

constexpr std::string_view kDateColumn = "진료시작일";

template <typename... Args>
void log_quietly(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
    try {
        log::get("ovra.app")->log(level, format, std::forward<Args>(args)...);
    } catch (...) {
        // A log line that cannot be written must not cost the caller its rows.
    }
}

void trim_in_place(std::string& text) {
    const std::string_view kept = common::strip_view(text);
    if (kept.size() != text.size())
        text = std::string(kept);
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
    std::string raw;
    try {
        raw = common::read_file_bytes(path);
    } catch (const FileNotFoundError& e) {
        out.status.status = kStatusMissing;
        out.error = e.what();
        return out;
    } catch (const std::exception& e) {
        out.status.status = kStatusUnreadable;
        out.error = e.what();
        return out;
    }
    std::string plain;
    try {
        plain = common::decrypt_file_bytes(raw);
    } catch (const std::exception& e) {
        out.status.status = kStatusUndecryptable;
        out.error = e.what();
        return out;
    }
    if (auto text = common::decode_first(plain, kRecordEncodings)) {
        out.status.status = kStatusOk;
        out.text = std::move(*text);
        return out;
    }
    try {
        out.text = common::read_decrypted_text(path, kRecordEncodings);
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

HeaderMap map_header(const common::CsvRecord& header, bool trim) {
    HeaderMap map;
    for (size_t i = 0; i < header.size(); ++i) {
        std::string key = trim ? common::strip(header[i]) : header[i];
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

const std::string& source_cell(const common::CsvRecord& record, size_t index) {
    return index < record.size() ? record[index] : kEmpty;
}

// A cell moved out of the parsed record (each cell fills one column only).
std::string take_cell(common::CsvRecord& record, size_t index) {
    return index < record.size() ? std::move(record[index]) : std::string();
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

// Reads and parses the file; false when there is nothing to build rows from.
bool open_table(const fs::path& path, RecordTable& table, std::vector<common::CsvRecord>& records,
                std::string_view failure_prefix) {
    ReadResult read = read_table_text(path);
    table.load_status = read.status;
    if (!read.text) {
        log_quietly(spdlog::level::err, "{}진료 CSV 읽기 실패(무데이터 처리): {} ({})", failure_prefix, path.string(),
                    read.error);
        return false;
    }
    records = common::parse_csv(*read.text);
    return !records.empty();
}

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

const std::string& RecordTable::cell(const RecordRow& row, int index) const {
    if (index < 0 || static_cast<size_t>(index) >= row.cells.size())
        return kEmpty;
    return row.cells[static_cast<size_t>(index)];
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

RecordTable load_basic(const fs::path& filepath) {
    RecordTable table;
    table.kind = RecordKind::basic;
    std::vector<common::CsvRecord> records;
    // Basic headers are taken as the file spells them.
    if (open_table(filepath, table, records, "load_basic ")) {
        HeaderMap header = map_header(records.front(), false);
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

        size_t skipped = 0;
        table.rows.reserve(records.size() - 1);
        for (size_t r = 1; r < records.size(); ++r) {
            common::CsvRecord& record = records[r];
            auto file_cell = [&](size_t col) -> const std::string& {
                return col < file_columns ? source_cell(record, header.source[col]) : kEmpty;
            };
            std::string date = _normalize_date_field(file_cell(date_col));
            if (date.empty()) {
                ++skipped;
                continue;
            }
            RecordRow row;
            row.is_auto = auto_col >= 0 && !common::strip_view(file_cell(static_cast<size_t>(auto_col))).empty();
            row.cells.reserve(table.columns.size());
            for (size_t c = 0; c < table.columns.size(); ++c) {
                const size_t at = c < file_columns ? header.source[c] : record.size();
                row.cells.push_back(at < record.size() ? std::move(record[at]) : std::string());
            }
            row.cells[date_col] = std::move(date);
            trim_in_place(row.cells[code_col]);
            for (size_t col : {name_col, hospital_col, dept_col}) {
                trim_in_place(row.cells[col]);
                std::erase(row.cells[col], '\n');
            }
            trim_in_place(row.cells[kind_col]);
            trim_in_place(row.cells[days_col]);
            if (row.cells[days_col].empty())
                row.cells[days_col].push_back('1');
            table.rows.push_back(std::move(row));
        }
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
    std::vector<common::CsvRecord> records;
    if (open_table(filepath, table, records, "")) {
        const HeaderMap header = map_header(records.front(), true);
        table.columns = header.columns;
        const int date_col = table.column_index(kDateColumn);
        std::vector<int> institution_cols;
        if (kind == RecordKind::prescription) {
            for (std::string_view name : {"병·의원&약국", "처방기관", "조제기관", "약국"}) {
                if (const int at = table.column_index(name); at >= 0)
                    institution_cols.push_back(at);
            }
        }
        bool in_place = true;
        for (size_t c = 0; c < header.source.size(); ++c)
            in_place = in_place && header.source[c] == c;
        const bool detail = kind == RecordKind::detail;
        auto tidy = [detail](std::string& value) {
            trim_in_place(value);
            if (detail)
                std::erase(value, '\n');
        };
        table.rows.reserve(records.size() - 1);
        for (size_t r = 1; r < records.size(); ++r) {
            common::CsvRecord& record = records[r];
            RecordRow row;
            if (in_place) {
                // Headers in file order without repeats: the parsed cells are the row.
                row.cells = std::move(record);
                row.cells.resize(table.columns.size());
                for (std::string& value : row.cells)
                    tidy(value);
            } else {
                row.cells.reserve(table.columns.size());
                for (size_t c = 0; c < table.columns.size(); ++c) {
                    std::string value = take_cell(record, header.source[c]);
                    tidy(value);
                    row.cells.push_back(std::move(value));
                }
            }
            for (int col : institution_cols) {
                std::string& value = row.cells[static_cast<size_t>(col)];
                std::erase(value, '\r');
                std::erase(value, '\n');
            }
            if (date_col >= 0) {
                std::string& value = row.cells[static_cast<size_t>(date_col)];
                value = _normalize_date_field(value);
            }
            table.rows.push_back(std::move(row));
        }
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
