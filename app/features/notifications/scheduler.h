#pragma once
// Runs the reminder check on a timer once started (5 s after the start, then every 6 hours)
// and pushes new reminders and the 30-day history to the pages. Created stopped; the
// notification centre also runs a check on demand through check_once().

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>

#include "app/common/datetime.h"
#include "app/common/json.h"

class QTimer;

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::notifications {

class NotificationScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int INITIAL_DELAY_MS = 5000;
    static constexpr int TICK_INTERVAL_MS = 21600000;
    // The customer list a check scans; the customer register's list by default.
    using CustomerSource = std::function<Json()>;

    explicit NotificationScheduler(bridge::Bridge* bridge = nullptr, QObject* parent = nullptr,
                                   CustomerSource customers = {});

    void start();
    void stop();
    bool is_started() const { return m_started; }
    const QTimer* tick_timer() const { return m_timer; }

    // One check: reads the customers and records what is due; works started or not.
    Json check_once(const std::optional<common::DateTime>& today = std::nullopt);
    // One timed check with its events; nothing while stopped.
    void on_tick();

private:
    void emit_due(const Json& due_items);
    void emit_history();

    QPointer<bridge::Bridge> m_bridge;
    QTimer* m_timer;
    bool m_started = false;
    CustomerSource m_customers;
};

}  // namespace ovra::features::notifications
