#pragma once
// The activities page handler: the sales log listed on a worker thread, and activities added,
// changed and deleted on the GUI thread, each answered with a toast and then a data-ready event.

#include <string>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_lifecycle.h"

namespace ovra::features::activities {

class ActivitiesBridgeHandler : public bridge::FeatureHandler {
public:
    explicit ActivitiesBridgeHandler(bridge::Bridge& bridge);

    void get_activities();
    void add_activity(const std::string& json_str);
    void update_activity(const std::string& activity_id, const std::string& json_str);
    // A failure of the table leaves the call unanswered (the bridge logs it).
    void delete_activity(const std::string& activity_id);

private:
    bridge::Bridge& _bridge;
};

}  // namespace ovra::features::activities
