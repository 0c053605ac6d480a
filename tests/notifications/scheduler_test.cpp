#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include "app/bridge/bridge.h"
#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/features/notifications/scheduler.h"
#include "app/main_window/date_notifications.h"
#include "app/page_host/page_bridge.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

using ovra::Json;
namespace fs = std::filesystem;
namespace n = ovra::features::notifications;

namespace {

// A clock the test moves by hand: timers fire in time order as it advances.
class ManualClock : public n::SchedulerClock {
public:
    void single_shot(int msec, QObject* context, std::function<void()> fire) override {
        m_shots.push_back({m_now + msec, QPointer<QObject>(context), std::move(fire)});
    }
    void start_repeating(int msec, std::function<void()> fire) override {
        m_interval = msec;
        m_next_repeat = m_now + msec;
        m_repeat = std::move(fire);
    }
    void stop_repeating() override { m_repeat = nullptr; }
    bool repeating_active() const override { return static_cast<bool>(m_repeat); }
    long long interval() const { return m_interval; }

    // Moves the clock on by `msec`, firing every timer due on the way.
    void advance(long long msec) {
        const long long until = m_now + msec;
        for (;;) {
            long long next = until + 1;
            for (const Shot& shot : m_shots)
                next = std::min(next, shot.due);
            if (m_repeat)
                next = std::min(next, m_next_repeat);
            if (next > until)
                break;
            m_now = next;
            for (size_t i = 0; i < m_shots.size();) {
                if (m_shots[i].due == m_now) {
                    Shot shot = std::move(m_shots[i]);
                    m_shots.erase(m_shots.begin() + static_cast<long>(i));
                    if (shot.context)
                        shot.fire();
                } else {
                    ++i;
                }
            }
            if (m_repeat && m_next_repeat == m_now) {
                m_next_repeat += m_interval;
                auto fire = m_repeat;
                fire();
            }
        }
        m_now = until;
    }

private:
    struct Shot {
        long long due;
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    long long m_now = 0;
    long long m_interval = 0;
    long long m_next_repeat = 0;
    std::function<void()> m_repeat;
    std::vector<Shot> m_shots;
};

class Scheduler : public ::testing::Test {
protected:
    fs::path sent_file() const { return m_root.path() / "home" / "Documents" / "Ovra" / "notifications" / "sent.json"; }
    // A customer whose birthday is today.
    static Json birthday_today() {
        const auto today = ovra::common::today_local();
        // 1980 had a 29 February.
        const std::string date = ovra::common::format_date(ovra::common::make_date(1980, today.month, today.day));
        return Json::array({Json{{"code", "C1"}, {"name", "가나다"}, {"birth_date", date}}});
    }
    std::vector<std::pair<std::string, Json>> events() const {
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& args : m_spy)
            out.emplace_back(args[0].toString().toStdString(),
                             ovra::common::json_parse(args[1].toString().toStdString()));
        return out;
    }
    // A scheduler on the manual clock whose source counts its reads.
    std::unique_ptr<n::NotificationScheduler> make(std::function<Json()> customers, bool with_bridge = true) {
        auto clock = std::make_unique<ManualClock>();
        m_clock = clock.get();
        auto counted = [this, customers = std::move(customers)] {
            ++m_checks;
            return customers();
        };
        return std::make_unique<n::NotificationScheduler>(with_bridge ? &m_bridge : nullptr, nullptr, counted,
                                                          std::move(clock));
    }
    // Advances the clock and waits for the checks it started to finish.
    void advance(n::NotificationScheduler& scheduler, long long msec, int expected_checks) {
        QSignalSpy finished(&scheduler, &n::NotificationScheduler::checkFinished);
        m_clock->advance(msec);
        while (finished.size() < expected_checks)
            ASSERT_TRUE(finished.wait(10000)) << "a started check never finished";
    }

    ovra::testing::TempRoot m_root;
    ovra::page_host::PageBridge m_bridge{ovra::bridge::HandlerTable{}};
    QSignalSpy m_spy{m_bridge.native(), &ovra::bridge::NativeEvents::dataReady};
    ManualClock* m_clock = nullptr;
    std::atomic<int> m_checks{0};
};

TEST_F(Scheduler, ChecksFiveSecondsAfterTheStartThenEverySixHoursAndNoneAfterTheStop) {
    ovra::testing::LogCapture logs;
    auto scheduler = make([] { return Json::array(); });
    EXPECT_FALSE(scheduler->is_started());
    EXPECT_FALSE(scheduler->is_ticking());
    scheduler->stop();
    scheduler->start();
    scheduler->start();
    EXPECT_TRUE(scheduler->is_ticking());
    EXPECT_EQ(m_clock->interval(), 21600000);

    advance(*scheduler, 4999, 0);
    EXPECT_EQ(m_checks, 0);
    advance(*scheduler, 1, 1);
    EXPECT_EQ(m_checks, 1);
    // The period counts from the start, not from the first check.
    advance(*scheduler, 21600000 - 5000 - 1, 0);
    EXPECT_EQ(m_checks, 1);
    advance(*scheduler, 1, 1);
    EXPECT_EQ(m_checks, 2);
    advance(*scheduler, 21600000, 1);
    EXPECT_EQ(m_checks, 3);

    scheduler->stop();
    scheduler->stop();
    EXPECT_FALSE(scheduler->is_ticking());
    m_clock->advance(3LL * 21600000);
    EXPECT_EQ(m_checks, 3);
    std::vector<std::string> lines;
    for (const auto& record : logs.records())
        if (record.logger == "ovra.notifications")
            lines.push_back(record.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"NotificationScheduler started (initial=5000ms, interval=21600000ms)",
                                               "NotificationScheduler stopped"}));
}

TEST_F(Scheduler, AStopBeforeTheFirstCheckLeavesItDoingNothing) {
    auto scheduler = make([] { return birthday_today(); });
    scheduler->start();
    m_clock->advance(2000);
    scheduler->stop();
    m_clock->advance(10000);
    EXPECT_EQ(m_checks, 0);
    EXPECT_EQ(m_spy.size(), 0);
    EXPECT_FALSE(fs::exists(sent_file()));
}

TEST_F(Scheduler, ACheckRunsOffTheGuiThreadAndPushesDueThenHistory) {
    const Qt::HANDLE gui = QThread::currentThreadId();
    std::atomic<Qt::HANDLE> reader{nullptr};
    auto scheduler = make([&reader] {
        reader = QThread::currentThreadId();
        return birthday_today();
    });
    scheduler->start();
    advance(*scheduler, 5000, 1);
    EXPECT_NE(reader.load(), gui);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "notificationsDue");
    ASSERT_EQ(sent[0].second["items"].size(), 1u);
    EXPECT_EQ(sent[0].second["items"][0]["message"], "🎂 가나다 님 생일이 오늘입니다.");
    EXPECT_EQ(sent[1].first, "notificationsHistory");
    ASSERT_EQ(sent[1].second["items"].size(), 1u);
    EXPECT_EQ(sent[1].second["items"][0]["customer_code"], "C1");
    EXPECT_EQ(sent[1].second["items"][0]["label"], "생일");

    // The same day again: only the history.
    m_spy.clear();
    advance(*scheduler, 21600000 - 5000, 1);
    const auto again = events();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].first, "notificationsHistory");
    EXPECT_EQ(again[0].second["items"].size(), 1u);
}

TEST_F(Scheduler, FailuresAreLoggedAndTheHistoryStillGoesOut) {
    ovra::testing::LogCapture logs;
    auto scheduler = make([]() -> Json { throw ovra::RuntimeError("list broken"); });
    scheduler->start();
    advance(*scheduler, 5000, 1);
    EXPECT_EQ(logs.find(spdlog::level::err, "NotificationScheduler: failed to load customers; skipping tick").size(),
              1u);
    EXPECT_FALSE(fs::exists(sent_file()));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].first, "notificationsHistory");
    EXPECT_EQ(events()[0].second, (Json{{"items", Json::array()}}));
    scheduler->stop();

    // The log cannot be saved: no event, one error line.
    fs::create_directories(sent_file());
    auto blocked = make([] { return birthday_today(); });
    blocked->start();
    m_spy.clear();
    advance(*blocked, 5000, 1);
    EXPECT_EQ(m_spy.size(), 0);
    EXPECT_EQ(logs.find(spdlog::level::err, "NotificationScheduler tick failed").size(), 1u);
}

TEST_F(Scheduler, WithoutABridgeChecksAndRecordsSilently) {
    n::NotificationScheduler empty(nullptr, nullptr, [] { return Json(); });
    EXPECT_EQ(empty.check_once(), Json::array());
    auto recording = make([] { return birthday_today(); }, false);
    recording->start();
    advance(*recording, 5000, 1);
    EXPECT_EQ(m_spy.size(), 0);
    EXPECT_EQ(ovra::common::json_parse(ovra::testing::read_bytes(sent_file()))["entries"].size(), 1u);
    EXPECT_EQ(recording->check_once(), Json::array());
}

TEST_F(Scheduler, WindowServiceMakesAStoppedSchedulerTheBridgeCanHold) {
    ovra::main_window::WindowServices services;
    ovra::main_window::bind_date_notifications(services);
    ASSERT_TRUE(services.make_notification_scheduler);
    QObject owner;
    auto made = services.make_notification_scheduler(m_bridge, &owner);
    auto* object = dynamic_cast<QObject*>(made.get());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->parent(), &owner);
    auto* scheduler = qobject_cast<n::NotificationScheduler*>(object);
    ASSERT_NE(scheduler, nullptr);
    EXPECT_FALSE(scheduler->is_started());
    made->start();
    EXPECT_TRUE(scheduler->is_started());
    EXPECT_TRUE(scheduler->is_ticking());
    made->stop();
    EXPECT_FALSE(scheduler->is_started());
}

}  // namespace
