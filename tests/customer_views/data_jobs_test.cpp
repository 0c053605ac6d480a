#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/features/activities/runtime.h"
#include "app/features/customer_views/sample_data.h"
#include "app/features/schedules/runtime.h"
#include "tests/customers/customers_fixture.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::customer_views;
using namespace ovra::features::customers::test;
namespace schedules = ovra::features::schedules;
namespace activities = ovra::features::activities;

namespace {

Json customer(const std::string& code, const std::string& name, const std::string& email, const std::string& rrn) {
    return {{"code", code}, {"name", name}, {"email", email}, {"resident_number", rrn}};
}

// Stores that record what the purge asks of them.
struct FakeStores {
    Json customers = Json::array();
    Json schedules = Json::array();
    Json activities = Json::array();
    Json records = Json::array();
    std::vector<std::string> calls;
    std::string failing_schedule;

    SamplePurgeStores bind() {
        SamplePurgeStores s;
        s.get_customers = [this] { return customers; };
        s.delete_customer = [this](const std::string& code) {
            calls.push_back("customer " + code);
            return true;
        };
        s.get_schedules = [this] { return schedules; };
        s.delete_schedule = [this](const std::string& id) {
            calls.push_back("schedule " + id);
            if (id == failing_schedule)
                throw ovra::RuntimeError("locked");
        };
        s.get_activities = [this] { return activities; };
        s.delete_activity = [this](const std::string& id) { calls.push_back("activity " + id); };
        s.get_records = [this] { return records; };
        s.write_records = [this](const Json& rows) {
            calls.push_back("records " + std::to_string(rows.size()));
            records = rows;
        };
        return s;
    }
};

TEST(SamplePurge, MatchesOnlyTheWholeSignature) {
    const auto& sig = SAMPLE_CUSTOMER_SIGS[0];
    const Json list = Json::array({
        customer(" 7 ", std::string(" ") + sig[0] + " ", std::string(" ") + ovra::common::upper(sig[1]), sig[2]),
        customer("8", sig[0], sig[1], "800101-9999999"),
        customer("9", sig[0], sig[1], ovra::common::replace_all(sig[2], "-", "")),
        customer("", SAMPLE_CUSTOMER_SIGS[1][0], SAMPLE_CUSTOMER_SIGS[1][1], SAMPLE_CUSTOMER_SIGS[1][2]),
    });
    EXPECT_EQ(find_sample_customers(list), Json::array({Json{{"code", "7"}, {"name", sig[0]}},
                                                        Json{{"code", ""}, {"name", SAMPLE_CUSTOMER_SIGS[1][0]}}}));
    const auto& rec = SAMPLE_RECORD_SIGS[0];
    EXPECT_TRUE(_is_sample_record({{"customer_name", std::string(" ") + rec[0]},
                                   {"hospital_name", rec[1]},
                                   {"disease_name", rec[2]},
                                   {"amount", "9"}}));
    EXPECT_FALSE(_is_sample_record({{"customer_name", rec[0]}, {"hospital_name", rec[1]}}));
}

TEST(SamplePurge, RemovesTheDemoCustomersLastAndCountsWhatWent) {
    FakeStores stores;
    const auto& sig = SAMPLE_CUSTOMER_SIGS[0];
    const auto& rec = SAMPLE_RECORD_SIGS[2];  // a demo customer no longer in the list
    stores.records =
        Json::array({Json{{"customer_name", rec[0]}, {"hospital_name", rec[1]}, {"disease_name", rec[2]}},
                     Json{{"customer_name", "홍길동"}, {"hospital_name", "병원"}, {"disease_name", "감기"}}});
    // Without a demo customer nothing beyond the list is read or written.
    EXPECT_EQ(purge_sample_data(stores.bind()),
              (Json{{"names", Json::array()}, {"customers", 0}, {"schedules", 0}, {"activities", 0}, {"records", 0}}));
    EXPECT_TRUE(stores.calls.empty());

    stores.customers =
        Json::array({customer("5", "홍길동", "h@x.kr", "700101-1111111"), customer("7", sig[0], sig[1], sig[2])});
    stores.schedules =
        Json::array({Json{{"id", "1"}, {"customer_code", "7"}}, Json{{"id", "2"}, {"customer_code", ""}},
                     Json{{"id", "3"}, {"customer_code", " 7"}}, Json{{"id", "4"}, {"customer_code", "5"}}});
    stores.activities = Json::array({Json{{"id", "9"}, {"customer_code", "7"}}});
    stores.failing_schedule = "1";
    const Json summary = purge_sample_data(stores.bind());
    EXPECT_EQ(
        summary,
        (Json{
            {"names", Json::array({sig[0]})}, {"customers", 1}, {"schedules", 1}, {"activities", 1}, {"records", 1}}));
    EXPECT_EQ(stores.calls,
              (std::vector<std::string>{"schedule 1", "schedule 3", "activity 9", "records 1", "customer 7"}));
    EXPECT_EQ(stores.records.size(), 1u);
}

class DataJobs : public CustomersTest {
protected:
    fs::path old_table() const { return dl::_customer_anniversaries_file(); }
    void write_old_table(const std::string& body) const {
        ovra::testing::write_bytes(old_table(),
                                   "\xEF\xBB\xBF"
                                   "id,customer_code,kind,date,memo,recurring,calendar_sync,"
                                   "calendar_event_id,calendar_sync_status,created_at,updated_at\r\n" +
                                       body);
    }
    fs::path marker() const {
        return old_table().parent_path() /
               ("customer_anniversaries_migrated_" + ovra::common::now_text("%Y%m%d") + ".csv");
    }
};

TEST_F(DataJobs, ThePurgeRemovesTheStoredDemoCustomerWithItsRows) {
    const auto& sig = SAMPLE_CUSTOMER_SIGS[3];
    const Json added = add_customer({{"name", sig[0]}, {"email", sig[1]}, {"resident_number", sig[2]}});
    add_customer({{"name", "홍길동"}});
    const std::string code = added["code"];
    schedules::add_schedule({{"customer_code", code}, {"title", "상담"}});
    schedules::add_schedule({{"customer_code", "999"}, {"title", "다른 고객"}});
    const Json summary = purge_sample_data();
    EXPECT_EQ(summary["customers"], 1);
    EXPECT_EQ(summary["schedules"], 1);
    EXPECT_EQ(summary["records"], 0);
    ASSERT_EQ(get_customers_basic().size(), 1u);
    EXPECT_EQ(get_customers_basic()[0]["name"], "홍길동");
    ASSERT_EQ(schedules::get_schedules().size(), 1u);
    EXPECT_EQ(purge_sample_data()["customers"], 0);
    EXPECT_EQ(activities::get_activities(), Json::array());
}

TEST_F(DataJobs, AnniversariesMoveIntoSchedulesOnce) {
    const Json first = add_customer({{"name", "가나다"}});
    const std::string code = first["code"];
    // An existing schedule of another type carries the event of the second row.
    const Json existing = schedules::add_schedule({{"schedule_type", "상담"}, {"calendar_event_id", "ev-2"}});
    write_old_table("1," + code +
                    ",결혼기념일,2020-05-05, 메모 ,True,False,,,x,y\r\n"
                    "2," +
                    code +
                    ",생일,1990-01-01,,1,False,ev-2, synced ,x,y\r\n"
                    "3,,,,,,,,,,\r\n"
                    "4," +
                    code +
                    ",결혼기념일,2020-05-05,,False,False,,,x,y\r\n"
                    "5,777,,2021-01-01,,,,,,,\r\n");
    const Json result = migrate_anniversaries_to_schedules();
    EXPECT_EQ(result,
              (Json{{"inserted", 2}, {"updated", 1}, {"skipped", 2}, {"renamed", true}, {"already_done", false}}));
    EXPECT_FALSE(fs::exists(old_table()));
    EXPECT_TRUE(fs::exists(marker()));
    const Json rows = schedules::get_schedules();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["id"], existing["id"]);
    EXPECT_EQ(rows[0]["schedule_type"], "기념일");
    EXPECT_EQ(rows[0]["title"], "생일");
    EXPECT_EQ(rows[0]["calendar_sync_status"], "synced");
    EXPECT_EQ(rows[0]["recurring"], "false");  // "1" reaches the move as false
    EXPECT_EQ(rows[1]["customer_name"], "가나다");
    EXPECT_EQ(rows[1]["description"], "메모");
    EXPECT_EQ(rows[1]["recurring"], "true");
    EXPECT_EQ(rows[1]["status"], "예정");
    EXPECT_EQ(rows[1]["calendar_sync_status"], "none");
    EXPECT_EQ(rows[2]["customer_name"], "");
    EXPECT_EQ(rows[2]["title"], "");
    // The marker holds, also over a new old table.
    write_old_table("1," + code + ",생일,2000-01-01,,,,,,,\r\n");
    EXPECT_EQ(migrate_anniversaries_to_schedules(),
              (Json{{"inserted", 0}, {"skipped", 0}, {"renamed", false}, {"already_done", true}}));
    EXPECT_EQ(schedules::get_schedules().size(), 3u);
}

TEST_F(DataJobs, AnEmptyOrMissingOldTable) {
    EXPECT_EQ(migrate_anniversaries_to_schedules(),
              (Json{{"inserted", 0}, {"skipped", 0}, {"renamed", false}, {"already_done", false}}));
    EXPECT_FALSE(fs::exists(old_table()));
    // A marker that is not a CSV does not count.
    ovra::testing::write_bytes(old_table().parent_path() / "customer_anniversaries_migrated_20200101.txt", "");
    write_old_table("");
    EXPECT_EQ(migrate_anniversaries_to_schedules(),
              (Json{{"inserted", 0}, {"skipped", 0}, {"renamed", true}, {"already_done", false}}));
    EXPECT_TRUE(fs::exists(marker()));
}

}  // namespace
