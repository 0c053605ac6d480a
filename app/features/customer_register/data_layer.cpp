#include "app/features/customer_register/data_layer.h"

#include <iostream>
#include <mutex>
#include <unordered_map>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/storage_migrations/recovery.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::customer_register {

const std::vector<std::string> ORIGINAL_CUSTOMERS_FIELDS = {
    "Unnamed: 0", "code",      "이름",       "성별",           "생년월일",       "나이",           "휴대폰 번호",
    "이메일",     "주소",      "세부주소",   "직업",           "주민번호",       "통신사",         "계좌번호",
    "특이사항",   "운전 여부", "결혼기념일", "자녀1 생년월일", "자녀2 생년월일", "증권 갱신예정일"};
const std::vector<std::string> CUSTOMER_META_FIELDS = {"code",         "grade",      "consent_status", "folder_status",
                                                       "last_contact", "created_at", "updated_at",     "interest_tags"};
const std::vector<std::string> CUSTOMER_HISTORY_LOG_FIELDS = {"id",    "customer_code", "customer_name", "changed_at",
                                                              "field", "before_value",  "after_value",   "description"};
const std::vector<std::string> CUSTOMER_FILES_FIELDS = {
    "id",        "customer_code",  "customer_name", "file_type",    "file_name", "file_path",
    "file_hash", "source_channel", "collected_at",  "processed_at", "status"};
const std::vector<std::string> CUSTOMER_ANNIVERSARIES_FIELDS = {"id",
                                                                "customer_code",
                                                                "kind",
                                                                "date",
                                                                "memo",
                                                                "recurring",
                                                                "calendar_sync",
                                                                "calendar_event_id",
                                                                "calendar_sync_status",
                                                                "created_at",
                                                                "updated_at"};
const std::vector<std::string> RECORDS_FIELDS = {"id",          "customer_name", "record_date",  "hospital_name",
                                                 "department",  "disease_name",  "category",     "amount",
                                                 "is_tertiary", "car_accident",  "surgery_type", "created_at"};

namespace {

std::mutex g_pii_lock;
bool g_pii_migration_done = false;
std::string g_pii_migration_direction;
// The list it was done for: another customer-data root brings another list to convert.
fs::path g_pii_migration_list;

fs::path local_data(const char* name) {
    return storage::storage_paths().local_data_dir / name;
}

// The highest code ever issued, so that a deleted customer's code is never issued again.
fs::path code_state_file() {
    return local_data("customer_code_state.json");
}

std::string cell(const Json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? std::string() : common::strip(common::text_form(*it));
}

void collect_column(const fs::path& csv, const char* column, std::vector<std::string>& out) {
    std::error_code ec;
    if (!fs::exists(csv, ec))
        return;
    try {
        const common::CsvTable table = storage::read_external_csv(csv);
        for (const auto& row : table.rows)
            out.push_back(common::strip(table.get(row, column)));
    } catch (const Error&) {
        // An unreadable table holds no codes we can see.
    }
}

std::vector<std::string> other_codes_in_use() {
    std::vector<std::string> codes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(_test_db_dir(), ec)) {
        std::error_code type_ec;
        if (entry.is_directory(type_ec))
            codes.push_back(entry.path().filename().string());
    }
    collect_column(local_data("schedules.csv"), "customer_code", codes);
    std::lock_guard guard(data_io_lock());
    for (const Json& row : _read_csv(customer_history_log_file(), CUSTOMER_HISTORY_LOG_FIELDS))
        codes.push_back(cell(row, "customer_code"));
    const Json state = common::read_json(code_state_file(), Json{{"last_issued_code", ""}}, data_io_lock());
    codes.push_back(common::text_form(state.value("last_issued_code", Json(""))));
    return codes;
}

// The copy a restore keeps of the list it replaces.
fs::path prerestore_copy_of(const fs::path& list) {
    return list.parent_path() / (list.filename().string() + ".prerestore");
}

void remember_issued_code(const std::string& code) {
    std::lock_guard guard(data_io_lock());
    const auto value = common::py_int(code);
    if (!value || *value < 0)
        return;
    Json state = common::read_json(code_state_file(), Json{{"last_issued_code", ""}}, data_io_lock());
    const auto last = common::py_int(common::text_form(state.value("last_issued_code", Json(""))));
    if (last && *last >= *value)
        return;
    state["last_issued_code"] = std::to_string(*value);
    common::write_json(code_state_file(), state, data_io_lock());
}

}  // namespace

fs::path customer_meta_file() {
    return local_data("customer_meta.csv");
}
fs::path customer_history_log_file() {
    return local_data("customer_history_log.csv");
}
fs::path customer_files_file() {
    return local_data("customer_files.csv");
}

fs::path records_file() {
    return local_data("records.csv");
}

common::DataLock& data_io_lock() {
    static common::DataLock lock;
    return lock;
}

fs::path _resolve_customer_data_dir() {
    const storage::StoragePaths& paths = storage::storage_paths();
    return common::resolve_original_save_path(local_data("app_settings.json"), paths.settings_ini_file,
                                              paths.default_customer_data_dir, storage::is_legacy_customer_data_dir);
}

fs::path _customers_file() {
    return _resolve_customer_data_dir() / CUSTOMERS_FILE_NAME;
}
fs::path _customer_anniversaries_file() {
    return _resolve_customer_data_dir() / CUSTOMER_ANNIVERSARIES_FILE_NAME;
}

fs::path _test_db_dir() {
    const fs::path db = _resolve_customer_data_dir() / "db";
    std::error_code ec;
    fs::create_directories(db, ec);
    if (ec)
        throw_os_error(ec.value(), db.string());
    return db;
}

fs::path _customer_storage_dir(const Json& customer_code) {
    return common::customer_storage_dir(common::text_form(customer_code), _test_db_dir());
}

std::vector<fs::path> _iter_customer_file_paths() {
    return common::iter_customer_file_paths(_test_db_dir());
}

Json _read_csv(const fs::path& path, const std::vector<std::string>& fields) {
    return common::read_csv(path, fields, data_io_lock());
}

void _write_csv(const fs::path& path, const std::vector<std::string>& fields, const Json& rows) {
    common::write_csv(path, fields, rows, data_io_lock());
}

Json _read_original_customers_csv(const fs::path& path) {
    return customer_register::read_original_customers_csv(path, ORIGINAL_CUSTOMERS_FIELDS,
                                                          _write_original_customers_csv);
}

Json _read_original_customers_csv_for_change(const fs::path& path) {
    return customer_register::read_original_customers_csv(path, ORIGINAL_CUSTOMERS_FIELDS,
                                                          _write_original_customers_csv, true);
}

void _write_original_customers_csv(const fs::path& path, Json rows) {
    customer_register::write_original_customers_csv(path, std::move(rows), ORIGINAL_CUSTOMERS_FIELDS, data_io_lock());
}

Json _load_customer_meta() {
    return _read_csv(customer_meta_file(), CUSTOMER_META_FIELDS);
}
void _write_customer_meta(const Json& rows) {
    _write_csv(customer_meta_file(), CUSTOMER_META_FIELDS, rows);
}

Json _load_customer_history_logs() {
    Json rows = _read_csv(customer_history_log_file(), CUSTOMER_HISTORY_LOG_FIELDS);
    for (Json& row : rows) {
        try {
            row["customer_name"] = storage::decrypt_pii(row["customer_name"]);
        } catch (const std::exception&) {
            // Kept as stored: a write puts the same text back.
        }
    }
    return rows;
}

void _write_customer_history_logs(const Json& rows) {
    Json stored = rows;
    const bool protect = storage::is_local_encryption_enabled();
    for (Json& row : stored) {
        if (row.contains("customer_name"))
            row["customer_name"] = storage::encrypt_pii(row["customer_name"], protect);
    }
    _write_csv(customer_history_log_file(), CUSTOMER_HISTORY_LOG_FIELDS, stored);
}

void _append_customer_history_logs(const Json& code, const Json& customer_name, const Json& changes,
                                   const std::string& changed_at) {
    std::lock_guard guard(data_io_lock());
    // Earlier rows go back as they are stored; only the new rows' names are protected.
    customer_register::append_customer_history_logs(
        code, customer_name, changes, changed_at,
        [] { return _read_csv(customer_history_log_file(), CUSTOMER_HISTORY_LOG_FIELDS); },
        _write_customer_history_logs);
}

Json _read_customer_anniversaries(const Json& customer_code) {
    return customer_register::read_customer_anniversaries(
        customer_code, [] { return _read_csv(_customer_anniversaries_file(), CUSTOMER_ANNIVERSARIES_FIELDS); });
}

Json get_records() {
    return _read_csv(records_file(), RECORDS_FIELDS);
}

customer_register::RegisterStore register_store() {
    customer_register::RegisterStore store;
    store.customers_file = _customers_file();
    store.original_customer_fields = ORIGINAL_CUSTOMERS_FIELDS;
    store.read_original_customers_csv = _read_original_customers_csv_for_change;
    store.write_original_customers_csv = _write_original_customers_csv;
    store.load_customer_meta = _load_customer_meta;
    store.write_customer_meta = _write_customer_meta;
    store.append_customer_history_logs = _append_customer_history_logs;
    store.other_codes_in_use = other_codes_in_use;
    store.remember_issued_code = remember_issued_code;
    store.data_lock = &data_io_lock();
    return store;
}

Json export_customer_recovery_backup(const std::string& dest_path, const std::string& password) {
    _ensure_pii_encryption_migrated();
    const Json rows = _read_original_customers_csv(_customers_file());
    long long unreadable = 0;
    for (const Json& row : rows) {
        if (common::json_truthy(row.value(customer_register::kPiiDecryptFailed, Json(false))))
            ++unreadable;
    }
    if (unreadable > 0)
        throw ValueError("이 컴퓨터에서 읽을 수 없는 고객 정보가 " + std::to_string(unreadable) +
                         "명에게 있어 복구 백업을 만들 수 없습니다.");
    return storage_migrations::export_recovery_backup(rows, ORIGINAL_CUSTOMERS_FIELDS, dest_path, password);
}

Json import_customer_recovery_backup(const std::string& src_path, const std::string& password) {
    const Json backup_rows = storage_migrations::import_recovery_backup(src_path, password).second;
    Json rows = Json::array();
    for (const Json& row : backup_rows) {
        Json projected = Json::object();
        for (const std::string& field : ORIGINAL_CUSTOMERS_FIELDS) {
            const Json value = row.is_object() ? row.value(field, Json("")) : Json("");
            projected[field] = common::json_truthy(value) ? common::text_form(value) : std::string();
        }
        rows.push_back(std::move(projected));
    }
    const bool protect = storage::is_local_encryption_enabled();
    const std::vector<std::string> unwritable =
        customer_register::customers_the_list_cannot_hold(rows, ORIGINAL_CUSTOMERS_FIELDS, protect);
    if (!unwritable.empty()) {
        const bool protection_helps =
            !protect &&
            customer_register::customers_the_list_cannot_hold(rows, ORIGINAL_CUSTOMERS_FIELDS, true).empty();
        throw ValueError(customer_register::customer_names_text(unwritable) +
                         " 고객의 정보에 CP949로 저장할 수 없는 글자(이모지 등)가 있어 복원하지 않았습니다." +
                         (protection_helps ? " 로컬 데이터 암호화를 켠 뒤 복원하면 그대로 저장됩니다." : ""));
    }
    const fs::path list = _customers_file();
    std::error_code ec;
    if (fs::exists(list, ec)) {
        // The earlier copy is replaced whole or not at all: a kill never leaves half of it.
        common::atomic_write_bytes(prerestore_copy_of(list), common::read_file_bytes(list));
    }
    _write_original_customers_csv(list, rows);
    return Json{{"status", "ok"}, {"rows", rows.size()}};
}

namespace {

// A file kept in the list's form: its path and its names in the status lines.
struct ListFormFile {
    fs::path path;
    const char* name;     // of a conversion done
    const char* subject;  // of one failed or skipped
};

// Converts the file as the list is converted and reports it; false when the conversion failed.
bool convert_list_form(RegisterStore store, const ListFormFile& file, bool enabled, const std::string& direction) {
    try {
        store.customers_file = file.path;
        const Json result =
            enabled ? migrate_encrypt_original_customers(store) : migrate_decrypt_original_customers(store);
        const std::string status = result.value("status", "");
        if (status == "done") {
            std::cout << "[PII] " << file.name << " " << direction << "ed: rows=" << common::text_form(result["rows"])
                      << std::endl;
        } else if (status == "failed") {
            std::cout << "[PII] " << file.subject << " " << direction
                      << " migration FAILED: " << common::text_form(result.value("reason", Json(""))) << std::endl;
            return false;
        }
    } catch (const std::exception& error) {
        std::cout << "[PII] " << file.subject << " " << direction << " migration skipped: " << typeid(error).name()
                  << "(" << error.what() << ")" << std::endl;
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> customers_the_plain_list_cannot_hold() {
    std::lock_guard guard(data_io_lock());
    const fs::path list = _customers_file();
    std::error_code ec;
    if (!fs::exists(list, ec))
        return {};
    return customer_register::customers_the_list_cannot_hold(_read_original_customers_csv(list),
                                                             ORIGINAL_CUSTOMERS_FIELDS, false);
}

int _ensure_pii_encryption_migrated() {
    bool enabled = false;
    try {
        enabled = storage::is_local_encryption_enabled();
    } catch (...) {
        // Without a definite on or off the list stays in the form it has.
        return 0;
    }
    const std::string direction = enabled ? "encrypt" : "decrypt";
    // Held across the conversion: the protection switch counts what it left unconverted, which
    // a listing's conversion running at the same time must not hide from it.
    std::lock_guard run(data_io_lock());
    fs::path list;
    try {
        list = _customers_file();
    } catch (const std::exception&) {
        // The conversion below fails the same way and says so.
    }
    {
        std::lock_guard guard(g_pii_lock);
        if (g_pii_migration_done && g_pii_migration_direction == direction && g_pii_migration_list == list)
            return 0;
        g_pii_migration_done = true;
        g_pii_migration_direction = direction;
        g_pii_migration_list = list;
    }
    int unconverted = 2;
    try {
        const RegisterStore store = register_store();
        // The copy a restore kept holds customers as the list does: none of them may stay in
        // clear once protection is on, so it takes the list's form with it. It goes first, so
        // that the records kept in memory afterwards are the list's.
        const bool copy_converted =
            convert_list_form(store, {prerestore_copy_of(store.customers_file), "pre-restore copy", "pre-restore copy"},
                              enabled, direction);
        const bool list_converted =
            convert_list_form(store, {store.customers_file, "customer list", "customer"}, enabled, direction);
        unconverted = (copy_converted ? 0 : 1) + (list_converted ? 0 : 1);
    } catch (const std::exception& error) {
        std::cout << "[PII] customer " << direction << " migration skipped: " << typeid(error).name() << "("
                  << error.what() << ")" << std::endl;
    }
    if (unconverted > 0) {
        std::lock_guard guard(g_pii_lock);
        g_pii_migration_done = false;
    }
    return unconverted;
}

}  // namespace ovra::features::customer_register
