#pragma once
// The customers feature's entry: the register's operations and the record-file store bound
// to the data layer's files, lock and hooks.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/documents/extracted_table.h"
#include "app/features/customer_register/files.h"
#include "app/features/customer_register/service.h"
#include "app/features/storage_migrations/original_migration_worker.h"

class QObject;

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::customers {

namespace fs = std::filesystem;

// The dialog import's callbacks of a page-by-page PDF extraction, all on the GUI thread: each
// PDF's table (empty when it gave none), the per-file messages, the overall percentage, the end.
struct PdfTableCallbacks {
    std::function<void(const std::string& path, const documents::ExtractedTable& table)> file_finished;
    std::function<void(const std::string& message)> file_progress;
    std::function<void(int percent)> progress;
    std::function<void()> finished;
};
// The extraction made and connected; `owner` keeps it alive, `start` begins it (a PDF that cannot
// be opened is reported during that call).
struct PdfTableExtraction {
    std::shared_ptr<QObject> owner;
    std::function<void()> start;
};

// What the customer runtime and page take from the features above them; the wiring room fills
// it.
struct CustomersSources {
    std::function<Json()> app_settings;
    std::function<std::filesystem::path()> insurance_snapshots_file;
    std::function<Json()> customer_insurance_stats;
    std::function<Json()> get_activities;
    std::function<void(const Json& rows)> write_activities;
    std::function<bool(const Json& activity_id)> delete_activity;
    std::function<std::filesystem::path()> downloads_dir;
    // The schedules, where the anniversaries live, and the calendar job that sends them out.
    std::function<Json()> get_schedules;
    std::function<void(const Json& rows)> write_schedules;
    std::function<Json(const Json& data)> add_schedule;
    std::function<bool(const Json& schedule_id, const Json& data)> update_schedule;
    std::function<bool(const Json& schedule_id)> delete_schedule;
    std::function<bool(bridge::Bridge& bridge, const std::string& name, std::function<Json()> job,
                       std::function<void(const Json& result, const std::string& error)> done)>
        run_calendar_job;
    std::function<Json(const std::string& schedule_id)> push_collecting_toasts;
    std::function<void(bridge::Bridge& bridge, const Json& toasts)> show_collected_toasts;
    // The record PDF extraction of the uploads, and the dashboard's figures the page shows.
    std::function<customer_register::RecordPdfExtraction()> record_pdf_extraction;
    std::function<PdfTableExtraction(const std::vector<std::string>& pdf_paths, PdfTableCallbacks callbacks)>
        pdf_table_extraction;
    std::function<Json()> customer_status_stats;
    std::function<Json(const Json& customer_key)> customer_history;
};

// --- the register
Json add_customer(const Json& data);
bool update_customer(const Json& customer_id, const Json& data);
bool delete_customer(const Json& customer_id);
bool _set_customer_analysis_pending(const Json& customer_code, const Json& customer_name);
// Customer records (27 keys) of the list with their metadata, newest first; the metadata
// is repaired on the way.
Json _get_customers_basic(std::vector<size_t>* register_rows = nullptr);
Json get_customers_basic();
// Whether the register lists a customer with this code (trimmed).
bool is_registered_customer(const std::string& code);
// The full list: the basic list with each customer's file and insurance figures, the folder
// status brought in line with whether the customer has files.
Json get_customers();
// The same list shared and never changed, for readers that only read it: a long book is not
// copied for them.
std::shared_ptr<const Json> customer_list();
// The full list as customer_list keeps it, with the register row each customer was read from
// (none when not known).
struct KeptCustomerList {
    Json customers;
    std::vector<size_t> register_rows;
};
// The kept list when it was built from what is on disk now, null when there is none. With
// `wait_for_build`, first waits for a build from the same files under way on another thread
// (never on the GUI thread, nor while holding the data lock). Never builds: a reader that needs
// less than the full list reads the register itself then.
std::shared_ptr<const KeptCustomerList> kept_customer_list(bool wait_for_build = true);
// customer_list for a reader that would otherwise read the register beside the list's build:
// after a change every page asks for the list again, and a read of its own would hold a large
// book's customers once more at the program's peak. Null where waiting for the build is not
// allowed (the window's thread, a holder of the data lock, the thread building the list).
std::shared_ptr<const Json> shared_customer_list();
// The full list's record of the one customer with this code (trimmed), or null when the
// register has none: what a page that shows the list needs after that customer changed.
Json get_customer_row(const std::string& code);
// {code: file statistics} of the stored files under the "db" folder.
Json _build_customer_file_stats(const Json& customers);
// {code or name: {insurance_snapshot_count, latest_insurance_at}} from the snapshot index.
Json _build_customer_insurance_stats();

// --- the record-file store
customer_register::FileStore file_store();
customer_register::CustomerMaps _build_customer_reference_maps();
// The {code, name, phone} maps of the kept list (kept_customer_list), its customers taken in the
// register's order as a read of the register would; none when no current list is kept, and
// never after waiting for a build.
std::optional<customer_register::CustomerMaps> kept_reference_maps();
customer_register::CustomerMaps _build_customer_maps();
// The maps _build_customer_maps gives with only each customer's code, name and phone: what
// finding a file's owner reads.
customer_register::CustomerMaps _build_customer_owner_maps();
// The maps are read where they are, never copied: a build resolves every record file with them.
Json resolve_customer_file_path_identity(const fs::path& path, const customer_register::CustomerMaps& maps);
int ensure_customer_code_storage(const customer_register::CustomerMaps* maps = nullptr);
Json sync_customer_files_index();
// The original-PDF relocation's view of the customer data.
storage_migrations::RelocationSources relocation_sources();
Json get_customer_files(bool sync = true);
bool delete_customer_file(const Json& customer_code, const Json& file_path, bool sync = true);
int delete_customer_files(const Json& customer_code, const Json& file_paths);
int delete_all_customer_files(const Json& customer_code);
fs::path copy_customer_import_file(const Json& customer_code, const Json& customer_name, const fs::path& source_path);
fs::path save_customer_processed_frame(const Json& customer_code, const Json& customer_name,
                                       const fs::path& source_path, const common::CsvTable& table);
void update_record_metadata(const Json& customer_code, const Json& new_entries);
Json save_customer_record_uploads(const Json& customer_code, const Json& customer_name,
                                  const std::vector<std::string>& source_paths,
                                  const std::optional<std::string>& password = std::nullopt,
                                  const features::temp_sessions::ProgressCallback& progress_cb = {});
// "store_original_uploads" of the settings: true only for true, "true" or "1".
bool is_store_original_uploads_enabled();

// The record PDF extraction the uploads use: the records feature's unless another is set
// (an empty one restores it).
void set_record_pdf_extraction(customer_register::RecordPdfExtraction extraction);
customer_register::RecordPdfExtraction record_pdf_extraction();

// The start-up renaming of stored record files to their code-only names, with its log line;
// never raises. Returns the run's summary (an empty object after an error).
Json run_startup_records_filename_migration();

// --- workspaces: the customer asked for is the one with `customer_code` when given, else the
// first bearing the name.
bool rename_customer_workspace(const Json& old_name, const Json& new_name, const std::string& customer_code = "");
bool delete_customer_workspace(const Json& name, const std::string& customer_code = "");
Json get_customer_workspaces();
Json get_customer_workspace_open_target(const Json& name);

// --- the previous version's customer data (list and folders in the local data folder)
Json _read_legacy_original_customers_csv(const fs::path& path);
// {source_path, source_csv, target_path, source_exists, customer_count, customer_folder_count}
Json get_legacy_customer_data_migration_info();
// Imports the legacy customers missing from the current list (the list backed up first) and
// merges their folders into the customer-data folder; the summary of what was done and skipped.
Json migrate_legacy_customer_data();

// --- one-off data jobs of the main window's start-up
// The demo customers of the current list, removing nothing.
Json find_sample_customers();
// Removes the demo customers with their schedules, activities and demo record rows; the summary.
Json purge_sample_data();
// Moves "customer_anniversaries.csv" into the schedules once, then renames it to
// "customer_anniversaries_migrated_<YYYYMMDD>.csv", which marks the move done.
Json migrate_anniversaries_to_schedules();
bool _rename_anniv_file(const fs::path& old_table, const std::function<std::string()>& today);

}  // namespace ovra::features::customers
