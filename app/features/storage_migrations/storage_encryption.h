#pragma once
// Brings the record files below the db folder into the storage mode the local-protection
// setting asks for (protected or plain), with the two batches' completion markers kept
// consistent, and runs that alignment and the customer list's conversion on a worker thread.

#include <exception>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/features/storage_migrations/records_encryption_migration.h"
#include "app/storage/security.h"

namespace ovra::features::storage_migrations {

namespace fs = std::filesystem;

inline constexpr const char* kEncStateName = "_records_enc_mig_state.json";
inline constexpr const char* kDecStateName = "_records_dec_mig_state.json";

// Removes the temporary state files "<marker stem>_<8 hex>.tmp" of both batches that a killed
// run left in `local_data_dir`; no batch may be running. Returns how many went.
int sweep_record_storage_state_temps(const fs::path& local_data_dir);

// {"direction": "encrypt" | "decrypt", then the batch's summary}; `failed_this_run`, when
// given, gets how many record files this run could not convert. Errors reach the caller.
Json apply_record_storage_mode(const storage::ProtectionService& security, const fs::path& test_db_dir,
                               const fs::path& local_data_dir, const FileTypeOfName& infer_customer_file_type,
                               const NameTest& is_prescription_record_name, const BatchProgress& on_progress = {},
                               long long* failed_this_run = nullptr);

// One store of files outside the db folder: how to list them, and the lock their writers take.
struct OutsideFiles {
    std::function<std::vector<fs::path>()> list;
    common::DataLock* lock = nullptr;
};

struct StorageWorkerCallbacks {
    // Converts the customer lists; returns how many it left unconverted, which count among the
    // summary's "failed".
    std::function<int()> pii_migrate;
    // Each file the conversion has gone through, of all it goes through.
    BatchProgress on_progress;
    std::function<void(const Json& summary)> on_done;
    std::function<void(const std::exception& error)> on_error;
    // Files outside the db folder stored in the same form (the coverage tables not yet saved to
    // a customer, the tables of the temporary record sessions), group by group: listed as the
    // conversion begins and converted after the record files, each while its group's lock is held.
    std::vector<OutsideFiles> outside_files;
};

// Starts the alignment, then the outside files' conversion, then `pii_migrate`, then `on_done`
// (or `on_error`) on the thread "storage-encryption"; false when a worker is still running. The
// summary `on_done` gets counts in "failed" only what this run could not convert: record files,
// outside files and customer lists. The callbacks run on that thread.
bool start_record_storage_worker(storage::ProtectionService security, fs::path test_db_dir, fs::path local_data_dir,
                                 FileTypeOfName infer_customer_file_type, NameTest is_prescription_record_name,
                                 StorageWorkerCallbacks callbacks = {});
bool is_worker_running();
// Waits at most `timeout` seconds for the worker; it is not cancelled.
void stop_record_storage_worker(double timeout = 20.0);

}  // namespace ovra::features::storage_migrations
