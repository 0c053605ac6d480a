#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/common/errors.h"
#include "app/features/activities/runtime.h"
#include "app/features/customers/lookup.h"
#include "app/features/customers/runtime.h"
#include "app/features/schedules/runtime.h"
#include "app/features/schedules/service.h"
#include "tests/schedules/schedules_fixture.h"

using ovra::Json;
namespace fs = std::filesystem;

namespace ovra::features::schedules::test {
namespace {

const std::string kHeader =
    "id,customer_code,customer_name,schedule_date,schedule_time,schedule_type,title,description,status,"
    "recurring,calendar_sync,calendar_event_id,calendar_sync_status,source,type_user_overridden,created_at,"
    "updated_at\r\n";

// A row of the 17 columns from the cells given by name.
std::string row_line(const Json& cells) {
    std::string line;
    for (size_t i = 0; i < SCHEDULES_FIELDS.size(); ++i) {
        if (i)
            line += ",";
        line += cells.value(SCHEDULES_FIELDS[i], std::string());
    }
    return line + "\r\n";
}

using SchedulesStore = StoreTest;

TEST_F(SchedulesStore, FirstReadCreatesTheTableWithItsHeaderOnly) {
    EXPECT_EQ(get_schedules(), Json::array());
    EXPECT_EQ(read_table(schedules_file()), "\xEF\xBB\xBF" + kHeader);
}

TEST_F(SchedulesStore, AddFillsTheDefaultsAndTheNextId) {
    const Json row = add_schedule({});
    EXPECT_EQ(row["id"], "1");
    EXPECT_EQ(row["status"], "예정");
    EXPECT_EQ(row["calendar_sync_status"], "pending");
    EXPECT_EQ(row["source"], "ovra");
    EXPECT_EQ(row["customer_code"], "");
    EXPECT_EQ(row["created_at"], row["updated_at"]);
    EXPECT_EQ(row.size(), 17u);

    const Json kept = add_schedule({{"status", "완료"}, {"source", " google "}, {"extra", "x"}});
    EXPECT_EQ(kept["status"], "완료");
    EXPECT_EQ(kept["source"], "google");
    EXPECT_FALSE(kept.contains("extra"));

    write_table(schedules_file(),
                kHeader + row_line({{"id", "3"}}) + row_line({{"id", "x7"}}) + row_line({{"id", "10"}}));
    EXPECT_EQ(add_schedule({{"title", "t"}})["id"], "11");
    EXPECT_TRUE(delete_schedule("11"));
    EXPECT_EQ(add_schedule({{"title", "again"}})["id"], "11");
}

TEST_F(SchedulesStore, IdsAreExactForChangesButTrimmedForTheLookup) {
    write_table(schedules_file(), kHeader + row_line({{"id", "5"}, {"title", "상담"}}));
    EXPECT_FALSE(update_schedule(" 5", {{"title", "x"}}));
    EXPECT_FALSE(delete_schedule(" 5"));
    const Json found = get_schedule(" 5 ");
    ASSERT_TRUE(found.is_object());
    EXPECT_EQ(found["title"], "상담");
    EXPECT_TRUE(get_schedule("  ").is_null());
    EXPECT_TRUE(get_schedule("6").is_null());
}

TEST_F(SchedulesStore, ATypeChangeMarksTheTypeAsTheUsersOwn) {
    struct Case {
        Json type;
        std::string stored_type;
        std::string flag;
    };
    const Case cases[] = {{"전화", "전화", "true"}, {"", "", ""}, {" 미팅 ", " 미팅 ", ""}};
    for (const Case& c : cases) {
        const Json row = add_schedule({{"schedule_type", "미팅"}});
        const std::string id = row["id"];
        ASSERT_TRUE(update_schedule(id, {{"schedule_type", c.type}}));
        const Json stored = get_schedule(id);
        EXPECT_EQ(stored["schedule_type"], c.stored_type) << c.type;
        EXPECT_EQ(stored["type_user_overridden"], c.flag) << c.type;
    }
}

TEST_F(SchedulesStore, UpdateMergesRestampsAndRefusesUnknownColumns) {
    write_table(schedules_file(), kHeader + row_line({{"id", "1"},
                                                      {"title", "a"},
                                                      {"calendar_sync_status", "synced"},
                                                      {"created_at", "2024-01-01 09:00:00"},
                                                      {"updated_at", "2024-01-01 09:00:00"}}));
    ASSERT_TRUE(update_schedule("1", Json::object()));
    const Json row = get_schedule("1");
    EXPECT_EQ(row["title"], "a");
    EXPECT_NE(row["updated_at"], "2024-01-01 09:00:00");

    const std::string before = read_table(schedules_file());
    EXPECT_THROW(update_schedule("1", {{"title", "b"}, {"not_a_column", "x"}}), ValueError);
    EXPECT_EQ(read_table(schedules_file()), before);
    EXPECT_FALSE(update_schedule("9", {{"title", "b"}}));
}

TEST_F(SchedulesStore, DeleteRemovesEveryRowOfTheIdAndNothingElse) {
    write_table(schedules_file(), kHeader + row_line({{"id", "1"}, {"title", "a"}}) +
                                      row_line({{"id", "2"}, {"title", "b"}}) +
                                      row_line({{"id", "1"}, {"title", "c"}}));
    EXPECT_EQ(get_schedule("1")["title"], "a");
    EXPECT_TRUE(delete_schedule("1"));
    const Json rows = get_schedules();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["title"], "b");
    const std::string before = read_table(schedules_file());
    EXPECT_FALSE(delete_schedule("1"));
    EXPECT_EQ(read_table(schedules_file()), before);
}

TEST_F(SchedulesStore, TheReadRepairsRowsOnceAgainstTheCustomerList) {
    write_customers("code,이름,휴대폰 번호\r\n12,김고객,010-1111-2222\r\n30,박고객,\r\n");
    write_table(schedules_file(), kHeader +
                                      row_line({{"id", "1"},
                                                {"customer_code", " 12 "},
                                                {"customer_name", "옛이름"},
                                                {"calendar_sync_status", "synced"},
                                                {"created_at", "2024-01-01 09:00:00"}}) +
                                      row_line({{"id", "2"},
                                                {"customer_code", "99"},
                                                {"customer_name", "박고객"},
                                                {"calendar_sync_status", " "},
                                                {"updated_at", "2024-02-02 10:00:00"}}) +
                                      row_line({{"id", "3"},
                                                {"customer_code", " 77 "},
                                                {"customer_name", " 이*  름 "},
                                                {"updated_at", "2024-02-02 10:00:00"}}));
    const Json rows = get_schedules();
    EXPECT_EQ(rows[0]["customer_code"], "12");
    EXPECT_EQ(rows[0]["customer_name"], "김고객");
    EXPECT_EQ(rows[0]["calendar_sync_status"], "synced");
    EXPECT_EQ(rows[0]["updated_at"], "2024-01-01 09:00:00");
    EXPECT_EQ(rows[1]["customer_code"], "30");
    EXPECT_EQ(rows[1]["customer_name"], "박고객");
    EXPECT_EQ(rows[1]["calendar_sync_status"], " ");
    EXPECT_EQ(rows[2]["customer_code"], "77");
    EXPECT_EQ(rows[2]["customer_name"], "이 름");
    EXPECT_EQ(rows[2]["calendar_sync_status"], "pending");

    // The repaired state is on disk; the next read writes nothing.
    const std::string stamp = common::file_change_stamp(schedules_file());
    const std::string bytes = read_table(schedules_file());
    EXPECT_NE(bytes.find("1,12,김고객,"), std::string::npos);
    EXPECT_EQ(get_schedules(), rows);
    EXPECT_EQ(common::file_change_stamp(schedules_file()), stamp);
}

TEST(CustomerLookup, CodesKeepTheLastRowAndNamesTheFirst) {
    const Json rows = Json::array({Json{{"code", " 12 "}, {"이름", "김 고객"}, {"휴대폰 번호", " 010 1-2 "}},
                                   Json{{"code", "12"}, {"이름", "*김  고객*"}, {"휴대폰 번호", "010-2"}},
                                   Json{{"code", ""}, {"이름", " 이름만 "}}, Json{{"code", "30"}, {"이름", ""}},
                                   Json{{"code", ""}, {"이름", ""}}});
    const customer_register::CustomerMaps maps = customers::build_customer_lookup_maps(rows);
    EXPECT_EQ(maps.by_code.at("12"), (Json{{"code", "12"}, {"name", "김 고객"}, {"phone", "010-2"}}));
    EXPECT_EQ(maps.by_name.at("김 고객"), (Json{{"code", "12"}, {"name", "김 고객"}, {"phone", "010 1-2"}}));
    EXPECT_EQ(maps.by_name.at("이름만")["code"], "");
    EXPECT_EQ(maps.by_code.at("30")["name"], "");
    EXPECT_EQ(maps.by_code.size(), 2u);
    EXPECT_EQ(maps.by_name.size(), 2u);
}

TEST_F(SchedulesStore, TheCustomerListIsReadInItsEncodingsOrFailsClearly) {
    // "똠" exists in CP949 but not in EUC-KR.
    write_customers("code,이름,휴대폰 번호\r\n5,똠방,\r\n");
    EXPECT_EQ(add_schedule({{"customer_code", "5"}})["customer_name"], "똠방");
    write_customers("code,이름\r\n6,홍길동\r\n", "utf-8");
    EXPECT_EQ(add_schedule({{"customer_name", "홍길동"}})["customer_code"], "6");

    testing::write_bytes(customer_register::_customers_file(), "code,\xFF\r\n");
    try {
        get_schedules();
        FAIL() << "expected a decoding error";
    } catch (const DecodeError& error) {
        EXPECT_EQ(error.reason(), "Unable to decode 고객리스트.csv");
    }
}

TEST_F(SchedulesStore, SettingsAreReadAsStoredWithTheCallersDefault) {
    const fs::path file = settings_file();
    EXPECT_EQ(get_app_setting("customer_calendar_sync", false), false);
    struct Case {
        std::string text;
        Json expected;
    };
    const Case cases[] = {{"[true]", false},
                          {"{\"customer_calendar_sync\": true}", true},
                          {"{not json", false},
                          {"{\"other\": 1}", false}};
    for (const Case& c : cases) {
        testing::write_bytes(file, c.text);
        EXPECT_EQ(get_app_setting("customer_calendar_sync", false), c.expected) << c.text;
        EXPECT_EQ(testing::read_bytes(file), c.text);
    }
    testing::write_bytes(file, "{\"a\": \"\xFF\"}");
    EXPECT_THROW(get_app_setting("customer_calendar_sync", false), DecodeError);
}

// The reads hold their table's lock, which the window takes to change a row: they never wait for
// a customer list build under way elsewhere (held up here by the data lock it needs), and find
// the register as it is now.
TEST_F(SchedulesStore, ReadsDoNotWaitForACustomerListBuild) {
    using namespace std::chrono_literals;
    const std::string code = customers::add_customer({{"name", "김고객"}, {"phone", "010-1111-2222"}})["code"];
    customers::customer_list();  // makes the snapshot index a fresh folder lacks
    ASSERT_TRUE(customers::customer_list());
    ASSERT_TRUE(customers::kept_customer_list());
    write_table(schedules_file(),
                kHeader + row_line({{"id", "1"}, {"customer_code", code}, {"customer_name", "옛이름"}}));
    write_table(activities::activities_file(),
                "id,customer_code,customer_name,phone_snapshot,activity_date,activity_time,activity_type,"
                "planned_detail,execution_detail,result,next_action,planned_at,created_at,updated_at\r\n"
                "1,,이고객,,2024-03-05,10:00,전화,,,진행중,,2024-03-05 10:00,2024-03-05 10:00:00,\r\n");
    ASSERT_TRUE(customers::update_customer(Json(code), Json{{"name", "이고객"}}));

    Json schedules;
    Json activities;
    bool returned = false;
    {
        std::unique_lock held(customer_register::data_io_lock());
        std::thread builder([] { customers::customer_list(); });
        std::this_thread::sleep_for(200ms);  // the builder starts the build and waits for the lock
        auto reads = std::async(std::launch::async, [&] {
            schedules = get_schedules();
            activities = activities::get_activities();
        });
        returned = reads.wait_for(10s) == std::future_status::ready;
        held.unlock();
        builder.join();
    }
    ASSERT_TRUE(returned) << "a read waited for the list build";
    EXPECT_EQ(schedules[0]["customer_code"], code);
    EXPECT_EQ(schedules[0]["customer_name"], "이고객");
    EXPECT_EQ(activities[0]["customer_code"], code);
    EXPECT_EQ(activities[0]["phone_snapshot"], "010-1111-2222");
    // Once the list is built the reads find the same customers in it.
    ASSERT_TRUE(customers::kept_customer_list());
    EXPECT_EQ(get_schedules(), schedules);
    EXPECT_EQ(activities::get_activities(), activities);
}

TEST_F(SchedulesStore, ConcurrentWritersLoseNoRow) {
    get_schedules();
    auto add_many = [](const std::string& title) {
        for (int i = 0; i < 25; ++i)
            add_schedule({{"title", title}});
    };
    std::thread a(add_many, "a");
    std::thread b(add_many, "b");
    std::thread reader([] {
        for (int i = 0; i < 25; ++i)
            get_schedules();
    });
    a.join();
    b.join();
    reader.join();
    const Json rows = get_schedules();
    ASSERT_EQ(rows.size(), 50u);
    std::set<std::string> ids;
    for (const Json& row : rows)
        ids.insert(row["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 50u);
}

}  // namespace
}  // namespace ovra::features::schedules::test
