// The dashboard page's two slots: the statistics of this month or of a picked month as one
// "dashboardStats" event, one fetch at a time, a failure as one toast.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/common/errors.h"
#include "app/features/dashboard/handler.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageEvent;

namespace ovra::features::dashboard {
namespace {

bridge::HandlerTable table(DashboardBridgeHandler::StatsSource stats = {}) {
    return {{"_dashboard_handler", [stats](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                 return std::make_unique<DashboardBridgeHandler>(bridge, stats);
             }}};
}

TEST(DashboardPage, AnEmptyBookAnswersWithTheEmptyRecord) {
    testing::TempRoot root;
    page_host::PageBridge bridge{table()};
    testing::PageRecorder page{bridge};
    bridge.getDashboardStatsForMonth(QStringLiteral("  "));
    ASSERT_TRUE(testing::wait_until([&] { return page.size() == 1; }));
    const auto events = page.events();
    ASSERT_EQ(events[0].args[0], "dashboardStats");
    Json answer = common::json_parse(events[0].args[1]);
    // No schedule stored: the five samples of this month fill the schedule lists.
    EXPECT_EQ(answer["monthly_schedules"].size(), 5u);
    answer.erase("today_schedules");
    answer.erase("monthly_schedules");
    EXPECT_EQ(answer, Json::parse(R"({"active_customers": 0, "pending_analysis": 0, "recent_customers": [],
        "recent_activities": [], "recent_files": [], "monthly_activities": 0, "tertiary_count": 0, "surgery_count": 0,
        "new_customers_this_month": 0})"));
}

// A source that holds each computation until the test lets it go, and records the months.
struct HeldStats {
    std::mutex lock;
    std::vector<Json> months;
    std::atomic<bool> released{false};
    std::atomic<bool> fail{false};

    DashboardBridgeHandler::StatsSource source() {
        return [this](const Json& month) {
            while (!released)
                std::this_thread::yield();
            {
                std::lock_guard guard(lock);
                months.push_back(month);
            }
            if (fail)
                throw RuntimeError("통계 원본을 읽을 수 없습니다");
            return Json{{"month", month}};
        };
    }
};

TEST(DashboardPage, OneFetchAtATimeWithTheMonthAsThePageSentIt) {
    HeldStats held;
    page_host::PageBridge bridge{table(held.source())};
    testing::PageRecorder page{bridge};
    bridge.getDashboardStatsForMonth(QStringLiteral(" 2024-05 "));
    // Asked again, for this month and another, while the first runs: dropped.
    bridge.getDashboardStats();
    bridge.getDashboardStatsForMonth(QStringLiteral("2024-06"));
    held.released = true;
    ASSERT_TRUE(testing::wait_until([&] { return page.size() == 1; }));
    EXPECT_EQ(page.events(), (std::vector<PageEvent>{{"dataReady", {"dashboardStats", R"({"month": " 2024-05 "})"}}}));

    bridge.getDashboardStats();
    ASSERT_TRUE(testing::wait_until([&] { return page.size() == 2; }));
    EXPECT_EQ(page.events()[1], (PageEvent{"dataReady", {"dashboardStats", R"({"month": ""})"}}));
    EXPECT_EQ(held.months, (std::vector<Json>{" 2024-05 ", ""}));
}

TEST(DashboardPage, AFailureIsOneToastAndTheNextRequestRunsAgain) {
    HeldStats held;
    held.released = true;
    held.fail = true;
    page_host::PageBridge bridge{table(held.source())};
    testing::PageRecorder page{bridge};
    bridge.getDashboardStats();
    ASSERT_TRUE(testing::wait_until([&] { return page.size() == 1; }));
    EXPECT_EQ(page.events()[0],
              (PageEvent{"toastMessage", {"영업 현황 로딩 실패: 통계 원본을 읽을 수 없습니다", "error"}}));
    held.fail = false;
    bridge.getDashboardStatsForMonth(QStringLiteral("2025-01"));
    ASSERT_TRUE(testing::wait_until([&] { return page.size() == 2; }));
    EXPECT_EQ(page.events()[1], (PageEvent{"dataReady", {"dashboardStats", R"({"month": "2025-01"})"}}));
}

}  // namespace
}  // namespace ovra::features::dashboard
