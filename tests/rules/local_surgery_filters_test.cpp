#include <gtest/gtest.h>

#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/text.h"
#include "app/rules/local_surgery_filters.h"
#include "tests/rules/rules_fixture.h"
#include "tests/support/standin_server.h"

namespace ovra::rules::local_surgery_filters {
namespace {

using ovra::testing::read_bytes;
using ovra::testing::write_bytes;

TEST(SurgeryExclusionNames, NormalFormKeepsMiddleDots) {
    struct Case {
        const char* input;
        const char* normal;
    };
    for (const Case& c : std::vector<Case>{{"담낭 절제술(복강경)", "담낭절제술"},
                                           {"Appendectomy_(L)", "appendectomy"},
                                           {"[재]관절-경 수술", "관절경수술"},
                                           {"Straße", "strasse"},
                                           {"(a(b)c)x", "cx"},
                                           {"슬관절 치환술·편측", "슬관절치환술·편측"},
                                           {"A[B_(C]D)", "ab"},
                                           {"a;b", "a;b"}}) {
        EXPECT_EQ(normalize_name(std::string_view(c.input)), c.normal) << c.input;
    }
    EXPECT_EQ(normalize_name(Json()), "");
}

class ExclusionsTest : public test::RulesTest {
protected:
    void SetUp() override {
        RulesTest::SetUp();
        load_filters(true);
    }
    fs::path file() const { return rules_dir() / FILTER_FILENAME; }
};

TEST_F(ExclusionsTest, AddRemoveRoundTripThroughTheFile) {
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(load_filters(), Json::parse(R"({"schema_version": 1, "updated_at": "", "items": []})"));
    Json first = add_exclusion(Json{{"target", " 담낭 절제술 "}, {"metadata", Json::array()}});
    EXPECT_EQ(first["id"], "local_담낭절제술");
    EXPECT_EQ(first["target"], "담낭 절제술");
    EXPECT_EQ(first["match_type"], "exact");
    EXPECT_EQ(first["source"], "records");
    EXPECT_EQ(first["reason"], "사용자 제외 요청");
    EXPECT_EQ(first["metadata"], Json::object());
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "target", "normalized_name", "match_type", "enabled", "source",
                                              "reason", "created_at", "updated_at", "metadata"}));
    EXPECT_TRUE(common::starts_with(read_bytes(file()), "{\r\n  \"schema_version\": 1,\r\n  \"updated_at\": \""));
    EXPECT_EQ(is_excluded("담낭-절제술")["id"], "local_담낭절제술");

    Json second = add_exclusion(Json{{"code_name", "담낭-절제술"}, {"reason", "중복"}, {"match_type", "contains"}});
    Json stored = common::json_parse(read_bytes(file()));
    ASSERT_EQ(stored["items"].size(), 1u);
    EXPECT_EQ(stored["items"][0]["target"], "담낭-절제술");
    EXPECT_EQ(stored["items"][0]["created_at"], first["created_at"]);
    EXPECT_EQ(stored["items"][0]["reason"], "중복");

    EXPECT_TRUE(remove_exclusion("담낭절제술"));
    EXPECT_EQ(is_excluded("담낭절제술"), Json());
    EXPECT_TRUE(remove_exclusion("담낭절제술"));  // already off: still a change
    EXPECT_FALSE(remove_exclusion("위절제술"));
    add_exclusion(Json{{"name", "위 절제술"}});
    Json back = add_exclusion(Json{{"target", "담낭절제술"}});
    stored = common::json_parse(read_bytes(file()));
    EXPECT_EQ(stored["items"].size(), 2u);
    EXPECT_EQ(stored["items"][0]["enabled"], true);
    EXPECT_EQ(stored["items"][0]["id"], back["id"]);

    try {
        add_exclusion(Json{{"target", "   "}, {"name", "위"}});
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "제외할 키워드를 입력해 주세요.");
    }
    EXPECT_EQ(add_exclusion(Json{{"target", "(좌)"}})["id"], "local_");
    EXPECT_EQ(is_excluded("(좌)"), Json());
    EXPECT_EQ(add_exclusion(Json{{"target", "Laparoscopic Cholecystectomy with Common Bile Duct Exploration"}})["id"],
              "local_laparoscopiccholecystect");
}

TEST_F(ExclusionsTest, MatchTypesAndEnabledValues) {
    write_bytes(file(), R"({"schema_version": 1, "items": [
        5, "x",
        {"normalized_name": "절제술", "match_type": "contains", "enabled": 0, "tag": "c"},
        {"normalized_name": "담낭", "match_type": "starts_with", "enabled": false},
        {"normalized_name": "위", "match_type": "CONTAINS", "enabled": null},
        {"normalized_name": "관절", "match_type": "starts_with", "enabled": "false"}]})");
    EXPECT_EQ(load_filters(true)["items"].size(), 4u);
    EXPECT_EQ(is_excluded("담낭 절제술")["tag"], "c");
    EXPECT_EQ(is_excluded("담낭 수술"), Json());  // its starts_with item is off
    EXPECT_EQ(is_excluded("위 절제"), Json());    // CONTAINS is not a match type: equality only
    EXPECT_EQ(is_excluded("위")["normalized_name"], "위");
    EXPECT_EQ(is_excluded("관절경")["normalized_name"], "관절");
    EXPECT_EQ(is_excluded("(좌)"), Json());
}

TEST_F(ExclusionsTest, UnreadableFileIsSetAsideBeforeTheNextSave) {
    write_bytes(file(), "{\"items\": [oops");
    EXPECT_EQ(load_filters(true)["items"], Json::array());
    EXPECT_EQ(read_bytes(file()), "{\"items\": [oops");  // loading never writes
    add_exclusion(Json{{"target", "위절제술"}});
    int corrupt = 0;
    for (const auto& entry : fs::directory_iterator(rules_dir())) {
        const std::string name = entry.path().filename().string();
        if (common::starts_with(name, std::string(FILTER_FILENAME) + ".corrupt_")) {
            ++corrupt;
            EXPECT_EQ(read_bytes(entry.path()), "{\"items\": [oops");
        }
    }
    EXPECT_EQ(corrupt, 1);
    EXPECT_EQ(common::json_parse(read_bytes(file()))["items"].size(), 1u);

    write_bytes(file(), "[1, 2]");
    EXPECT_EQ(load_filters(true)["items"], Json::array());
    EXPECT_EQ(read_bytes(file()), "[1, 2]");
}

class FeedbackTest : public test::RulesServerTest {
protected:
};

TEST_F(FeedbackTest, SkippedWithoutTokenOrTarget) {
    const Json no_token{{"ok", false}, {"skipped", true}, {"reason", "no_token"}};
    EXPECT_EQ(submit_feedback(Json{{"target", "위"}}), no_token);
    EXPECT_EQ(cancel_feedback(""), no_token);
    sign_in(nullptr);
    EXPECT_EQ(cancel_feedback("  "), (Json{{"ok", false}, {"skipped", true}, {"reason", "no_target"}}));
    EXPECT_EQ(s_server->requests().size(), 0u);
}

TEST_F(FeedbackTest, ExclusionAndCancellationReachTheServerWithTheToken) {
    sign_in(nullptr, "tok-77");
    load_filters(true);
    Json item = add_exclusion(Json{{"target", "담낭 절제술"}, {"metadata", {{"row", 3}}}});
    item.erase("reason");
    Json reply = submit_feedback(item);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["data"]["status"], "received");
    Json sent = s_server->requests("/api/app/rules/surgery-feedback").back();
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer tok-77");
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    EXPECT_EQ(common::json_dense(sent["json"]),
              R"({"action":"exclude","source":"records","target":"담낭 절제술","match_type":"exact","reason":"",)"
              R"("requester_name":"planner01","metadata":{"row":3}})");

    EXPECT_EQ(cancel_feedback(" 담낭 절제술 ", ""),
              (Json{{"ok", true}, {"target", "담낭 절제술"}, {"cancelled", true}}));
    sent = s_server->requests("/api/app/rules/surgery-feedback/cancel").back();
    EXPECT_EQ(common::json_dense(sent["json"]),
              R"({"target":"담낭 절제술","source":"records","cancel_note":"user restored local surgery exclusion"})");

    const std::string cancel = "/api/app/rules/surgery-feedback/cancel";
    s_server->answer("POST", cancel, Json{{"json", {{"ok", true}, {"data", Json::array({1})}}}, {"times", 1}});
    EXPECT_EQ(cancel_feedback("위"), (Json{{"ok", true}, {"data", Json::array({1})}}));
    s_server->answer("POST", cancel, Json{{"json", {{"ok", 1}, {"data", {{"id", 5}}}}}, {"times", 1}});
    EXPECT_EQ(cancel_feedback("위"), (Json{{"ok", 1}, {"data", {{"id", 5}}}}));
    s_server->answer("POST", cancel, Json{{"json", {{"ok", true}, {"data", {{"id", 5}, {"ok", "y"}}}}}, {"times", 1}});
    EXPECT_EQ(common::json_dense(cancel_feedback("위")), R"({"ok":"y","id":5})");
    s_server->answer("POST", cancel, Json{{"status", 500}, {"json", {{"ok", false}}}, {"times", 1}});
    EXPECT_THROW(cancel_feedback("위"), common::HttpStatusError);
    s_server->answer("POST", "/api/app/rules/surgery-feedback", Json{{"body", "<html>"}, {"times", 1}});
    EXPECT_THROW(submit_feedback(item), JsonError);
}

}  // namespace
}  // namespace ovra::rules::local_surgery_filters
