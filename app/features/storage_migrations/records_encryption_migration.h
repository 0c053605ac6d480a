#pragma once
// Protects the record CSVs stored plain in the customer folders, and the merged copies an
// analysis writes of them, as one resumable batch with a completion marker
// "_records_enc_mig_state.json".

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/features/storage_migrations/batch_state.h"
#include "app/storage/security.h"

namespace ovra::features::storage_migrations {

namespace fs = std::filesystem;

using FileTypeOfName = std::function<std::string(const std::string& file_name)>;
using NameTest = std::function<bool(const std::string& file_name)>;

// Whether a bare file name is a record CSV (basic, detail or prescription records).
bool _is_record_csv(const std::string& file_name, const FileTypeOfName& infer_customer_file_type,
                    const NameTest& is_prescription_record_name);

// What an analysis writes into a customer folder holding several record CSVs of one kind: the
// same visits, institutions and drugs, so they are protected with the record CSVs.
inline const std::vector<std::string> kMergedRecordCopyNames = {
    "_merged_basic_records.csv", "_merged_detail_records.csv", "_merged_prescription_records.csv"};

// Whether a bare file name is one of those merged copies.
bool _is_merged_record_copy(const std::string& file_name);

// True at the first non-empty record CSV or merged copy directly in a customer folder without
// the file magic.
bool _has_plain_record_csv(const fs::path& test_db_dir, const FileTypeOfName& infer_customer_file_type,
                           const NameTest& is_prescription_record_name, const storage::ProtectionService& security);

// The batch; `security` null does nothing. Returns its summary ("overall_status",
// "migrated_this_run", "migrated", "failed", "skipped_already_enc", "skipped_guard"), whose
// "failed" adds up every run's. `on_progress` hears of each record CSV gone through, of all it
// goes through; `failed_this_run`, when given, gets how many this run could not protect.
Json run_records_encryption_migration(const fs::path& test_db_dir, const fs::path& state_path,
                                      const FileTypeOfName& infer_customer_file_type,
                                      const NameTest& is_prescription_record_name,
                                      const storage::ProtectionService* security, const BatchProgress& on_progress = {},
                                      long long* failed_this_run = nullptr);

}  // namespace ovra::features::storage_migrations
