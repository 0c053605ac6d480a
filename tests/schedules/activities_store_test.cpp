#include "app/common/errors.h"
#include "app/features/activities/runtime.h"
#include "app/features/activities/service.h"
#include "tests/schedules/schedules_fixture.h"

using ovra::Json;

namespace ovra::features::activities {
namespace {

const std::string kHeader =
    "id,customer_code,customer_name,phone_snapshot,activity_date,activity_time,activity_type,planned_detail,"
    "execution_detail,result,next_action,planned_at,created_at,updated_at\r\n";

using ActivitiesStore = schedules::test::StoreTest;

TEST(ActivityResults, AreNormalised) {
    struct Case {
        Json value;
        std::string expected;
    };
    const Case cases[] = {{"완료", "보류"},         {" 보류 ", "보류"},      {"계약완료", "계약완료"},
                          {"계약불발", "계약불발"}, {"계약 완료", "진행중"}, {"", "진행중"},
                          {nullptr, "진행중"},      {"진행중", "진행중"}};
    for (const Case& c : cases)
        EXPECT_EQ(normalize_result(c.value), c.expected) << c.value;
}

TEST_F(ActivitiesStore, FirstReadCreatesTheTableAndAddFillsTheDefaults) {
    EXPECT_EQ(get_activities(), Json::array());
    EXPECT_EQ(read_table(activities_file()), "\xEF\xBB\xBF" + kHeader);

    const Json row = add_activity({{"id", "99"}});
    EXPECT_EQ(row["id"], "1");
    EXPECT_EQ(row["result"], "진행중");
    const std::string created = row["created_at"];
    EXPECT_EQ(row["activity_date"], created.substr(0, 10));
    EXPECT_EQ(row["activity_time"], created.substr(11, 5));
    EXPECT_EQ(row["planned_at"], created.substr(0, 16));
    EXPECT_EQ(row["updated_at"], created);
    EXPECT_EQ(row.size(), 14u);

    const Json planned = add_activity({{"planned_at", "2024-06-01 10:00"}, {"result", "완료"}});
    EXPECT_EQ(planned["id"], "2");
    EXPECT_EQ(planned["planned_at"], "2024-06-01 10:00");
    EXPECT_EQ(planned["result"], "보류");
    EXPECT_THROW(add_activity(Json::array({1})), ValueError);
}

TEST_F(ActivitiesStore, TheReadRepairsResultsTimesAndCustomersOnce) {
    write_customers("code,이름,휴대폰 번호\r\n12,김고객, 010-1 2 \r\n");
    write_table(activities_file(), kHeader + "1,12,옛이름,,2024-03-05,,전화,,,완료,,,2024-03-05 14:07:33,\r\n" +
                                       "3,,,,2024-03-05,,미팅,,,,,,2024-03-05,x\r\n" +
                                       "x,9,김고객,,,,,,,계약 완료,,,,\r\n");
    const Json rows = get_activities();
    EXPECT_EQ(rows[0]["customer_name"], "김고객");
    EXPECT_EQ(rows[0]["phone_snapshot"], "010-1 2");
    EXPECT_EQ(rows[0]["activity_time"], "14:07");
    EXPECT_EQ(rows[0]["planned_at"], "2024-03-05 14:07");
    EXPECT_EQ(rows[0]["result"], "보류");
    EXPECT_EQ(rows[0]["updated_at"], "2024-03-05 14:07:33");
    EXPECT_EQ(rows[1]["activity_time"], "");
    EXPECT_EQ(rows[1]["planned_at"], "2024-03-05");
    EXPECT_EQ(rows[1]["result"], "진행중");
    EXPECT_EQ(rows[2]["customer_code"], "12");
    EXPECT_EQ(rows[2]["result"], "진행중");
    EXPECT_NE(rows[2]["updated_at"], "");

    const std::string stamp = common::file_change_stamp(activities_file());
    EXPECT_EQ(get_activities(), rows);
    EXPECT_EQ(common::file_change_stamp(activities_file()), stamp);
    EXPECT_EQ(add_activity(Json::object())["id"], "4");
}

TEST_F(ActivitiesStore, UpdateRecomputesThePlanAndDeleteTakesEveryTwin) {
    write_table(activities_file(), kHeader + "1,,,,2024-03-05,09:00,,,,보류,,x,2024-03-05 09:00:00,y\r\n" +
                                       "2,,,,2024-03-06,10:00,,,,,,,,\r\n" + "1,,,,,,,,,,,,,\r\n");
    ASSERT_TRUE(update_activity("1", {{"activity_time", ""}, {"planned_at", "kept?"}, {"result", "계약불발"}}));
    const Json row = get_activities()[0];
    EXPECT_EQ(row["activity_date"], "2024-03-05");
    EXPECT_EQ(row["activity_time"].get<std::string>().size(), 5u);
    EXPECT_EQ(row["planned_at"], "2024-03-05 " + row["activity_time"].get<std::string>());
    EXPECT_EQ(row["result"], "계약불발");
    EXPECT_FALSE(update_activity(" 1", {{"result", "보류"}}));
    ASSERT_TRUE(update_activity("2", {{"id", "20"}}));
    EXPECT_EQ(get_activities()[1]["id"], "20");

    EXPECT_TRUE(delete_activity("1"));
    ASSERT_EQ(get_activities().size(), 1u);
    EXPECT_FALSE(delete_activity("1"));
}

}  // namespace
}  // namespace ovra::features::activities
