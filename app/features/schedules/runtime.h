#pragma once
// The schedules table "schedules.csv" of the local data folder, under its own lock: the
// least of the store that the customer data jobs need (read, add, update, delete).

#include <filesystem>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::schedules {

extern const std::vector<std::string> SCHEDULES_FIELDS;
std::filesystem::path schedules_file();

Json get_schedules();
// Rewrites the whole table with these rows.
void write_schedules(const Json& rows);
// Stores a new row with the next id, the defaults and both time stamps; returns it.
Json add_schedule(const Json& data);
// Copies the given fields into the row with that id; false when there is none.
bool update_schedule(const Json& schedule_id, const Json& data);
bool delete_schedule(const Json& schedule_id);

}  // namespace ovra::features::schedules
