#pragma once
// The notification centre's handler: the reminder history, the way from a reminder to its
// customer and a check on demand. The check reads the customer list on a worker thread; the
// page hears the answers as events.

#include <string>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_lifecycle.h"
#include "app/common/json.h"

namespace ovra::features::notifications {

class NotificationsBridgeHandler : public bridge::FeatureHandler {
public:
    explicit NotificationsBridgeHandler(bridge::Bridge& bridge);

    // "notificationsHistory" with the last 30 days, newest first (empty after a failure).
    void request_history();
    // showPage "customers", then "notificationsOpenCustomer" {customer_code: the trimmed code},
    // whatever the code (a blank one included).
    void open_customer(const std::string& customer_code);
    // "notificationsDue" with what the check recorded, then, with a scheduler, the history.
    void check_now();

private:
    bridge::Bridge& _bridge;
};

}  // namespace ovra::features::notifications
