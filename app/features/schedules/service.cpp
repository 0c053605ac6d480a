#include "app/features/schedules/service.h"

#include <map>

#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::schedules {

namespace {

constexpr const char* kDefaultImportTitle = "구글 캘린더 일정";

std::string cell(const Json& row, const std::string& key) {
    if (!row.is_object())
        return {};
    auto it = row.find(key);
    return it == row.end() ? std::string() : common::text_form(*it);
}

const Json& object_or_empty(const Json& data) {
    static const Json empty = Json::object();
    return data.is_object() ? data : empty;
}

void take_customer(Json& row, const Json& context) {
    row["customer_code"] = context["customer_code"];
    row["customer_name"] = context["customer_name"];
}

}  // namespace

Json get_schedules(const ScheduleStore& store) {
    Json rows = store.read_csv(store.schedules_file, store.schedules_fields);
    // The register is read for the rows to repair, not for an empty store.
    const CustomerMaps maps = rows.empty() ? CustomerMaps{} : store.build_customer_maps();
    const std::string now = common::now_text();
    bool changed = false;
    for (Json& row : rows) {
        const Json context = store.resolve_customer_context(row, maps);
        for (const char* key : {"customer_code", "customer_name"}) {
            if (cell(row, key) != context[key].get<std::string>()) {
                row[key] = context[key];
                changed = true;
            }
        }
        if (cell(row, "calendar_sync_status").empty()) {
            row["calendar_sync_status"] = "pending";
            changed = true;
        }
        if (cell(row, "updated_at").empty()) {
            const std::string created = cell(row, "created_at");
            row["updated_at"] = created.empty() ? now : created;
            changed = true;
        }
    }
    if (changed)
        store.write_csv(store.schedules_file, store.schedules_fields, rows);
    return rows;
}

Json get_schedule(const Json& schedule_id, const ScheduleStore& store) {
    const std::string id = common::strip(common::text_form(schedule_id));
    if (id.empty())
        return nullptr;
    for (const Json& row : store.get_schedules_fn()) {
        if (common::strip(cell(row, "id")) == id)
            return row;
    }
    return nullptr;
}

Json add_schedule(const Json& data, const ScheduleStore& store) {
    const Json& given = object_or_empty(data);
    Json rows = store.get_schedules_fn();
    const CustomerMaps maps = store.build_customer_maps();
    Json row = Json::object();
    for (const std::string& field : store.schedules_fields)
        row[field] = given.contains(field) ? given[field] : Json("");
    const Json context = store.resolve_customer_context(given, maps);
    row["id"] = store.next_id(rows);
    take_customer(row, context);
    if (cell(row, "status").empty())
        row["status"] = "예정";
    if (cell(row, "calendar_sync_status").empty())
        row["calendar_sync_status"] = "pending";
    const std::string source = common::strip(cell(given, "source"));
    row["source"] = source.empty() ? "ovra" : source;
    const std::string now = common::now_text();
    row["created_at"] = now;
    row["updated_at"] = now;
    rows.push_back(row);
    store.write_csv(store.schedules_file, store.schedules_fields, rows);
    return row;
}

bool update_schedule(const Json& schedule_id, const Json& data, const ScheduleStore& store) {
    Json rows = store.get_schedules_fn();
    const CustomerMaps maps = store.build_customer_maps();
    const std::string id = common::text_form(schedule_id);
    for (Json& row : rows) {
        if (cell(row, "id") != id)
            continue;
        const Json& given = object_or_empty(data);
        const std::string new_type = common::strip(cell(given, "schedule_type"));
        const bool type_changed = given.contains("schedule_type") && !new_type.empty() &&
                                  new_type != common::strip(cell(row, "schedule_type"));
        for (const auto& [key, value] : given.items())
            row[key] = value;
        if (type_changed)
            row["type_user_overridden"] = "true";
        take_customer(row, store.resolve_customer_context(row, maps));
        row["updated_at"] = common::now_text();
        store.write_csv(store.schedules_file, store.schedules_fields, rows);
        return true;
    }
    return false;
}

bool delete_schedule(const Json& schedule_id, const ScheduleStore& store) {
    const Json rows = store.get_schedules_fn();
    const Json kept = common::rows_without_id(rows, common::text_form(schedule_id));
    if (kept.size() == rows.size())
        return false;
    store.write_csv(store.schedules_file, store.schedules_fields, kept);
    return true;
}

std::pair<std::string, std::string> split_calendar_summary(
    const Json& summary, const std::function<std::string(const Json&)>& normalize_customer_name_text) {
    static const common::Regex pattern(R"(^\[([^\]]+)\]\s*(.+)$)");
    const std::string text = common::strip(common::text_form(summary));
    const auto match = pattern.match(text);
    if (!match)
        return {"", text};
    return {normalize_customer_name_text(*match->group(text, 1)), common::strip(*match->group(text, 2))};
}

Json import_google_calendar_events(const Json& events, const ScheduleStore& store) {
    Json rows = store.get_schedules_fn();
    const CustomerMaps maps = store.build_customer_maps();
    std::map<std::string, size_t> by_event_id;  // index into rows: rows grow during the run
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string event_id = common::strip(cell(rows[i], "calendar_event_id"));
        if (!event_id.empty())
            by_event_id[event_id] = i;
    }
    bool changed = false;
    int imported = 0;
    int updated = 0;
    const std::string now = common::now_text();
    for (const Json& event : events.is_array() ? events : Json::array()) {
        const std::string event_id = common::strip(cell(event, "calendar_event_id"));
        if (event_id.empty())
            continue;
        const auto [customer, parsed_title] = split_calendar_summary(
            event.is_object() ? event.value("title", Json("")) : Json(""), store.normalize_customer_name_text);
        std::string title = parsed_title;
        if (title.empty())
            title = common::strip(cell(event, "title"));
        if (title.empty())
            title = kDefaultImportTitle;
        const bool cancelled = common::lower(common::strip(cell(event, "status"))) == "cancelled";
        // A cancelled event that no row holds yet would only come in as a done appointment
        // that never took place.
        if (cancelled && !by_event_id.contains(event_id))
            continue;
        Json event_data{{"calendar_event_id", event_id},
                        {"title", title},
                        {"description", common::strip(cell(event, "description"))},
                        {"schedule_date", common::strip(cell(event, "schedule_date"))},
                        {"schedule_time", common::strip(cell(event, "schedule_time"))},
                        {"schedule_type", PERSONAL_SCHEDULE_TYPE},
                        {"customer_name", customer},
                        {"status", cancelled ? "완료" : "예정"},
                        {"calendar_sync_status", "synced"},
                        {"updated_at", now}};
        const Json context = store.resolve_customer_context(event_data, maps);
        event_data["customer_code"] = context["customer_code"];
        event_data["customer_name"] = context["customer_name"];

        if (auto found = by_event_id.find(event_id); found != by_event_id.end()) {
            Json& row = rows[found->second];
            const std::string earlier_type = common::strip(cell(row, "schedule_type"));
            const std::string source = common::strip(cell(row, "source"));
            const bool overridden = common::lower(common::strip(cell(row, "type_user_overridden"))) == "true";
            for (const std::string& field : store.schedules_fields) {
                if (event_data.contains(field))
                    row[field] = event_data[field];
                else if (!row.contains(field))
                    row[field] = "";
            }
            if (source == "google" && !overridden)
                row["schedule_type"] = PERSONAL_SCHEDULE_TYPE;
            else
                row["schedule_type"] = earlier_type.empty() ? std::string(PERSONAL_SCHEDULE_TYPE) : earlier_type;
            row["updated_at"] = now;
            ++updated;
        } else {
            Json row = Json::object();
            for (const std::string& field : store.schedules_fields)
                row[field] = "";
            for (const auto& [key, value] : event_data.items())
                row[key] = value;
            row["id"] = store.next_id(rows);
            row["source"] = "google";
            row["type_user_overridden"] = "false";
            row["created_at"] = now;
            row["updated_at"] = now;
            rows.push_back(std::move(row));
            by_event_id[event_id] = rows.size() - 1;
            ++imported;
        }
        changed = true;
    }
    if (changed)
        store.write_csv(store.schedules_file, store.schedules_fields, rows);
    return Json{{"imported", imported}, {"updated", updated}, {"total", imported + updated}};
}

}  // namespace ovra::features::schedules
