#pragma once
// The rules of the schedule rows: the read with its repair pass, one row by id, add, update,
// delete, and the import of calendar events. Storage and customers come in as collaborators.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/features/customer_register/files.h"

namespace ovra::features::schedules {

inline constexpr const char* PERSONAL_SCHEDULE_TYPE = "개인일정";

using customer_register::CustomerMaps;
using Fields = std::vector<std::string>;

// What the operations read and write through; the runtime binds every member.
struct ScheduleStore {
    std::function<Json(const std::filesystem::path&, const Fields&)> read_csv;
    std::function<void(const std::filesystem::path&, const Fields&, const Json&)> write_csv;
    std::filesystem::path schedules_file;
    Fields schedules_fields;
    std::function<CustomerMaps()> build_customer_maps;
    std::function<Json(const Json&, const CustomerMaps&)> resolve_customer_context;
    std::function<std::string(const Json&)> next_id;
    std::function<std::string(const Json&)> normalize_customer_name_text;
    // Every row after the repaired read (the runtime's own get_schedules).
    std::function<Json()> get_schedules_fn;
};

// Rows in file order with customer columns, an empty sync status and an empty change stamp
// repaired; the file is rewritten once when anything was.
Json get_schedules(const ScheduleStore& store);
// The first row whose trimmed id is the trimmed `schedule_id`; null when none (or blank id).
Json get_schedule(const Json& schedule_id, const ScheduleStore& store);
Json add_schedule(const Json& data, const ScheduleStore& store);
// False when no row has exactly that id.
bool update_schedule(const Json& schedule_id, const Json& data, const ScheduleStore& store);
// Removes every row with exactly that id; false, writing nothing, when none has it.
bool delete_schedule(const Json& schedule_id, const ScheduleStore& store);

// "[customer] title" split into (normalised customer, title); no customer when not of that form.
std::pair<std::string, std::string> split_calendar_summary(
    const Json& summary, const std::function<std::string(const Json&)>& normalize_customer_name_text);
// Refreshes the rows carrying an event's id and adds rows for the others; a cancelled event
// marks its row "완료" and adds none. Never removes a row. {"imported", "updated", "total"}.
Json import_google_calendar_events(const Json& events, const ScheduleStore& store);

}  // namespace ovra::features::schedules
