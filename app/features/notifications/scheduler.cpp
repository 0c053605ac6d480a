#include "app/features/notifications/scheduler.h"

#include <QTimer>

#include "app/bridge/bridge.h"
#include "app/common/json.h"
#include "app/common/logging.h"
#include "app/features/customers/runtime.h"
#include "app/features/notifications/service.h"

namespace ovra::features::notifications {

namespace {

std::shared_ptr<spdlog::logger> logger() {
    return common::log::get("ovra.notifications");
}

QString items_payload(const Json& items) {
    return QString::fromStdString(common::json_compact(Json{{"items", items}}));
}

}  // namespace

NotificationScheduler::NotificationScheduler(bridge::Bridge* bridge, QObject* parent, CustomerSource customers)
    : QObject(parent),
      m_bridge(bridge),
      m_timer(new QTimer(this)),
      m_customers(customers ? std::move(customers) : CustomerSource([] { return customers::get_customers(); })) {
    m_timer->setInterval(TICK_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &NotificationScheduler::on_tick);
}

void NotificationScheduler::start() {
    if (m_started)
        return;
    m_started = true;
    QTimer::singleShot(INITIAL_DELAY_MS, this, &NotificationScheduler::on_tick);
    m_timer->start();
    logger()->info("NotificationScheduler started (initial={}ms, interval={}ms)", INITIAL_DELAY_MS, TICK_INTERVAL_MS);
}

void NotificationScheduler::stop() {
    if (!m_started)
        return;
    m_timer->stop();
    m_started = false;
    logger()->info("NotificationScheduler stopped");
}

Json NotificationScheduler::check_once(const std::optional<common::DateTime>& today) {
    Json customers;
    try {
        customers = m_customers();
    } catch (const std::exception& error) {
        logger()->error("NotificationScheduler: failed to load customers; skipping tick: {}", error.what());
        return Json::array();
    }
    if (!customers.is_array())
        customers = Json::array();
    return collect_and_record(customers, today);
}

void NotificationScheduler::on_tick() {
    if (!m_started)
        return;
    Json due;
    try {
        due = check_once();
    } catch (const std::exception& error) {
        logger()->error("NotificationScheduler tick failed: {}", error.what());
        return;
    }
    if (!due.empty())
        emit_due(due);
    emit_history();
}

void NotificationScheduler::emit_due(const Json& due_items) {
    if (m_bridge.isNull())
        return;
    try {
        emit m_bridge->dataReady(QStringLiteral("notificationsDue"), items_payload(due_items));
    } catch (const std::exception& error) {
        logger()->error("NotificationScheduler: failed to emit notificationsDue: {}", error.what());
    }
}

void NotificationScheduler::emit_history() {
    if (m_bridge.isNull())
        return;
    try {
        emit m_bridge->dataReady(QStringLiteral("notificationsHistory"), items_payload(recent_history(RETENTION_DAYS)));
    } catch (const std::exception& error) {
        logger()->error("NotificationScheduler: failed to emit notificationsHistory: {}", error.what());
    }
}

}  // namespace ovra::features::notifications
