#pragma once
// Insurance coverage: snapshots built from report rows, captured coverage pages and customer
// files; the capture index; the pending CSV cache; temporary upload sessions with their
// staging, saving and workspace entries. Plain operations: every location, lock, cache and
// neighbouring operation comes in through an InsuranceContext that the runtime binds.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/common/list_source.h"
#include "app/documents/parse_insurance_pdf.h"
#include "app/features/customer_register/files.h"
#include "app/features/insurance/capture_page.h"

namespace ovra::features::insurance {

namespace fs = std::filesystem;

inline constexpr const char* TEMP_CODE_PREFIX = "__temp_insurance__:";
inline constexpr const char* TEMP_SNAPSHOT_PREFIX = "temp_insurance_";
inline constexpr const char* DEFAULT_UPLOAD_NAME = "업로드 분석";
inline constexpr int MAX_TEMP_SESSIONS = 50;
// The page title of a snapshot read from a report PDF, and the coverage status of one that
// could not be read.
inline constexpr const char* REPORT_PAGE_TITLE = "PDF 보장 분석";
inline constexpr const char* PARSE_FAILED_STATUS = "파싱 실패";

// --- the three report row sets
struct RowSets {
    Json summary_row = Json::object();
    Json summary_view_rows = Json::array();
    Json detail_view_rows = Json::array();
    // The report's own diagnosis table; files stored before it was kept have none.
    Json diagnosis_rows = Json::array();
};

// The process-wide map from snapshot id to {summary_row, summary_view_rows, detail_view_rows,
// diagnosis_rows, csv_path}. Each single look-up, insertion or removal is atomic.
class PendingCache {
public:
    std::optional<Json> get(const std::string& snapshot_id) const;
    void put(const std::string& snapshot_id, Json entry);
    void erase(const std::string& snapshot_id);
    std::vector<std::string> ids() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Json> m_entries;
};

// Everything the operations need from outside. Built by the runtime for each call; tests
// build their own.
struct InsuranceContext {
    fs::path temp_insurance_store_file;
    fs::path temp_uploads_dir;  // sessions live in its "insurance" folder
    fs::path insurance_pending_dir;
    fs::path insurance_snapshots_file;  // the capture index
    fs::path analysis_scrapes_dir;      // capture folders, read only
    // Held for each single read or write of the store, the index and a pending CSV.
    common::DataLock* data_lock = nullptr;
    // Held across each read-modify-write of the store or the index, so that concurrent
    // uploads, saves and deletions never drop each other's changes. Taken before the data
    // lock, never while holding it.
    common::DataLock* store_lock = nullptr;
    std::shared_ptr<PendingCache> cache;
    // Puts a new, empty cache in place of the current one (clearing every session).
    std::function<void(std::shared_ptr<PendingCache>)> install_cache;

    common::ListSource get_customers;
    std::function<customer_register::CustomerMaps()> build_customer_maps;
    std::function<documents::parse_insurance_pdf::ParseResult(const fs::path&)> build_outputs_for_pdf;
    // A protected report, opened with the insured person's birth date.
    std::function<documents::parse_insurance_pdf::ParseResult(const fs::path&, const std::string& password)>
        build_outputs_for_protected_pdf;
    std::function<fs::path(const Json& code, const Json& name, const fs::path& source)> copy_customer_import_file;
    std::function<void()> sync_customer_files_index;
    std::function<fs::path(const std::string& code)> customer_storage_dir;
    std::function<bool()> store_original_uploads;
    // A new session id "%Y%m%d_%H%M%S_%f", later than every one handed out before.
    std::function<std::string()> new_session_id;

    fs::path insurance_upload_root() const { return temp_uploads_dir / "insurance"; }
};

// --- snapshot record
// {headers, rows}: one cell per column, the row's value as trimmed text ("" when missing).
Json table_from_rows(const Json& rows, const std::vector<std::pair<std::string, std::string>>& columns);
// The snapshot of a customer's coverage file that cannot be read as report rows.
Json empty_insurance_file_snapshot(const Json& customer, const Json& file_item);

// --- snapshot from report rows
std::string normalize_insurance_key_text(const Json& value);
std::string insurance_product_key(const Json& row);
Json build_snapshot_from_rows(const Json& summary_row, const Json& summary_view_rows, const Json& detail_view_rows,
                              const std::string& snapshot_id, const std::string& customer_code,
                              const std::string& source_path, const std::string& captured_at,
                              const std::string& fallback_name, const Json& diagnosis_rows = Json::array());
// The "미가입" and "부족" lines of the diagnosis table that no summary-view row carries a status
// for: the summary view has a row only for a coverage of the overall table whose category
// matches, so a coverage held nowhere, or one printed under another category, is missing there.
Json diagnosis_only_gap_rows(const Json& summary_view_rows, const Json& diagnosis_rows);

// --- captured coverage pages
// The snapshot of one capture folder, or null when the folder is unusable.
Json parse_insurance_snapshot_dir(const fs::path& snapshot_dir, const InsuranceContext& ctx);

// --- capture index and deletion
Json sync_insurance_capture_index(const InsuranceContext& ctx);
Json get_insurance_snapshots(const InsuranceContext& ctx, bool sync = false);
void write_insurance_snapshots(const InsuranceContext& ctx, const Json& snapshots);
bool delete_insurance_snapshot(const InsuranceContext& ctx, const Json& snapshot_id);
long long delete_all_insurance_snapshots(const InsuranceContext& ctx);

// --- pending CSVs
fs::path write_pending_insurance_csv(const InsuranceContext& ctx, const std::string& snapshot_id, const RowSets& rows);
RowSets read_pending_insurance_csv(const fs::path& path);
// The summary row alone, as read_pending_insurance_csv gives it (an empty object when none).
Json read_pending_insurance_summary_row(const fs::path& path);
bool has_pending_insurance_cache_data(const RowSets& rows);
void quarantine_pending_insurance_csv(const fs::path& path);
// Removes the "temp_insurance_<id>.tmp" files a write cut short left in the pending folder, and
// the siblings of a change of their stored form cut short; returns how many went. The caller
// holds the data lock or knows no write is under way.
int remove_interrupted_pending_writes(const fs::path& insurance_pending_dir);
// The pending CSVs in the folder (none when it is missing), sorted; raises OSError.
std::vector<fs::path> pending_insurance_csv_files(const fs::path& insurance_pending_dir);
std::map<std::string, Json> load_pending_insurance_csvs(const fs::path& insurance_pending_dir);
// The row sets of a cache entry (empty ones for missing members).
RowSets row_sets_of(const Json& entry);
// The row sets without the table headings a report prints as rows of its tables, which the
// parser keeps as lines ("담보명" as a coverage name, "상품명" as a product name) and stored
// coverage CSVs hold as it gave them: what the planner is shown and counted.
RowSets without_printed_headers(RowSets rows);
// Whether the rows hold any coverage, contract or diagnosis line once their headings are left out.
bool holds_report_lines(const RowSets& rows);
// The summary row's count of normal contracts: the report's own where it prints one apart from
// the count of all, else that count as stored, without the unit "건" a report may print with
// it; nothing when the row has no count.
std::optional<std::string> contract_count_of(const Json& summary_row);
// The date the report prints, from the summary row's `report_date`: "%Y-%m-%d %H:%M:%S", or
// "%Y-%m-%d" when it prints no time; "" when that field holds no date (a line that is none).
std::string printed_report_date(const Json& summary_row);
// The cache entry of the row sets of a pending CSV.
Json cache_entry_of(RowSets rows, const fs::path& csv_path);
// The row sets of a parsed report as the parser gives them: the first customer-summary row, the
// summary-view, the detail-view and the diagnosis-overview rows (outputs told apart by their
// file-name endings).
RowSets row_sets_of_report(const documents::parse_insurance_pdf::ParseResult& parsed);

// --- customer coverage files and statistics
// Key (customer code, else name) -> {insurance_snapshot_count, latest_insurance_at}.
Json build_customer_insurance_stats(const Json& snapshots);
// The customer's newest coverage-analysis file item, or null.
Json latest_insurance_file_item(const Json& customer);
// `summary_row`, when given, receives the summary row the snapshot was built from (an empty
// object for the placeholder).
Json build_insurance_snapshot_from_customer_file(const Json& customer, const Json& file_item,
                                                 Json* summary_row = nullptr);

// --- managed folder removal: only a folder strictly below `root_dir` is ever removed.
void remove_dir_if_managed(const Json& path_value, const fs::path& root_dir);

// --- sessions
// `password`: the birth date that opens a protected report.
Json build_temp_insurance_snapshot(const InsuranceContext& ctx, const std::vector<fs::path>& files,
                                   const std::string& customer_code, const std::string& snapshot_id,
                                   const std::optional<std::string>& password = std::nullopt);
// A session opened with a password keeps it (protected) as "birth_date" to read the report again.
Json create_temp_insurance_session(const InsuranceContext& ctx, const std::vector<fs::path>& files,
                                   const std::string& session_id = "",
                                   const std::optional<fs::path>& session_dir = std::nullopt,
                                   const std::optional<std::string>& password = std::nullopt);
void delete_temp_insurance_session_files(const InsuranceContext& ctx, const Json& session);
std::pair<Json, bool> hydrate_temp_insurance_session(const InsuranceContext& ctx, const Json& session);
Json read_temp_insurance_store(const InsuranceContext& ctx);
void write_temp_insurance_store(const InsuranceContext& ctx, const Json& data);
void clear_temp_insurance_session(const InsuranceContext& ctx);

// Every PDF becomes a session of its own, the first new one active. A report that cannot be
// read, or that holds no line of a report, opens no session; the workspace names those left out
// as "upload_failures" ([{name, error}]), and an upload of none that could be read fails.
Json stage_temp_insurance_files(const InsuranceContext& ctx, const Json& source_paths);
Json stage_temp_insurance_uploads(const InsuranceContext& ctx, const Json& upload_items);
Json save_temp_insurance_session(const InsuranceContext& ctx, const Json& snapshot_id, const Json& customer_code);
// "a.pdf: reason / b.pdf: reason" of a workspace's "upload_failures" ("" without any).
std::string upload_failures_text(const Json& failures);

// --- workspace
// Every entry also carries "report_date": the date its report prints (printed_report_date of the
// summary row kept with the report's rows: the pending rows of an upload, the customer's coverage
// file of a saved one), "" when it prints none or no rows are kept.
Json temp_insurance_session_to_customer(const Json& session);
Json get_insurance_workspace(const InsuranceContext& ctx, bool sync = true);

}  // namespace ovra::features::insurance
