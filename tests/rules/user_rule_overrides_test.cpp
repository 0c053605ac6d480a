#include <gtest/gtest.h>

#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/text.h"
#include "app/rules/user_rule_overrides.h"
#include "tests/rules/rules_fixture.h"
#include "tests/support/standin_server.h"

namespace ovra::rules::user_rule_overrides {
namespace {

using ovra::testing::read_bytes;
using ovra::testing::write_bytes;

constexpr const char* kPath = "/api/app/rules/user-overrides";

TEST(UserRuleLists, NormaliseKeepsFirstOfEachFoldedText) {
    const Json raw = Json::parse(R"({
        "surgery_keywords": ["Strasse", " strasse ", "STRASSE", "Straße", "", null, 7, 0, false, "0", "\u00a0봉합\u3000"],
        "tertiary_hospital_list": ["x"], "car_accident_rules": "자동차 = 자동차", "procedure_keywords": ["", " "],
        "unknown": ["y"]})");
    EXPECT_EQ(common::json_dense(normalize_record_rules(raw)),
              R"({"surgery_keywords":["Strasse","7","0","봉합"],"procedure_keywords":[]})");
    EXPECT_EQ(normalize_record_rules(Json::array()), Json::object());

    Json settings = Json::parse(R"({"surgery_keywords": ["a"], "car_accident_keywords": "자보", "theme": "dark"})");
    for (const std::string& key : RECORD_RULE_KEYS) {
        if (!settings.contains(key))
            settings[key] = Json::array({key});
    }
    const Json extracted = extract_record_rules(settings);
    EXPECT_EQ(extracted.size(), 7u);
    EXPECT_FALSE(extracted.contains("car_accident_keywords"));
    EXPECT_EQ(extracted["surgery_keywords"], Json::array({"a"}));
}

class UserOverridesTest : public test::RulesTest {
protected:
    void SetUp() override {
        RulesTest::SetUp();
        load_overrides(true);
    }
    fs::path file() const { return rules_dir() / OVERRIDES_FILENAME; }
};

TEST_F(UserOverridesTest, FileLaysListsOverSettings) {
    const Json settings{{"surgery_keywords", Json::array({"수술", "절제"})}, {"theme", "dark"}};
    EXPECT_EQ(record_rule_overrides(), Json::object());
    EXPECT_EQ(apply_record_rule_overrides(settings), settings);
    for (const char* unreadable : {"[1]", "null", "\"x\"", "{bad", "\xEF\xBB\xBF{}", "\xff\xfe"}) {
        write_bytes(file(), unreadable);
        EXPECT_EQ(load_overrides(), Json()) << unreadable;
    }
    write_bytes(file(), R"({"record_rules": {"surgery_keywords": ["봉합"], "procedure_keywords": [" "],
                             "tertiary_hospital_list": ["h"], "car_accident_rules": "x"}})");
    EXPECT_EQ(common::json_dense(apply_record_rule_overrides(settings)),
              R"({"surgery_keywords":["봉합"],"theme":"dark","procedure_keywords":[]})");
    // Cached until a refresh or a save, whatever happens to the file meanwhile.
    write_bytes(file(), "{}");
    EXPECT_EQ(record_rule_overrides()["surgery_keywords"], Json::array({"봉합"}));
    EXPECT_EQ(load_overrides(true), Json::object());
    const std::string stamp = overrides_stamp();
    EXPECT_EQ(overrides_stamp(), stamp);
    save_overrides(Json{{"record_rules", {{"surgery_keywords", Json::array({"a"})}}}});
    EXPECT_NE(overrides_stamp(), stamp);
    EXPECT_EQ(read_bytes(file()),
              "{\r\n  \"record_rules\": {\r\n    \"surgery_keywords\": [\r\n      \"a\"\r\n    ]\r\n  }\r\n}");
}

TEST_F(UserOverridesTest, UnreadableFileIsSetAsideBeforeTheNextSave) {
    write_bytes(file(), "{oops");
    save_overrides(Json{{"schema_version", 1}});
    int corrupt = 0;
    for (const auto& entry : fs::directory_iterator(rules_dir())) {
        if (common::starts_with(entry.path().filename().string(), std::string(OVERRIDES_FILENAME) + ".corrupt_")) {
            ++corrupt;
            EXPECT_EQ(read_bytes(entry.path()), "{oops");
        }
    }
    EXPECT_EQ(corrupt, 1);
}

class UserOverridesSyncTest : public test::RulesServerTest {
protected:
    void SetUp() override {
        test::RulesServerTest::SetUp();
        load_overrides(true);
    }
    fs::path file() const { return rules_dir() / OVERRIDES_FILENAME; }
    static void answer(const char* method, int status, const Json& body) {
        s_server->answer(method, kPath, Json{{"status", status}, {"json", body}, {"times", 1}});
    }
};

TEST_F(UserOverridesSyncTest, PullAndPushStoreTheServerReply) {
    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"reason", "missing_token"}}));
    EXPECT_EQ(push_to_server(Json::object()), (Json{{"updated", false}, {"reason", "missing_token"}}));
    EXPECT_EQ(s_server->requests().size(), 0u);

    sign_in(nullptr, "tok-5");
    answer("GET", 200,
           Json{{"ok", true},
                {"data",
                 {{"user_id", 9},
                  {"revision", "7"},
                  {"updated_at", 20260101},
                  {"record_rules", {{"surgery_keywords", {" 봉합 ", "봉합"}}}}}}});
    EXPECT_EQ(sync_from_server(s_server->base() + "/api//", 5.0, std::string("  ")),
              (Json{{"updated", true}, {"revision", 7}}));
    EXPECT_EQ(s_server->requests(kPath).back()["headers"]["authorization"], "Bearer tok-5");
    EXPECT_EQ(s_server->requests(kPath).back()["target"], kPath);
    EXPECT_EQ(
        common::json_dense(*read_json_object(file())),
        R"({"schema_version":1,"user_id":9,"revision":7,"updated_at":"20260101","record_rules":{"surgery_keywords":["봉합"]}})");
    EXPECT_EQ(record_rule_overrides()["surgery_keywords"], Json::array({"봉합"}));

    // The push sends the cleaned lists and stores what the server answers.
    Json pushed = push_to_server(Json{{"surgery_keywords", {"절제", "절제 "}}, {"theme", "x"}});
    EXPECT_EQ(pushed, (Json{{"updated", true}, {"revision", 1}}));
    Json sent = s_server->requests(kPath).back();
    EXPECT_EQ(sent["method"], "PUT");
    EXPECT_EQ(sent["json"], (Json{{"record_rules", {{"surgery_keywords", {"절제"}}}}}));
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    answer("PUT", 200, Json{{"ok", true}, {"data", {{"revision", 7.9}}}});
    EXPECT_EQ(push_to_server(Json{{"surgery_keywords", {"a"}}}), (Json{{"updated", true}, {"revision", 7}}));
    EXPECT_EQ(common::json_dense(*read_json_object(file())),
              R"({"schema_version":1,"user_id":null,"revision":7,"updated_at":"","record_rules":{}})");
}

TEST_F(UserOverridesSyncTest, ExpectedProblemsComeBackAsReasons) {
    sign_in(nullptr);
    write_bytes(file(), R"({"record_rules": {"surgery_keywords": ["keep"]}})");
    const std::string before = read_bytes(file());
    struct Case {
        int status;
        Json body;
        Json expected;
    };
    const std::vector<Case> cases = {
        {401, Json::object(), {{"updated", false}, {"reason", "unauthorized"}}},
        {403, Json::object(), {{"updated", false}, {"reason", "forbidden"}}},
        {404, Json::object(), {{"updated", false}, {"reason", "not_found"}}},
        {200,
         {{"ok", false}},
         {{"updated", false}, {"reason", "invalid_response"}, {"message", "user rule override sync failed"}}},
        {200,
         {{"ok", false}, {"message", ""}, {"error", "locked"}},
         {{"updated", false}, {"reason", "invalid_response"}, {"message", "locked"}}},
        {200,
         Json::array(),
         {{"updated", false}, {"reason", "invalid_response"}, {"message", "user rule override sync failed"}}},
    };
    for (const Case& c : cases) {
        answer("GET", c.status, c.body);
        EXPECT_EQ(sync_from_server(), c.expected) << c.status << c.body;
    }
    answer("PUT", 200, Json{{"ok", false}});
    EXPECT_EQ(push_to_server(Json::object())["message"], "user rule override save failed");
    answer("GET", 500, Json{{"ok", false}});
    EXPECT_THROW(sync_from_server(), common::HttpStatusError);
    answer("GET", 200, Json{{"ok", true}, {"data", {{"revision", "seven"}}}});
    EXPECT_THROW(sync_from_server(), ValueError);
    answer("GET", 200, Json{{"ok", true}, {"data", "x"}});
    EXPECT_THROW(sync_from_server(), ValueError);
    EXPECT_EQ(read_bytes(file()), before);

    Json unreachable = sync_from_server(std::string("http://127.0.0.1:1/api"), 2.0);
    EXPECT_EQ(unreachable["reason"], "network_error");
    EXPECT_FALSE(unreachable["error"].get<std::string>().empty());
}

TEST_F(UserOverridesSyncTest, OncePerLoginToken) {
    // The once-per-token state lives for the process: start from a token no other test used.
    sign_in(nullptr, "once-a");
    answer("GET", 500, Json{{"ok", false}});
    EXPECT_EQ(ensure_synced_once(), (Json{{"updated", false}, {"reason", "sync_failed"}}));
    EXPECT_EQ(ensure_synced_once(), (Json{{"updated", false}, {"reason", "already_attempted"}}));
    sign_in(nullptr, " once-b ");
    EXPECT_EQ(ensure_synced_once(), (Json{{"updated", true}, {"revision", 0}}));
    EXPECT_EQ(ensure_synced_once()["reason"], "already_attempted");
    EXPECT_EQ(s_server->requests(kPath).size(), 2u);
    common::clear_account();
    EXPECT_EQ(ensure_synced_once()["reason"], "missing_token");
    EXPECT_EQ(ensure_synced_once()["reason"], "already_attempted");
}

}  // namespace
}  // namespace ovra::rules::user_rule_overrides
