#pragma once
// The customer register: the customer list "고객리스트.csv" with its protected cells, the
// field normalisers, row normalisation and codes, the metadata and change-history rules,
// adding, updating and deleting customers, and the whole-list protection conversions.
// Plain functions: every path, reader, writer and lock comes from the caller.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/files.h"
#include "app/common/json.h"

namespace ovra::features::customer_register {

namespace fs = std::filesystem;

// The eight list columns stored protected while local protection is on, in this order.
extern const std::vector<std::string> SENSITIVE_CUSTOMER_FIELDS;

// Marks a list record one of whose protected cells could not be opened.
inline constexpr const char* kPiiDecryptFailed = "__pii_decrypt_failed";
// [stored text, plain text as read] per protected column ("" for a cell read plain): an unchanged cell
// is written back as it was stored, and one that could not be opened (plain text "") is
// never replaced by an empty cell.
inline constexpr const char* kPiiSealedCells = "__pii_sealed_cells";

// --- field normalisers. `today` defaults to the local date.
std::string normalize_customer_name_text(const Json& value);
std::string normalize_birth_date_text(const Json& value);
std::string birth_date_from_resident_number(const Json& resident_number);
std::string calculate_age_from_birth_date_text(const Json& birth_date_text,
                                               std::optional<common::DateTime> today = std::nullopt);
std::string calculate_age_text(const Json& resident_number, std::optional<common::DateTime> today = std::nullopt);
std::string calculate_customer_age_text(const Json& birth_date_text, const Json& resident_number,
                                        std::optional<common::DateTime> today = std::nullopt);
std::string normalize_optional_date_text(const Json& value);
std::string normalize_interest_tags_text(const Json& value);
std::string normalize_folder_status_value(const Json& value, bool has_files = false);
std::string driving_types_from_original(const Json& value);
std::string driving_types_to_original(const Json& value);
bool _normalize_anniv_bool(const Json& value);

// --- the list file
using ListWriter = std::function<void(const fs::path&, Json)>;
// Records with exactly `fields`, protected cells opened. A missing file is created (header
// only) through `writer`; a file whose header or rows are not canonical is rewritten through
// it unless a cell could not be opened. DecodeError when no encoding fits.
// The records of an unchanged file come from memory; `take_cached` hands them over instead
// of copying them (for a caller that writes the list back).
Json read_original_customers_csv(const fs::path& path, const std::vector<std::string>& fields, const ListWriter& writer,
                                 bool take_cached = false);
// The list in CP949, sensitive cells protected as the setting asks, atomically, under `lock`.
void write_original_customers_csv(const fs::path& path, Json rows, const std::vector<std::string>& fields,
                                  common::DataLock& lock);
// The names (else "코드 <code>") of the records whose cells the list could not hold in the form
// `protect` asks for: a character CP949 lacks, such as an emoji, in a cell stored in clear.
std::vector<std::string> customers_the_list_cannot_hold(const Json& rows, const std::vector<std::string>& fields,
                                                        bool protect);
// The names quoted for a planner's sentence, the first five and how many more.
std::string customer_names_text(const std::vector<std::string>& names);
Json _encrypt_customer_row(const Json& row);
Json _decrypt_customer_row(const Json& row);
Json decrypt_customer_row(const Json& row);

// --- rows and codes
// Canonical form in place; true when any cell changed or was added.
bool normalize_original_customer_rows(Json& rows);
std::string next_customer_code(const Json& rows);
std::string next_id(const Json& rows);
Json build_customer_from_sources(const Json& original_row, const Json& meta_row,
                                 std::optional<common::DateTime> today = std::nullopt);
// The same, the row's texts moved into the record rather than copied.
Json build_customer_from_sources(Json&& original_row, const Json& meta_row,
                                 std::optional<common::DateTime> today = std::nullopt);

// --- metadata and change history
Json make_default_meta(const std::string& code, const std::string& now);
std::string _format_value_for_history(const Json& value);
Json _build_change_entry(const std::string& field_key, const std::string& before_value, const std::string& after_value);
Json collect_customer_field_changes(const Json& before, const Json& after);
void append_customer_history_logs(const Json& code, const Json& customer_name, const Json& changes,
                                  const std::string& changed_at, const std::function<Json()>& load_history,
                                  const std::function<void(const Json&)>& write_history);
// Rows of "customer_anniversaries.csv" ("recurring" and "calendar_sync" as booleans); all
// rows for an empty code, else those of that code.
Json read_customer_anniversaries(const Json& customer_code, const std::function<Json()>& read_rows);

// --- register operations
// What the register reads and writes through. Each operation holds `data_lock` across its
// whole read-change-write, so two writers never lose each other's change.
struct RegisterStore {
    fs::path customers_file;
    std::vector<std::string> original_customer_fields;
    std::function<Json(const fs::path&)> read_original_customers_csv;
    ListWriter write_original_customers_csv;
    std::function<Json()> load_customer_meta;
    std::function<void(const Json&)> write_customer_meta;
    // (code, customer name, changes, changed_at)
    std::function<void(const Json&, const Json&, const Json&, const std::string&)> append_customer_history_logs;
    // Codes in use outside the list and the metadata (storage folders, schedules, codes
    // issued before), so that a new customer never takes over a deleted one's data.
    std::function<std::vector<std::string>()> other_codes_in_use;
    std::function<void(const std::string&)> remember_issued_code;
    common::DataLock* data_lock = nullptr;
    // "%Y-%m-%d %H:%M:%S" local time unless a test sets it.
    std::function<std::string()> now;
};

// ValueError "고객 이름을 입력해 주세요." for a blank name and "고객 이름에 쓸 수 없는 문자가
// 들어 있습니다." for one with control characters, before anything is read or written.
Json add_customer(const Json& data, const RegisterStore& store);
bool delete_customer(const Json& customer_id, const RegisterStore& store);
bool update_customer(const Json& customer_id, const Json& data, const RegisterStore& store);
bool set_customer_analysis_pending(const Json& customer_code, const Json& customer_name, const RegisterStore& store);

// --- whole-list protection conversions: {"status", "reason"?, "rows"?, "backup"?}
bool _has_plaintext_sensitive(const fs::path& path, const std::vector<std::string>& fields);
bool _has_encrypted_sensitive(const fs::path& path, const std::vector<std::string>& fields);
Json migrate_encrypt_original_customers(const RegisterStore& store);
// Also "failed" with "unencodable" and "rows" = the customers whose cells the list in clear
// cannot hold, changing nothing.
Json migrate_decrypt_original_customers(const RegisterStore& store);

}  // namespace ovra::features::customer_register
