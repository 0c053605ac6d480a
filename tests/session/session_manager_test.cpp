#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <chrono>

#include "app/bridge/bridge_utils.h"
#include "app/common/account_state.h"
#include "app/common/files.h"
#include "app/session/session_manager.h"
#include "app/support/notification_state.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

using Reply = ovra::session::SessionManager::ServerReply;

using ovra::testing::wait_until;

void spin(int ms) {
    wait_until([] { return false; }, ms);
}

Reply body(const std::string& text, long status = 200) {
    return Reply{false, status, text};
}

class SessionManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new testing::StandinServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { s_server->reset(); }

    size_t count(const std::string& path) { return s_server->requests(path).size(); }

    testing::TempRoot m_root;
    static testing::StandinServer* s_server;
};
testing::StandinServer* SessionManagerTest::s_server = nullptr;

// ---- version gate

struct VersionCase {
    const char* name;
    Json data;
    bool update;
    bool forced;
};

TEST_F(SessionManagerTest, VersionGateDecidesFromTheServersVersion) {
    const VersionCase cases[] = {
        {"optional",
         {{"version", "1.3.8"}, {"minimum_supported_version", "1.3.0"}, {"force_update", false}},
         true,
         false},
        {"minimum forces", {{"version", "1.3.8"}, {"minimum_supported_version", "1.3.8"}}, true, true},
        {"flag text", {{"version", "1.3.8"}, {"force_update", "YES "}}, true, true},
        {"flag one", {{"version", "1.3.8"}, {"force_update", 1}}, true, true},
        {"flag null",
         {{"version", "1.3.8"}, {"force_update", nullptr}, {"minimum_supported_version", ""}},
         true,
         false},
        {"same version",
         {{"version", "1.3.7.0"}, {"minimum_supported_version", "1.4.0"}, {"force_update", true}},
         false,
         false},
        {"numeric order", {{"version", "1.3.10"}, {"minimum_supported_version", ""}}, true, false},
        {"no version", {{"version", ""}, {"minimum_supported_version", "9.0"}, {"force_update", true}}, false, false},
        {"word", {{"version", "latest"}}, false, false},
        {"leading v", {{"version", "v1.4"}, {"minimum_supported_version", "word"}}, true, false},
    };
    for (const VersionCase& c : cases) {
        s_server->reset();
        Json version = {{"version", ""}, {"minimum_supported_version", ""}, {"force_update", false}};
        version.merge_patch(c.data);
        s_server->set_state({{"version", version}});
        ovra::session::SessionManager session;
        QSignalSpy spy(&session, &ovra::session::SessionManager::version_update_required);
        bool done = false;
        session.check_version_and_start([&] { done = true; });
        ASSERT_TRUE(wait_until([&] { return done || spy.count() > 0; })) << c.name;
        spin(50);
        EXPECT_EQ(spy.count(), c.update ? 1 : 0) << c.name;
        EXPECT_EQ(done, !c.update) << c.name;
        if (c.update && spy.count() == 1) {
            EXPECT_EQ(spy.at(0).at(2).toBool(), c.forced) << c.name;
        }
    }
}

TEST_F(SessionManagerTest, VersionRequestNamesTheAppAndPlatformWithoutToken) {
    s_server->set_state({{"version",
                          {{"version", "1.3.8"},
                           {"force_update", true},
                           {"download_url", "  http://dl/Ovra_Setup.exe \n"},
                           {"release_notes", "  첫 줄\n"}}}});
    ovra::session::SessionManager session;
    session.start("jwt", "");  // a held token is still not sent
    QSignalSpy spy(&session, &ovra::session::SessionManager::version_update_required);
    session.check_version_and_start([] {});
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("http://dl/Ovra_Setup.exe"));
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("  첫 줄\n"));
    Json sent = s_server->requests("/api/app/version");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["target"], "/api/app/version?app_code=Ovra&platform=linux");
    EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
}

TEST_F(SessionManagerTest, VersionReplyFailuresGoOnToLogin) {
    const Reply replies[] = {
        body(R"({"ok": false, "data": {"version": "9.0"}})"),
        body(R"({"data": {"version": "9.0"}})"),
        body(R"({"ok": true, "data": {"version": "9.0"}})", 500),
        body("<html>"),
        body(R"({"ok": true, "data": null})"),
        Reply{true, 0, ""},
    };
    ovra::session::SessionManager session;
    QSignalSpy spy(&session, &ovra::session::SessionManager::version_update_required);
    for (const Reply& reply : replies) {
        int calls = 0;
        session.on_version_reply(reply, [&] { ++calls; });
        EXPECT_EQ(calls, 1) << reply.body;
    }
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(SessionManagerTest, ServerThatNeverAnswersEndsInTimeoutAndLogin) {
    s_server->answer("GET", "/api/app/version", {{"delay_ms", 60000}, {"json", {{"ok", true}}}});
    ovra::session::SessionManager session;
    session.set_request_timeout(0.5);
    bool done = false;
    session.check_version_and_start([&] { done = true; });
    EXPECT_TRUE(wait_until([&] { return done; }, 8000));
}

// ---- heartbeat

TEST_F(SessionManagerTest, StartBeatsAtOnceThenOnTheTimer) {
    ovra::session::SessionManager session;
    EXPECT_FALSE(session.heartbeat_active());
    ::testing::internal::CaptureStdout();
    session.start(" jwt-1 ", "se+ss/1=");
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "[ad-packet][session][session.start] {\"token_present\": true, \"session_token_present\": true}\n");
    EXPECT_EQ(session.jwt_token(), "jwt-1");
    EXPECT_TRUE(session.heartbeat_active());
    EXPECT_EQ(session.heartbeat_interval(), 30000);
    ASSERT_TRUE(
        wait_until([&] { return count("/api/auth/session/check") == 1 && count("/api/support/notifications") == 1; }));
    Json check = s_server->requests("/api/auth/session/check")[0];
    EXPECT_EQ(check["query"]["session_token"], "se+ss/1=");
    EXPECT_EQ(check["headers"]["authorization"], "Bearer jwt-1");
    Json poll = s_server->requests("/api/support/notifications")[0];
    EXPECT_EQ(poll["target"], "/api/support/notifications?since=");
    EXPECT_EQ(poll["headers"]["authorization"], "Bearer jwt-1");
    // The login refreshes the account itself at this moment: the first beat does not ask too.
    // An account read of the first beat would go out before the second beat's and be counted
    // by the time both of the second beat's requests are.
    EXPECT_EQ(count("/api/auth/me"), 0u);
    session.do_heartbeat();
    ASSERT_TRUE(
        wait_until([&] { return count("/api/auth/me") >= 1 && count("/api/auth/session/check") == 2; }));
    EXPECT_EQ(count("/api/auth/me"), 1u);
}

TEST_F(SessionManagerTest, TheBeatsAccountReadReportsTheFirstProfileAndEachChangeOnce) {
    common::clear_account();
    ovra::session::SessionManager session;
    QSignalSpy updated(&session, &ovra::session::SessionManager::accountInfoUpdated);
    session.start("jwt-1", "sess-1");
    session.do_heartbeat();
    ASSERT_TRUE(updated.wait(5000));
    Json profile = updated.at(0).at(0).value<Json>();
    EXPECT_EQ(profile["name"], "김설계");
    EXPECT_EQ(profile["organization_name"], "오브라 지점");
    EXPECT_EQ(profile["_meta"], (Json{{"source", "api"}, {"api_error", ""}}));
    EXPECT_EQ(common::get_profile()["name"], "김설계");
    EXPECT_EQ(s_server->requests("/api/auth/me")[0]["headers"]["authorization"], "Bearer jwt-1");

    // The same details again: nothing; a refused read: nothing; a changed name: once.
    session.do_heartbeat();
    ASSERT_TRUE(wait_until([&] { return count("/api/auth/me") == 2; }));
    s_server->answer("GET", "/api/auth/me", {{"status", 500}, {"json", {{"ok", false}}}, {"times", 1}});
    session.do_heartbeat();
    ASSERT_TRUE(wait_until([&] { return count("/api/auth/me") == 3; }));
    spin(200);
    EXPECT_EQ(updated.count(), 1);
    s_server->set_state({{"account", {{"display_name", "김새이름"}}}});
    session.do_heartbeat();
    ASSERT_TRUE(updated.wait(5000));
    EXPECT_EQ(updated.at(1).at(0).value<Json>()["name"], "김새이름");
    common::clear_account();
}

TEST_F(SessionManagerTest, NoSessionTokenNoBeat) {
    ovra::session::SessionManager session;
    ::testing::internal::CaptureStdout();
    session.start("  tok  ", "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ad-packet][session][session.start] {\"token_present\": true, \"session_token_present\": false}\n");
    EXPECT_EQ(session.jwt_token(), "tok");
    spin(300);
    EXPECT_EQ(count("/api/auth/session/check"), 0u);
    EXPECT_TRUE(session.heartbeat_active());
}

TEST_F(SessionManagerTest, RevocationFromTheServerStopsTheHeartbeat) {
    s_server->set_state({{"session", {{"error", " session_expired "}}}});
    ovra::session::SessionManager session;
    QSignalSpy spy(&session, &ovra::session::SessionManager::session_revoked);
    session.start("jwt", "sess");
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("세션이 만료되었습니다. 다시 로그인해 주세요."));
    EXPECT_FALSE(session.heartbeat_active());
}

TEST_F(SessionManagerTest, HeartbeatReplyTable) {
    struct Case {
        const char* body;
        const char* message;  // nullptr: nothing
    };
    const Case cases[] = {
        {R"({"ok": false, "error": "session_revoked", "data": {"status": "active"}})",
         "다른 기기에서 로그인되어 현재 세션이 종료되었습니다."},
        {R"({"ok": false, "error": "SESSION_REVOKED"})", nullptr},
        {R"({"ok": false, "error": "other", "data": {"status": "revoked"}})", nullptr},
        {R"({"ok": false})", nullptr},
        {R"({"ok": true, "data": {"status": "not_found"}})", "세션 정보를 찾을 수 없습니다. 다시 로그인해 주세요."},
        {R"({"data": {"status": "expired"}})", "세션이 만료되었습니다. 다시 로그인해 주세요."},
        {R"({"ok": null, "data": {"status": "expired"}})", "세션이 만료되었습니다. 다시 로그인해 주세요."},
        {R"({"ok": true, "data": {"status": " revoked"}})", nullptr},
        {R"({"ok": true, "data": {"status": "Revoked"}})", nullptr},
        {R"({"ok": true, "data": null})", nullptr},
        {R"({"ok": true, "data": {"status": "active"}})", nullptr},
        {"not json", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        ovra::session::SessionManager session;
        session.start("jwt", "");
        QSignalSpy spy(&session, &ovra::session::SessionManager::session_revoked);
        session.on_heartbeat_reply(body(c.body, 401));
        if (c.message) {
            ASSERT_EQ(spy.count(), 1) << c.body;
            EXPECT_EQ(spy.at(0).at(0).toString(), QString::fromUtf8(c.message));
            EXPECT_FALSE(session.heartbeat_active());
        } else {
            EXPECT_EQ(spy.count(), 0) << c.body;
            EXPECT_TRUE(session.heartbeat_active()) << c.body;
        }
    }
}

TEST_F(SessionManagerTest, RevocationIsReportedOncePerSession) {
    ovra::session::SessionManager session;
    session.start("jwt", "");
    session.stop();
    QSignalSpy spy(&session, &ovra::session::SessionManager::session_revoked);
    // Late and repeated revoking answers of one session end it once.
    session.on_heartbeat_reply(body(R"({"ok": true, "data": {"status": "revoked"}})"));
    session.on_heartbeat_reply(body(R"({"ok": true, "data": {"status": "expired"}})"));
    EXPECT_EQ(spy.count(), 1);
    session.start("jwt", "");
    session.on_heartbeat_reply(body(R"({"ok": true, "data": {"status": "revoked"}})"));
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(SessionManagerTest, AuthHeaderAndLogout) {
    ovra::session::SessionManager session;
    EXPECT_EQ(session.auth_header(), common::HttpHeaders({{"Authorization", "Bearer "}}));
    session.logout();
    spin(200);
    EXPECT_EQ(count("/api/auth/logout"), 0u);

    session.start("jwt-9", "");
    session.logout();
    ASSERT_TRUE(wait_until([&] { return count("/api/auth/logout") == 1; }));
    Json sent = s_server->requests("/api/auth/logout")[0];
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["body"], "{}");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer jwt-9");
    EXPECT_EQ(sent["headers"]["content-type"], "application/json");
    EXPECT_EQ(session.jwt_token(), "jwt-9");
    EXPECT_EQ(session.auth_header(), common::HttpHeaders({{"Authorization", "Bearer jwt-9"}}));
}

// ---- support notifications

TEST_F(SessionManagerTest, NewRepliesAreAnnouncedOnceAndRemembered) {
    ovra::session::SessionManager session;
    QSignalSpy updated(&session, &ovra::session::SessionManager::support_notifications_updated);
    QSignalSpy alerts(&session, &ovra::session::SessionManager::support_notification_alert);
    std::string answer = R"({"data": {"new_admin_reply_count": "2", "badge_count": 2,
        "new_replies": [{"id": 7, "subject": "a"}, {"id": "8", "ticket_id": 3}, {"subject": "no id"}, {"id": "x"}],
        "server_time": "2026-12-17T10:00:00"}})";
    session.on_support_notifications_reply(body(answer));
    ASSERT_EQ(updated.count(), 1);
    ASSERT_EQ(alerts.count(), 1);
    Json alert = alerts.at(0).at(0).value<Json>();
    EXPECT_EQ(alert["new_admin_reply_count"], 2);
    EXPECT_EQ(alert["new_replies"], Json::parse(R"([{"id": 7, "subject": "a"}, {"id": "8", "ticket_id": 3}])"));
    EXPECT_EQ(alert["open_count"], 0);
    EXPECT_EQ(alert["server_time"], "2026-12-17T10:00:00");
    Json snapshot = updated.at(0).at(0).value<Json>();
    EXPECT_EQ(snapshot["new_admin_reply_count"], "2");
    EXPECT_EQ(snapshot["new_replies"].size(), 4u);
    Json stored = ovra::support::load_state();
    EXPECT_EQ(stored, Json::parse(R"({"last_seen_reply_at": "2026-12-17T10:00:00", "notified_reply_ids": [7, 8]})"));

    session.on_support_notifications_reply(body(answer));
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(alerts.count(), 1);

    // Ids written as 12, "12" and 12.9 are one reply.
    session.on_support_notifications_reply(
        body(R"({"data": {"new_replies": [{"id": 12}, {"id": " 12 "}], "server_time": ""}})"));
    ASSERT_EQ(alerts.count(), 2);
    EXPECT_EQ(alerts.at(1).at(0).value<Json>()["new_admin_reply_count"], 2);
    session.on_support_notifications_reply(body(R"({"data": {"new_replies": [{"id": 12.9}]}})"));
    EXPECT_EQ(alerts.count(), 2);
    EXPECT_EQ(ovra::support::load_state()["last_seen_reply_at"], "2026-12-17T10:00:00");
}

TEST_F(SessionManagerTest, RefusedOrBrokenSupportAnswersChangeNothing) {
    ovra::session::SessionManager session;
    QSignalSpy updated(&session, &ovra::session::SessionManager::support_notifications_updated);
    session.on_support_notifications_reply(body(R"({"ok": false, "data": {"new_replies": [{"id": 1}]}})"));
    session.on_support_notifications_reply(body(R"({"ok": true, "data": {"new_replies": [{"id": 1}]}})", 500));
    session.on_support_notifications_reply(body("[]"));
    session.on_support_notifications_reply(Reply{true, 0, ""});
    EXPECT_EQ(updated.count(), 0);
    QSignalSpy alerts(&session, &ovra::session::SessionManager::support_notification_alert);
    session.on_support_notifications_reply(body(R"({"data": {"new_replies": {"id": 1}}})"));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(alerts.count(), 0);
}

TEST_F(SessionManagerTest, OnlyTheLastHundredIdsAreRemembered) {
    ovra::session::SessionManager session;
    Json replies = Json::array();
    for (int id = 1; id <= 101; ++id)
        replies.push_back({{"id", id}});
    session.on_support_notifications_reply(body(Json{{"data", {{"new_replies", replies}}}}.dump()));
    Json ids = ovra::support::load_state()["notified_reply_ids"];
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), 2);
    QSignalSpy alerts(&session, &ovra::session::SessionManager::support_notification_alert);
    session.on_support_notifications_reply(body(R"({"data": {"new_replies": [{"id": 1}]}})"));
    EXPECT_EQ(alerts.count(), 1);
}

TEST_F(SessionManagerTest, MarkingAsViewedZeroesTheCountsLocally) {
    ovra::session::SessionManager session;
    session.on_support_notifications_reply(body(R"({"data": {"new_admin_reply_count": 2, "open_count": 5,
        "badge_count": 2, "new_replies": [{"id": 3}, {"id": 4}], "server_time": "T1"}})"));
    QSignalSpy updated(&session, &ovra::session::SessionManager::support_notifications_updated);
    session.mark_support_notifications_viewed();
    ASSERT_EQ(updated.count(), 1);
    Json snapshot = updated.at(0).at(0).value<Json>();
    EXPECT_EQ(snapshot["new_admin_reply_count"], 0);
    EXPECT_EQ(snapshot["open_count"], 0);
    EXPECT_EQ(snapshot["badge_count"], 0);
    EXPECT_EQ(snapshot["new_replies"], Json::array());
    EXPECT_EQ(snapshot["server_time"], "T1");
    EXPECT_EQ(ovra::support::load_state()["notified_reply_ids"], Json({3, 4}));
    EXPECT_EQ(count("/api/support/notifications"), 0u);

    ovra::session::SessionManager fresh;  // loads the remembered state
    QSignalSpy fresh_updated(&fresh, &ovra::session::SessionManager::support_notifications_updated);
    fresh.mark_support_notifications_viewed();
    EXPECT_EQ(fresh_updated.at(0).at(0).value<Json>()["server_time"], "T1");
}

// ---- usage events

TEST_F(SessionManagerTest, UsageEventsNeedALoginToken) {
    ovra::session::SessionManager session;
    session.track_usage("records_open");
    spin(300);
    EXPECT_EQ(count("/api/events/usage"), 0u);
}

TEST_F(SessionManagerTest, UsageEventBodies) {
    struct Case {
        std::string code;
        Json quantity;
        Json metadata;
        Json expected;  // null: nothing sent
    };
    const Case cases[] = {
        {"  records_open ", 1, nullptr, {{"event_code", "records_open"}, {"quantity", 1}}},
        {"   ", 1, nullptr, nullptr},
        {"q0", 0, nullptr, {{"event_code", "q0"}, {"quantity", 1}}},
        {"qneg", -3, nullptr, {{"event_code", "qneg"}, {"quantity", 1}}},
        {"qabc", "abc", nullptr, {{"event_code", "qabc"}, {"quantity", 1}}},
        {"qfrac", 2.9, nullptr, {{"event_code", "qfrac"}, {"quantity", 2}}},
        {"qtext", " 4 ", nullptr, {{"event_code", "qtext"}, {"quantity", 4}}},
        {"meta",
         1,
         {{"customer_name", "홍길동"}, {"Token", "t"}, {"page", "records"}, {"tags", {"a", "b"}}},
         {{"event_code", "meta"}, {"quantity", 1}, {"metadata", {{"page", "records"}, {"tags", "[\"a\", \"b\"]"}}}}},
        {"meta_list", 1, {1, 2}, {{"event_code", "meta_list"}, {"quantity", 1}}},
    };
    ovra::session::SessionManager session;
    session.start("jwt-u", "");
    size_t expected_count = 0;
    for (const Case& c : cases) {
        session.track_usage(c.code, c.quantity, c.metadata);
        if (!c.expected.is_null())
            ++expected_count;
    }
    ASSERT_TRUE(wait_until([&] { return count("/api/events/usage") == expected_count; }));
    spin(200);
    Json sent = s_server->requests("/api/events/usage");
    ASSERT_EQ(sent.size(), expected_count);
    for (const Case& c : cases) {
        if (c.expected.is_null())
            continue;
        bool found = false;
        for (const auto& request : sent) {
            if (request["json"]["event_code"] == c.expected["event_code"]) {
                found = true;
                EXPECT_EQ(request["json"], c.expected);
                EXPECT_EQ(request["headers"]["authorization"], "Bearer jwt-u");
            }
        }
        EXPECT_TRUE(found) << c.code;
    }
}

TEST_F(SessionManagerTest, BridgeUsageEventsReachTheSession) {
    ovra::session::SessionManager session;
    session.start("jwt-b", "");
    ovra::bridge::track_usage_quiet(&session, "bridge_evt", Json{{"page", "records"}});
    ASSERT_TRUE(wait_until([&] { return count("/api/events/usage") == 1u; }));
    EXPECT_EQ(s_server->requests("/api/events/usage")[0]["json"],
              (Json{{"event_code", "bridge_evt"}, {"quantity", 1}, {"metadata", {{"page", "records"}}}}));
}

TEST_F(SessionManagerTest, UsageEventsNeverWaitForTheServer) {
    s_server->answer("POST", "/api/events/usage", {{"delay_ms", 60000}, {"json", {{"ok", true}}}});
    ovra::session::SessionManager session;
    session.start("jwt", "");
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        session.track_usage("slow_event");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(wait_until([&] { return count("/api/events/usage") == 5; }));
}

}  // namespace
}  // namespace ovra
