#pragma once
// Removal of what the program leaves behind in its own folders: browser caches and
// storage, saved logins, calendar authorisation files and temporary sessions, plus the
// old installation layout at start-up. Also the owner marker of the temporary sessions.
// Every clean-up reports counters; a path that is missing or cannot be removed counts nothing.

#include <string>
#include <string_view>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/storage/storage_paths.h"

namespace ovra::storage {

// Stores whose files the clean-ups delete. Their owner modules hand over their data lock
// when they load, so a clean-up never deletes a store while its owner writes it.
enum class ResidueStore { TempRecordSessions, TempInsuranceSessions, LoginCredentials, BrowserLogins };
void register_residue_lock(ResidueStore store, common::DataLock& lock);
void unregister_residue_lock(ResidueStore store);

// {moved_files, removed_files, removed_dirs}
Json cleanup_legacy_startup_residue();
Json cleanup_legacy_startup_residue(const storage::StoragePaths& paths);
// {removed_files (always 0), removed_dirs}
Json clear_logout_residue();
// {removed_files, removed_dirs}
Json clear_temp_sessions();
// {removed_files}
Json clear_saved_login_residue();
// {removed_files, removed_dirs, sections}; sections in the order temp_cache, saved_login, google_auth.
Json clear_privacy_residue(bool include_temp_cache = true, bool include_saved_login = false,
                           bool include_google_auth = false);
Json clear_full_privacy_residue();

// The owner marker: SHA-256 of the trimmed account key, 64 lower-case hex digits.
std::string read_temp_owner_hash();
void write_temp_owner_hash(std::string_view account_key);
// True unless both the marker and the key are known and differ.
bool is_same_temp_owner(std::string_view account_key);

}  // namespace ovra::storage
