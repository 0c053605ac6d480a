#pragma once
// The schedules table "schedules.csv" of the local data folder: the service bound to the
// table, its own re-entrant lock, the customer lookup and the settings file. Each operation
// holds the lock from its read to its write, so two writers never lose each other's rows.

#include <filesystem>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/features/customer_register/files.h"

namespace ovra::features::schedules {

extern const std::vector<std::string> SCHEDULES_FIELDS;
std::filesystem::path schedules_file();
// "app_settings.json" of the local data folder.
std::filesystem::path settings_file();

Json get_schedules();
// The row with that trimmed id, or null.
Json get_schedule(const Json& schedule_id);
// Rewrites the whole table with these rows, under the table's lock.
void write_schedules(const Json& rows);
// Stores a new row with the next id, the defaults and both time stamps; returns it.
Json add_schedule(const Json& data);
// Merges `data` into the row with exactly that id; false when there is none.
bool update_schedule(const Json& schedule_id, const Json& data);
bool delete_schedule(const Json& schedule_id);
// Calendar event rows into schedules: {"imported", "updated", "total"}.
Json import_google_calendar_events(const Json& events);

// A member of the settings file as stored, or `fallback` when the file is missing, unreadable,
// not JSON or not an object. Bytes that are not UTF-8 raise DecodeError.
Json get_app_setting(const std::string& key, const Json& fallback = nullptr);

customer_register::CustomerMaps _build_customer_maps();

}  // namespace ovra::features::schedules
