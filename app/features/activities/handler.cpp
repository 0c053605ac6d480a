#include "app/features/activities/handler.h"

#include <exception>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/activities/runtime.h"

namespace ovra::features::activities {

ActivitiesBridgeHandler::ActivitiesBridgeHandler(bridge::Bridge& bridge) : _bridge(bridge) {}

void ActivitiesBridgeHandler::get_activities() {
    _bridge._start_data_fetch(
        "activities", [] { return activities::get_activities(); }, "activities.load_failed");
}

void ActivitiesBridgeHandler::add_activity(const std::string& json_str) {
    try {
        const Json row = activities::add_activity(common::json_parse(json_str));
        _bridge._toast("activity.added", "success");
        _bridge.emit_data_ready("activityAdded", common::json_compact(row));
    } catch (const std::exception& error) {
        _bridge._toast("activity.add_failed", "error", {{"error", failure_text(error)}});
    }
}

void ActivitiesBridgeHandler::update_activity(const std::string& activity_id, const std::string& json_str) {
    try {
        if (!activities::update_activity(activity_id, common::json_parse(json_str))) {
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
