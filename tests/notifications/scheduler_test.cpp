#include <gtest/gtest.h>

#include <filesystem>

#include <QSignalSpy>
#include <QTimer>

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

    ovra::testing::TempRoot m_root;
    ovra::page_host::PageBridge m_bridge{ovra::bridge::HandlerTable{}};
    QSignalSpy m_spy{&m_bridge, &ovra::bridge::Bridge::dataReady};
};

TEST_F(Scheduler, StartsOnceAndStopsOnceWithTheirLogLines) {
    ovra::testing::LogCapture logs;
    n::NotificationScheduler scheduler(&m_bridge, nullptr, [] { return Json::array(); });
    EXPECT_FALSE(scheduler.is_started());
    EXPECT_FALSE(scheduler.tick_timer()->isActive());
    scheduler.stop();
    scheduler.start();
    scheduler.start();
    EXPECT_TRUE(scheduler.tick_timer()->isActive());
    EXPECT_EQ(scheduler.tick_timer()->interval(), 21600000);
    scheduler.stop();
    scheduler.stop();
    EXPECT_FALSE(scheduler.tick_timer()->isActive());
    std::vector<std::string> lines;
    for (const auto& record : logs.records())
        if (record.logger == "ovra.notifications")
            lines.push_back(record.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"NotificationScheduler started (initial=5000ms, interval=21600000ms)",
                                               "NotificationScheduler stopped"}));
}

TEST_F(Scheduler, FirstCheckFollowsTheStartAndPushesDueThenHistory) {
    n::NotificationScheduler scheduler(&m_bridge, nullptr, [] { return birthday_today(); });
    scheduler.start();
    // Due and history go out together in the first check.
    ASSERT_TRUE(m_spy.wait(15000));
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
    scheduler.on_tick();
    const auto again = events();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].first, "notificationsHistory");
    EXPECT_EQ(again[0].second["items"].size(), 1u);
    scheduler.stop();
    m_spy.clear();
    scheduler.on_tick();
    EXPECT_EQ(m_spy.size(), 0);
}

TEST_F(Scheduler, FailuresAreLoggedAndTheHistoryStillGoesOut) {
    ovra::testing::LogCapture logs;
    n::NotificationScheduler scheduler(&m_bridge, nullptr, []() -> Json { throw ovra::RuntimeError("list broken"); });
    scheduler.start();
    scheduler.on_tick();
    EXPECT_EQ(logs.find(spdlog::level::err, "NotificationScheduler: failed to load customers; skipping tick").size(),
              1u);
    EXPECT_FALSE(fs::exists(sent_file()));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].first, "notificationsHistory");
    EXPECT_EQ(events()[0].second, (Json{{"items", Json::array()}}));
    scheduler.stop();

    // The log cannot be saved: no event, one error line.
    fs::create_directories(sent_file());
    n::NotificationScheduler blocked(&m_bridge, nullptr, [] { return birthday_today(); });
    blocked.start();
    m_spy.clear();
    blocked.on_tick();
    EXPECT_EQ(m_spy.size(), 0);
    EXPECT_EQ(logs.find(spdlog::level::err, "NotificationScheduler tick failed").size(), 1u);
    blocked.stop();
}

TEST_F(Scheduler, WithoutABridgeChecksAndRecordsSilently) {
    n::NotificationScheduler scheduler(nullptr, nullptr, [] { return Json(); });
    EXPECT_EQ(scheduler.check_once(), Json::array());
    n::NotificationScheduler recording(nullptr, nullptr, [] { return birthday_today(); });
    recording.start();
    recording.on_tick();
    recording.stop();
    EXPECT_EQ(ovra::common::json_parse(ovra::testing::read_bytes(sent_file()))["entries"].size(), 1u);
    EXPECT_EQ(recording.check_once(), Json::array());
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
    made->stop();
    EXPECT_FALSE(scheduler->is_started());
}

}  // namespace
