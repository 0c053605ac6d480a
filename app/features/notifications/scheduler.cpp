#include "app/features/notifications/scheduler.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include "app/bridge/bridge.h"
#include "app/common/exception_hooks.h"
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

class QtSchedulerClock : public SchedulerClock {
public:
    explicit QtSchedulerClock(QObject* parent) : m_timer(new QTimer(parent)) {
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
            if (m_fire)
                m_fire();
        });
    }
    void single_shot(int msec, QObject* context, std::function<void()> fire) override {
        QTimer::singleShot(msec, context, std::move(fire));
    }
    void start_repeating(int msec, std::function<void()> fire) override {
        m_fire = std::move(fire);
        m_timer->start(msec);
    }
    void stop_repeating() override { m_timer->stop(); }
    bool repeating_active() const override { return m_timer->isActive(); }

private:
    QTimer* m_timer;
    std::function<void()> m_fire;
};

}  // namespace

std::unique_ptr<SchedulerClock> qt_scheduler_clock(QObject* parent) {
    return std::make_unique<QtSchedulerClock>(parent);
}

NotificationScheduler::NotificationScheduler(bridge::Bridge* bridge, QObject* parent, CustomerSource customers,
                                             std::unique_ptr<SchedulerClock> clock)
    : QObject(parent),
      m_bridge(bridge),
      m_customers(customers ? std::move(customers) : CustomerSource([] { return customers::customer_list(); })),
      m_clock(clock ? std::move(clock) : qt_scheduler_clock(this)) {}

NotificationScheduler::~NotificationScheduler() = default;

void NotificationScheduler::start() {
    if (m_started)
        return;
    m_started = true;
    m_clock->single_shot(INITIAL_DELAY_MS, this, [this] { on_tick(); });
    m_clock->start_repeating(TICK_INTERVAL_MS, [this] { on_tick(); });
    logger()->info("NotificationScheduler started (initial={}ms, interval={}ms)", INITIAL_DELAY_MS, TICK_INTERVAL_MS);
}

void NotificationScheduler::stop() {
    if (!m_started)
        return;
    try {
        m_clock->stop_repeating();
    } catch (const std::exception&) {
    }
    m_started = false;
    logger()->info("NotificationScheduler stopped");
}

Json NotificationScheduler::check_customers(const CustomerSource& customers,
                                            const std::optional<common::DateTime>& today) {
    std::shared_ptr<const Json> list;
    try {
        list = customers();
    } catch (const std::exception&) {
        logger()->error("NotificationScheduler: failed to load customers; skipping tick\n{}",
                        common::exception_summary(std::current_exception()));
        return Json::array();
    }
    static const Json none = Json::array();
    return collect_and_record(list && list->is_array() ? *list : none, today);
}

Json NotificationScheduler::check_once(const std::optional<common::DateTime>& today) {
    return check_customers(m_customers, today);
}

void NotificationScheduler::on_tick() {
    if (!m_started)
        return;
    QPointer<NotificationScheduler> self(this);
    const bool with_history = !m_bridge.isNull();
    QThreadPool::globalInstance()->start([self, customers = m_customers, with_history] {
        bool checked = false;
        bool history_read = false;
        Json due = Json::array();
        Json history = Json::array();
        try {
            due = check_customers(customers);
            checked = true;
        } catch (const std::exception&) {
            logger()->error("NotificationScheduler tick failed\n{}",
                            common::exception_summary(std::current_exception()));
        }
        if (checked && with_history) {
            try {
                history = recent_history(RETENTION_DAYS);
                history_read = true;
            } catch (const std::exception&) {
                logger()->error("NotificationScheduler: failed to emit notificationsHistory\n{}",
                                common::exception_summary(std::current_exception()));
            }
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, checked, due, history_read, history] {
                if (self)
                    self->deliver(checked, due, history_read, history);
            },
            Qt::QueuedConnection);
    });
}

void NotificationScheduler::deliver(bool checked, const Json& due, bool history_read, const Json& history) {
    if (checked && !m_bridge.isNull()) {
        if (!due.empty()) {
            try {
                m_bridge->emit_data_ready(QStringLiteral("notificationsDue"), items_payload(due));
            } catch (const std::exception&) {
                logger()->error("NotificationScheduler: failed to emit notificationsDue\n{}",
                                common::exception_summary(std::current_exception()));
            }
        }
        if (history_read) {
            try {
                m_bridge->emit_data_ready(QStringLiteral("notificationsHistory"), items_payload(history));
            } catch (const std::exception&) {
                logger()->error("NotificationScheduler: failed to emit notificationsHistory\n{}",
                                common::exception_summary(std::current_exception()));
            }
        }
    }
    emit checkFinished();
}

}  // namespace ovra::features::notifications
