#pragma once
// Turns every protected file below the db folder back into plain bytes, as one resumable
// batch with a completion marker "_records_dec_mig_state.json".

#include <filesystem>
#include <optional>

#include "app/common/json.h"
#include "app/features/storage_migrations/batch_state.h"
#include "app/storage/security.h"

namespace ovra::features::storage_migrations {

namespace fs = std::filesystem;

// True at the first protected regular file below `test_db_dir`, at any depth.
bool has_encrypted_records(const fs::path& test_db_dir, const storage::ProtectionService& security);

// The batch; `security` null does nothing. A completed run removes the encryption batch's
// state file when its path is given. Returns its summary ("overall_status",
// "decrypted_this_run", "decrypted", "failed", "skipped_guard"), whose "failed" adds up every
// run's; `failed_this_run`, when given, gets how many this run could not turn back.
Json run_records_decryption_migration(const fs::path& test_db_dir, const fs::path& state_path,
                                      const storage::ProtectionService* security,
                                      const std::optional<fs::path>& encryption_state_path = std::nullopt,
                                      const BatchProgress& on_progress = {}, long long* failed_this_run = nullptr);

}  // namespace ovra::features::storage_migrations
