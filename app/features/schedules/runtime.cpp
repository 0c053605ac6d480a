#include "app/features/schedules/runtime.h"

#include <mutex>

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customers/service.h"
#include "app/storage_paths.h"

namespace ovra::features::schedules {

const std::vector<std::string> SCHEDULES_FIELDS = {"id",
                                                   "customer_code",
                                                   "customer_name",
                                                   "schedule_date",
                                                   "schedule_time",
                                                   "schedule_type",
                                                   "title",
                                                   "description",
                                                   "status",
                                                   "recurring",
                                                   "calendar_sync",
                                                   "calendar_event_id",
                                                   "calendar_sync_status",
                                                   "source",
                                                   "type_user_overridden",
                                                   "created_at",
                                                   "updated_at"};

namespace {

common::DataLock& lock() {
    static common::DataLock mutex;
    return mutex;
}

std::string text(const Json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() || it->is_null() ? std::string() : common::text_form(*it);
}

}  // namespace

std::filesystem::path schedules_file() {
    return storage_paths().local_data_dir / "schedules.csv";
}

Json get_schedules() {
    return common::read_csv(schedules_file(), SCHEDULES_FIELDS, lock());
}

void write_schedules(const Json& rows) {
    common::write_csv(schedules_file(), SCHEDULES_FIELDS, rows, lock());
}

Json add_schedule(const Json& data) {
    std::lock_guard guard(lock());
    Json rows = get_schedules();
    Json row = Json::object();
    for (const std::string& field : SCHEDULES_FIELDS)
        row[field] = data.is_object() ? text(data, field.c_str()) : std::string();
    row["id"] = customers::next_id(rows);
    if (common::strip(text(row, "status")).empty())
        row["status"] = "예정";
    if (common::strip(text(row, "calendar_sync_status")).empty())
        row["calendar_sync_status"] = "pending";
    if (common::strip(text(row, "source")).empty())
        row["source"] = "ovra";
    const std::string now = common::now_text();
    row["created_at"] = now;
    row["updated_at"] = now;
    rows.push_back(row);
    write_schedules(rows);
    return row;
}

bool update_schedule(const Json& schedule_id, const Json& data) {
    std::lock_guard guard(lock());
    Json rows = get_schedules();
    const std::string id = common::text_form(schedule_id);
    for (Json& row : rows) {
        if (text(row, "id") != id)
            continue;
        if (data.is_object()) {
            if (data.contains("schedule_type") &&
                common::strip(text(data, "schedule_type")) != common::strip(text(row, "schedule_type")))
                row["type_user_overridden"] = "true";
            for (const std::string& field : SCHEDULES_FIELDS) {
                if (field != "id" && data.contains(field))
                    row[field] = text(data, field.c_str());
            }
        }
        row["updated_at"] = common::now_text();
        write_schedules(rows);
        return true;
    }
    return false;
}

bool delete_schedule(const Json& schedule_id) {
    return common::delete_csv_rows_by_id(schedules_file(), SCHEDULES_FIELDS, common::text_form(schedule_id), lock());
}

}  // namespace ovra::features::schedules
