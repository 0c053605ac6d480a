#include <gtest/gtest.h>

#include <filesystem>

#include "app/common/errors.h"
#include "app/features/notifications/service.h"
#include "tests/support/test_env.h"

using ovra::Json;
using ovra::common::make_date;
using ovra::testing::read_bytes;
using ovra::testing::write_bytes;
namespace fs = std::filesystem;
namespace n = ovra::features::notifications;

namespace {

class SentLog : public ::testing::Test {
protected:
    fs::path folder() const { return m_root.path() / "home" / "Documents" / "Ovra" / "notifications"; }
    fs::path file() const { return folder() / "sent.json"; }
    void store(const std::string& text) const { write_bytes(file(), text); }

    ovra::testing::TempRoot m_root;
};

Json entry(const std::string& code, const std::string& kind, const std::string& trigger_date, int d_day,
           const std::string& occurred_at = "2025-03-05T09:00:00") {
    return Json{{"customer_code", code},
                {"kind", kind},
                {"trigger_date", trigger_date},
                {"d_day", d_day},
                {"occurred_at", occurred_at}};
}

Json birthday_customer(const std::string& date) {
    return Json::array({Json{{"code", "C1"}, {"name", "가나다"}, {"birth_date", date}}});
}

TEST_F(SentLog, LoadMissingOrDamagedGivesTheEmptyLog) {
    const Json empty{{"version", 1}, {"entries", Json::array()}};
    EXPECT_EQ(n::load_sent_log(), empty);
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_FALSE(fs::exists(file()));

    const std::vector<std::pair<std::string, Json>> cases = {
        {"[1, 2]", empty},
        {"42", empty},
        {"{broken", empty},
        {"\xEF\xBB\xBF{\"version\": 1, \"entries\": []}", empty},
        {"{\"version\": 3, \"entries\": {\"a\": 1}}", Json{{"version", 3}, {"entries", Json::array()}}},
        {"{\"version\": \"2\", \"entries\": [null]}", Json{{"version", 2}, {"entries", Json::array({Json()})}}},
        {"{\"version\": 0, \"entries\": []}", empty},
        {"{\"entries\": []}", empty},
    };
    for (const auto& [text, expected] : cases) {
        store(text);
        EXPECT_EQ(n::load_sent_log(), expected) << text;
        EXPECT_EQ(read_bytes(file()), text);
    }
}

TEST_F(SentLog, SaveWritesVersionOneWithEntriesAsStoredAndDropsOtherMembers) {
    store(
        "{\"version\": 2, \"note\": \"x\", \"entries\": [{\"customer_code\": \"고객7\", \"kind\": \"birthday\", "
        "\"trigger_date\": \"2025-03-05\", \"d_day\": 0, \"extra\": true}]}");
    n::save_sent_log(n::load_sent_log());
    EXPECT_EQ(read_bytes(file()),
              "{\r\n  \"version\": 1,\r\n  \"entries\": [\r\n    {\r\n      \"customer_code\": \"고객7\",\r\n"
              "      \"kind\": \"birthday\",\r\n      \"trigger_date\": \"2025-03-05\",\r\n      \"d_day\": 0,\r\n"
              "      \"extra\": true\r\n    }\r\n  ]\r\n}");
    n::save_sent_log(Json{{"version", 5}});
    EXPECT_EQ(read_bytes(file()), "{\r\n  \"version\": 1,\r\n  \"entries\": []\r\n}");
    // Written through a temporary sibling: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(SentLog, PruneKeepsThirtyDaysAndUndatedEntries) {
    const Json entries = Json::array({
        entry("A", "birthday", "2025-03-01", 0),
        entry("B", "birthday", "2025-02-28", 0),
        entry("C", "birthday", "", 0),
        Json{{"customer_code", "D"}},
        entry("E", "birthday", "2025-02-30", 0),
        Json(),
        entry("F", "birthday", " 20250315 ", 1),
    });
    const Json kept = n::prune_old_entries(entries, make_date(2025, 3, 31));
    std::vector<Json> codes;
    for (const Json& e : kept)
        codes.push_back(e.is_null() ? Json() : e["customer_code"]);
    EXPECT_EQ(codes, (std::vector<Json>{"A", "C", "D", "E", Json(), "F"}));
    EXPECT_EQ(entries.size(), 7u);
    EXPECT_THROW(n::prune_old_entries(Json::array({"text"}), make_date(2025, 3, 31)), ovra::ValueError);
}

TEST_F(SentLog, AlreadySentComparesTrimmedCodeKindDayAndOffset) {
    const Json entries = Json::array({
        Json{{"customer_code", " c1 "}, {"kind", "birthday"}, {"trigger_date", "2025-03-05"}, {"d_day", "7"}},
        Json{{"customer_code", "C2"}, {"kind", "birthday"}, {"trigger_date", "2025-03-05"}},
        Json{{"customer_code", "C3"}, {"kind", "birthday"}, {"trigger_date", "20250305"}, {"d_day", 0}},
        Json(),
    });
    EXPECT_TRUE(n::already_sent(entries, "c1", "birthday", "2025-03-05", 7));
    EXPECT_FALSE(n::already_sent(entries, "C1", "birthday", "2025-03-05", 7));
    EXPECT_FALSE(n::already_sent(entries, "c1", "birthday", "2025-03-05", 1));
    EXPECT_FALSE(n::already_sent(entries, "C2", "birthday", "2025-03-05", 0));
    EXPECT_FALSE(n::already_sent(entries, "C3", "birthday", "2025-03-05", 0));
    EXPECT_FALSE(n::already_sent(Json::array(), "", "", "", 0));
}

TEST_F(SentLog, RecordAppendsOneEntryPerItemWithOneMomentAndPrunes) {
    const Json log{{"version", 2}, {"entries", Json::array({entry("OLD", "birthday", "2025-01-01", 0)})}};
    const Json items = Json::array({
        Json{{"customer_code", "C1"},
             {"customer_name", "가"},
             {"kind", "birthday"},
             {"trigger_date", "2025-03-05"},
             {"d_day", 7},
             {"message", "m"}},
        Json{{"customer_code", Json()}, {"kind", "policy_renewal"}, {"trigger_date", "2025-03-05"}},
    });
    const Json result = n::record_sent(log, items, make_date(2025, 3, 5));
    EXPECT_EQ(log["entries"].size(), 1u);
    EXPECT_EQ(result["version"], 1);
    ASSERT_EQ(result["entries"].size(), 2u);
    const Json& first = result["entries"][0];
    const Json& second = result["entries"][1];
    EXPECT_EQ(first["occurred_at"], second["occurred_at"]);
    Json expected_first = entry("C1", "birthday", "2025-03-05", 7, first["occurred_at"].get<std::string>());
    EXPECT_EQ(first.dump(), expected_first.dump());
    EXPECT_EQ(second["customer_code"], "");
    EXPECT_EQ(second["d_day"], 0);
    EXPECT_EQ(first["occurred_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(first["occurred_at"].get<std::string>()[10], 'T');
}

TEST_F(SentLog, CollectRecordsOnceAndWritesOnlyWhatChanged) {
    const auto day = make_date(2025, 3, 5);
    // Nothing due and no file: no file afterwards.
    EXPECT_EQ(n::collect_and_record(Json::array(), day), Json::array());
    EXPECT_FALSE(fs::exists(file()));

    const Json due = n::collect_and_record(birthday_customer("1985-03-12"), day);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0]["d_day"], 7);
    const Json stored = ovra::common::json_parse(read_bytes(file()));
    ASSERT_EQ(stored["entries"].size(), 1u);
    EXPECT_EQ(stored["entries"][0]["trigger_date"], "2025-03-05");
    EXPECT_EQ(stored["entries"][0]["customer_code"], "C1");

    // The same check again on the same day hands out nothing and leaves the file as it is.
    const std::string marked = "{\"version\": 2, \"mark\": 1, \"entries\": " + stored["entries"].dump() + "}";
    store(marked);
    EXPECT_EQ(n::collect_and_record(birthday_customer("1985-03-12"), day), Json::array());
    EXPECT_EQ(read_bytes(file()), marked);

    // Nothing due but an entry aged out: rewritten without it.
    store("{\"version\": 2, \"entries\": [" + entry("OLD", "birthday", "2025-02-02", 0).dump() + ", " +
          entry("NEW", "birthday", "2025-02-03", 0).dump() + "]}");
    EXPECT_EQ(n::collect_and_record(Json::array(), day), Json::array());
    const Json pruned = ovra::common::json_parse(read_bytes(file()));
    EXPECT_EQ(pruned["version"], 1);
    ASSERT_EQ(pruned["entries"].size(), 1u);
    EXPECT_EQ(pruned["entries"][0]["customer_code"], "NEW");
}

TEST_F(SentLog, CollectHandsOutNothingWhenTheLogCannotBeSaved) {
    fs::create_directories(folder());
    fs::create_directory(file());  // a folder in the file's place
    EXPECT_ANY_THROW(n::collect_and_record(birthday_customer("1985-03-12"), make_date(2025, 3, 5)));
}

TEST_F(SentLog, HistoryListsTheWindowNewestFirstWithKindLabels) {
    store(Json{
        {"version", 1},
        {"entries",
         Json::array({
             entry("A", "birthday", "2025-03-01", 7, "2025-03-05T09:00:00"),
             entry("B", "birthday", "2025-02-28", 7, "2025-03-06T09:00:00"),
             entry("C", "mystery", "2025-04-02", 1, "2025-03-06T08:00:00"),
             Json{{"trigger_date", " 2025.03.15 "}, {"d_day", "7"}},
             entry("E", "anniversary", "2025-03-20", 0, "2025-03-06T08:00:00"),
             Json(),
             entry("F", "birthday", "2025-02-30", 0),
         })}}.dump());
    const Json items = n::recent_history(30, make_date(2025, 3, 31));
    const Json expected = Json::array({
        Json{{"customer_code", "C"},
             {"kind", "mystery"},
             {"label", "mystery"},
             {"icon", ""},
             {"trigger_date", "2025-04-02"},
             {"d_day", 1},
             {"occurred_at", "2025-03-06T08:00:00"}},
        Json{{"customer_code", "E"},
             {"kind", "anniversary"},
             {"label", "결혼기념일"},
             {"icon", "💍"},
             {"trigger_date", "2025-03-20"},
             {"d_day", 0},
             {"occurred_at", "2025-03-06T08:00:00"}},
        Json{{"customer_code", "A"},
             {"kind", "birthday"},
             {"label", "생일"},
             {"icon", "🎂"},
             {"trigger_date", "2025-03-01"},
             {"d_day", 7},
             {"occurred_at", "2025-03-05T09:00:00"}},
        Json{{"customer_code", ""},
             {"kind", ""},
             {"label", ""},
             {"icon", ""},
             {"trigger_date", "2025.03.15"},
             {"d_day", 7},
             {"occurred_at", ""}},
    });
    EXPECT_EQ(items.dump(), expected.dump());

    // A window below one day is one day; a fraction is cut.
    EXPECT_EQ(n::recent_history(0, make_date(2025, 3, 21)).size(), 2u);
    EXPECT_EQ(n::recent_history(2.9, make_date(2025, 3, 22)).size(), 2u);

    store("{\"entries\": [\"text\"]}");
    EXPECT_THROW(n::recent_history(30, make_date(2025, 3, 31)), ovra::ValueError);
    fs::remove(file());
    EXPECT_EQ(n::recent_history(), Json::array());
}

}  // namespace
