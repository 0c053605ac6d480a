// The notification centre's slots: the history, the way to a reminder's customer and the
// check on demand, with and without the window's scheduler.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/common/datetime.h"
#include "app/features/notifications/handler.h"
#include "app/features/notifications/scheduler.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageEvent;
namespace fs = std::filesystem;

namespace ovra::features::notifications {
namespace {

// Two birthdays today (leap years hold 29 February) and one that no reminder is due for on
// any day: a hundred days away, past every lead time.
Json book() {
    const auto today = common::today_local();
    const auto later = common::add_days(today, 100);
    const std::string birthday = common::format_date(common::make_date(1980, today.month, today.day));
    const std::string other = common::format_date(common::make_date(1972, later.month, later.day));
    return Json::array({Json{{"code", "C001"}, {"name", "가나다"}, {"birth_date", birthday}},
                        Json{{"code", "C002"}, {"name", "라마바"}, {"birth_date", birthday}},
                        Json{{"code", "C003"}, {"name", "사아자"}, {"birth_date", other}}});
}

class NotificationsPage : public ::testing::Test {
protected:
    fs::path sent_file() const { return m_root.path() / "home" / "Documents" / "Ovra" / "notifications" / "sent.json"; }
    bridge::HandlerTable table() {
        return {{"_notifications_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                     return std::make_unique<NotificationsBridgeHandler>(bridge);
                 }}};
    }
    Json payload(size_t index) { return common::json_parse(m_page.events().at(index).args.at(1)); }
    std::string action(size_t index) { return m_page.events().at(index).args.at(0); }

    testing::TempRoot m_root;
    page_host::PageBridge m_bridge{table()};
    testing::PageRecorder m_page{m_bridge};
};

TEST_F(NotificationsPage, TheHistoryAnswersEvenWhenTheLogIsMissingOrDamaged) {
    m_bridge.getNotificationsHistory();
    ASSERT_EQ(m_page.size(), 1u);
    EXPECT_EQ(m_page.events()[0], (PageEvent{"dataReady", {"notificationsHistory", R"({"items": []})"}}));

    testing::LogCapture logs;
    testing::write_bytes(sent_file(), R"({"version": 1, "entries": ["bare text"]})");
    m_bridge.getNotificationsHistory();
    ASSERT_EQ(m_page.size(), 2u);
    EXPECT_EQ(m_page.events()[1], (PageEvent{"dataReady", {"notificationsHistory", R"({"items": []})"}}));
    EXPECT_EQ(logs.find(spdlog::level::err, "NotificationsBridgeHandler.request_history failed").size(), 1u);
}

TEST_F(NotificationsPage, OpensTheCustomersPageForAnyCode) {
    // A known customer, one deleted since the reminder and a blank code all go to the customers
    // page; there the code marks its row when the customer is still on the list.
    struct Case {
        const char* sent;
        const char* payload;
    };
    const Case cases[] = {{"  C002 ", R"({"customer_code": "C002"})"},
                          {"C404", R"({"customer_code": "C404"})"},
                          {"  ", R"({"customer_code": ""})"},
                          {"고객코드", R"({"customer_code": "고객코드"})"}};
    for (const Case& c : cases) {
        const size_t before = m_page.size();
        m_bridge.openNotificationCustomer(QString::fromUtf8(c.sent));
        const std::vector<PageEvent> events = m_page.events();
        ASSERT_EQ(events.size(), before + 2) << c.sent;
        EXPECT_EQ(events[before], (PageEvent{"showPage", {"customers"}})) << c.sent;
        EXPECT_EQ(events[before + 1], (PageEvent{"dataReady", {"notificationsOpenCustomer", c.payload}})) << c.sent;
    }
}

TEST_F(NotificationsPage, ACheckWithoutTheSchedulerFindsNothingAndSendsNoHistory) {
    m_bridge.runNotificationCheckNow();
    ASSERT_TRUE(testing::wait_until([&] { return m_page.size() == 1; }));
    testing::settle(100);
    EXPECT_EQ(m_page.events(), (std::vector<PageEvent>{{"dataReady", {"notificationsDue", R"({"items": []})"}}}));
    EXPECT_FALSE(fs::exists(sent_file()));
}

TEST_F(NotificationsPage, ACheckWithTheSchedulerSendsWhatIsDueThenTheHistoryOncePerDay) {
    NotificationScheduler scheduler(&m_bridge, nullptr, [] { return book(); });
    m_bridge._notification_scheduler_ref = &scheduler;
    m_bridge.runNotificationCheckNow();
    ASSERT_TRUE(testing::wait_until([&] { return m_page.size() == 2; }));
    EXPECT_EQ(action(0), "notificationsDue");
    const Json due = payload(0)["items"];
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0]["customer_code"], "C001");
    EXPECT_EQ(due[1]["message"], "🎂 라마바 님 생일이 오늘입니다.");
    EXPECT_EQ(action(1), "notificationsHistory");
    const Json history = payload(1)["items"];
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["label"], "생일");
    // Hangul goes out as it is, not as escapes.
    EXPECT_NE(m_page.events()[0].args[1].find("라마바"), std::string::npos);
    EXPECT_NE(m_page.events()[1].args[1].find("생일"), std::string::npos);

    m_bridge.runNotificationCheckNow();
    ASSERT_TRUE(testing::wait_until([&] { return m_page.size() == 4; }));
    EXPECT_EQ(m_page.events()[2], (PageEvent{"dataReady", {"notificationsDue", R"({"items": []})"}}));
    EXPECT_EQ(payload(3), payload(1));
    // A manual check leaves the timers alone.
    EXPECT_FALSE(scheduler.is_started());
}

TEST_F(NotificationsPage, ACheckThatCannotSaveTheLogSendsNothing) {
    NotificationScheduler scheduler(&m_bridge, nullptr, [] { return book(); });
    m_bridge._notification_scheduler_ref = &scheduler;
    fs::create_directories(sent_file());
    testing::LogCapture logs;
    m_bridge.runNotificationCheckNow();
    ASSERT_TRUE(testing::wait_until(
        [&] { return !logs.find(spdlog::level::err, "NotificationsBridgeHandler.check_now failed").empty(); }));
    testing::settle(100);
    EXPECT_EQ(m_page.size(), 0u);
}

}  // namespace
}  // namespace ovra::features::notifications
