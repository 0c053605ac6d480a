#include "app/features/activities/handler.h"

#include <exception>

#include "app/bridge/bridge_utils.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/activities/runtime.h"

namespace ovra::features::activities {

namespace {

constexpr const char* ACTIVITY_REFUSAL = "영업활동 정보를 읽을 수 없습니다.";

}  // namespace

ActivitiesBridgeHandler::ActivitiesBridgeHandler(bridge::Bridge& bridge) : _bridge(bridge) {}

void ActivitiesBridgeHandler::get_activities() {
    _bridge._start_data_fetch(
        "activities", [] { return activities::get_activities(); }, "activities.load_failed");
}

void ActivitiesBridgeHandler::add_activity(const std::string& json_str) {
    try {
        const Json row = activities::add_activity(bridge::page_json_object(json_str, ACTIVITY_REFUSAL));
        _bridge._toast("activity.added", "success");
        _bridge.emit_data_ready("activityAdded", common::json_compact(row));
    } catch (const std::exception& error) {
        _bridge._toast("activity.add_failed", "error", {{"error", failure_text(error)}});
    }
}

void ActivitiesBridgeHandler::update_activity(const std::string& activity_id, const std::string& json_str) {
    try {
        if (!activities::update_activity(activity_id, bridge::page_json_object(json_str, ACTIVITY_REFUSAL))) {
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
