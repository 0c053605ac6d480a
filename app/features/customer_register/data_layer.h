#pragma once
// The customer data layer's base: where the customer files lie, their column lists, the one
// data lock, the locked table readers and writers, and the register's storage wrappers.
// Nothing of the customer-data location is cached: every call resolves the root anew.

#include <filesystem>
#include <string>
#include <vector>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/features/customer_register/service.h"

namespace ovra::features::customer_register {

namespace fs = std::filesystem;

inline constexpr const char* CUSTOMERS_FILE_NAME = "고객리스트.csv";
inline constexpr const char* CUSTOMER_ANNIVERSARIES_FILE_NAME = "customer_anniversaries.csv";
extern const std::vector<std::string> ORIGINAL_CUSTOMERS_FIELDS;
extern const std::vector<std::string> CUSTOMER_META_FIELDS;
extern const std::vector<std::string> CUSTOMER_HISTORY_LOG_FIELDS;
extern const std::vector<std::string> CUSTOMER_FILES_FIELDS;
extern const std::vector<std::string> CUSTOMER_ANNIVERSARIES_FIELDS;
extern const std::vector<std::string> RECORDS_FIELDS;

// Files of the local data folder.
fs::path customer_meta_file();
fs::path customer_history_log_file();
fs::path customer_files_file();
fs::path records_file();

// The re-entrant lock of every customer file this layer reads or writes.
common::DataLock& data_io_lock();

// The customer-data root: the settings' folder, else "settings.ini", else the default.
fs::path _resolve_customer_data_dir();
fs::path _customers_file();
fs::path _customer_anniversaries_file();
// The "db" folder, created with its parents (OSError when it cannot be).
fs::path _test_db_dir();
fs::path _customer_storage_dir(const Json& customer_code);
std::vector<fs::path> _iter_customer_file_paths();

Json _read_csv(const fs::path& path, const std::vector<std::string>& fields);
void _write_csv(const fs::path& path, const std::vector<std::string>& fields, const Json& rows);

// --- the register's storage
Json _read_original_customers_csv(const fs::path& path);
// The same read for a caller that writes the list back: the records in memory are handed over.
Json _read_original_customers_csv_for_change(const fs::path& path);
void _write_original_customers_csv(const fs::path& path, Json rows);
Json _load_customer_meta();
void _write_customer_meta(const Json& rows);
// The history's customer names are stored protected while local protection is on and
// read back plain (a name that cannot be opened keeps its stored text).
Json _load_customer_history_logs();
void _write_customer_history_logs(const Json& rows);
void _append_customer_history_logs(const Json& code, const Json& customer_name, const Json& changes,
                                   const std::string& changed_at);
Json _read_customer_anniversaries(const Json& customer_code = "");
// Rows of the legacy record table "records.csv".
Json get_records();
// The register's operations bound to this layer's files and lock.
customer_register::RegisterStore register_store();
// --- the portable recovery backup of the customer list: {"status": "ok", "rows": n}
// The list in plain text under the password. A row with a cell this machine cannot read
// refuses the export (ValueError naming how many rows) instead of backing up empty cells.
Json export_customer_recovery_backup(const std::string& dest_path, const std::string& password);
// Replaces the list with the backup's rows in the current columns, the replaced list kept
// beside it as "<list name>.prerestore". A refused backup changes nothing; one with customers
// the list cannot hold in the current form is refused naming them (ValueError).
Json import_customer_recovery_backup(const std::string& src_path, const std::string& password);
// The customers of the list whose details the list in clear could not hold, by name.
std::vector<std::string> customers_the_plain_list_cannot_hold();
// Brings the protected cells of the list and of its pre-restore copy in line with the
// local-protection setting once per direction, list and run; never raises. Returns how many of the
// two it left unconverted; a call during another's waits for it and learns its outcome.
int _ensure_pii_encryption_migrated();

}  // namespace ovra::features::customer_register
