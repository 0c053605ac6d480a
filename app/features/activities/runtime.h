#pragma once
// The sales-activity table "activities.csv" of the local data folder: the service bound to
// the table, its own re-entrant lock (held from each operation's read to its write) and the
// customer lookup.

#include <filesystem>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::activities {

extern const std::vector<std::string> ACTIVITIES_FIELDS;
std::filesystem::path activities_file();

Json get_activities();
// Rewrites the whole table with these rows, under the table's lock.
void write_activities(const Json& rows);
Json add_activity(const Json& data);
// False when no row has exactly that id.
bool update_activity(const Json& activity_id, const Json& data);
bool delete_activity(const Json& activity_id);

}  // namespace ovra::features::activities
