#include "app/features/activities/handler.h"

#include <exception>

#include "app/bridge/bridge_utils.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/activities/runtime.h"

namespace ovra::features::activities {

namespace {

constexpr const char* ACTIVITY_REFUSAL = "영업활동 정보를 읽을 수 없습니다.";

// A change must name at least one of the table's columns: anything else would only stamp the row.
Json parsed_change(const std::string& json_str) {
    Json data = bridge::page_json_row(json_str, ACTIVITY_REFUSAL);
    for (const std::string& field : ACTIVITIES_FIELDS)
        if (data.contains(field))
            return data;
    throw ValueError(ACTIVITY_REFUSAL);
}

}  // namespace

ActivitiesBridgeHandler::ActivitiesBridgeHandler(bridge::Bridge& bridge) : _bridge(bridge) {}

void ActivitiesBridgeHandler::get_activities() {
    _bridge._start_data_fetch(
        "activities", [] { return activities::get_activities(); }, "activities.load_failed");
}

void ActivitiesBridgeHandler::add_activity(const std::string& json_str) {
    try {
        const Json data = bridge::page_json_row(json_str, ACTIVITY_REFUSAL);
        if (!bridge::has_text_member(data, "activity_type"))
            throw ValueError("영업활동 유형을 입력해 주세요.");
        const Json row = activities::add_activity(data);
        _bridge._toast("activity.added", "success");
        _bridge.emit_data_ready("activityAdded", common::json_compact(row));
    } catch (const std::exception& error) {
        _bridge._toast("activity.add_failed", "error", {{"error", failure_text(error)}});
    }
}

void ActivitiesBridgeHandler::update_activity(const std::string& activity_id, const std::string& json_str) {
    try {
        if (!activities::update_activity(activity_id, parsed_change(json_str))) {
            _bridge._toast("activity.not_found", "error");
            return;
        }
        _bridge._toast("activity.updated", "success");
        _bridge.emit_data_ready("activityUpdated", activity_id);
    } catch (const std::exception& error) {
        _bridge._toast("activity.update_failed", "error", {{"error", failure_text(error)}});
    }
}

void ActivitiesBridgeHandler::delete_activity(const std::string& activity_id) {
    if (!activities::delete_activity(activity_id)) {
        _bridge._toast("activity.not_found", "error");
        return;
    }
    _bridge._toast("activity.deleted", "success");
    _bridge.emit_data_ready("activityDeleted", activity_id);
}

}  // namespace ovra::features::activities
