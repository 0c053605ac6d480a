#include <gtest/gtest.h>

#include "app/common/http_client.h"
#include "app/rules/disclosure_bundle.h"
#include "tests/rules/rules_fixture.h"
#include "tests/support/standin_server.h"

namespace ovra::rules::disclosure_bundle {
namespace {

constexpr const char* kPath = "/api/app/rules/disclosure-bundle";

Json bundle_rev(int revision, const std::string& version) {
    return Json{{"schema_version", 2},
                {"version", version},
                {"revision", revision},
                {"record_rules", {{"surgery_keywords", Json::array({"절제술"})}}},
                {"hospital_rules", {{"tertiary_hospital_list", Json::array()}}}};
}

class BundleSyncTest : public test::RulesServerTest {
protected:
    // Knobs are merge patches: the old payload goes first so that no member of it lingers.
    static void serve(const Json& payload) {
        s_server->set_state(Json{{"rules", {{"bundle", nullptr}}}});
        s_server->set_state(Json{{"rules", {{"bundle", payload}}}});
    }
    static void answer(int status, const Json& body) {
        s_server->answer("GET", kPath, Json{{"status", status}, {"json", body}, {"times", 1}});
    }
    static std::string sync_error(const std::optional<std::string>& token = std::nullopt) {
        try {
            sync_from_server(std::nullopt, 5.0, token);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(BundleSyncTest, NewBundleReplacesActiveAndVersionTravelsEncoded) {
    Json first = bundle_rev(1, "2026.01+a");
    serve(Json{{"version", "2026.01+a"}, {"rules", first}, {"rules_sha256", rules_sha256(first)}});
    EXPECT_EQ(sync_from_server(), (Json{{"updated", true},
                                        {"version", "2026.01+a"},
                                        {"rules_sha256", rules_sha256(first)},
                                        {"bundle_id", "2026.01+a"}}));
    Json requests = s_server->requests(kPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"], kPath);  // nothing stored yet: no version parameter
    EXPECT_FALSE(requests[0]["headers"].contains("authorization"));

    // Unchanged: the sent version is the active one, percent-encoded, and nothing moves.
    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"version", "2026.01+a"}}));
    EXPECT_EQ(s_server->requests(kPath)[1]["target"], std::string(kPath) + "?version=2026.01%2Ba");
    EXPECT_EQ(*load_bundle(), first);
    answer(401, Json{{"ok", false}});
    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"version", "2026.01+a"}}));
    EXPECT_EQ(*load_bundle(), first);

    Json second = bundle_rev(2, "2026.02");
    serve(Json{{"version", "2026.02"}, {"bundle", second}, {"rules", Json::array()}, {"bundle_id", "b-2"}});
    sign_in(nullptr, " tok-9 ");
    EXPECT_EQ(sync_from_server()["bundle_id"], "b-2");
    EXPECT_EQ(s_server->requests(kPath).back()["headers"]["authorization"], "Bearer tok-9");
    EXPECT_EQ(s_server->requests(kPath).back()["headers"]["x-authorization"], "Bearer tok-9");
    EXPECT_EQ(*load_bundle(), second);
    EXPECT_EQ(*read_json_object(lkg_bundle_path()), first);
    EXPECT_EQ(active_metadata()["assignment_source"], nullptr);
}

TEST_F(BundleSyncTest, RefusedAndFailedRepliesLeaveTheBundle) {
    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"version", ""}}));  // server has nothing newer
    answer(401, Json{{"ok", false}});
    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"version", ""}}));
    answer(403, Json{{"ok", false}});
    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"version", ""}}));
    answer(500, Json{{"ok", false}});
    try {
        sync_from_server();
        FAIL() << "no error";
    } catch (const common::HttpStatusError& e) {
        EXPECT_EQ(e.status(), 500);
    }
    answer(200, Json{{"ok", false}});
    EXPECT_EQ(sync_error(), "disclosure bundle sync failed");
    answer(200, Json{{"ok", false}, {"message", ""}, {"error", "rules_locked"}});
    EXPECT_EQ(sync_error(), "rules_locked");
    answer(200, Json{{"ok", true}, {"data", {{"version", "x"}}}});
    EXPECT_EQ(sync_error(), "server response did not include bundle");
    s_server->answer("GET", kPath, Json{{"status", 200}, {"body", "not json"}, {"times", 1}});
    EXPECT_THROW(sync_from_server(), JsonError);

    Json bundle = bundle_rev(1, "2026.01");
    serve(Json{{"rules", bundle}, {"rules_sha256", std::string(64, '0')}});
    EXPECT_EQ(sync_error(), "disclosure rule bundle hash mismatch");
    EXPECT_EQ(load_bundle(), nullptr);
    EXPECT_FALSE(fs::exists(rules_dir() / "global" / BUNDLE_FILENAME));
}

TEST_F(BundleSyncTest, AssignmentChecks) {
    Json bundle = bundle_rev(1, "2026.01");
    serve(Json{{"rules", bundle}, {"assignment_source", "Organization"}});
    EXPECT_EQ(sync_error(), "invalid disclosure bundle assignment source");
    serve(Json{{"rules", bundle}, {"assignment_source", "organization"}, {"organization_id", 7}});
    EXPECT_EQ(sync_error(), "unauthenticated organization rule assignment rejected");
    sign_in(8);
    EXPECT_EQ(sync_error(), "organization rule assignment does not match the authenticated profile");
    sign_in(nullptr);
    EXPECT_EQ(sync_error(), "organization rule assignment does not match the authenticated profile");
    serve(Json{{"rules", bundle}, {"assignment_source", "organization"}, {"organization_id", "7"}});
    sign_in(7);
    EXPECT_EQ(sync_error(), "unauthenticated organization rule assignment rejected");
    serve(Json{{"rules", bundle}, {"assignment_source", "organization"}, {"organization_id", 7}});
    EXPECT_EQ(sync_from_server()["updated"], true);
    EXPECT_TRUE(fs::is_regular_file(rules_dir() / "organization_7" / BUNDLE_FILENAME));
    Json meta = active_metadata();
    EXPECT_EQ(meta["organization_id"], 7);
    EXPECT_EQ(meta["assignment_source"], "organization");
}

TEST_F(BundleSyncTest, UnchangedWritesOutTheLastKnownGoodAsCurrent) {
    save_bundle(bundle_rev(1, "2026.01"));
    save_bundle(bundle_rev(2, "2026.02"));
    fs::remove(runtime_bundle_path());
    ASSERT_EQ(active_metadata()["source"], "current");  // still cached in this process
    load_bundle(true);
    ASSERT_EQ(active_metadata()["source"], "lkg");
    answer(200, Json{{"ok", true}, {"data", {{"unchanged", true}, {"version", ""}}}});
    EXPECT_EQ(sync_from_server(), (Json{{"updated", false}, {"version", "2026.01"}}));
    EXPECT_EQ(*read_json_object(runtime_bundle_path()), bundle_rev(1, "2026.01"));
    EXPECT_EQ(common::json_parse(ovra::testing::read_bytes(bundle_state_path()))["lkg"], Json::object());
    EXPECT_EQ((*load_bundle(true))["revision"], 1);
    EXPECT_EQ(active_metadata()["source"], "current");
}

TEST_F(BundleSyncTest, ServerThatNeverAnswersEndsInTheTimeout) {
    s_server->answer("GET", kPath, Json{{"delay_ms", 3000}, {"times", 1}});
    EXPECT_THROW(sync_from_server(std::nullopt, 0.5), TimeoutError);
}

}  // namespace
}  // namespace ovra::rules::disclosure_bundle
