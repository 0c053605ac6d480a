#pragma once
// The notification centre's handler: the reminder history, the way from a reminder to its
// customer and a check on demand. The check and the customer look-up read the customer list
// on a worker thread; the page hears the answers as events.

#include <functional>
#include <string>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_lifecycle.h"
#include "app/common/json.h"
#include "app/common/list_source.h"

namespace ovra::features::notifications {

class NotificationsBridgeHandler : public bridge::FeatureHandler {
public:
    // `customers` lists the customers a look-up searches; the customer register by default.
    using CustomerSource = common::ListSource;
    explicit NotificationsBridgeHandler(bridge::Bridge& bridge, CustomerSource customers = {});

    // "notificationsHistory" with the last 30 days, newest first (empty after a failure).
    void request_history();
    // A known customer: showPage "customers", then "notificationsOpenCustomer" {customer_code}.
    // An unknown or blank code: the toast "고객을 찾을 수 없습니다." and no page switch.
    void open_customer(const std::string& customer_code);
    // "notificationsDue" with what the check recorded, then, with a scheduler, the history.
    void check_now();

private:
    bridge::Bridge& _bridge;
    CustomerSource m_customers;
};

}  // namespace ovra::features::notifications
