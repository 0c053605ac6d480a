#pragma once
// Protects the record CSVs stored plain in the customer folders, as one resumable batch with
// a completion marker "_records_enc_mig_state.json".

#include <filesystem>
#include <functional>
#include <string>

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

// True at the first non-empty record CSV directly in a customer folder without the file magic.
bool _has_plain_record_csv(const fs::path& test_db_dir, const FileTypeOfName& infer_customer_file_type,
                           const NameTest& is_prescription_record_name, const storage::ProtectionService& security);

// The batch; `security` null does nothing. Returns its summary ("overall_status",
// "migrated_this_run", "migrated", "failed", "skipped_already_enc", "skipped_guard").
// `on_progress` hears of each record CSV gone through, of all it goes through.
Json run_records_encryption_migration(const fs::path& test_db_dir, const fs::path& state_path,
                                      const FileTypeOfName& infer_customer_file_type,
                                      const NameTest& is_prescription_record_name,
                                      const storage::ProtectionService* security,
                                      const BatchProgress& on_progress = {});

}  // namespace ovra::features::storage_migrations
