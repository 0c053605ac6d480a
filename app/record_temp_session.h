#pragma once
// Temporary record sessions: the store "temp_records_session.json" under the records temp
// root and the start-up housekeeping (the one-time move from the legacy root, pruning).

#include <filesystem>

#include "app/common/json.h"

namespace ovra {

inline constexpr int TEMP_SESSION_MAX_AGE_DAYS = 14;
inline constexpr int MAX_SESSIONS_PER_STORE = 10;

std::filesystem::path temp_records_store_file();
// "uploads/records" under the records temp root: one folder per session id.
std::filesystem::path temp_records_dir();

// The store object ({"sessions": [...]}, other keys kept); created empty when missing; a
// damaged store reads as the empty one.
Json read_temp_records_store();
void write_temp_records_store(const Json& store);

// {"migrated", "skipped", "reason"}: sessions of the legacy root's store (with their folders)
// taken over into the current store once; errors of the pass become "error:<text>".
Json migrate_legacy_temp_sessions();
// Removes sessions older than `max_age_days` by their "updated_at" and, of the rest, all but
// the newest `max_count`, with their folders; returns how many. Never raises.
int prune_old_temp_sessions(int max_age_days = TEMP_SESSION_MAX_AGE_DAYS, int max_count = MAX_SESSIONS_PER_STORE);

}  // namespace ovra
