#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/digest.h"
#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/rules/surgery_master.h"
#include "tests/rules/rules_fixture.h"
#include "tests/support/standin_server.h"

namespace ovra::rules::surgery_master {
namespace {

using ovra::testing::read_bytes;
using ovra::testing::write_bytes;

Json item(const std::string& name, bool surgery = true) {
    return Json{{"name", name}, {"is_surgery", surgery}};
}

Json master_of(const Json& items, const std::string& version = "m1") {
    return Json{{"version", version}, {"items", items}};
}

// The match result as a plain value, null for no match.
Json match(const std::string& name) {
    MatchResult result = match_surgery_name(std::string_view(name));
    return result ? *result : Json();
}

TEST(SurgeryNameForms, LooseAndStrictForms) {
    struct Case {
        const char* input;
        const char* loose;
        const char* strict;
    };
    const std::vector<Case> cases = {
        {"  복강경하 담낭절제술(단순) [1일] ", "복강경하담낭절제술", "복강경하담낭절제술단순1일"},
        {"편도ㆍ아데노이드 절제술_(양측)", "편도아데노이드절제술", "편도아데노이드절제술"},
        {"ESD(Endoscopic Submucosal Dissection)", "esd", "esdendoscopicsubmucosaldissection"},
        {"A_(b) c_(d)", "ac", "abc"},
        {"x(a(b)c)", "xc", "xabc"},
        {"수술(좌", "수술좌", "수술좌"},
        {"(단순)", "", "단순"},
        {"Straße·Ⅱ;a:b", "strasseⅱab", "strasseⅱab"},
        {"a\u30FBb\u2022c+d&e", "a\u30FBb\u2022c+d&e", "a\u30FBb\u2022c+d&e"},
        {"\u001c결석\u3000제거", "결석제거", "결석제거"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_name(std::string_view(c.input)), c.loose) << c.input;
        EXPECT_EQ(normalize_name_strict(std::string_view(c.input)), c.strict) << c.input;
    }
    EXPECT_EQ(normalize_name(Json(123)), "123");
    for (const Json& unset : {Json(), Json(""), Json(0), Json(false)}) {
        EXPECT_EQ(normalize_name(unset), "");
        EXPECT_EQ(normalize_name_strict(unset), "");
    }
    EXPECT_EQ(strict_item_norm(Json{{"name", "a b"}, {"strict_normalized_name", "given"}}), "given");
}

class SurgeryMasterTest : public test::RulesTest {
protected:
    void SetUp() override {
        RulesTest::SetUp();
        load_master(true);  // this root holds no master yet: empty indexes, empty cache
    }
};

TEST_F(SurgeryMasterTest, MatcherStagesAndConfidences) {
    save_master(master_of(Json::array({
        item("담낭절제술"),
        Json{{"name", "충수절제술(복강경)"}, {"is_surgery", true}},
        Json{{"name", "담낭절제술"}, {"normalized_name", "담낭절제술"}, {"is_surgery", true}, {"code", "Q7380"}},
        Json{{"name", "관절경 수술"}, {"normalized_name", "관절경수술"}, {"is_surgery", false}},
        Json{{"name", "피부 봉합"}, {"normalized_name", "피부봉합"}, {"is_surgery", false}, {"confidence", "review"}},
    })));
    // Strict form equal: high, the item's own name.
    Json strict = match("담낭 절제술");
    EXPECT_EQ(strict["match_type"], "strict_exact");
    EXPECT_EQ(strict["match_confidence"], "high");
    EXPECT_EQ(strict["name"], "담낭절제술");
    EXPECT_FALSE(strict.contains("code"));  // the first item with that form
    EXPECT_EQ(common::json_dense(strict),
              R"({"match_type":"strict_exact","match_confidence":"high","name":"담낭절제술","is_surgery":true})");

    // Same loose form, item strict form inside the query's: 705, loose_exact / medium.
    Json loose = match("충수절제술(복강경)(좌)");
    EXPECT_EQ(loose["match_type"], "loose_exact");
    EXPECT_EQ(loose["match_confidence"], "medium");
    EXPECT_EQ(loose["name"], "충수절제술(복강경)");

    // Query strict form inside the item's: 505, loose_ambiguous / low with the caller's name.
    Json ambiguous = match(" 충수절제술 ");
    EXPECT_EQ(ambiguous["match_type"], "loose_ambiguous");
    EXPECT_EQ(ambiguous["match_confidence"], "low");
    EXPECT_EQ(ambiguous["name"], "충수절제술");
    EXPECT_EQ(ambiguous["source_master_name"], "충수절제술(복강경)");

    // Containment through the stored loose form.
    Json partial = match("복강경하 관절경 수술");
    EXPECT_EQ(partial["match_type"], "partial");
    EXPECT_EQ(partial["match_confidence"], "excluded");  // not a surgery, no confidence of its own
    EXPECT_EQ(partial["is_surgery"], false);
    Json bucket = match("피부봉합(2층)[특수]");  // same loose form: the bucket answers before containment
    EXPECT_EQ(bucket["match_type"], "loose_exact");
    EXPECT_EQ(bucket["match_confidence"], "review");
    Json low = match("안면 피부봉합술");
    EXPECT_EQ(low["match_type"], "partial");
    EXPECT_EQ(low["match_confidence"], "review");
    EXPECT_EQ(match("담낭절"), Json());  // too short to lie around a stored form
    EXPECT_EQ(match("(단순)"), Json());
    EXPECT_EQ(match("   "), Json());
}

TEST_F(SurgeryMasterTest, LowPartialAndTiedCandidates) {
    save_master(master_of(Json::array({
        Json{{"name", "슬관절 치환술"},
             {"normalized_name", "슬관절치환술"},
             {"strict_normalized_name", "슬관절치환술"},
             {"is_surgery", true}},
        Json{{"name", "코 성형(a)"}, {"is_surgery", true}},
        Json{{"name", "코 성형(b)"}, {"is_surgery", true}, {"match_type", "own"}},
    })));
    // Loose containment holds, strict containment does not: partial_low.
    Json low = match(" 양측 슬관절(인공) 치환술 ");
    EXPECT_EQ(low["match_type"], "partial_low");
    EXPECT_EQ(low["match_confidence"], "low");
    EXPECT_EQ(low["name"], "양측 슬관절(인공) 치환술");
    EXPECT_EQ(low["source_master_name"], "슬관절 치환술");
    // Two candidates tie at the top: the earlier one, ambiguous.
    Json tied = match("코 성형");
    EXPECT_EQ(tied["match_type"], "loose_ambiguous");
    EXPECT_EQ(tied["source_master_name"], "코 성형(a)");
    // An item's own "match_type" stays.
    EXPECT_EQ(match("코성형(b)")["match_type"], "own");

    auto [best, score, is_tied] = rank_loose_candidates("담낭절제술복강경", {});
    EXPECT_EQ(best, nullptr);
    EXPECT_EQ(score, 0);
    EXPECT_FALSE(is_tied);
}

TEST_F(SurgeryMasterTest, IndexRulesForOverridesShortAndUnstoredForms) {
    save_master(master_of(Json::array({
        Json{{"name", "abcd"}, {"normalized_name", "abcd"}, {"is_surgery", true}},
        Json{{"name", "abcde"}, {"is_surgery", true}},
        Json{{"name", "xyzw"}, {"normalized_name", "xyzw"}, {"is_surgery", true}, {"coverage", "override"}},
        Json{{"name", "pqrs"}, {"normalized_name", "pqrs"}, {"is_surgery", true}, {"coverage", "Override"}},
        3,
        "text",
    })));
    EXPECT_EQ(match("zzabcdezz")["name"], "abcd");  // abcde has no stored form: never by containment
    EXPECT_EQ(match("zzxyzwzz"), Json());           // override: out of containment
    EXPECT_EQ(match("xyzw")["match_type"], "strict_exact");
    EXPECT_EQ(match("zzpqrszz")["match_type"], "partial");
}

TEST_F(SurgeryMasterTest, ContainmentTakesTheLongestStoredFormInEitherDirection) {
    save_master(master_of(Json::array({
        Json{{"name", "bcde"}, {"normalized_name", "bcde"}, {"is_surgery", true}},
        Json{{"name", "abcdefgh"}, {"normalized_name", "abcdefgh"}, {"is_surgery", true}},
        Json{{"name", "cdefghij"}, {"normalized_name", "cdefghij"}, {"is_surgery", true}},
    })));
    EXPECT_EQ(match("bcdefg")["name"], "abcdefgh");  // around the name, listed before the shorter one inside
    EXPECT_EQ(match("bcdef")["name"], "bcde");       // five characters: only forms inside it count
    EXPECT_EQ(match("xxcdefghijxx")["name"], "cdefghij");
    EXPECT_EQ(match("xbcdex")["name"], "bcde");
}

TEST_F(SurgeryMasterTest, CacheIsPerRawTextAndResetByBuildsAndClears) {
    save_master(master_of(Json::array({item("담낭절제술")})));
    MatchResult first = match_surgery_name(std::string_view("담낭절제술"));
    Json copy = *first;
    copy["name"] = "changed";
    EXPECT_EQ(*match_surgery_name(std::string_view("담낭절제술")), *first);
    EXPECT_EQ((*match_surgery_name(std::string_view("담낭절제술")))["name"], "담낭절제술");
    EXPECT_EQ(match("위절제술"), Json());
    // A cached "no match" lasts until a clear or a new master.
    Json items = Json::array({item("담낭절제술"), item("위절제술")});
    write_bytes(runtime_master_path(), common::json_pretty(master_of(items)));
    EXPECT_EQ(match("위절제술"), Json());
    clear_match_cache();
    EXPECT_EQ(match("위절제술"), Json());  // the clear keeps the indexes of the memo
    load_master(true);
    EXPECT_EQ(match("위절제술")["match_type"], "strict_exact");
    save_master(master_of(Json::array()));
    EXPECT_EQ(match("위절제술"), Json());
}

TEST_F(SurgeryMasterTest, RuntimeCopyShippedCopyAndSaveRules) {
    EXPECT_EQ(load_master(), nullptr);
    EXPECT_EQ(local_version(), "");
    write_bytes(shipped_dir() / MASTER_FILENAME, common::json_pretty(master_of(Json::array({item("위절제술")}), "s1")));
    EXPECT_EQ(local_version(), "s1");  // a failed load is never memoised
    EXPECT_EQ(match("위절제술")["match_type"], "strict_exact");

    for (const char* runtime : {"{}", "[]", "\xEF\xBB\xBF{\"version\": \"r0\", \"items\": []}", "{broken"}) {
        write_bytes(runtime_master_path(), runtime);
        EXPECT_EQ(local_version(), "s1") << runtime;
        load_master(true);
        EXPECT_EQ((*load_master())["version"], "s1") << runtime;
    }
    write_bytes(runtime_master_path(), R"({"version": "r1"})");
    EXPECT_EQ((*load_master(true))["version"], "r1");
    EXPECT_EQ(match("위절제술"), Json());

    for (const char* bad : {R"({"items": null})", R"({"items": "x"})", R"({"items": {}})", "[]"}) {
        try {
            save_master(common::json_parse(bad));
            FAIL() << bad;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "invalid surgery master");
        }
    }
    EXPECT_EQ(read_bytes(runtime_master_path()), R"({"version": "r1"})");
    Json saved = master_of(Json::array({item("갑상선절제술")}), "r2");
    save_master(saved);
    EXPECT_EQ(*load_master(), saved);
    EXPECT_EQ(read_bytes(runtime_master_path()),
              "{\r\n  \"version\": \"r2\",\r\n  \"items\": [\r\n    {\r\n      \"name\": "
              "\"갑상선절제술\",\r\n      \"is_surgery\": true\r\n    }\r\n  ]\r\n}");
    const auto leftovers = std::distance(fs::directory_iterator(rules_dir()), fs::directory_iterator());
    EXPECT_EQ(leftovers, 1);  // no temporary sibling left
}

TEST_F(SurgeryMasterTest, MatchesDuringRebuildsNeverOutliveTheirMaster) {
    const Json with = master_of(Json::array({item("위절제술"), item("담낭절제술")}));
    const Json without = master_of(Json::array({item("담낭절제술")}));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                for (const char* name : {"위절제술", "위 절제술", "담낭절제술", "복강경 위절제술"})
                    match_surgery_name(std::string_view(name));
            }
        });
    }
    for (int round = 0; round < 40; ++round) {
        save_master(round % 2 == 0 ? with : without);
        if (round % 5 == 0)
            clear_match_cache();
    }
    save_master(without);
    // Whatever the readers computed from earlier masters stays out of this master's cache.
    EXPECT_EQ(match("위절제술"), Json());
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(match("위 절제술"), Json());
    EXPECT_EQ(match("담낭절제술")["match_type"], "strict_exact");
}

class SurgeryMasterSyncTest : public test::RulesServerTest {
protected:
    void SetUp() override {
        test::RulesServerTest::SetUp();
        load_master(true);
    }
    static void answer(int status, const Json& body) {
        s_server->answer("GET", kPath, Json{{"status", status}, {"json", body}, {"times", 1}});
    }
    static std::string sync_error() {
        try {
            sync_from_server();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    static constexpr const char* kPath = "/api/app/rules/surgery-master";
};

TEST_F(SurgeryMasterSyncTest, NewMasterIsSavedAndIndexedBeforeTheSyncReturns) {
    EXPECT_EQ(match("위절제술"), Json());
    Json master = master_of(Json::array({item("위절제술")}), "2026.1+b");
    s_server->set_state(Json{{"rules", {{"surgery_master", master}}}});
    Json result = sync_from_server(s_server->base() + "/api///", 5.0, std::string("  t-1 "));
    EXPECT_EQ(result, (Json{{"updated", true},
                            {"version", "2026.1+b"},
                            {"payload_sha256", common::sha256_hex(common::json_dense(master))}}));
    Json sent = s_server->requests(kPath).back();
    EXPECT_EQ(sent["target"], kPath);
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer t-1");
    EXPECT_EQ(sent["headers"]["x-authorization"], "Bearer t-1");
    EXPECT_EQ(match("위절제술")["match_type"], "strict_exact");

    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"version", "2026.1+b"}}));
    sent = s_server->requests(kPath).back();
    EXPECT_EQ(sent["target"], std::string(kPath) + "?version=2026.1%2Bb");
    EXPECT_FALSE(sent["headers"].contains("authorization"));

    answer(200, Json{{"ok", true}, {"data", {{"master", {{"items", Json::array()}}}}}});
    Json empty = sync_from_server();
    EXPECT_EQ(empty["version"], "");
    EXPECT_EQ(empty["payload_sha256"], common::sha256_hex(R"({"items":[]})"));
}

TEST_F(SurgeryMasterSyncTest, UnchangedWritesOutTheShippedCopyOnce) {
    write_bytes(shipped_dir() / MASTER_FILENAME, common::json_pretty(master_of(Json::array(), "s1")));
    answer(200, Json{{"ok", true}, {"data", {{"unchanged", true}, {"version", ""}}}});
    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"version", "s1"}}));
    EXPECT_TRUE(fs::is_regular_file(runtime_master_path()));
    const auto written = fs::last_write_time(runtime_master_path());
    EXPECT_EQ(sync_from_server()["updated"], false);
    EXPECT_EQ(fs::last_write_time(runtime_master_path()), written);
}

TEST_F(SurgeryMasterSyncTest, RefusalsAndFailures) {
    answer(401, Json{{"ok", false}});
    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"version", ""}}));
    answer(403, Json{{"ok", false}});
    EXPECT_EQ(sync_from_server()["updated"], false);
    for (int status : {404, 500}) {
        answer(status, Json{{"ok", false}});
        try {
            sync_from_server();
            FAIL() << status;
        } catch (const common::HttpStatusError& e) {
            EXPECT_EQ(e.status(), status);
        }
    }
    answer(200, Json{{"ok", false}, {"message", ""}, {"error", "busy"}});
    EXPECT_EQ(sync_error(), "busy");
    answer(200, Json{{"ok", false}});
    EXPECT_EQ(sync_error(), "surgery master sync failed");
    answer(200, Json{{"ok", true}});
    EXPECT_EQ(sync_error(), "server response did not include master");
    answer(200, Json{{"ok", true}, {"data", {{"master", {{"items", nullptr}}}}}});
    EXPECT_EQ(sync_error(), "invalid surgery master");
    EXPECT_FALSE(fs::exists(runtime_master_path()));
}

}  // namespace
}  // namespace ovra::rules::surgery_master
