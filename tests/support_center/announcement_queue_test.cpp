// The announcement queue: items from the server's records, their identity, the queue's
// succession rules and the 7-day suppressions in "announcement_popup_state.json".

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/support/announcement_queue.h"
#include "tests/support/test_env.h"

namespace ovra::support {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::microseconds;
using testing::read_bytes;
using testing::write_bytes;

Clock::time_point at(const char* iso) {
    return *common::parse_iso_utc(iso);
}

Json record(const std::string& title, const std::string& body, Json id = 1) {
    return Json{{"id", id}, {"title", title}, {"body", body}};
}

class AnnouncementQueueTest : public ::testing::Test {
protected:
    // A queue whose clock the test moves; `restart()` gives the queue of a new session.
    void SetUp() override { restart(); }
    void restart() {
        queue = AnnouncementQueue();
        queue.now = [this] { return now; };
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& item : queue.queue())
            out.push_back(item.title);
        return out;
    }
    // Shows the first waiting item and closes it, ticking "7일간 보지 않기" or not.
    void show_and_close(bool skip) {
        ASSERT_TRUE(queue.take_next());
        queue.dismiss_current(skip);
    }
    Json state_file() const { return common::json_parse(read_bytes(announcement_state_file())); }

    testing::TempRoot root;
    Clock::time_point now = at("2026-12-19T09:30:00.250000+00:00");
    AnnouncementQueue queue;
};

TEST(AnnouncementItems, KeyIsTheDigestOfTheSortedTitleAndBody) {
    EXPECT_EQ(announcement_key("abc", ""), "9bcda9908a7696084948daf132aca91b58d3b099b43ecbc8374128fbdf06ad3c");
    // Control characters and quotes escaped as the server's JSON writer does, Korean kept.
    EXPECT_EQ(announcement_key("서버 점검 안내", "본문\n\"둘\"\t\x01"),
              "2e16a7ade2b7b3abcc5795a7a2428dbd16cd6d18206c45e380512188be1355e5");
}

TEST(AnnouncementItems, RecordsBecomeItems) {
    const auto item = normalize_announcement(
        Json{{"id", " 7 "}, {"title", "  점검 안내 "}, {"body", "\t새벽 2시\n"}, {"level", " WARNING "}, {"x", 1}});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "7");
    EXPECT_EQ(item->title, "점검 안내");
    EXPECT_EQ(item->body, "새벽 2시");
    EXPECT_EQ(item->level, "warning");
    EXPECT_EQ(item->key, announcement_key("점검 안내", "새벽 2시"));

    struct Case {
        Json record;
        const char* level;  // nullptr: no item
    };
    const Case cases[] = {
        {Json{{"title", "제목만"}}, "info"},
        {Json{{"body", "본문만"}, {"type", "Notice"}}, "notice"},
        {Json{{"title", "t"}, {"level", "   "}, {"type", "notice"}}, "info"},
        {Json{{"title", "t"}, {"level", ""}, {"type", "urgent"}}, "urgent"},
        {Json{{"title", 5}, {"body", 0}}, "info"},
        {Json{{"title", "  "}, {"body", "\n"}}, nullptr},
        {Json{{"title", false}, {"body", Json::array()}}, nullptr},
        {Json("제목"), nullptr},
        {Json::array({"제목"}), nullptr},
    };
    for (const Case& c : cases) {
        const auto got = normalize_announcement(c.record);
        if (c.level == nullptr) {
            EXPECT_FALSE(got) << c.record.dump();
        } else {
            ASSERT_TRUE(got) << c.record.dump();
            EXPECT_EQ(got->level, c.level) << c.record.dump();
        }
    }
    EXPECT_EQ(normalize_announcement(Json{{"title", 5}, {"body", 0}})->title, "5");
    EXPECT_EQ(normalize_announcement(Json{{"title", 5}, {"body", 0}})->body, "");
}

TEST(AnnouncementItems, StoredTimesReadAsPythonsIsoParserReadsThem) {
    const struct {
        const char* text;
        const char* utc;  // nullptr: refused
    } cases[] = {
        {"2026-12-26T09:30:00.250000+00:00", "2026-12-26T09:30:00.250000"},
        {"2026-12-26T09:30:00+00:00", "2026-12-26T09:30:00"},
        {"2026-12-26T18:30:00+09:00", "2026-12-26T09:30:00"},
        {"2026-12-26 09:30:00.123-01:30", "2026-12-26T11:00:00.123000"},
        {"2026-12-26T09", "2026-12-26T09:00:00"},
        {"2026-12-26T09:30", "2026-12-26T09:30:00"},
        {"2026-12-26", "2026-12-26T00:00:00"},
        {"2026-12-26T09:30:00+05:30:15.500000", "2026-12-26T03:59:44.500000"},
        {"2026-12-26T09:30:00Z", nullptr},
        {"2026-12-26T09:30:00.1234+00:00", nullptr},
        {"2026-12-26T09:30:00+0900", nullptr},
        {"2026-02-30T09:30:00", nullptr},
        {"2026-12-26T", nullptr},
        {"26-12-2026", nullptr},
        {"내일", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = normalize_timestamp(c.text);
        if (c.utc == nullptr) {
            EXPECT_FALSE(got) << c.text;
        } else {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(common::utc_iso_text(*got), c.utc) << c.text;
        }
    }
    EXPECT_FALSE(normalize_timestamp(Json()));
    EXPECT_EQ(suppression_time_text(at("2026-12-26T09:30:00+00:00")), "2026-12-26T09:30:00+00:00");
}

TEST_F(AnnouncementQueueTest, ClosedWithTheBoxTickedStaysAwayForSevenDaysAndAChangedBodyShowsAgain) {
    queue.enqueue(Json::array({record("서버 점검 안내", "새벽 2시부터 점검합니다.")}), false);
    show_and_close(true);
    const Json state = state_file();
    const std::string key = announcement_key("서버 점검 안내", "새벽 2시부터 점검합니다.");
    EXPECT_EQ(state, (Json{{key,
                            {{"title", "서버 점검 안내"},
                             {"body", "새벽 2시부터 점검합니다."},
                             {"hidden_until", "2026-12-26T09:30:00.250000+00:00"}}}}));
    // Pretty JSON with CR LF line ends and no final line break.
    const std::string bytes = read_bytes(announcement_state_file());
    EXPECT_NE(bytes.find("{\r\n  \""), std::string::npos);
    EXPECT_NE(bytes.back(), '\n');

    // A new session (a restart or a new login) six days later: still away, also under another id.
    restart();
    now += days(6);
    queue.enqueue(Json::array({record("서버 점검 안내", "새벽 2시부터 점검합니다.", 99),
                               record("서버 점검 안내", "새벽 3시부터 점검합니다.")}),
                  false);
    EXPECT_EQ(titles(), std::vector<std::string>{"서버 점검 안내"});
    EXPECT_EQ(queue.queue().front().body, "새벽 3시부터 점검합니다.");

    // At the 7-day mark it has expired: queued again, and the file goes with its last entry.
    restart();
    now = at("2026-12-26T09:30:00.250000+00:00");
    queue.enqueue(Json::array({record("서버 점검 안내", "새벽 2시부터 점검합니다.")}), false);
    EXPECT_EQ(titles().size(), 1u);
    EXPECT_FALSE(fs::exists(announcement_state_file()));
}

TEST_F(AnnouncementQueueTest, ClosedWithoutTheBoxIsAwayForThisSessionOnly) {
    queue.enqueue(Json::array({record("A", "a"), record("B", "b")}), false);
    show_and_close(false);
    EXPECT_FALSE(fs::exists(announcement_state_file()));
    queue.enqueue(Json::array({record("A", "a")}), false);
    EXPECT_EQ(titles(), std::vector<std::string>{"B"});
    restart();
    queue.enqueue(Json::array({record("A", "a")}), false);
    EXPECT_EQ(titles(), std::vector<std::string>{"A"});
}

TEST_F(AnnouncementQueueTest, EachAnnouncementWaitsOnceAndForceBringsBackOnlyClosedOnes) {
    queue.enqueue(Json::array({record("A", "a", 1), record("A", " a ", 2), record("B", "b"), record("C", "c"),
                               record("D", "d"), Json{{"title", " "}}, Json(3)}),
                  false);
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C", "D"}));
    show_and_close(true);            // A suppressed
    show_and_close(false);           // B closed for the session
    ASSERT_TRUE(queue.take_next());  // C on screen, D waiting
    queue.enqueue(Json::array({record("A", "a"), record("B", "b"), record("C", "c"), record("D", "d")}), true);
    EXPECT_EQ(titles(), (std::vector<std::string>{"D", "A", "B"}));
    EXPECT_FALSE(queue.take_next()) << "nothing follows while one is on screen";
    EXPECT_TRUE(queue.has_pending());
}

TEST_F(AnnouncementQueueTest, ShutdownKeepsATickedSuppressionAndForgetsTheRest) {
    queue.enqueue(Json::array({record("A", "a"), record("B", "b")}), false);
    ASSERT_TRUE(queue.take_next());
    queue.shutdown(true);
    EXPECT_TRUE(state_file().contains(announcement_key("A", "a")));
    EXPECT_FALSE(queue.has_pending());
    EXPECT_FALSE(queue.current());
    EXPECT_TRUE(queue.session_dismissed_keys().empty());

    restart();
    queue.enqueue(Json::array({record("B", "b")}), false);
    ASSERT_TRUE(queue.take_next());
    queue.shutdown(false);
    EXPECT_EQ(state_file().size(), 1u);
}

TEST_F(AnnouncementQueueTest, DamagedStateFilesAreRemovedOrCleaned) {
    const fs::path file = announcement_state_file();
    for (const std::string& bytes : {std::string("[]"), std::string("null"), std::string("{\"a\": "),
                                     std::string("\xEF\xBB\xBF{}"), std::string("{\"k\": \"\xFF\"}")}) {
        write_bytes(file, bytes);
        EXPECT_EQ(load_announcement_state(now), Json::object()) << bytes;
        EXPECT_FALSE(fs::exists(file)) << bytes;
    }

    // "Z" is no offset the reader takes; a time without offset is UTC; an expired one and a
    // value that is no object go; survivors are written back in the stored form.
    write_bytes(file, R"({"zulu": {"title": "z", "body": "", "hidden_until": "2026-12-25T00:00:00Z"},
  "plain": {"title": " P ", "body": "p", "hidden_until": "2026-12-25T00:00:00"},
  "old": {"title": "o", "body": "o", "hidden_until": "2026-12-19T09:30:00.250000+00:00"},
  "bad": 5})");
    const Json expected = {{"plain", {{"title", "P"}, {"body", "p"}, {"hidden_until", "2026-12-25T00:00:00+00:00"}}}};
    EXPECT_EQ(load_announcement_state(now), expected);
    EXPECT_EQ(state_file(), expected);

    // A load that drops nothing leaves the file as it was.
    const std::string kept = R"({"plain": {"title": " P ", "body": "p", "hidden_until": "2026-12-25T00:00:00"}})";
    write_bytes(file, kept);
    EXPECT_EQ(load_announcement_state(now), expected);
    EXPECT_EQ(read_bytes(file), kept);

    // An empty queue call cleans the file too.
    write_bytes(file, R"({"old": {"title": "o", "body": "o", "hidden_until": "2026-01-01T00:00:00"}})");
    queue.enqueue(Json::array(), false);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AnnouncementQueueTest, AnEntryWithAnotherTextUnderTheSameKeyDoesNotSuppress) {
    const std::string key = announcement_key("A", "a");
    write_bytes(announcement_state_file(),
                Json{{key, {{"title", "A"}, {"body", "b"}, {"hidden_until", "2027-01-01T00:00:00+00:00"}}}}.dump());
    queue.enqueue(Json::array({record("A", "a")}), false);
    EXPECT_EQ(titles(), std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace ovra::support
