#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/features/customers/runtime.h"
#include "app/features/dashboard/statistics.h"
#include "app/features/schedules/runtime.h"
#include "tests/support/test_env.h"

using ovra::Json;
namespace d = ovra::features::dashboard;

namespace {

TEST(DashboardStatistics, ReadTheStoredData) {
    ovra::testing::TempRoot root;
    // The samples that stand in for an empty schedule store are never written to it.
    EXPECT_EQ(d::get_dashboard_stats("")["monthly_schedules"].size(), 5u);
    EXPECT_EQ(ovra::features::schedules::get_schedules(), Json::array());
    EXPECT_THROW(d::get_customer_history("홍길동"), ovra::ValueError);

    const Json added = ovra::features::customers::add_customer(Json{{"name", "홍길동"}, {"gender", "여성"}});
    const Json history = d::get_customer_history(" 홍길동 ");
    EXPECT_EQ(history["customer"]["code"], added["code"]);
    EXPECT_EQ(history["timeline"][0]["title"], "고객 등록");

    const Json stats = d::get_customer_status_stats();
    EXPECT_EQ(stats["summary"]["total_customers"], 1);
    EXPECT_EQ(stats["summary"]["this_month_registered"], 1);
    EXPECT_EQ(stats["gender_breakdown"][1]["count"], 1);
    EXPECT_EQ(d::get_dashboard_stats("")["active_customers"], 1);
}

}  // namespace
