#pragma once
// Moves the original record PDFs out of the customer folders into Documents/원본PDF: copy
// under a temporary name, verify by SHA-256 and size, commit, save the state, and only then
// delete the source. Resumable through "original_migration_state.json", exclusive between
// processes through "original_migration.lock".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/common/json.h"

namespace ovra::features::storage_migrations {

namespace fs = std::filesystem;

inline constexpr const char* kOverallNotStarted = "not_started";
inline constexpr const char* kOverallPartial = "partial";
inline constexpr const char* kOverallCompleted = "completed";
inline constexpr const char* kOverallCompletedAndNotified = "completed_and_notified";
inline constexpr const char* kFileSuccess = "success";
inline constexpr const char* kFileDuplicate = "duplicate";
inline constexpr const char* kFileFailed = "failed";
inline constexpr const char* kSrcDeleteOk = "src_delete_ok";
inline constexpr const char* kMigTempPrefix = ".ovra_mig_";
inline constexpr const char* kOriginalsFolderName = "원본PDF";
inline constexpr double kJoinTimeoutSec = 30;
inline constexpr std::uintmax_t kDiskSpaceMinBytes = 104857600;

// --- state file
Json _load_migration_state(const fs::path& state_path);
bool _save_migration_state(const fs::path& state_path, const Json& state);
void _compute_and_set_overall_status(Json& state);

// --- lock and containment
bool _acquire_lock(const fs::path& lock_path, long long pid);
void _release_lock(const fs::path& lock_path, long long pid);
bool _is_path_contained_in(const fs::path& child, const fs::path& parent);
// A Korean description when one folder lies inside the other (or they are the same).
std::optional<std::string> _check_path_containment(const fs::path& src_root, const fs::path& dest_dir);

// --- destination, digest, audit
fs::path _resolve_documents_dir();
fs::path resolve_destination_dir();
std::string _sha256_file(const fs::path& path);
// [{"dir", "count"}] of PDFs in the temporary sessions and upload folders, folder by folder.
Json _audit_other_locations(const fs::path& temp_data_dir, const fs::path& local_data_dir,
                            const std::optional<fs::path>& records_temp_root);

// Whether a stop was asked for (the window closes); asked before each file and before a
// source would be released.
using StopCheck = std::function<bool()>;

// --- one original: the file result (src, dest, size, sha256, src_mtime, src_delete_ok,
// status, reason, ts). The source is never deleted here.
Json _migrate_one_file(const fs::path& src, const fs::path& dest_dir, const StopCheck& stop_requested);

// Removes the temporary copies a killed pass left in the destination.
void _sweep_interrupted_copies(const fs::path& dest_dir);

// --- the batch
struct MigrationBatch {
    fs::path test_db_dir;
    fs::path dest_dir;
    fs::path state_path;
    fs::path lock_path;
    std::function<std::string(const std::string& file_name)> infer_customer_file_type;
    std::function<void()> sync_customer_files_index;
    StopCheck stop_requested;  // none: never stops
    fs::path temp_data_dir;
    fs::path local_data_dir;
    std::optional<fs::path> records_temp_root;
    std::uintmax_t disk_space_min_bytes = kDiskSpaceMinBytes;
};

// Takes the lock, runs the pass, releases the lock however it ends; returns the summary.
Json run_migration_batch(const MigrationBatch& batch);
Json _run_migration_inner(const MigrationBatch& batch, Json& summary);

// --- notice
Json load_state_for_notification(const fs::path& state_path);
void mark_notified(const fs::path& state_path);

}  // namespace ovra::features::storage_migrations
