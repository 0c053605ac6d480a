#pragma once
// The sales-activity table "activities.csv" of the local data folder, under its own lock: the
// least of the store that the customer data jobs need (read, delete).

#include <filesystem>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::activities {

extern const std::vector<std::string> ACTIVITIES_FIELDS;
std::filesystem::path activities_file();

Json get_activities();
// Rewrites the whole table with these rows.
void write_activities(const Json& rows);
bool delete_activity(const Json& activity_id);

}  // namespace ovra::features::activities
