#include "app/features/activities/service.h"

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::activities {

namespace {

std::string cell(const Json& row, const std::string& key) {
    auto it = row.find(key);
    return it == row.end() ? std::string() : common::text_form(*it);
}

// A value that is not an object fails at its first lookup, as any map lookup would.
const Json& require_object(const Json& data) {
    static const Json empty = Json::object();
    if (data.is_null())
        return empty;
    if (!data.is_object())
        throw ValueError("activity data must be a map");
    return data;
}

void take_customer(Json& row, const Json& context) {
    for (const char* key : {"customer_code", "customer_name", "phone_snapshot"})
        row[key] = context[key];
}

std::string planned_at(const Json& row) {
    return common::strip(cell(row, "activity_date") + " " + cell(row, "activity_time"));
}

}  // namespace

std::string normalize_result(const Json& value) {
    std::string text = common::strip(common::text_form(value));
    if (text == "완료")
        text = "보류";
    for (const char* valid : VALID_RESULTS) {
        if (text == valid)
            return text;
    }
    return VALID_RESULTS[0];
}

Json get_activities(const ActivityStore& store) {
    Json rows = store.read_csv(store.activities_file, store.activities_fields);
    // The register is read for the rows to repair, not for an empty store.
    const CustomerMaps maps = rows.empty() ? CustomerMaps{} : store.build_customer_maps();
    const std::string now = common::now_text();
    bool changed = false;
    auto set = [&changed](Json& row, const char* key, const std::string& value) {
        row[key] = value;
        changed = true;
    };
    for (Json& row : rows) {
        const Json context = store.resolve_customer_context(row, maps);
        for (const char* key : {"customer_code", "customer_name", "phone_snapshot"}) {
            if (cell(row, key) != context[key].get<std::string>())
                set(row, key, context[key].get<std::string>());
        }
        const std::string created = cell(row, "created_at");
        if (cell(row, "activity_time").empty() && !created.empty()) {
            const std::vector<std::string> pieces = common::split(created, " ");
            if (pieces.size() > 1)
                set(row, "activity_time", common::cp_slice(pieces[1], 0, 5));
        }
        if (cell(row, "planned_at").empty() && !cell(row, "activity_date").empty())
            set(row, "planned_at", planned_at(row));
        if (cell(row, "updated_at").empty())
            set(row, "updated_at", created.empty() ? now : created);
        const std::string result = normalize_result(row.value("result", Json("")));
        if (result != cell(row, "result"))
            set(row, "result", result);
    }
    if (changed)
        store.write_csv(store.activities_file, store.activities_fields, rows);
    return rows;
}

Json add_activity(const Json& data, const ActivityStore& store) {
    Json rows = store.get_activities_fn();
    const CustomerMaps maps = store.build_customer_maps();
    const Json& given = require_object(data);
    Json row = Json::object();
    for (const std::string& field : store.activities_fields)
        row[field] = given.contains(field) ? given[field] : Json("");
    const Json context = store.resolve_customer_context(given, maps);
    row["id"] = store.next_id(rows);
    const std::string now = common::now_text();
    take_customer(row, context);
    if (cell(row, "activity_date").empty())
        row["activity_date"] = now.substr(0, 10);
    if (cell(row, "activity_time").empty())
        row["activity_time"] = now.substr(11, 5);
    row["result"] = normalize_result(row["result"]);
    if (cell(row, "planned_at").empty())
        row["planned_at"] = planned_at(row);
    row["created_at"] = now;
    row["updated_at"] = now;
    rows.push_back(row);
    store.write_csv(store.activities_file, store.activities_fields, rows);
    return row;
}

bool update_activity(const Json& activity_id, const Json& data, const ActivityStore& store) {
    Json rows = store.get_activities_fn();
    const CustomerMaps maps = store.build_customer_maps();
    const std::string id = common::text_form(activity_id);
    for (Json& row : rows) {
        if (cell(row, "id") != id)
            continue;
        const Json& given = require_object(data);
        for (const std::string& field : store.activities_fields) {
            if (given.contains(field))
                row[field] = given[field];
        }
        take_customer(row, store.resolve_customer_context(row, maps));
        const std::string now = common::now_text();
        if (cell(row, "activity_date").empty())
            row["activity_date"] = now.substr(0, 10);
        if (cell(row, "activity_time").empty())
            row["activity_time"] = now.substr(11, 5);
        row["result"] = normalize_result(row["result"]);
        row["planned_at"] = planned_at(row);
        row["updated_at"] = now;
        store.write_csv(store.activities_file, store.activities_fields, rows);
        return true;
    }
    return false;
}

bool delete_activity(const Json& activity_id, const ActivityStore& store) {
    const Json rows = store.get_activities_fn();
    const Json kept = common::rows_without_id(rows, common::text_form(activity_id));
    if (kept.size() == rows.size())
        return false;
    store.write_csv(store.activities_file, store.activities_fields, kept);
    return true;
}

}  // namespace ovra::features::activities
