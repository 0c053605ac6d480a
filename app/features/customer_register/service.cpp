#include "app/features/customer_register/service.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/platform/data_protection.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::customer_register {

const std::vector<std::string> SENSITIVE_CUSTOMER_FIELDS = {"이름", "생년월일", "휴대폰 번호", "이메일",
                                                            "주소", "세부주소", "주민번호",    "계좌번호"};

namespace {

const std::vector<std::string> kListEncodings = {"euc-kr", "cp949", "utf-8-sig", "utf-8"};
// CP949 holds every Hangul syllable; EUC-KR proper does not.
constexpr const char* kListWriteEncoding = "cp949";
const std::vector<std::string> kOptionalDateColumns = {"결혼기념일", "자녀1 생년월일", "자녀2 생년월일",
                                                       "증권 갱신예정일"};

// The text of a cell: "" for a missing key or null, other values in their text form.
std::string cell(const Json& row, std::string_view key) {
    if (!row.is_object())
        return {};
    auto it = row.find(key);
    return it == row.end() ? std::string() : common::text_form(*it);
}

std::string trimmed(const Json& row, std::string_view key) {
    if (row.is_object()) {
        auto it = row.find(key);
        if (it != row.end() && it->is_string())
            return std::string(common::strip_view(it->get_ref<const std::string&>()));
    }
    return common::strip(cell(row, key));
}

// The cells of one row, each looked for from where the last one was found: a row keeps its
// table's column order, so reading its cells in about that order takes a comparison or two
// each instead of a search through every cell.
class RowCells {
public:
    explicit RowCells(const Json& row)
        : m_cells(row.is_object() ? &static_cast<const Json::object_t::Container&>(row.get_ref<const Json::object_t&>())
                                  : nullptr) {}
    const Json* find(std::string_view key) {
        const size_t count = m_cells ? m_cells->size() : 0;
        for (size_t step = 0; step < count; ++step) {
            const size_t at = (m_next + step) % count;
            if (std::string_view((*m_cells)[at].first) == key) {
                m_next = at + 1;
                return &(*m_cells)[at].second;
            }
        }
        return nullptr;
    }
    // The cell's text ("" when missing), as `cell` gives it.
    std::string text(std::string_view key) {
        const Json* found = find(key);
        return found ? common::text_form(*found) : std::string();
    }
    // The same text, moved out of the cell: only for a row that is no const object and that its
    // owner lets go of.
    std::string take(std::string_view key) {
        const Json* found = find(key);
        if (!found || !found->is_string())
            return found ? common::text_form(*found) : std::string();
        return std::move(const_cast<Json*>(found)->get_ref<std::string&>());
    }

private:
    const Json::object_t::Container* m_cells;
    size_t m_next = 0;
};

// A row's cell where a value is wanted: the cell, or the empty text when missing.
const Json& value_or_empty(const Json& row, std::string_view key) {
    static const Json empty = "";
    auto it = row.find(key);
    return it == row.end() ? empty : *it;
}

bool same_text(const Json& value, const std::string& text) {
    return value.is_string() ? value.get_ref<const std::string&>() == text : common::text_form(value) == text;
}

// A code or id made only of decimal digits (any script), with its value.
std::optional<long long> numeric_value(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    for (char32_t cp : common::to_u32(text)) {
        if (!common::is_decimal(cp))
            return std::nullopt;
    }
    return common::py_int(text);
}

// The highest number among the rows' cells as `read` gives them.
template <typename Read>
std::optional<long long> highest_number(const Json& rows, Read read) {
    std::optional<long long> top;
    for (const Json& row : rows) {
        if (auto value = numeric_value(read(row)))
            top = std::max(top.value_or(*value), *value);
    }
    return top;
}

std::string code_cell(const Json& row) {
    return trimmed(row, "code");
}

std::string now_of(const RegisterStore& store) {
    return store.now ? store.now() : common::now_text();
}

common::DataLock& lock_of(const RegisterStore& store) {
    if (!store.data_lock)
        throw RuntimeError("register store without a data lock");
    return *store.data_lock;
}

size_t sensitive_index(const std::string& column) {
    return static_cast<size_t>(std::find(SENSITIVE_CUSTOMER_FIELDS.begin(), SENSITIVE_CUSTOMER_FIELDS.end(), column) -
                               SENSITIVE_CUSTOMER_FIELDS.begin());
}

struct SealedCell {
    const std::string& stored;
    const std::string& plain;
};

// The notes a record read from the list carries about its protected cells.
struct SealedNotes {
    const Json* cells = nullptr;  // the kPiiSealedCells array, or nullptr
    bool failed = false;          // the record holds a cell that could not be opened

    explicit SealedNotes(const Json& row) {
        if (!row.is_object())
            return;
        auto it = row.find(kPiiSealedCells);
        if (it != row.end() && it->is_array() && it->size() == 2 * SENSITIVE_CUSTOMER_FIELDS.size())
            cells = &*it;
        failed = row.contains(kPiiDecryptFailed);
    }

    // The stored text and the plain text as read of the cell at sensitive position `i`.
    std::optional<SealedCell> cell(size_t i) const {
        if (!cells || i >= SENSITIVE_CUSTOMER_FIELDS.size() || !(*cells)[2 * i].is_string() ||
            !(*cells)[2 * i + 1].is_string() || (*cells)[2 * i].get_ref<const std::string&>().empty())
            return std::nullopt;
        return SealedCell{(*cells)[2 * i].get_ref<const std::string&>(),
                          (*cells)[2 * i + 1].get_ref<const std::string&>()};
    }
    // A cell whose stored protected text could not be opened.
    bool unreadable(size_t i) const {
        auto sealed = cell(i);
        return failed && sealed && sealed->plain.empty();
    }
};

bool cell_failed(const Json& row, const std::string& column) {
    return SealedNotes(row).unreadable(sensitive_index(column));
}

// Whether the list's encoding holds the text.
bool list_encoding_holds(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    try {
        common::encode(text, kListWriteEncoding);
        return true;
    } catch (const EncodeError&) {
        return false;
    }
}

// The storage form of one sensitive cell: a cell unchanged since it was read protected keeps
// its stored text while protection is on, and an unreadable one keeps it always. So does one
// the list in clear cannot hold: in clear it would fail the write of every other customer.
std::string storage_cell(const SealedNotes& notes, size_t i, const Json& value, bool protect) {
    if (auto sealed = notes.cell(i)) {
        if (same_text(value, sealed->plain) && (protect || notes.unreadable(i) || !list_encoding_holds(sealed->plain)))
            return sealed->stored;
    }
    return storage::encrypt_pii(value, protect);
}

// Opens the protected cells of a list record in place; true when one could not be opened.
bool decrypt_in_place(Json& row) {
    Json sealed;
    bool failed = false;
    for (auto it = row.begin(); it != row.end(); ++it) {
        const size_t i = sensitive_index(it.key());
        if (i >= SENSITIVE_CUSTOMER_FIELDS.size())
            continue;
        if (!storage::is_pii_encrypted(*it)) {
            if (!it->is_string())
                *it = common::text_form(*it);
            continue;
        }
        std::string stored = it->get<std::string>();
        std::string plain;
        try {
            plain = storage::decrypt_pii(*it);
        } catch (const std::exception&) {
            failed = true;
        }
        *it = plain;
        if (sealed.is_null())
            sealed = Json::array_t(2 * SENSITIVE_CUSTOMER_FIELDS.size());  // null: read plain
        sealed[2 * i] = std::move(stored);
        sealed[2 * i + 1] = std::move(plain);
    }
    if (!sealed.is_null())
        row[kPiiSealedCells] = std::move(sealed);
    if (failed)
        row[kPiiDecryptFailed] = true;
    return failed;
}

// The records of the list as last written, while the file is unchanged: a register of
// thousands of protected customers is read for every edit, and opening every cell anew
// costs more than the edit itself.
struct ListCache {
    std::mutex lock;
    fs::path path;
    std::string stamp;
    std::vector<std::string> fields;
    Json records;
    // Whether a record holds a protected cell, which a read from the file would open again.
    bool sealed = false;
};

ListCache& list_cache() {
    static ListCache cache;
    return cache;
}

// Identity of the file's content and of the key that opened it: a replaced file has a new inode.
std::string list_stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + ":" + platform::protection_key_file().string();
}

std::optional<Json> cached_records(const fs::path& path, const std::vector<std::string>& fields,
                                   const std::string& stamp, bool take) {
    ListCache& cache = list_cache();
    std::lock_guard guard(cache.lock);
    if (stamp.empty() || cache.path != path || cache.stamp != stamp || cache.fields != fields ||
        !cache.records.is_array())
        return std::nullopt;
    // Records without a protected cell are handed over, not copied: the next edit reads the file
    // again at the cost of a parse, where a copy held a large book's register twice while the
    // list was built from it.
    if (!take && cache.sealed)
        return cache.records;
    cache.stamp.clear();
    return std::move(cache.records);
}

void remember_records(const fs::path& path, const std::vector<std::string>& fields, const std::string& stamp,
                      Json records) {
    ListCache& cache = list_cache();
    std::lock_guard guard(cache.lock);
    cache.path = path;
    cache.stamp = stamp;
    cache.fields = fields;
    cache.records = stamp.empty() ? Json() : std::move(records);
    cache.sealed = std::any_of(cache.records.begin(), cache.records.end(), [](const Json& record) {
        return record.is_object() && (record.contains(kPiiSealedCells) || record.contains(kPiiDecryptFailed));
    });
}

// A record without the cells kept for writing back, for comparing what two reads returned.
Json without_sealed_cells(Json records) {
    for (Json& record : records)
        record.erase(kPiiSealedCells);
    return records;
}

// One decoded list file: the header and the data records.
struct RawList {
    std::vector<std::string> header;
    std::vector<common::CsvRecord> records;
};

std::optional<RawList> decode_list(const std::string& bytes, const std::string& encoding) {
    std::string text;
    try {
        text = common::decode(bytes, encoding);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
    RawList out;
    std::vector<common::CsvRecord> records = common::parse_csv(text);
    if (!records.empty()) {
        out.header = std::move(records.front());
        records.erase(records.begin());
    }
    out.records = std::move(records);
    return out;
}

// Index of each name in the header; of two equal names the later column wins.
std::unordered_map<std::string, size_t> header_index(const std::vector<std::string>& header) {
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < header.size(); ++i)
        index[header[i]] = i;
    return index;
}

// The kind and message of an error, never the content of a record.
std::string render_error(const std::exception& error) {
    std::string kind = "Error";
    if (dynamic_cast<const EncodeError*>(&error))
        kind = "UnicodeEncodeError";
    else if (dynamic_cast<const DecodeError*>(&error))
        kind = "UnicodeDecodeError";
    else if (dynamic_cast<const FileNotFoundError*>(&error))
        kind = "FileNotFoundError";
    else if (dynamic_cast<const OSError*>(&error))
        kind = "OSError";
    else if (dynamic_cast<const ValueError*>(&error))
        kind = "ValueError";
    else if (dynamic_cast<const RuntimeError*>(&error))
        kind = "RuntimeError";
    if (auto* enc = dynamic_cast<const EncodeError*>(&error))
        return kind + "('" + enc->codec() + "', " + error.what() + ")";
    return kind + "(" + error.what() + ")";
}

}  // namespace

// --- the list file

Json _encrypt_customer_row(const Json& row) {
    Json out = row;
    const bool protect = storage::is_local_encryption_enabled();
    const SealedNotes notes(row);
    for (size_t i = 0; i < SENSITIVE_CUSTOMER_FIELDS.size(); ++i) {
        auto it = out.find(SENSITIVE_CUSTOMER_FIELDS[i]);
        if (it != out.end())
            *it = storage_cell(notes, i, *it, protect);
    }
    return out;
}

Json _decrypt_customer_row(const Json& row) {
    Json out = row;
    decrypt_in_place(out);
    return out;
}

Json decrypt_customer_row(const Json& row) {
    return _decrypt_customer_row(row);
}

namespace {

bool in_list_order(const Json& row, const std::vector<std::string>& fields) {
    if (!row.is_object() || row.size() < fields.size())
        return false;
    auto it = row.begin();
    for (const std::string& field : fields) {
        if (it.key() != field)
            return false;
        ++it;
    }
    return true;
}

// The row with the list's columns first, in list order (missing ones empty), and its notes behind.
Json in_list_order_copy(const Json& row, const std::vector<std::string>& fields) {
    Json out = Json::object();
    for (const std::string& field : fields) {
        auto it = row.is_object() ? row.find(field) : row.end();
        common::append_member(out, field, it == row.end() ? Json("") : *it);
    }
    for (const char* note : {kPiiSealedCells, kPiiDecryptFailed}) {
        if (row.is_object() && row.contains(note))
            out[note] = row[note];
    }
    return out;
}

}  // namespace

std::vector<std::string> customers_the_list_cannot_hold(const Json& rows, const std::vector<std::string>& fields,
                                                        bool protect) {
    std::vector<std::string> names;
    for (const Json& row : rows) {
        if (!row.is_object())
            continue;
        const SealedNotes notes(row);
        const bool held = std::all_of(fields.begin(), fields.end(), [&](const std::string& field) {
            const size_t i = sensitive_index(field);
            // A protected cell is stored as ASCII text.
            if (i < SENSITIVE_CUSTOMER_FIELDS.size() && (protect || notes.unreadable(i)))
                return true;
            return list_encoding_holds(common::csv_cell_text(value_or_empty(row, field)));
        });
        if (held)
            continue;
        const std::string name = trimmed(row, "이름");
        names.push_back(name.empty() ? "코드 " + trimmed(row, "code") : name);
    }
    return names;
}

std::string customer_names_text(const std::vector<std::string>& names) {
    constexpr size_t kShown = 5;
    std::string text;
    for (size_t k = 0; k < names.size() && k < kShown; ++k)
        text += (k ? ", \"" : "\"") + names[k] + "\"";
    if (names.size() > kShown)
        text += " 외 " + std::to_string(names.size() - kShown) + "명";
    return text;
}

void write_original_customers_csv(const fs::path& path, Json rows, const std::vector<std::string>& fields,
                                  common::DataLock& lock) {
    std::error_code ec;
    if (!path.parent_path().empty()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            throw_os_error(ec.value(), path.parent_path().string());
    }
    std::vector<size_t> sensitive_at;
    for (const std::string& field : fields)
        sensitive_at.push_back(sensitive_index(field));
    std::lock_guard guard(lock);
    const bool protect = storage::is_local_encryption_enabled();
    std::string text;
    common::append_csv_record(text, fields);
    std::vector<std::string> cells(fields.size());
    // Each row becomes what reading the written file gives, kept for the next read.
    bool cacheable = rows.is_array();
    for (Json& row : rows) {
        if (!in_list_order(row, fields))
            row = in_list_order_copy(row, fields);
        auto& members = row.get_ref<Json::object_t&>();
        // The notes the row must carry afterwards: [stored, plain] per protected cell (the eight
        // sensitive columns).
        std::array<std::optional<std::pair<std::string, std::string>>, 8> wanted;
        bool failed = false;
        bool notes_match = true;
        {
            const SealedNotes notes(row);
            for (size_t k = 0; k < fields.size(); ++k) {
                const Json& value = (members.begin() + static_cast<long>(k))->second;
                cells[k] = sensitive_at[k] < SENSITIVE_CUSTOMER_FIELDS.size()
                               ? storage_cell(notes, sensitive_at[k], value, protect)
                               : common::csv_cell_text(value);
            }
            for (size_t k = 0; k < fields.size(); ++k) {
                Json& value = (members.begin() + static_cast<long>(k))->second;
                const size_t i = sensitive_at[k];
                if (i >= SENSITIVE_CUSTOMER_FIELDS.size() || !storage::is_pii_encrypted(cells[k])) {
                    if (!same_text(value, cells[k]))
                        value = cells[k];
                    continue;
                }
                // A protected value handed in as such has a plain text this writer does not know.
                cacheable = cacheable && !storage::is_pii_encrypted(value);
                const bool unreadable = same_text(value, "") && notes.unreadable(i);
                failed = failed || unreadable;
                std::string plain = unreadable ? std::string() : common::text_form(value);
                if (!same_text(value, plain))
                    value = plain;
                wanted.at(i).emplace(cells[k], std::move(plain));
            }
            for (size_t i = 0; i < wanted.size() && notes_match; ++i) {
                auto had = notes.cell(i);
                notes_match =
                    wanted[i] ? had && had->stored == wanted[i]->first && had->plain == wanted[i]->second : !had;
            }
            notes_match = notes_match && notes.failed == failed;
        }
        // Anything beyond the columns goes, the notes too unless they still hold.
        std::vector<std::string> extra;
        for (size_t k = fields.size(); k < members.size(); ++k) {
            const std::string& key = (members.begin() + static_cast<long>(k))->first;
            if (!notes_match || (key != kPiiSealedCells && key != kPiiDecryptFailed))
                extra.push_back(key);
        }
        for (const std::string& key : extra)
            row.erase(key);
        if (!notes_match) {
            Json sealed;
            for (size_t i = 0; i < wanted.size(); ++i) {
                if (!wanted[i])
                    continue;
                if (sealed.is_null())
                    sealed = Json::array_t(2 * SENSITIVE_CUSTOMER_FIELDS.size());
                sealed[2 * i] = std::move(wanted[i]->first);
                sealed[2 * i + 1] = std::move(wanted[i]->second);
            }
            if (!sealed.is_null())
                row[kPiiSealedCells] = std::move(sealed);
            if (failed)
                row[kPiiDecryptFailed] = true;
        }
        common::append_csv_record(text, cells);
    }
    remember_records(path, fields, "", Json());
    common::atomic_write_bytes(path, common::encode(text, kListWriteEncoding));
    // A write held for a set of writes lands later: the stamp now is the old file's.
    if (cacheable && !common::FileSetWrite::holds(path))
        remember_records(path, fields, list_stamp(path), std::move(rows));
}

Json read_original_customers_csv(const fs::path& path, const std::vector<std::string>& fields, const ListWriter& writer,
                                 bool take_cached) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        writer(path, Json::array());
        return Json::array();
    }
    const std::string stamp = list_stamp(path);
    if (auto records = cached_records(path, fields, stamp, take_cached))
        return std::move(*records);
    const std::string bytes = common::read_file_bytes(path);
    for (const std::string& encoding : kListEncodings) {
        auto raw = decode_list(bytes, encoding);
        if (!raw)
            continue;
        const auto index = header_index(raw->header);
        std::vector<long> column_of;
        for (const std::string& field : fields) {
            auto it = index.find(field);
            column_of.push_back(it == index.end() ? -1 : static_cast<long>(it->second));
        }
        bool surplus = false;
        bool failed = false;
        Json records = Json::array();
        records.get_ref<Json::array_t&>().reserve(raw->records.size());
        for (const common::CsvRecord& record : raw->records) {
            surplus = surplus || record.size() > raw->header.size();
            Json row = common::json_object_with_capacity(fields.size());
            for (size_t k = 0; k < fields.size(); ++k) {
                const long col = column_of[k];
                if (col < 0)
                    common::append_member(row, fields[k], "");
                else if (static_cast<size_t>(col) < record.size())
                    common::append_member(row, fields[k], record[static_cast<size_t>(col)]);
                else
                    common::append_member(row, fields[k], nullptr);  // a short row has no value here
            }
            failed = decrypt_in_place(row) || failed;
            records.push_back(std::move(row));
        }
        if (!failed && (raw->header != fields || surplus)) {
            try {
                writer(path, records);
            } catch (const OSError&) {
                // The canonical form waits for the next write.
            }
        }
        // Only what this process wrote is kept: copying a whole cold read would cost as much as
        // the read's own work.
        return records;
    }
    throw DecodeError::undecodable_file("euc-kr", path.filename().string());
}

// --- rows and codes

namespace {

// One row at `position` in canonical form; an empty code takes `next_code`. True when changed.
bool normalize_row(Json& row, size_t position, long long& next_code, const common::DateTime& today) {
    bool changed = false;
    const std::string pos = std::to_string(position);
    if (trimmed(row, "Unnamed: 0") != pos) {
        row["Unnamed: 0"] = pos;
        changed = true;
    }
    const std::string name = normalize_customer_name_text(value_or_empty(row, "이름"));
    if (trimmed(row, "이름") != name) {
        row["이름"] = name;
        changed = true;
    }
    if (trimmed(row, "code").empty()) {
        row["code"] = std::to_string(next_code++);
        changed = true;
    }
    const std::string resident = trimmed(row, "주민번호");
    std::string birth = normalize_birth_date_text(value_or_empty(row, "생년월일"));
    // An unreadable stored birth date is never replaced by one worked out here.
    if (birth.empty() && !cell_failed(row, "생년월일"))
        birth = birth_date_from_resident_number(resident);
    if (!birth.empty() && trimmed(row, "생년월일") != birth) {
        row["생년월일"] = birth;
        changed = true;
    }
    const std::string age = calculate_customer_age_text(birth, resident, today);
    if (!age.empty() && trimmed(row, "나이") != age) {
        row["나이"] = age;
        changed = true;
    }
    if (auto it = row.find("운전 여부"); it != row.end()) {
        std::string driving = driving_types_to_original(*it);
        if (!it->is_string() || it->get_ref<const std::string&>() != driving) {
            *it = std::move(driving);
            changed = true;
        }
    }
    for (const std::string& column : kOptionalDateColumns) {
        if (!row.contains(column)) {
            row[column] = "";
            changed = true;
            continue;
        }
        const std::string value = trimmed(row, column);
        if (value.empty())
            continue;
        const std::string normal = normalize_optional_date_text(value);
        if (normal != value) {
            row[column] = normal;
            changed = true;
        }
    }
    return changed;
}

// After a whole-list normalisation only the row an operation changed can need it again.
void normalize_changed_row(Json& rows, size_t index) {
    long long unused = 0;
    normalize_row(rows[index], index, unused, common::today_local());
}

}  // namespace

bool normalize_original_customer_rows(Json& rows) {
    const common::DateTime today = common::today_local();
    bool changed = false;
    const std::optional<long long> top = highest_number(rows, code_cell);
    long long next_code = top ? *top + 1 : 1;
    for (size_t position = 0; position < rows.size(); ++position)
        changed = normalize_row(rows[position], position, next_code, today) || changed;
    return changed;
}

std::string next_customer_code(const Json& rows) {
    const std::optional<long long> top = highest_number(rows, code_cell);
    return top ? std::to_string(*top + 1) : "1";
}

std::string next_id(const Json& rows) {
    const std::optional<long long> top = highest_number(rows, [](const Json& row) { return cell(row, "id"); });
    return top ? std::to_string(*top + 1) : "1";
}

namespace {

// The record of a list row, its texts copied, or moved out of it when `taken` (a row that is no
// const object).
Json customer_from_sources(const Json& original_row, bool taken, const Json& meta_row,
                           std::optional<common::DateTime> today) {
    RowCells metas(meta_row);
    auto meta = [&](std::string_view key, const char* fallback) {
        const Json* found = metas.find(key);
        return found ? common::text_form(*found) : std::string(fallback);
    };
    // Read in the register's column order where the record's order allows.
    RowCells cells(original_row);
    auto cell = [&](std::string_view key) { return taken ? cells.take(key) : cells.text(key); };
    const Json* code_cell = cells.find("code");
    const std::string code = code_cell && code_cell->is_string()
                                 ? std::string(common::strip_view(code_cell->get_ref<const std::string&>()))
                                 : common::strip(code_cell ? common::text_form(*code_cell) : std::string());
    const std::string birth = normalize_birth_date_text(cell("생년월일"));
    // Room for the seven members the full list adds (files, insurance) and the anniversaries, so
    // that the customer's members are not moved again for them, and no more: a book holds it
    // for every customer.
    Json out = common::json_object_with_capacity(35);
    common::append_member(out, "id", code);
    common::append_member(out, "code", code);
    common::append_member(out, "name", normalize_customer_name_text(cell("이름")));
    common::append_member(out, "gender", cell("성별"));
    common::append_member(out, "birth_date", birth);
    std::string resident = cell("주민번호");
    common::append_member(out, "age", calculate_customer_age_text(birth, resident, today));
    common::append_member(out, "resident_number", std::move(resident));
    common::append_member(out, "phone", cell("휴대폰 번호"));
    common::append_member(out, "carrier", cell("통신사"));
    common::append_member(out, "email", cell("이메일"));
    common::append_member(out, "address", cell("주소"));
    common::append_member(out, "detail_address", cell("세부주소"));
    common::append_member(out, "job", cell("직업"));
    common::append_member(out, "account_number", cell("계좌번호"));
    common::append_member(out, "driving_types", driving_types_from_original(cell("운전 여부")));
    common::append_member(out, "grade", meta("grade", "일반"));
    common::append_member(out, "consent_status", meta("consent_status", "동의대기"));
    common::append_member(out, "folder_status", meta("folder_status", "자료대기"));
    common::append_member(out, "last_contact", meta("last_contact", ""));
    common::append_member(out, "memo", cell("특이사항"));
    common::append_member(out, "created_at", meta("created_at", ""));
    common::append_member(out, "updated_at", meta("updated_at", ""));
    common::append_member(out, "anniversary_date", cell("결혼기념일"));
    common::append_member(out, "child1_birth_date", cell("자녀1 생년월일"));
    common::append_member(out, "child2_birth_date", cell("자녀2 생년월일"));
    common::append_member(out, "policy_renewal_date", cell("증권 갱신예정일"));
    common::append_member(out, "interest_tags", meta("interest_tags", ""));
    return out;
}

}  // namespace

Json build_customer_from_sources(const Json& original_row, const Json& meta_row,
                                 std::optional<common::DateTime> today) {
    return customer_from_sources(original_row, false, meta_row, today);
}

Json build_customer_from_sources(Json&& original_row, const Json& meta_row, std::optional<common::DateTime> today) {
    return customer_from_sources(original_row, true, meta_row, today);
}

// --- metadata and change history

namespace {

const std::vector<std::pair<std::string, std::string>> kFieldLabels = {
    {"name", "이름"},
    {"gender", "성별"},
    {"birth_date", "생년월일"},
    {"phone", "전화번호"},
    {"email", "이메일"},
    {"address", "주소"},
    {"detail_address", "세부주소"},
    {"job", "직업"},
    {"resident_number", "주민번호"},
    {"carrier", "통신사"},
    {"account_number", "계좌번호"},
    {"memo", "메모"},
    {"driving_types", "운전 여부"},
    {"anniversary_date", "결혼기념일"},
    {"child1_birth_date", "자녀1 생년월일"},
    {"child2_birth_date", "자녀2 생년월일"},
    {"policy_renewal_date", "증권 갱신예정일"},
    {"grade", "등급"},
    {"consent_status", "개인정보 활용 동의"},
    {"folder_status", "자료 상태"},
    {"last_contact", "최근 연락일"},
    {"interest_tags", "관심 상품군"},
};
const std::unordered_set<std::string> kFieldExclude = {"Unnamed: 0", "age", "code", "created_at", "id", "updated_at"};
const std::unordered_set<std::string> kSensitiveHistoryKeys = {
    "name", "birth_date", "phone", "email", "address", "detail_address", "resident_number", "account_number"};

}  // namespace

Json make_default_meta(const std::string& code, const std::string& now) {
    return Json{{"code", code},
                {"grade", "일반"},
                {"consent_status", "동의대기"},
                {"folder_status", "자료대기"},
                {"last_contact", ""},
                {"created_at", now},
                {"updated_at", now},
                {"interest_tags", ""}};
}

std::string _format_value_for_history(const Json& value) {
    return common::strip(common::text_form(value));
}

Json _build_change_entry(const std::string& field_key, const std::string& before_value,
                         const std::string& after_value) {
    std::string label = field_key;
    for (const auto& [key, text] : kFieldLabels) {
        if (key == field_key)
            label = text;
    }
    const bool sensitive = kSensitiveHistoryKeys.count(field_key) > 0;
    auto stored = [&](const std::string& v) { return sensitive && !v.empty() ? std::string("***") : v; };
    const std::string before = stored(before_value);
    const std::string after = stored(after_value);
    auto shown = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
    return Json{{"field", field_key},
                {"before_value", before},
                {"after_value", after},
                {"description", label + "이(가) " + shown(before) + "에서 " + shown(after) + "(으)로 변경되었습니다."}};
}

Json collect_customer_field_changes(const Json& before, const Json& after) {
    std::vector<std::string> keys;
    for (const auto& [key, label] : kFieldLabels) {
        if (!kFieldExclude.count(key))
            keys.push_back(key);
    }
    std::vector<std::string> others;
    for (const Json* side : {&before, &after}) {
        if (!side->is_object())
            continue;
        for (auto it = side->begin(); it != side->end(); ++it) {
            const std::string& key = it.key();
            if (kFieldExclude.count(key) || std::find(keys.begin(), keys.end(), key) != keys.end() ||
                std::find(others.begin(), others.end(), key) != others.end())
                continue;
            others.push_back(key);
        }
    }
    std::sort(others.begin(), others.end());
    keys.insert(keys.end(), others.begin(), others.end());
    Json changes = Json::array();
    for (const std::string& key : keys) {
        auto value_of = [&](const Json& side) {
            return side.is_object() && side.contains(key) ? _format_value_for_history(side[key]) : std::string();
        };
        const std::string b = value_of(before);
        const std::string a = value_of(after);
        if (b == a)
            continue;
        changes.push_back(_build_change_entry(key, b, a));
    }
    return changes;
}

void append_customer_history_logs(const Json& code, const Json& customer_name, const Json& changes,
                                  const std::string& changed_at, const std::function<Json()>& load_history,
                                  const std::function<void(const Json&)>& write_history) {
    if (!changes.is_array() || changes.empty())
        return;
    Json rows = load_history();
    long long id = *common::py_int(next_id(rows));
    const std::string code_text = common::strip(common::text_form(code));
    const std::string name = normalize_customer_name_text(customer_name);
    for (const Json& change : changes) {
        Json row = Json::object();
        row["id"] = std::to_string(id++);
        row["customer_code"] = code_text;
        row["customer_name"] = name;
        row["changed_at"] = changed_at;
        for (const char* key : {"field", "before_value", "after_value", "description"})
            row[key] = trimmed(change, key);
        rows.push_back(std::move(row));
    }
    write_history(rows);
}

Json read_customer_anniversaries(const Json& customer_code, const std::function<Json()>& read_rows) {
    Json rows = read_rows();
    for (Json& row : rows) {
        for (const char* key : {"recurring", "calendar_sync"}) {
            if (row.contains(key))
                row[key] = _normalize_anniv_bool(row[key]);
        }
    }
    const std::string code = common::strip(common::text_form(customer_code));
    if (code.empty())
        return rows;
    Json out = Json::array();
    for (Json& row : rows) {
        if (trimmed(row, "customer_code") == code)
            out.push_back(std::move(row));
    }
    return out;
}

// --- register operations

namespace {

struct ListColumn {
    const char* key;
    const char* column;
};

// The list columns the English keys of an add or update fill, in the order they are set.
const std::vector<ListColumn> kPlainColumns = {
    {"gender", "성별"},
    {"phone", "휴대폰 번호"},
    {"email", "이메일"},
    {"address", "주소"},
    {"detail_address", "세부주소"},
    {"job", "직업"},
    {"resident_number", "주민번호"},
    {"carrier", "통신사"},
    {"account_number", "계좌번호"},
    {"memo", "특이사항"},
};
const std::vector<ListColumn> kDateColumns = {
    {"anniversary_date", "결혼기념일"},
    {"child1_birth_date", "자녀1 생년월일"},
    {"child2_birth_date", "자녀2 생년월일"},
    {"policy_renewal_date", "증권 갱신예정일"},
};
const std::vector<std::string> kSnapshotListKeys = {"name",
                                                    "gender",
                                                    "birth_date",
                                                    "phone",
                                                    "email",
                                                    "address",
                                                    "detail_address",
                                                    "job",
                                                    "resident_number",
                                                    "carrier",
                                                    "account_number",
                                                    "memo",
                                                    "driving_types",
                                                    "anniversary_date",
                                                    "child1_birth_date",
                                                    "child2_birth_date",
                                                    "policy_renewal_date"};
const std::unordered_map<std::string, std::string> kColumnOfKey = {{"name", "이름"},
                                                                   {"gender", "성별"},
                                                                   {"birth_date", "생년월일"},
                                                                   {"phone", "휴대폰 번호"},
                                                                   {"email", "이메일"},
                                                                   {"address", "주소"},
                                                                   {"detail_address", "세부주소"},
                                                                   {"job", "직업"},
                                                                   {"resident_number", "주민번호"},
                                                                   {"carrier", "통신사"},
                                                                   {"account_number", "계좌번호"},
                                                                   {"memo", "특이사항"},
                                                                   {"driving_types", "운전 여부"},
                                                                   {"anniversary_date", "결혼기념일"},
                                                                   {"child1_birth_date", "자녀1 생년월일"},
                                                                   {"child2_birth_date", "자녀2 생년월일"},
                                                                   {"policy_renewal_date", "증권 갱신예정일"}};
const std::vector<std::string> kSnapshotMetaKeys = {"grade", "consent_status", "folder_status", "last_contact",
                                                    "interest_tags"};

Json snapshot(const Json& row, const Json& meta) {
    Json out = Json::object();
    for (const std::string& key : kSnapshotListKeys) {
        const std::string text = cell(row, kColumnOfKey.at(key));
        out[key] = key == "driving_types" ? driving_types_from_original(text) : text;
    }
    for (const std::string& key : kSnapshotMetaKeys)
        out[key] = cell(meta, key);
    return out;
}

Json read_list(const RegisterStore& store) {
    return store.read_original_customers_csv(store.customers_file);
}

// A register entry needs a name a planner can read and a file name can carry.
void check_customer_name(const Json& value) {
    if (!value.is_null() && !value.is_string())
        throw ValueError("고객 이름이 올바르지 않습니다.");
    const std::string name = common::text_form(value);
    if (common::strip(name).empty())
        throw ValueError("고객 이름을 입력해 주세요.");
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        throw ValueError("고객 이름에 쓸 수 없는 문자가 들어 있습니다.");
}

}  // namespace

Json add_customer(const Json& data, const RegisterStore& store) {
    const Json input = data.is_object() ? data : Json::object();
    check_customer_name(input.contains("name") ? input["name"] : Json(nullptr));
    std::lock_guard guard(lock_of(store));
    Json rows = read_list(store);
    normalize_original_customer_rows(rows);
    Json meta_rows = store.load_customer_meta();
    const std::string now = now_of(store);

    std::unordered_set<std::string> in_use;
    for (const Json& row : rows)
        in_use.insert(trimmed(row, "code"));
    for (const Json& row : meta_rows)
        in_use.insert(trimmed(row, "code"));
    if (store.other_codes_in_use) {
        for (const std::string& code : store.other_codes_in_use())
            in_use.insert(common::strip(code));
    }
    in_use.erase("");
    const Json given_code = input.value("code", Json(""));
    // A code becomes a folder name under "db": text or a whole number, nothing else.
    if (!given_code.is_null() && !given_code.is_string() && !given_code.is_number_integer())
        throw ValueError("고객 코드가 올바르지 않습니다.");
    std::string code = common::strip(common::text_form(given_code));
    if (!code.empty() && !common::is_plain_name(code))
        throw ValueError("고객 코드가 올바르지 않습니다: " + code);
    if (code.empty() || in_use.count(code)) {
        long long top = 0;
        for (const std::string& used : in_use) {
            if (auto value = numeric_value(used))
                top = std::max(top, *value);
        }
        code = std::to_string(top + 1);
    }

    auto text_of = [&](const char* key) { return input.contains(key) ? input[key] : Json(""); };
    Json row = Json::object();
    for (const std::string& field : store.original_customer_fields)
        row[field] = "";
    row["Unnamed: 0"] = std::to_string(rows.size());
    row["code"] = code;
    row["이름"] = normalize_customer_name_text(text_of("name"));
    row["성별"] = common::strip(common::text_form(text_of("gender")));
    row["생년월일"] = normalize_birth_date_text(text_of("birth_date"));
    for (const ListColumn& c : kPlainColumns)
        row[c.column] = common::strip(common::text_form(text_of(c.key)));
    row["운전 여부"] = driving_types_to_original(text_of("driving_types"));
    row["나이"] = calculate_customer_age_text(row["생년월일"], row["주민번호"]);
    for (const ListColumn& c : kDateColumns)
        row[c.column] = normalize_optional_date_text(text_of(c.key));
    rows.push_back(std::move(row));
    normalize_changed_row(rows, rows.size() - 1);
    const Json new_row = rows.back();

    Json meta = make_default_meta(code, now);
    for (const char* key : {"grade", "consent_status", "last_contact"}) {
        const Json value = text_of(key);
        if (common::json_truthy(value))
            meta[key] = common::strip(common::text_form(value));
    }
    meta["folder_status"] =
        normalize_folder_status_value(input.contains("folder_status") ? input["folder_status"] : Json("자료대기"));
    meta["interest_tags"] = normalize_interest_tags_text(text_of("interest_tags"));
    Json kept = Json::array();
    for (Json& m : meta_rows) {
        if (trimmed(m, "code") != code)
            kept.push_back(std::move(m));
    }
    kept.push_back(meta);

    // The meta row first: a kill in between leaves an unlisted meta row (its code stays
    // reserved), never a listed customer without one.
    store.write_customer_meta(kept);
    store.write_original_customers_csv(store.customers_file, std::move(rows));
    if (store.remember_issued_code)
        store.remember_issued_code(code);
    return build_customer_from_sources(new_row, meta);
}

bool delete_customer(const Json& customer_id, const RegisterStore& store) {
    const std::string code = common::strip(common::text_form(customer_id));
    if (code.empty())
        return false;
    std::lock_guard guard(lock_of(store));
    Json rows = read_list(store);
    Json kept = Json::array();
    for (Json& row : rows) {
        if (trimmed(row, "code") != code)
            kept.push_back(std::move(row));
    }
    if (kept.size() == rows.size())
        return false;
    normalize_original_customer_rows(kept);
    Json meta_kept = Json::array();
    for (Json& m : store.load_customer_meta()) {
        if (trimmed(m, "code") != code)
            meta_kept.push_back(std::move(m));
    }
    store.write_original_customers_csv(store.customers_file, std::move(kept));
    store.write_customer_meta(meta_kept);
    return true;
}

bool update_customer(const Json& customer_id, const Json& data, const RegisterStore& store) {
    std::lock_guard guard(lock_of(store));
    const Json input = data.is_object() ? data : Json::object();
    Json rows = read_list(store);
    normalize_original_customer_rows(rows);
    Json meta_rows = store.load_customer_meta();
    const std::string code = common::strip(common::text_form(customer_id));
    const std::string now = now_of(store);

    Json* row = nullptr;
    size_t row_index = 0;
    for (; row_index < rows.size(); ++row_index) {
        if (trimmed(rows[row_index], "code") == code) {
            row = &rows[row_index];
            break;
        }
    }
    if (!row)
        return false;
    size_t meta_index = meta_rows.size();
    for (size_t i = 0; i < meta_rows.size(); ++i) {
        if (trimmed(meta_rows[i], "code") == code) {
            meta_index = i;
            break;
        }
    }
    if (meta_index == meta_rows.size())
        meta_rows.push_back(make_default_meta(code, now));
    Json& meta = meta_rows[meta_index];
    const Json before = snapshot(*row, meta);

    // The value given, or the stored one when the key is absent.
    auto list_value = [&](const char* key, const char* column) {
        return input.contains(key) ? input[key] : (row->contains(column) ? (*row)[column] : Json(""));
    };
    auto meta_value = [&](const char* key, const char* fallback) {
        return input.contains(key) ? input[key] : (meta.contains(key) ? meta[key] : Json(fallback));
    };
    (*row)["이름"] = normalize_customer_name_text(list_value("name", "이름"));
    (*row)["성별"] = common::strip(common::text_form(list_value("gender", "성별")));
    (*row)["생년월일"] = normalize_birth_date_text(list_value("birth_date", "생년월일"));
    for (const ListColumn& c : kPlainColumns) {
        if (std::string(c.key) != "gender")
            (*row)[c.column] = common::strip(common::text_form(list_value(c.key, c.column)));
    }
    (*row)["운전 여부"] = driving_types_to_original(list_value("driving_types", "운전 여부"));
    (*row)["나이"] = calculate_customer_age_text((*row)["생년월일"], (*row)["주민번호"]);
    for (const ListColumn& c : kDateColumns)
        (*row)[c.column] = normalize_optional_date_text(list_value(c.key, c.column));

    meta["grade"] = common::strip(common::text_form(meta_value("grade", "일반")));
    meta["consent_status"] = common::strip(common::text_form(meta_value("consent_status", "동의대기")));
    meta["folder_status"] = normalize_folder_status_value(meta_value("folder_status", ""));
    meta["last_contact"] = common::strip(common::text_form(meta_value("last_contact", "")));
    meta["interest_tags"] = normalize_interest_tags_text(meta_value("interest_tags", ""));
    if (cell(meta, "created_at").empty())
        meta["created_at"] = now;
    meta["updated_at"] = now;

    const Json changes = collect_customer_field_changes(before, snapshot(*row, meta));
    const Json name = (*row)["이름"];
    normalize_changed_row(rows, row_index);
    {
        // The list and its meta rows land together: a kill never leaves half an update.
        common::FileSetWrite both(storage::file_sets_dir());
        store.write_original_customers_csv(store.customers_file, std::move(rows));
        store.write_customer_meta(meta_rows);
        both.commit();
    }
    store.append_customer_history_logs(code, name, changes, now);
    return true;
}

bool set_customer_analysis_pending(const Json& customer_code, const Json& customer_name, const RegisterStore& store) {
    std::string code = common::strip(common::text_form(customer_code));
    const std::string name = normalize_customer_name_text(customer_name);
    if (code.empty() && name.empty())
        return false;
    std::lock_guard guard(lock_of(store));
    Json rows = read_list(store);
    const bool normalized = normalize_original_customer_rows(rows);
    auto write_back = [&] {
        if (normalized)
            store.write_original_customers_csv(store.customers_file, rows);
    };
    if (code.empty()) {
        for (const Json& row : rows) {
            if (trimmed(row, "이름") == name) {
                code = trimmed(row, "code");
                break;
            }
        }
    }
    if (code.empty()) {
        write_back();
        return false;
    }
    Json meta_rows = store.load_customer_meta();
    const std::string now = now_of(store);
    Json* target = nullptr;
    for (Json& m : meta_rows) {
        if (trimmed(m, "code") == code) {
            target = &m;
            break;
        }
    }
    if (!target) {
        meta_rows.push_back(make_default_meta(code, now));
        target = &meta_rows.back();
    }
    const std::string status = trimmed(*target, "folder_status");
    const std::string next = status == "분석완료" ? "분석완료" : "분석대기";
    bool changed = false;
    if (status != next) {
        (*target)["folder_status"] = next;
        (*target)["updated_at"] = now;
        changed = true;
    }
    if (cell(*target, "created_at").empty()) {
        (*target)["created_at"] = now;
        changed = true;
    }
    if (changed) {
        store.write_customer_meta(meta_rows);
        return true;
    }
    write_back();
    return false;
}

// --- conversions

namespace {

// Whether any stored sensitive cell passes `test`, in the first encoding that decodes the file.
// A cell that passes holds `needed` when given: a file without those bytes is not decoded.
template <typename Test>
bool scan_sensitive(const fs::path& path, Test test, std::string_view needed = {}) {
    const std::string bytes = common::read_file_bytes(path);
    // Each encoding of the list keeps ASCII text as the same bytes, and no multi-byte character
    // decodes to ASCII: a cell holding `needed` has those bytes in the file.
    if (!needed.empty() && bytes.find(needed) == std::string::npos)
        return false;
    for (const std::string& encoding : kListEncodings) {
        auto raw = decode_list(bytes, encoding);
        if (!raw)
            continue;
        const auto index = header_index(raw->header);
        for (const common::CsvRecord& record : raw->records) {
            for (const std::string& column : SENSITIVE_CUSTOMER_FIELDS) {
                auto it = index.find(column);
                const std::string text = it != index.end() && it->second < record.size() ? record[it->second] : "";
                if (test(text))
                    return true;
            }
        }
        return false;
    }
    return false;
}

Json failed(const std::string& reason, const fs::path& backup) {
    return Json{{"status", "failed"}, {"reason", reason}, {"backup", backup.string()}};
}

// Rewrites the list from `records` and checks it reads back the same with `still_left` false;
// on any failure the backup is copied back and kept.
Json rewrite_and_verify(const RegisterStore& store, const fs::path& backup, const std::function<Json()>& first_read,
                        const std::function<bool()>& still_left) {
    Json records;
    bool verified = false;
    try {
        records = first_read();
        store.write_original_customers_csv(store.customers_file, records);
        const Json again = read_list(store);
        verified = without_sealed_cells(again) == without_sealed_cells(records) && !still_left();
    } catch (const std::exception& error) {
        common::copy_file_with_times(backup, store.customers_file);
        return failed("exception:" + render_error(error), backup);
    }
    if (!verified) {
        common::copy_file_with_times(backup, store.customers_file);
        return failed("verify_mismatch", backup);
    }
    std::error_code ec;
    fs::remove(backup, ec);
    return Json{{"status", "done"}, {"rows", records.size()}};
}

}  // namespace

bool _has_plaintext_sensitive(const fs::path& path, const std::vector<std::string>&) {
    return scan_sensitive(path,
                          [](const std::string& text) { return !text.empty() && !storage::is_pii_encrypted(text); });
}

bool _has_encrypted_sensitive(const fs::path& path, const std::vector<std::string>&) {
    // Every start-up with protection off asks this of the whole list: most lists hold no
    // protected value at all, and decoding a large one for nothing costs a tenth of a second.
    return scan_sensitive(
        path, [](const std::string& text) { return storage::is_pii_encrypted(text); }, storage::kPiiPrefix);
}

namespace {

// The "skip" result when there is no list or nothing for `scan` to find; nullopt otherwise.
std::optional<Json> nothing_to_convert(const RegisterStore& store,
                                       bool (*scan)(const fs::path&, const std::vector<std::string>&),
                                       const char* reason) {
    std::error_code ec;
    if (!fs::exists(store.customers_file, ec))
        return Json{{"status", "skip"}, {"reason", "no_file"}};
    if (!scan(store.customers_file, store.original_customer_fields))
        return Json{{"status", "skip"}, {"reason", reason}};
    return std::nullopt;
}

// A conversion killed between the list's rewrite and the removal of its backup leaves the list
// converted and the copy made for it beside it: once the list reads whole in its new form the
// copy has no use left and goes. A list that does not read keeps it.
void remove_leftover_backup(const RegisterStore& store, const fs::path& backup) {
    std::error_code ec;
    if (!fs::exists(backup, ec))
        return;
    try {
        for (const Json& record : read_list(store))
            if (record.contains(kPiiDecryptFailed))
                return;
    } catch (const std::exception&) {
        return;
    }
    fs::remove(backup, ec);
}

}  // namespace

Json migrate_encrypt_original_customers(const RegisterStore& store) {
    std::lock_guard guard(lock_of(store));
    const fs::path& list = store.customers_file;
    const fs::path backup = list.parent_path() / (list.filename().string() + ".plainbak");
    if (auto skip = nothing_to_convert(store, _has_plaintext_sensitive, "already_encrypted")) {
        // The copy is the customers' list in clear: it goes once the list is protected.
        if (skip->value("reason", "") == "already_encrypted")
            remove_leftover_backup(store, backup);
        return *skip;
    }
    common::copy_file_with_times(list, backup);
    return rewrite_and_verify(
        store, backup, [&] { return read_list(store); },
        [&] { return _has_plaintext_sensitive(list, store.original_customer_fields); });
}

Json migrate_decrypt_original_customers(const RegisterStore& store) {
    std::lock_guard guard(lock_of(store));
    const fs::path& list = store.customers_file;
    if (auto skip = nothing_to_convert(store, _has_encrypted_sensitive, "already_plain"))
        return *skip;
    Json records;
    try {
        records = read_list(store);
    } catch (const std::exception& error) {
        return Json{{"status", "failed"}, {"reason", "read_exception:" + render_error(error)}};
    }
    long long unreadable = 0;
    for (const Json& record : records)
        unreadable += record.contains(kPiiDecryptFailed) ? 1 : 0;
    if (unreadable > 0)
        return Json{{"status", "failed"}, {"reason", "decrypt_unavailable"}, {"rows", unreadable}};
    // Rewriting would fail on their cells, or leave them protected: nothing is converted.
    const size_t unwritable = customers_the_list_cannot_hold(records, store.original_customer_fields, false).size();
    if (unwritable > 0)
        return Json{{"status", "failed"}, {"reason", "unencodable"}, {"rows", unwritable}};
    const fs::path backup = list.parent_path() / (list.filename().string() + ".encbak");
    common::copy_file_with_times(list, backup);
    return rewrite_and_verify(
        store, backup, [&] { return records; },
        [&] { return _has_encrypted_sensitive(list, store.original_customer_fields); });
}

}  // namespace ovra::features::customer_register
