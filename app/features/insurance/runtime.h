#pragma once
// The insurance features bound to this program's storage: the session store, the upload
// folders, the pending CSVs, the capture index and captures, the customer-data lock and the
// process-wide pending CSV cache. Every operation reads its files anew. Only reading the index
// (get_insurance_snapshots without a rescan, build_customer_insurance_stats) may be called while
// the customer-data lock is held; the others take the store lock first.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/features/insurance/service.h"

namespace ovra::features::insurance {

namespace fs = std::filesystem;

fs::path temp_insurance_store_file();
fs::path temp_uploads_dir();
fs::path insurance_pending_dir();
fs::path insurance_snapshots_file();

// The bindings of one call, with the cache that is current now.
InsuranceContext insurance_context();
std::shared_ptr<PendingCache> insurance_pending_cache();

// The customer list the workspace and saving read ({code, name, has_insurance, file_items,
// ...} per customer): the full customer list unless another is set.
void set_insurance_customer_source(std::function<Json()> get_customers);
// The coverage-report parser the sessions use (an empty one restores the real parser).
void set_insurance_report_parser(std::function<documents::parse_insurance_pdf::ParseResult(const fs::path&)> parser);

Json sync_insurance_capture_index();
Json get_insurance_snapshots(bool sync = false);
Json read_temp_insurance_store();
void write_temp_insurance_store(const Json& data);
// Reads every pending CSV and makes the result the cache (start-up); returns how many loaded.
size_t load_pending_insurance_csvs();
fs::path write_pending_insurance_csv(const std::string& snapshot_id, const RowSets& rows);
// The pending folder's temporary files of writes a killed run cut short; returns how many went.
int remove_interrupted_pending_writes();
std::vector<fs::path> pending_insurance_csv_files();
Json build_temp_insurance_snapshot(const std::vector<fs::path>& files, const std::string& customer_code,
                                   const std::string& snapshot_id);
std::pair<Json, bool> hydrate_temp_insurance_session(const Json& session);
Json create_temp_insurance_session(const std::vector<fs::path>& files, const std::string& session_id = "",
                                   const std::optional<fs::path>& session_dir = std::nullopt);
void delete_temp_insurance_session_files(const Json& session);
void clear_temp_insurance_session();
bool delete_insurance_snapshot(const Json& snapshot_id);
long long delete_all_insurance_snapshots();
Json stage_temp_insurance_files(const Json& source_paths);
Json stage_temp_insurance_uploads(const Json& upload_items);
Json save_temp_insurance_session(const Json& snapshot_id, const Json& customer_code);
Json get_insurance_workspace(bool sync = true);
// Per customer code (else name): {insurance_snapshot_count, latest_insurance_at}, from the
// capture index as stored.
Json build_customer_insurance_stats();

}  // namespace ovra::features::insurance
