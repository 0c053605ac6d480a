#include "app/features/temp_sessions/record_temp_session.h"

#include <cerrno>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/common/csv.h"
#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/exception_hooks.h"
#include "app/common/logging.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/medication_xls.h"
#include "app/documents/pdf_document.h"
#include "app/documents/record_columns.h"
#include "app/drug_master/drug_text.h"
#include "app/features/storage_migrations/records_encryption_migration.h"
#include "app/storage/privacy_cleanup.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::temp_sessions {

namespace {

const char* const kStoreName = "temp_records_session.json";
const char* const kMarkerName = ".migration_v1_complete";

std::string id_of(const Json& session) {
    return common::strip(common::text_form(common::member_or_null(session, "session_id")));
}

std::string text_of(const Json& object, const char* key) {
    return common::text_form(common::member_or_null(object, key));
}

Json sessions_of(const Json& store) {
    const Json& sessions = common::member_or_null(store, "sessions");
    return sessions.is_array() ? sessions : Json::array();
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Decoded text of a record CSV (plain or protected) in the first probe encoding that reads
// it; nullopt when it cannot be read, opened or decoded.
std::optional<std::string> read_record_csv_text(const fs::path& path) {
    if (path.empty())
        return std::nullopt;
    std::string bytes;
    try {
        bytes = storage::read_decrypted_bytes(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return common::decode_first(bytes, _CSV_PROBE_ENCODINGS);
}

// Stores CSV bytes through the protected writer.
void write_record_csv(const fs::path& path, const std::string& bytes) {
    storage::write_encrypted_file(path, bytes);
}

std::string rx_text(const Json& row, const char* key) {
    const Json& value = common::member_or_null(row, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<common::DateTime> parse_iso(const std::string& text) {
    static const common::Regex pattern(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::(\d{2})(?::(\d{2})(?:\.(\d{3}|\d{6}))?)?)?)?$)");
    if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    auto m = pattern.match(text);
    if (!m)
        return std::nullopt;
    auto num = [&](size_t group) {
        auto g = m->group(text, group);
        return g ? std::stoi(*g) : 0;
    };
    common::DateTime value{num(1), num(2), num(3), num(4), num(5), num(6), 0};
    if (!common::is_valid_date(value.year, value.month, value.day) || value.hour > 23 || value.minute > 59 ||
        value.second > 59)
        return std::nullopt;
    return value;
}

// In-process stagings that passed the limit and have not written their session yet.
int g_pending_stagings = 0;

}  // namespace

// --- paths

fs::path temp_records_store_file() {
    return storage::get_records_temp_root() / kStoreName;
}

fs::path temp_records_dir() {
    return temp_uploads_dir() / "records";
}

fs::path temp_uploads_dir() {
    return storage::get_records_temp_root() / "uploads";
}

bool is_valid_session_id(const std::string& session_id) {
    static const common::Regex pattern(R"(^\d{8}_\d{6}_\d{6}$)");
    if (session_id == "legacy")
        return true;
    return session_id.size() == 22 && pattern.match(session_id).has_value();
}

fs::path session_dir(const std::string& session_id) {
    if (!is_valid_session_id(session_id))
        throw ValueError("temporary session id refused: " + session_id);
    return temp_records_dir() / session_id;
}

// --- the store

common::DataLock& temp_store_lock() {
    static common::DataLock lock;
    // Registered at first use: the clean-up then waits for a write in progress.
    static const bool registered = [] {
        storage::register_residue_lock(storage::ResidueStore::TempRecordSessions, lock);
        return true;
    }();
    (void)registered;
    return lock;
}

Json _default_store() {
    return Json{{"sessions", Json::array()}};
}

Json _read_json(const fs::path& path, const Json& default_value) {
    if (!path_exists(path)) {
        _write_json(path, default_value);
        return default_value;
    }
    std::string bytes;
    try {
        bytes = common::read_file_bytes(path);
    } catch (const OSError&) {
        return default_value;
    }
    try {
        if (!common::is_valid_utf8(bytes))
            throw JsonError("not UTF-8");
        return common::json_parse(bytes);
    } catch (const JsonError&) {
        // The sessions it listed keep their folders; the set-aside file still names them.
        common::quarantine_corrupt_file(path);
        common::log::get("ovra.app")->warn("unreadable temporary session store set aside: {}", path.string());
        _write_json(path, default_value);
        return default_value;
    }
}

Json _sessions_from_store_data(const Json& store) {
    if (!store.is_object())
        return Json::array();
    if (store.contains("sessions") && store["sessions"].is_array())
        return store["sessions"];
    const Json& files = common::member_or_null(store, "files");
    const bool has_files = files.is_array() && !files.empty();
    if (common::json_truthy(common::member_or_null(store, "session_id")) && has_files)
        return Json::array({store});
    if (!has_files)
        return Json::array();
    const Json& first = files.front();
    std::string name = _extract_customer_name(common::strip(text_of(first, "file_name")));
    if (name.empty())
        name = DEFAULT_SESSION_NAME;
    std::string stamp = common::strip(text_of(store, "updated_at"));
    if (stamp.empty())
        stamp = _now_text();
    Json session = Json::object();
    session["session_id"] = "legacy";
    session["code"] = std::string(TEMP_CODE_PREFIX) + "legacy";
    session["name"] = name;
    session["display_name"] = name + " (" + TEMP_LABEL + ")";
    session["source"] = "legacy";
    session["created_at"] = stamp;
    session["updated_at"] = stamp;
    session["files"] = files;
    return Json::array({session});
}

Json read_store() {
    std::lock_guard guard(temp_store_lock());
    const fs::path path = temp_records_store_file();
    Json data = _read_json(path, _default_store());
    if (!data.is_object())
        throw ValueError("임시 세션 저장소의 형식이 올바르지 않습니다: " + path.string());
    if (data.contains("sessions") && data["sessions"].is_array())
        return data;
    Json sessions = _sessions_from_store_data(data);
    if (sessions.empty())
        return _default_store();
    Json converted{{"sessions", sessions}};
    _write_json(path, converted);
    return converted;
}

void write_store(const Json& payload) {
    std::lock_guard guard(temp_store_lock());
    _write_json(temp_records_store_file(), payload);
}

void _write_json(const fs::path& path, const Json& payload, const StoreWriteHooks& hooks) {
    constexpr int kAttempts = 4;
    constexpr std::chrono::milliseconds kPause{150};
    const std::string text = common::json_pretty(payload, 2);
    auto replace = [&](const fs::path& tmp, const fs::path& target) {
        for (int attempt = 0;; ++attempt) {
            try {
                if (hooks.replace)
                    hooks.replace(tmp, target);
                else if (::rename(tmp.c_str(), target.c_str()) != 0)
                    throw_os_error(errno, target.string());
                return;
            } catch (const OSError& e) {
                const bool refused = e.code() == EACCES || e.code() == EPERM;
                if (!refused || attempt + 1 >= kAttempts)
                    throw;
            }
            if (hooks.sleep)
                hooks.sleep(kPause);
            else
                std::this_thread::sleep_for(kPause);
        }
    };
    common::atomic_write_bytes(path, text, common::TempName::Random, replace);
}

std::string _now_text() {
    return common::now_text();
}

std::string _session_id() {
    static std::mutex mutex;
    static std::string last;
    std::lock_guard guard(mutex);
    std::string id = common::timestamp_token();
    while (id <= last) {
        std::this_thread::sleep_for(std::chrono::microseconds(1));
        id = common::timestamp_token();
    }
    last = id;
    return id;
}

std::string _latest_iso_datetime(const std::vector<std::string>& values) {
    std::optional<common::DateTime> latest;
    for (const std::string& value : values) {
        if (auto parsed = parse_iso(common::strip(value)))
            latest = latest ? std::max(*latest, *parsed) : *parsed;
    }
    return latest ? common::format_datetime(*latest) : std::string();
}

// --- listing, lookup, clearing, pruning

Json list_sessions() {
    return sessions_of(read_store());
}

Json find_session_by_id(const std::string& session_id) {
    const std::string target = common::strip(session_id);
    if (target.empty())
        return nullptr;
    for (const Json& session : list_sessions()) {
        if (id_of(session) == target)
            return session;
    }
    return nullptr;
}

bool clear_session_by_id(const std::string& session_id) {
    const std::string target = common::strip(session_id);
    if (target.empty())
        return false;
    std::lock_guard guard(temp_store_lock());
    Json store = read_store();
    Json kept = Json::array();
    for (const Json& session : sessions_of(store)) {
        if (id_of(session) != target)
            kept.push_back(session);
    }
    if (kept.size() == sessions_of(store).size())
        return false;
    // The store first: a kill before the folder goes leaves an unlisted folder, which the next
    // start sweeps, never a listed session whose files are gone.
    store["sessions"] = kept;
    write_store(store);
    _cleanup_session_dir(target);
    return true;
}

void clear_store() {
    std::lock_guard guard(temp_store_lock());
    for (const Json& session : list_sessions())
        _cleanup_session_dir(id_of(session));
    write_store(_default_store());
}

int sweep_orphan_session_folders() {
    std::lock_guard guard(temp_store_lock());
    std::set<std::string> listed;
    for (const Json& session : list_sessions())
        listed.insert(common::strip(id_of(session)));
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(temp_records_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string id = it->path().filename().string();
        std::error_code kind_ec;
        if (id == "legacy" || !is_valid_session_id(id) || listed.count(id) || !it->is_directory(kind_ec))
            continue;
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);
        if (!remove_ec)
            ++removed;
    }
    return removed;
}

void _cleanup_session_dir(const std::string& session_id) {
    const std::string id = common::strip(session_id);
    if (id.empty())
        return;
    if (!is_valid_session_id(id)) {
        common::log::get("ovra.app")->warn("temporary session folder not removed: the id is not one the store makes");
        return;
    }
    std::error_code ec;
    fs::remove_all(temp_records_dir() / id, ec);
}

long long _session_updated_dt(const Json& session) {
    constexpr long long earliest = std::numeric_limits<long long>::min();
    const Json& value = common::member_or_null(session, "updated_at");
    if (!value.is_string())
        return earliest;
    const std::string text = common::strip(value.get<std::string>());
    static const common::Regex pattern(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)");
    if (text.size() != 19 || !pattern.match(text))
        return earliest;
    std::tm tm{};
    if (strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr)
        return earliest;
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

int prune_old_temp_sessions(int max_age_days, int max_count) {
    try {
        std::lock_guard guard(temp_store_lock());
        Json store = read_store();
        const Json sessions = sessions_of(store);
        if (sessions.empty())
            return 0;
        const long long limit =
            static_cast<long long>(std::time(nullptr)) - static_cast<long long>(max_age_days) * 86400;
        int removed = 0;
        std::vector<Json> kept;
        for (const Json& session : sessions) {
            if (_session_updated_dt(session) < limit) {
                _cleanup_session_dir(id_of(session));
                ++removed;
            } else {
                kept.push_back(session);
            }
        }
        const size_t cap = static_cast<size_t>(std::max(0, max_count));
        if (kept.size() > cap) {
            std::stable_sort(kept.begin(), kept.end(), [](const Json& a, const Json& b) {
                return _session_updated_dt(a) > _session_updated_dt(b);
            });
            for (size_t i = cap; i < kept.size(); ++i) {
                _cleanup_session_dir(id_of(kept[i]));
                ++removed;
            }
            kept.resize(cap);
        }
        if (removed > 0) {
            store["sessions"] = Json(kept);
            write_store(store);
        }
        return removed;
    } catch (...) {
        return 0;
    }
}

std::vector<fs::path> session_record_tables() {
    std::lock_guard guard(temp_store_lock());
    std::set<fs::path> tables;
    if (!path_exists(temp_records_store_file()))
        return {};
    const auto add_if_there = [&tables](const fs::path& table) {
        std::error_code ec;
        if (fs::is_regular_file(table, ec) && !fs::is_symlink(table, ec))
            tables.insert(table);
    };
    for (const Json& session : list_sessions()) {
        const std::string id = id_of(session);
        if (!is_valid_session_id(id))
            continue;
        const fs::path folder = session_dir(id);
        std::set<fs::path> table_folders;
        const Json& files = common::member_or_null(session, "files");
        for (const Json& file : files.is_array() ? files : Json::array()) {
            const fs::path table = fs::path(common::strip(text_of(file, "csv_path"))).lexically_normal();
            // Only the session's own copies: a table elsewhere is no file of this store.
            const fs::path table_folder = table.parent_path();
            if (table_folder != folder / "processed" && table_folder != folder / "uploads")
                continue;
            add_if_there(table);
            table_folders.insert(table_folder);
        }
        for (const fs::path& table_folder : table_folders)
            for (const std::string& name : storage_migrations::kMergedRecordCopyNames)
                add_if_there(table_folder / name);
    }
    return {tables.begin(), tables.end()};
}

// --- record kinds

namespace {

bool contains(const std::string& text, const std::string& word) {
    return text.find(word) != std::string::npos;
}

bool shares(const std::set<std::string>& headers, const std::set<std::string>& markers) {
    return std::any_of(markers.begin(), markers.end(), [&](const std::string& m) { return headers.count(m) > 0; });
}

}  // namespace

bool _is_prescription_record_name(const std::string& file_name) {
    return contains(file_name, PRESCRIPTION_RECORD_NAME) || contains(file_name, "처방조제") ||
           contains(common::lower(file_name), "prescription");
}

bool _is_basic_record_name(const std::string& file_name) {
    return contains(file_name, BASIC_RECORD_NAME);
}

bool _is_detail_record_name(const std::string& file_name) {
    return contains(file_name, DETAIL_RECORD_INFO_NAME) || contains(file_name, DETAIL_RECORD_HISTORY_NAME);
}

bool _is_medication_record_name(const std::string& file_name) {
    return std::any_of(MEDICATION_RECORD_NAME_KEYS.begin(), MEDICATION_RECORD_NAME_KEYS.end(),
                       [&](const std::string& key) { return contains(file_name, key); });
}

std::set<std::string> _probe_csv_headers(const fs::path& path) {
    if (!path_exists(path) || common::lower(path.extension().string()) != ".csv")
        return {};
    const auto text = read_record_csv_text(path);
    if (!text)
        return {};
    std::set<std::string> out;
    common::for_each_csv_record(*text, [&, first = true](std::span<const std::string_view> cells) mutable {
        if (!first)
            return;
        first = false;
        for (std::string_view cell : cells) {
            const std::string_view trimmed = common::strip_view(cell);
            if (!trimmed.empty())
                out.emplace(documents::stored_record_column_name(trimmed));
        }
    });
    return out;
}

std::string infer_record_kind(const std::string& file_name, const fs::path& csv_path) {
    if (_is_prescription_record_name(file_name))
        return PRESCRIPTION_RECORD_KIND;
    if (_is_basic_record_name(file_name))
        return BASIC_RECORD_KIND;
    if (_is_detail_record_name(file_name))
        return DETAIL_RECORD_KIND;
    if (csv_path.empty())
        return {};
    const std::set<std::string> headers = _probe_csv_headers(csv_path);
    if (shares(headers, _PRESCRIPTION_HEADER_MARKERS))
        return PRESCRIPTION_RECORD_KIND;
    if (shares(headers, _DETAIL_HEADER_MARKERS))
        return DETAIL_RECORD_KIND;
    if (shares(headers, _BASIC_HEADER_MARKERS))
        return BASIC_RECORD_KIND;
    return {};
}

std::string infer_record_file_type(const std::string& file_name, const fs::path& csv_path) {
    const std::string kind = infer_record_kind(file_name, csv_path);
    if (!kind.empty())
        return kind + "_csv";
    return common::ends_with(common::lower(file_name), ".pdf") ? "pdf_raw" : "other";
}

bool _looks_like_medication(const Json& rows) {
    if (!rows.is_array())
        return false;
    for (size_t r = 0; r < rows.size() && r < 20; ++r) {
        if (!rows[r].is_object())
            continue;
        for (const std::string& key : _MEDICATION_SIGNAL_KEYS) {
            if (!common::strip(common::text_form(common::member_or_null(rows[r], key))).empty())
                return true;
        }
    }
    return false;
}

std::string _extract_customer_name(const std::string& file_name) {
    const std::string text = common::strip(file_name);
    if (text.empty())
        return {};
    const std::string stem = common::strip(fs::path(text).filename().stem().string());
    static const common::Regex bracketed(R"(^\[(?P<code>[^\]]+)\]\s*(?P<name>\S+)(?:\s+(?P<remainder>.*))?$)",
                                         common::kRegexDotAll);
    if (auto m = bracketed.match(stem); m && m->end() == stem.size())
        return common::strip(m->group(stem, 2).value_or(""));
    const auto words = common::split_ws(stem);
    return words.empty() ? std::string() : words.front();
}

std::string _person_in_file_name(const std::string& file_name) {
    std::string stem = common::strip(fs::path(common::strip(file_name)).filename().stem().string());
    if (!stem.empty() && stem.front() == '[') {
        const size_t close = stem.find(']');
        stem = close == std::string::npos ? std::string() : common::strip(stem.substr(close + 1));
    }
    const size_t end = stem.find_first_of(" \t\r\n_-()");
    const std::string word = stem.substr(0, end);
    static const common::Regex syllables(R"(^[\x{AC00}-\x{D7A3}]{2,5}$)");
    static const common::Regex record_word(
        "진료|처방|조제|투약|내역|정보|기록|기본|세부|보장|분석|의료|병원|약국|건강|보험|업로드|진단|소견");
    return syllables.fullmatch(word) && !record_word.search(word) ? word : std::string();
}

// --- prescription merge

std::pair<Json, bool> _read_rows(const fs::path& path) {
    const auto text = read_record_csv_text(path);
    if (!text)
        return {Json::array(), false};
    const common::CsvTable table = common::csv_table_from_records(common::parse_csv(*text));
    Json rows = Json::array();
    for (const common::CsvTable::Row& row : table.rows)
        rows.push_back(table.row_json(row));
    return {rows, true};
}

RxKey _rx_key(const Json& row) {
    auto first_filled = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            std::string value = rx_text(row, key);
            if (!value.empty())
                return value;
        }
        return std::string();
    };
    return {common::strip(first_filled({"진료시작일", "조제일자"})),
            drug_master::drug_name_key(first_filled({"약품명", "제품명", "코드명"})),
            common::remove_spaces(rx_text(row, "병·의원&약국"))};
}

void _merge_prescription_records(Json& staged, const fs::path& /*processed_dir*/) {
    std::vector<size_t> rx;
    for (size_t i = 0; i < staged.size(); ++i) {
        if (text_of(staged[i], "record_kind") == PRESCRIPTION_RECORD_KIND)
            rx.push_back(i);
    }
    if (rx.size() < 2)
        return;
    std::vector<size_t> base;
    std::vector<size_t> extra;
    for (size_t i : rx) {
        const std::string ext = text_of(staged[i], "source_ext");
        (ext == ".xls" || ext == ".xlsx" ? extra : base).push_back(i);
    }
    if (base.empty()) {
        base.push_back(extra.front());
        extra.erase(extra.begin());
    }
    if (extra.empty())
        return;
    std::vector<Json> all_rows;
    std::vector<size_t> file_of;  // the position of each row's file among those read
    for (const std::vector<size_t>* group : {&base, &extra}) {
        for (size_t i : *group) {
            auto [rows, ok] = _read_rows(text_of(staged[i], "csv_path"));
            if (!ok)
                return;
            for (Json& row : rows) {
                all_rows.push_back(std::move(row));
                file_of.push_back(i);
            }
        }
    }
    std::vector<std::string> fields;
    for (const Json& row : all_rows) {
        for (auto it = row.begin(); it != row.end(); ++it) {
            if (!it.key().empty() && std::find(fields.begin(), fields.end(), it.key()) == fields.end())
                fields.push_back(it.key());
        }
    }
    if (fields.empty())
        return;
    std::set<RxKey> seen;
    // A line without a date continues the dated line above it in its file: the same line
    // after the same dated line, at the same place, is a repeat too. Lines before the first
    // dated line of a file are all kept.
    std::set<std::tuple<RxKey, size_t, std::string>> seen_continuations;
    std::optional<RxKey> anchor;
    size_t since_anchor = 0;
    std::string out = "\xEF\xBB\xBF";
    common::append_csv_record(out, fields);
    for (size_t r = 0; r < all_rows.size(); ++r) {
        const Json& row = all_rows[r];
        if (r == 0 || file_of[r] != file_of[r - 1])
            anchor.reset();
        RxKey key = _rx_key(row);
        if (!std::get<0>(key).empty() && !std::get<1>(key).empty()) {
            anchor = key;
            since_anchor = 0;
            if (!seen.insert(key).second)
                continue;
        } else if (anchor && !seen_continuations.emplace(*anchor, ++since_anchor, row.dump()).second) {
            continue;
        }
        std::vector<std::string> cells;
        for (const std::string& f : fields)
            cells.push_back(rx_text(row, f.c_str()));
        common::append_csv_record(out, cells);
    }
    const size_t target = base.front();
    write_record_csv(text_of(staged[target], "csv_path"), out);
    Json kept = Json::array();
    for (size_t i = 0; i < staged.size(); ++i) {
        if (i == target || std::find(rx.begin(), rx.end(), i) == rx.end())
            kept.push_back(staged[i]);
    }
    staged = std::move(kept);
}

// --- staging

std::string _normalize_birth_date_input(const std::string& value) {
    std::string digits;
    for (char32_t cp : common::to_u32(common::strip(value))) {
        if (cp >= U'0' && cp <= U'9')
            digits.push_back(static_cast<char>(cp));
    }
    if (digits.size() != 8)
        return {};
    const int y = std::stoi(digits.substr(0, 4));
    const int m = std::stoi(digits.substr(4, 2));
    const int d = std::stoi(digits.substr(6, 2));
    if (y < 1 || !common::is_valid_date(y, m, d))
        return {};
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

std::string skipped_reason_text(const std::string& reason) {
    static const std::map<std::string, std::string> codes = {{"password", "생년월일(비밀번호)이 맞지 않음"},
                                                             {"dependency", "읽을 수 있는 프로그램이 없음"},
                                                             {"format", "투약이력 파일 형식이 아님"}};
    const auto known = codes.find(reason);
    return known == codes.end() ? reason : known->second;
}

std::string session_birth_date(const Json& session) {
    return storage::decrypt_pii(common::member_or_null(session, "birth_date"));
}

namespace {

// Holds a persisting staging's place under the limit until its session is written or it fails.
class StagingSlot {
public:
    explicit StagingSlot(bool persist) : m_persist(persist) {
        std::lock_guard guard(temp_store_lock());
        const Json sessions = sessions_of(read_store());
        if (persist && static_cast<int>(sessions.size()) + g_pending_stagings >= MAX_SESSIONS_PER_STORE)
            throw ValueError(
                "임시 세션은 최대 " + std::to_string(MAX_SESSIONS_PER_STORE) +
                "개까지 동시 보유 가능합니다. 기존 세션을 닫거나 정식 고객으로 저장한 후 다시 시도해 주세요.");
        if (persist)
            ++g_pending_stagings;
    }
    ~StagingSlot() {
        std::lock_guard guard(temp_store_lock());
        release();
    }
    // Called under the store lock when the session is written: it is counted once, as stored.
    void release() {
        if (m_persist)
            --g_pending_stagings;
        m_persist = false;
    }
    StagingSlot(const StagingSlot&) = delete;
    StagingSlot& operator=(const StagingSlot&) = delete;

private:
    bool m_persist;
};

// Removes the session folder unless the staging completed.
class FolderGuard {
public:
    explicit FolderGuard(fs::path folder) : m_folder(std::move(folder)) {}
    ~FolderGuard() {
        if (m_done)
            return;
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    void done() { m_done = true; }

private:
    fs::path m_folder;
    bool m_done = false;
};

// Copies an upload into the session; a CSV goes through the protected writer.
void copy_upload(const fs::path& source, const fs::path& copy, bool is_csv) {
    if (!is_csv) {
        common::copy_file_with_times(source, copy);
        return;
    }
    write_record_csv(copy, common::read_file_bytes(source));
    std::error_code ec;
    const auto stamp = fs::last_write_time(source, ec);
    if (!ec)
        fs::last_write_time(copy, stamp, ec);
}

// The medication workbook as a prescription CSV at `csv`; false (with `skipped` extended)
// when it is no medication history.
bool convert_workbook(const fs::path& copy, const fs::path& csv, const std::string& name, const std::string& password,
                      Json& skipped) {
    const bool has_keyword = _is_medication_record_name(name);
    const Json parsed = disclosure::parse_medication_xls(copy, password);
    const Json& rows_value = common::member_or_null(parsed, "rows");
    const Json rows = rows_value.is_array() ? rows_value : Json::array();
    const bool accepted = common::member_or_null(parsed, "ok") == Json(true) && !rows.empty() &&
                          (has_keyword || _looks_like_medication(rows));
    if (!accepted) {
        std::string reason = common::text_form(common::member_or_null(parsed, "error"));
        if (reason != "dependency" && reason != "password")
            reason = "format";
        skipped.push_back(Json{{"name", name}, {"reason", reason}});
        std::cout << "[records-debug][stage_temp_session] 투약이력 XLS 인입 실패 → skip: " << name
                  << " (사유: " << reason << ", 파일명키워드: " << (has_keyword ? "True" : "False")
                  << ", rows: " << rows.size() << ")" << std::endl;
        return false;
    }
    std::string out = "\xEF\xBB\xBF";
    common::append_csv_record(out, disclosure::PRESCRIPTION_CSV_HEADERS);
    for (const Json& row : disclosure::to_prescription_csv_rows(rows)) {
        std::vector<std::string> cells;
        for (const std::string& h : disclosure::PRESCRIPTION_CSV_HEADERS)
            cells.push_back(common::text_form(common::member_or_null(row, h)));
        common::append_csv_record(out, cells);
    }
    write_record_csv(csv, out);
    return true;
}

}  // namespace

Json stage_temp_session(const std::vector<std::string>& source_paths, const StageOptions& options) {
    std::vector<fs::path> paths;
    for (const std::string& p : source_paths) {
        std::string text = common::strip(p);
        if (!text.empty())
            paths.emplace_back(text);
    }
    if (paths.empty())
        throw ValueError("선택한 파일이 없습니다.");
    StagingSlot slot(options.persist);
    const std::string id = _session_id();
    if (options.session_id_out)
        options.session_id_out->push_back(id);
    const std::string now = _now_text();
    const fs::path folder = temp_records_dir() / id;
    FolderGuard folder_guard(folder);
    fs::create_directories(folder / "uploads");
    fs::create_directories(folder / "processed");

    Json staged = Json::array();
    Json skipped = Json::array();
    std::string base_name;
    std::string file_person;
    std::string content_name;
    const std::string password = options.password.value_or("");
    for (size_t idx = 0; idx < paths.size(); ++idx) {
        const fs::path& source = paths[idx];
        const std::string name = source.filename().string();
        const std::string ext = common::lower(source.extension().string());
        try {
            if (ext != ".xls" && ext != ".xlsx" && ext != ".pdf" && ext != ".csv")
                throw ValueError(name + " 파일은 CSV·PDF·엑셀(XLS/XLSX)만 업로드할 수 있습니다.");
            if (options.progress_cb) {
                try {
                    options.progress_cb("PDF 분석 중...", name, static_cast<long long>(idx + 1),
                                        static_cast<long long>(paths.size()));
                } catch (...) {
                }
            }
            const fs::path copy = folder / "uploads" / name;
            copy_upload(source, copy, ext == ".csv");
            Json file_meta = Json::object();
            fs::path csv = folder / "processed" / (copy.stem().string() + ".csv");
            if (ext == ".pdf") {
                if (!options.extractor)
                    throw ValueError(name + " PDF를 처리할 수 없습니다.");
                std::string line_person;
                if (options.metadata_extractor) {
                    try {
                        RecordPdfFacts facts = options.metadata_extractor(copy);
                        if (facts.metadata.is_object())
                            file_meta = std::move(facts.metadata);
                        line_person = common::strip(facts.person_name);
                    } catch (...) {
                    }
                }
                options.extractor(copy, csv);
                if (content_name.empty())
                    content_name = line_person;
            } else if (ext == ".xls" || ext == ".xlsx") {
                if (!convert_workbook(copy, csv, name, password, skipped))
                    continue;
            } else {
                csv = copy;
            }
            const std::string kind = infer_record_kind(name, csv);
            if (kind.empty())
                throw ValueError(name + " 파일 유형을 구분할 수 없습니다. 기본/세부 파일명 또는 헤더를 확인해 주세요.");
            if (base_name.empty())
                base_name = _extract_customer_name(name);
            if (file_person.empty())
                file_person = _person_in_file_name(name);
            Json entry = Json::object();
            entry["path"] = copy.string();
            entry["csv_path"] = csv.string();
            entry["file_name"] = name;
            entry["file_type"] = infer_record_file_type(name, csv);
            entry["record_kind"] = kind;
            entry["source_ext"] = ext;
            entry["size"] = static_cast<long long>(fs::file_size(copy));
            entry["metadata"] = file_meta;
            staged.push_back(std::move(entry));
        } catch (const std::exception& error) {
            // A file that cannot be staged ends the staging. The error's kind only: its words may
            // name a person's file.
            common::log::get("ovra.app")
                ->warn("upload file refused: {}", options.error_type_name
                                                      ? options.error_type_name(error)
                                                      : common::exception_type_name(std::current_exception()));
            throw;
        }
    }
    _merge_prescription_records(staged, folder / "processed");
    // Whose records these are, as a PDF's name line says, counts before a file's name.
    const std::string name = !content_name.empty() ? content_name
                             : !base_name.empty()  ? base_name
                                                   : DEFAULT_SESSION_NAME;
    std::vector<std::string> issued;
    for (const Json& entry : staged) {
        const Json& meta = common::member_or_null(entry, "metadata");
        issued.push_back(common::strip(common::truthy_text(common::member_or_null(meta, "data_issued_at"))));
    }
    const std::string issued_at = _latest_iso_datetime(issued);
    const std::string source = common::strip(options.source);
    Json session = Json::object();
    session["session_id"] = id;
    session["code"] = TEMP_CODE_PREFIX + id;
    session["name"] = name;
    session["display_name"] = name + " (" + TEMP_LABEL + ")";
    // Whose records these are as far as the files tell ("" when they name nobody): a save to a
    // customer of another name asks first.
    session["person"] = !content_name.empty() ? content_name : file_person;
    session["source"] = source.empty() ? "manual_upload" : source;
    session["created_at"] = now;
    session["updated_at"] = now;
    session["data_issued_at"] = issued_at;
    session["data_issued_date"] = issued_at.substr(0, std::min<size_t>(10, issued_at.size()));
    session["data_issued_source"] = issued_at.empty() ? "" : "pdf_metadata";
    session["birth_date"] = storage::encrypt_pii(_normalize_birth_date_input(password));
    session["files"] = staged;
    session["skipped_files"] = skipped;
    if (options.persist) {
        // The store is read again here: sessions closed or staged meanwhile stay as they are.
        std::lock_guard guard(temp_store_lock());
        // A switch of protection that went over the stored sessions while this one was staged
        // passed its tables by: they take the form the setting asks for now.
        const bool protect = storage::is_local_encryption_enabled();
        for (const Json& entry : staged) {
            try {
                storage::convert_file_in_place(storage::local_protection_service(), protect,
                                               text_of(entry, "csv_path"));
            } catch (const std::exception&) {
                common::log::get("ovra.app")->warn("staged record table left in its stored form");
            }
        }
        Json store = read_store();
        Json list = sessions_of(store);
        list.push_back(session);
        store["sessions"] = list;
        write_store(store);
        slot.release();
    }
    folder_guard.done();
    return session;
}

// --- migration

namespace {

// The legacy store as parsed, never repaired: the legacy side stays as it is.
Json read_legacy_store(const fs::path& path) {
    if (!path_exists(path))
        return _default_store();
    try {
        const std::string bytes = common::read_file_bytes(path);
        if (common::is_valid_utf8(bytes))
            return common::json_parse(bytes);
    } catch (const std::exception&) {
    }
    return _default_store();
}

// The session as its copy in `to` holds it: each file entry's upload and table that lie in
// `from`, the legacy folder, name the same place in `to`; paths elsewhere stay as they are.
Json rebased_session(Json session, const fs::path& from, const fs::path& to) {
    if (!session.is_object() || !session.contains("files") || !session["files"].is_array())
        return session;
    const fs::path folder = from.lexically_normal();
    for (Json& entry : session["files"]) {
        if (!entry.is_object())
            continue;
        for (const char* key : {"path", "csv_path"}) {
            if (!entry.contains(key) || !entry[key].is_string())
                continue;
            const fs::path stored = fs::path(common::strip(entry[key].get<std::string>())).lexically_normal();
            const fs::path inside = stored.lexically_relative(folder);
            if (inside.empty() || *inside.begin() == "..")
                continue;
            entry[key] = (inside == "." ? to : to / inside).string();
        }
    }
    return session;
}

}  // namespace

Json migrate_legacy_temp_sessions() {
    Json result{{"migrated", 0}, {"skipped", false}, {"reason", ""}};
    const fs::path legacy_root = storage::storage_paths().legacy_records_temp_root;
    const fs::path current_root = storage::get_records_temp_root();
    std::error_code ec_a;
    std::error_code ec_b;
    const fs::path a = fs::weakly_canonical(legacy_root, ec_a);
    const fs::path b = fs::weakly_canonical(current_root, ec_b);
    if (!ec_a && !ec_b && a == b) {
        result["skipped"] = true;
        result["reason"] = "same_root";
        return result;
    }
    const fs::path marker = current_root / kMarkerName;
    const fs::path legacy_store = legacy_root / kStoreName;
    // Once only: sessions closed or saved since must not come back at the next start.
    if (path_exists(marker)) {
        result["skipped"] = true;
        result["reason"] = "already";
        return result;
    }
    int added = 0;
    try {
        std::lock_guard guard(temp_store_lock());
        fs::create_directories(current_root);
        Json store = read_store();
        Json sessions = sessions_of(store);
        std::set<std::string> ids;
        for (const Json& session : sessions)
            ids.insert(id_of(session));
        for (const Json& session : _sessions_from_store_data(read_legacy_store(legacy_store))) {
            const std::string id = id_of(session);
            if (id.empty() || ids.count(id))
                continue;
            if (!is_valid_session_id(id)) {
                common::log::get("ovra.app")
                    ->warn("legacy temporary session left behind: its id is not one the store makes");
                continue;
            }
            const fs::path src = legacy_root / "uploads" / "records" / id;
            const fs::path dst = temp_records_dir() / id;
            if (path_exists(src) && !path_exists(dst)) {
                try {
                    common::copy_tree_with_times(src, dst);
                } catch (const OSError&) {
                    std::error_code ignore;
                    fs::remove_all(dst, ignore);
                    continue;
                }
            }
            // The store names the copies: the legacy folder may go (the temp clean-up) and the
            // protection switch converts only tables in the session's own folder.
            sessions.push_back(path_exists(dst) ? rebased_session(session, src, dst) : session);
            ids.insert(id);
            ++added;
        }
        if (added > 0) {
            store["sessions"] = sessions;
            write_store(store);
        }
        result["migrated"] = added;
        common::atomic_write_bytes(marker, _now_text());
    } catch (const std::exception& e) {
        result["reason"] = std::string("error:") + e.what();
    }
    return result;
}

}  // namespace ovra::features::temp_sessions
