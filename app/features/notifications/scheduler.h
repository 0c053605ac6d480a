#pragma once
// Runs the reminder check on a timer once started (5 s after the start, then every 6 hours
// counted from the start) and pushes new reminders and the 30-day history to the pages.
// Created stopped; the notification centre also runs a check on demand. A timed check reads
// the customers and the sent log on a worker thread: only its events come back to the GUI.

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/common/list_source.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::notifications {

// The timers of a scheduler: Qt's by default; tests drive a clock of their own.
class SchedulerClock {
public:
    virtual ~SchedulerClock() = default;
    // Calls `fire` once, `msec` from now, unless `context` is gone by then.
    virtual void single_shot(int msec, QObject* context, std::function<void()> fire) = 0;
    // (Re)starts the repeating timer: `fire` every `msec` from now until stop_repeating().
    virtual void start_repeating(int msec, std::function<void()> fire) = 0;
    virtual void stop_repeating() = 0;
    virtual bool repeating_active() const = 0;
};

// Qt timers owned by `parent`.
std::unique_ptr<SchedulerClock> qt_scheduler_clock(QObject* parent);

class NotificationScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int INITIAL_DELAY_MS = 5000;
    static constexpr int TICK_INTERVAL_MS = 21600000;
    // The customer list a check scans; the customer register's list by default. Called on a
    // worker thread.
    using CustomerSource = common::ListSource;

    explicit NotificationScheduler(bridge::Bridge* bridge = nullptr, QObject* parent = nullptr,
                                   CustomerSource customers = {}, std::unique_ptr<SchedulerClock> clock = {});
    ~NotificationScheduler() override;

    void start();
    void stop();
    bool is_started() const { return m_started; }
    bool is_ticking() const { return m_clock->repeating_active(); }
    // The source a check reads (a copy outlives the scheduler, for checks run elsewhere).
    const CustomerSource& customer_source() const { return m_customers; }

    // One check on the calling thread: reads the customers and records what is due; works
    // started or not. A customer list that cannot be read counts as empty (logged).
    static Json check_customers(const CustomerSource& customers,
                                const std::optional<common::DateTime>& today = std::nullopt);
    Json check_once(const std::optional<common::DateTime>& today = std::nullopt);
    // One timed check on a worker, its events afterwards; nothing while stopped.
    void on_tick();

signals:
    // After the events of each timed check (tests and the window wait for it).
    void checkFinished();

private:
    void deliver(bool checked, const Json& due, bool history_read, const Json& history);

    QPointer<bridge::Bridge> m_bridge;
    bool m_started = false;
    CustomerSource m_customers;
    std::unique_ptr<SchedulerClock> m_clock;
};

}  // namespace ovra::features::notifications
