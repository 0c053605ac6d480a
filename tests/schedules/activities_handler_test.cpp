// The activities page's bridge slots against a real table in a temporary root: each answer's
// toast and event, in order, for the list, adds, changes and deletes.

#include <gtest/gtest.h>

#include <QString>

#include "app/features/activities/handler.h"
#include "app/features/activities/runtime.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/schedules/schedules_fixture.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageEvent;

namespace ovra::features::activities {
namespace {

PageEvent toast(const std::string& text, const std::string& level) {
    return {"toastMessage", {text, level}};
}
PageEvent data(const std::string& action, const std::string& payload) {
    return {"dataReady", {action, payload}};
}
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class ActivitiesPage : public schedules::test::StoreTest {
protected:
    bridge::HandlerTable table() {
        return {{"_activities_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                     return std::make_unique<ActivitiesBridgeHandler>(bridge);
                 }}};
    }
    page_host::PageBridge m_bridge{table()};
    testing::PageRecorder m_page{m_bridge};
};

TEST_F(ActivitiesPage, AddsChangesAndDeletesAnswerWithAToastThenTheirEvent) {
    m_bridge.addActivity(q(R"({"activity_type": "방문"})"));
    auto events = m_page.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], toast("영업활동을 등록했습니다.", "success"));
    ASSERT_EQ(events[1].args[0], "activityAdded");
    const Json added = common::json_parse(events[1].args[1]);
    EXPECT_EQ(added["id"], "1");
    EXPECT_EQ(added["result"], "진행중");
    EXPECT_EQ(added["created_at"], added["updated_at"]);
    EXPECT_EQ(added["activity_date"].get<std::string>().size(), 10u);
    // Members in column order, Korean kept as it is.
    EXPECT_NE(events[1].args[1].find(R"("result": "진행중")"), std::string::npos);

    m_bridge.addActivity(q(R"({"activity_type": "전화", "result": "완료"})"));
    m_bridge.updateActivity(q("2"), q(R"({"next_action": "서류 받기"})"));
    m_bridge.updateActivity(q("7"), q("[1]"));
    m_bridge.deleteActivity(q("7"));
    events = m_page.events();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[4], toast("영업활동을 수정했습니다.", "success"));
    EXPECT_EQ(events[5], data("activityUpdated", "2"));
    // Text that is no object is refused before any row is looked up.
    EXPECT_EQ(events[6], toast("영업활동 수정 실패: 영업활동 정보를 읽을 수 없습니다.", "error"));
    EXPECT_EQ(events[7], toast("영업활동을 찾을 수 없습니다.", "error"));
    const Json rows = get_activities();
    EXPECT_EQ(rows[1]["result"], "보류");
    EXPECT_EQ(rows[1]["next_action"], "서류 받기");

    // Two rows under one id both go, with one answer.
    write_activities(Json::array({rows[0], rows[1], rows[1]}));
    m_bridge.deleteActivity(q("2"));
    events = m_page.events();
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[8], toast("영업활동을 삭제했습니다.", "success"));
    EXPECT_EQ(events[9], data("activityDeleted", "2"));
    EXPECT_EQ(get_activities().size(), 1u);
}

TEST_F(ActivitiesPage, TextThatIsNoObjectIsRefusedWithTheParsersWords) {
    m_bridge.addActivity(q("not json"));
    m_bridge.addActivity(q("[1, 2]"));
    m_bridge.updateActivity(q("1"), q("{bad"));
    const auto events = m_page.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(common::starts_with(events[0].args[0], "영업활동 등록 실패: ")) << events[0].args[0];
    EXPECT_TRUE(common::starts_with(events[1].args[0], "영업활동 등록 실패: ")) << events[1].args[0];
    EXPECT_TRUE(common::starts_with(events[2].args[0], "영업활동 수정 실패: ")) << events[2].args[0];
    EXPECT_EQ(get_activities(), Json::array());
}

TEST_F(ActivitiesPage, ATableThatCannotBeReadIsAToastAndNoList) {
    std::filesystem::create_directories(activities_file());
    m_bridge.getActivities();
    ASSERT_TRUE(ovra::testing::wait_until([this] { return m_page.size() >= 1; }));
    ovra::testing::settle_workers(m_bridge);
    const auto events = m_page.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].signal, "toastMessage");
    EXPECT_TRUE(common::starts_with(events[0].args[0], "영업활동 로딩 실패: ")) << events[0].args[0];
}

TEST_F(ActivitiesPage, TheListIsFetchedOnceWhileInFlight) {
    add_activity({{"activity_type", "미팅"}});
    m_bridge.getActivities();
    m_bridge.getActivities();
    ASSERT_TRUE(ovra::testing::wait_until([this] { return m_page.size() >= 1; }));
    ovra::testing::settle_workers(m_bridge);
    const auto events = m_page.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[0], "activities");
    EXPECT_EQ(common::json_parse(events[0].args[1])[0]["activity_type"], "미팅");
}

}  // namespace
}  // namespace ovra::features::activities
