#include "app/features/notifications/handler.h"

#include "app/common/exception_hooks.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/notifications/scheduler.h"
#include "app/features/notifications/service.h"

namespace ovra::features::notifications {

namespace {

std::shared_ptr<spdlog::logger> logger() {
    return common::log::get("ovra.notifications");
}

void log_failure(const char* what) {
    logger()->error("{}\n{}", what, common::exception_summary(std::current_exception()));
}

std::string items_payload(const Json& items) {
    return common::json_compact(Json{{"items", items}});
}

}  // namespace

NotificationsBridgeHandler::NotificationsBridgeHandler(bridge::Bridge& bridge) : _bridge(bridge) {}

void NotificationsBridgeHandler::request_history() {
    try {
        _bridge.emit_data_ready("notificationsHistory", items_payload(recent_history(RETENTION_DAYS)));
    } catch (const std::exception&) {
        log_failure("NotificationsBridgeHandler.request_history failed");
        _bridge.emit_data_ready("notificationsHistory", items_payload(Json::array()));
    }
}

void NotificationsBridgeHandler::open_customer(const std::string& customer_code) {
    try {
        // Always the customers page: a customer gone since the reminder is simply not marked there.
        const std::string code = common::strip(customer_code);
        emit _bridge.showPage(QStringLiteral("customers"));
        _bridge.emit_data_ready("notificationsOpenCustomer", common::json_compact(Json{{"customer_code", code}}));
    } catch (const std::exception&) {
        log_failure("NotificationsBridgeHandler.open_customer failed");
    }
}

void NotificationsBridgeHandler::check_now() {
    auto* scheduler = qobject_cast<NotificationScheduler*>(_bridge._notification_scheduler_ref.data());
    const bool with_history = scheduler != nullptr;
    // A copy of the source: the check may outlive the scheduler.
    NotificationScheduler::CustomerSource source;
    if (scheduler != nullptr)
        source = scheduler->customer_source();
    _bridge._run_job(
        "notificationsCheckNow",
        [source] {
            return source ? NotificationScheduler::check_customers(source) : collect_and_record(Json::array());
        },
        [this, with_history](const Json& due, const std::string& error) {
            if (!error.empty()) {
                logger()->error("NotificationsBridgeHandler.check_now failed\n{}", error);
                return;
            }
            _bridge.emit_data_ready("notificationsDue", items_payload(due.is_array() ? due : Json::array()));
            if (with_history)
                request_history();
        });
}

}  // namespace ovra::features::notifications
