#pragma once
// Due reminders and their sent log: the scan of a customer list for the dates due on a day,
// the log "sent.json" of reminders already handed out (kept 30 days), one check that scans,
// records and saves, and the history of the last days.

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "app/common/datetime.h"
#include "app/common/json.h"

namespace ovra::features::notifications {

namespace fs = std::filesystem;
using common::DateTime;

inline constexpr int RETENTION_DAYS = 30;
inline constexpr int CURRENT_SENT_LOG_VERSION = 1;

// --- scan
// The date of a value whose decimal digits (any script), all else dropped, are exactly eight
// and form year, month, day; nullopt otherwise.
std::optional<DateTime> parse_iso_date(const Json& value);
// Whether `target` falls `d_day` days after `today`. Recurring dates compare month and day;
// a 29 February is due on 28 February in years without one.
bool matches_d_day(const DateTime& target, const DateTime& today, int d_day, bool recurring);
// The record holds text in at least one of the catalog's date fields.
bool customer_has_any_target_field(const Json& customer);
// Due items (ten keys) for the scan day (`today`, else the local date) not yet in
// `sent_entries` (else the stored log's), sorted by d_day, then name, stably.
Json iter_due_notifications(const Json& customers, const std::optional<DateTime>& today = std::nullopt,
                            const std::optional<Json>& sent_entries = std::nullopt);

// --- sent log: {"version", "entries"}
fs::path notifications_dir();  // created with its parents
fs::path sent_log_path();      // "sent.json" in it
// The stored log; a missing, unreadable or damaged file gives the empty log. Never writes.
Json load_sent_log();
// Rewrites the whole file atomically with version 1.
void save_sent_log(const Json& log);
// The entries whose trigger date is not before `today` minus 30 days; undated entries stay.
Json prune_old_entries(const Json& entries, const std::optional<DateTime>& today = std::nullopt);
bool already_sent(const Json& entries, const Json& customer_code, const Json& kind, const Json& trigger_date,
                  const Json& d_day);
// A new log: the entries, one new entry per item (one shared occurred_at), pruned.
Json record_sent(const Json& log, const Json& due_items, const std::optional<DateTime>& today = std::nullopt);

using EntryKey = std::tuple<std::string, std::string, std::string, long long>;
EntryKey make_entry_key(const Json& customer_code, const Json& kind, const Json& trigger_date, const Json& d_day);

// --- collection and history
// Scans, records and saves; returns the new due items. The file is written only when
// something is due or an entry aged out.
Json collect_and_record(const Json& customers, const std::optional<DateTime>& today = std::nullopt);
// History items (seven keys) of the entries dated within `limit_days` (at least 1) before
// `today` (else the local date), newest recording first.
Json recent_history(double limit_days = RETENTION_DAYS, const std::optional<DateTime>& today = std::nullopt);

}  // namespace ovra::features::notifications
