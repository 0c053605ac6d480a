#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/common/account_state.h"
#include "app/common/server_base.h"
#include "app/session/account_api.h"
#include "tests/support/log_capture.h"
#include "tests/support/stalling_server.h"
#include "tests/support/standin_server.h"

namespace ovra {
namespace {

using common::HttpResponse;

class AccountApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new testing::StandinServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        s_server->reset();
        common::clear_account();
    }
    void TearDown() override { common::clear_account(); }

    static void login_snapshot() {
        common::set_login_account({{"token", "jwt-1"},
                                   {"session_token", "sess-1"},
                                   {"user", {{"login_id", "kim"}, {"email", "kim@x.kr"}, {"phone", "010-1"}}}});
    }
    static testing::StandinServer* s_server;
};
testing::StandinServer* AccountApiTest::s_server = nullptr;

HttpResponse reply(long status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

struct EnvelopeCase {
    long status;
    const char* body;
    const char* error;  // nullptr: success
    std::optional<long> code;
};

TEST(AccountEnvelope, SuccessTestAndErrorTexts) {
    const EnvelopeCase cases[] = {
        {200, "{}", nullptr, std::nullopt},
        {200, R"({"ok": "false"})", nullptr, std::nullopt},
        {200, R"({"ok": 0})", nullptr, std::nullopt},
        {200, R"({"ok": false, "message": "거절"})", "거절", 200},
        {404, R"({"error": "not_found"})", "not_found", 404},
        {400, R"({"ok": false, "data": {"message": "안쪽"}})", "안쪽", 400},
        {400, R"({"message": "", "error": "bad"})", "bad", 400},
        {500, R"({"message": 42})", "42", 500},
        {403, "{}", "계정 API 요청 실패 (403)", 403},
        {502, "<html>bad gateway</html>", "서버 응답을 JSON으로 해석할 수 없습니다.", std::nullopt},
        {200, "", "서버 응답을 JSON으로 해석할 수 없습니다.", std::nullopt},
        {200, "[1, 2]", "서버 응답 형식이 올바르지 않습니다.", std::nullopt},
    };
    for (const EnvelopeCase& c : cases) {
        HttpResponse r = reply(c.status, c.body);
        try {
            ovra::session::raise_for_api_error(r, ovra::session::read_api_json(r));
            EXPECT_EQ(c.error, nullptr) << c.body;
        } catch (const ovra::session::AccountApiError& e) {
            ASSERT_NE(c.error, nullptr) << c.body;
            EXPECT_EQ(std::string(e.what()), c.error);
            EXPECT_EQ(e.status_code(), c.code) << c.body;
        }
    }
}

TEST(AccountEnvelope, RetryableErrorsAndUnwrapping) {
    EXPECT_TRUE(ovra::session::is_retryable_account_error(std::make_exception_ptr(TimeoutError("t"))));
    EXPECT_TRUE(
        ovra::session::is_retryable_account_error(std::make_exception_ptr(common::ConnectionError(111, "refused"))));
    for (long status : {500, 502, 503, 504})
        EXPECT_TRUE(ovra::session::is_retryable_account_error(
            std::make_exception_ptr(ovra::session::AccountApiError("x", status))));
    for (long status : {200, 400, 401, 404, 501})
        EXPECT_FALSE(ovra::session::is_retryable_account_error(
            std::make_exception_ptr(ovra::session::AccountApiError("x", status))));
    EXPECT_FALSE(ovra::session::is_retryable_account_error(
        std::make_exception_ptr(ovra::session::AccountApiError("no status"))));
    EXPECT_FALSE(ovra::session::is_retryable_account_error(std::make_exception_ptr(common::InvalidUrlError("bad"))));

    EXPECT_EQ(ovra::session::unwrap_profile({{"data", {{"user", {{"a", 1}}}}}}), Json({{"a", 1}}));
    EXPECT_EQ(ovra::session::unwrap_profile({{"data", {{"user", Json::object()}, {"profile", {{"b", 2}}}}}}),
              Json({{"b", 2}}));
    EXPECT_EQ(ovra::session::unwrap_profile({{"data", {{"user", "text"}, {"profile", {{"b", 2}}}}}}), Json::object());
    EXPECT_EQ(ovra::session::unwrap_profile({{"data", nullptr}, {"id", 1}}), Json::object());
    EXPECT_EQ(ovra::session::unwrap_profile({{"id", 1}}), Json({{"id", 1}}));
}

TEST(AccountEnvelope, PatchKeepsOnlyEditableFields) {
    EXPECT_EQ(ovra::session::sanitize_update_patch({{"name", "  새 이름 "}, {"display_name", "x"}, {"role", "admin"}}),
              Json({{"display_name", "새 이름"}}));
    EXPECT_EQ(ovra::session::sanitize_update_patch({{"phone", nullptr}, {"email", 0}}),
              Json({{"phone", ""}, {"email", ""}}));
    EXPECT_EQ(ovra::session::sanitize_update_patch("text"), Json::object());
}

TEST_F(AccountApiTest, ReadWithoutTokenSendsNothing) {
    Json result = ovra::session::get_current_account("");
    EXPECT_EQ(result["_meta"], Json({{"source", "login"}, {"api_error", "로그인 토큰이 없습니다."}}));
    EXPECT_TRUE(s_server->requests("/api/auth/me").empty());
}

TEST_F(AccountApiTest, ReadRetriesServerErrorsThenSucceeds) {
    login_snapshot();
    s_server->answer("GET", "/api/auth/me",
                     {{"status", 503}, {"json", {{"ok", false}, {"message", "점검 중"}}}, {"times", 2}});
    Json result = ovra::session::get_current_account("jwt-1");
    EXPECT_EQ(result["_meta"], Json({{"source", "api"}, {"api_error", ""}}));
    EXPECT_EQ(result["login_id"], "planner01");
    EXPECT_EQ(result["name"], "김설계");
    EXPECT_EQ(common::get_profile()["login_id"], "planner01");
    Json sent = s_server->requests("/api/auth/me");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer jwt-1");
    EXPECT_EQ(sent[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
}

TEST_F(AccountApiTest, ReadGivesUpAfterThreeAttemptsWithTheLastError) {
    login_snapshot();
    s_server->answer("GET", "/api/auth/me", {{"status", 503}, {"json", {{"message", "첫째"}}}, {"times", 2}});
    s_server->answer("GET", "/api/auth/me", {{"status", 503}, {"json", {{"message", "셋째"}}}});
    Json result = ovra::session::get_current_account("jwt-1");
    EXPECT_EQ(result["_meta"], Json({{"source", "login"}, {"api_error", "셋째"}}));
    EXPECT_EQ(result["login_id"], "kim");
    EXPECT_EQ(s_server->requests("/api/auth/me").size(), 3u);
}

TEST_F(AccountApiTest, ReadFinalErrorsAreNotRetried) {
    login_snapshot();
    struct Case {
        Json answer;
        std::string error;
    };
    const Case cases[] = {
        {{{"status", 401}, {"json", Json::object()}}, "계정 API 요청 실패 (401)"},
        {{{"status", 200}, {"json", {{"ok", false}, {"error", "denied"}}}}, "denied"},
        {{{"status", 502}, {"body", "<html>gateway</html>"}}, "서버 응답을 JSON으로 해석할 수 없습니다."},
    };
    for (const Case& c : cases) {
        s_server->reset();
        s_server->answer("GET", "/api/auth/me", c.answer);
        Json result = ovra::session::get_current_account("jwt-1");
        EXPECT_EQ(result["_meta"]["source"], "login");
        EXPECT_EQ(result["_meta"]["api_error"], c.error);
        EXPECT_EQ(s_server->requests("/api/auth/me").size(), 1u) << c.error;
    }
}

TEST_F(AccountApiTest, ReadTakesRoleBesideUserAndKeepsSnapshotContacts) {
    login_snapshot();
    s_server->answer("GET", "/api/auth/me",
                     {{"json", {{"ok", true}, {"data", {{"role", "staff"}, {"user", {{"login_id", "kim2"}}}}}}}});
    Json result = ovra::session::get_current_account("jwt-1");
    EXPECT_EQ(result["role"], "staff");
    EXPECT_EQ(result["is_admin"], true);
    EXPECT_EQ(result["email"], "kim@x.kr");
    EXPECT_EQ(result["phone"], "010-1");
    EXPECT_EQ(common::get_profile()["email"], "kim@x.kr");

    s_server->reset();
    s_server->answer("GET", "/api/auth/me",
                     {{"json", {{"data", {{"role", "staff"}, {"user", {{"role", ""}, {"mail", ""}}}}}}}});
    result = ovra::session::get_current_account("jwt-1");
    EXPECT_EQ(result["role"], "");
    EXPECT_EQ(result["email"], "kim@x.kr");

    s_server->reset();
    s_server->answer("GET", "/api/auth/me", {{"json", {{"data", {{"user", {{"mail", "new@x.kr"}}}}}}}});
    EXPECT_EQ(ovra::session::get_current_account("jwt-1")["email"], "new@x.kr");
}

TEST_F(AccountApiTest, UpdateSendsOnlyCleanedFieldsAndStoresTheServerProfile) {
    login_snapshot();
    Json result =
        ovra::session::update_current_account("jwt-1", {{"name", "  박설계 "}, {"nickname", "x"}, {"email", "p@x.kr"}});
    Json sent = s_server->requests("/api/account/me");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "PATCH");
    EXPECT_EQ(sent[0]["json"], Json({{"display_name", "박설계"}, {"email", "p@x.kr"}}));
    EXPECT_EQ(result["name"], "박설계");
    EXPECT_EQ(result["email"], "p@x.kr");
    EXPECT_EQ(result["_meta"]["source"], "api");
    EXPECT_EQ(common::get_profile()["name"], "박설계");
}

TEST_F(AccountApiTest, UpdateRefusalsBeforeAnyRequest) {
    try {
        ovra::session::update_current_account("", {{"role", "admin"}});
        FAIL();
    } catch (const ovra::session::AccountApiError& e) {
        EXPECT_STREQ(e.what(), "로그인 토큰이 없습니다.");
    }
    try {
        ovra::session::update_current_account("jwt-1", {{"role", "admin"}});
        FAIL();
    } catch (const ovra::session::AccountApiError& e) {
        EXPECT_STREQ(e.what(), "변경할 항목이 없습니다.");
        EXPECT_FALSE(e.status_code().has_value());
    }
    EXPECT_TRUE(s_server->requests("/api/account/me").empty());
}

TEST_F(AccountApiTest, UpdateWithEmptyReplyOverlaysThePatchOnTheSnapshot) {
    login_snapshot();
    s_server->answer("PATCH", "/api/account/me", {{"json", {{"ok", true}, {"data", Json::object()}}}});
    Json result = ovra::session::update_current_account("jwt-1", {{"name", "새이름"}, {"phone", nullptr}});
    EXPECT_EQ(s_server->requests("/api/account/me")[0]["json"], Json({{"display_name", "새이름"}, {"phone", ""}}));
    EXPECT_EQ(result["name"], "새이름");
    EXPECT_EQ(result["phone"], "");
    EXPECT_EQ(result["login_id"], "kim");
}

TEST_F(AccountApiTest, WithdrawClearsStateOnlyOnSuccess) {
    login_snapshot();
    s_server->answer("DELETE", "/api/account/me",
                     {{"status", 409}, {"json", {{"message", "진행 중인 결제"}}}, {"times", 1}});
    EXPECT_THROW(ovra::session::withdraw_current_account("jwt-1"), ovra::session::AccountApiError);
    EXPECT_EQ(common::get_token(), "jwt-1");
    EXPECT_EQ(ovra::session::withdraw_current_account("jwt-1"), Json({{"ok", true}}));
    EXPECT_EQ(common::get_token(), "");
    EXPECT_EQ(common::get_session_token(), "");
    EXPECT_EQ(common::get_profile(), Json::object());
    Json sent = s_server->requests("/api/account/me");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["method"], "DELETE");
    EXPECT_EQ(sent[1]["body"], "");
}

TEST_F(AccountApiTest, SsoTicket) {
    std::string url = ovra::session::request_sso_ticket("jwt-1", "MYPAGE");
    EXPECT_EQ(url, s_server->base() + "/sso?ticket=standin-ticket&redirect=home");
    EXPECT_EQ(s_server->requests("/api/auth/sso-ticket")[0]["json"], Json({{"redirect", "home"}}));
    EXPECT_EQ(ovra::session::request_sso_ticket("jwt-1", "support"),
              s_server->base() + "/sso?ticket=standin-ticket&redirect=support");

    struct Case {
        Json answer;
        std::string error;
    };
    const Case cases[] = {
        {{{"json", {{"data", {{"sso_url", "http://x"}}}}}}, "sso_ticket_failed"},
        {{{"json", {{"ok", true}, {"data", Json::object()}}}}, "empty sso_url"},
        {{{"status", 403}, {"json", {{"ok", true}, {"error", "forbidden"}, {"message", "m"}}}}, "forbidden"},
        {{{"status", 403}, {"json", {{"error", "   "}}}}, "sso_ticket_failed"},
    };
    for (const Case& c : cases) {
        s_server->reset();
        s_server->answer("POST", "/api/auth/sso-ticket", c.answer);
        try {
            ovra::session::request_sso_ticket("jwt-1");
            FAIL() << c.error;
        } catch (const ovra::session::AccountApiError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    s_server->reset();
    s_server->answer("POST", "/api/auth/sso-ticket",
                     {{"json", {{"ok", true}, {"data", {{"sso_url", "  http://x/y \n"}}}}}});
    EXPECT_EQ(ovra::session::request_sso_ticket("jwt-1"), "http://x/y");
    try {
        ovra::session::request_sso_ticket("");
        FAIL();
    } catch (const ovra::session::AccountApiError& e) {
        EXPECT_STREQ(e.what(), "missing token");
    }
}

TEST_F(AccountApiTest, CalendarCredentials) {
    auto config = ovra::session::fetch_calendar_credentials("jwt-1");
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE((*config).contains("installed"));
    s_server->answer("GET", "/api/calendar/credentials",
                     {{"json", {{"ok", false}, {"data", {{"web", {{"a", 1}}}}}}}, {"times", 1}});
    EXPECT_EQ(ovra::session::fetch_calendar_credentials("jwt-1"), Json({{"web", {{"a", 1}}}}));
    s_server->answer("GET", "/api/calendar/credentials", {{"status", 403}, {"json", Json::object()}, {"times", 1}});
    EXPECT_FALSE(ovra::session::fetch_calendar_credentials("jwt-1").has_value());
    s_server->answer("GET", "/api/calendar/credentials",
                     {{"json", {{"ok", true}, {"data", Json::object()}}}, {"times", 1}});
    EXPECT_FALSE(ovra::session::fetch_calendar_credentials("jwt-1").has_value());
    size_t before = s_server->requests("/api/calendar/credentials").size();
    EXPECT_FALSE(ovra::session::fetch_calendar_credentials("").has_value());
    EXPECT_EQ(s_server->requests("/api/calendar/credentials").size(), before);
}

TEST(AccountApiNetwork, RefusedConnections) {
    setenv("OVRA_SERVER_BASE", "http://127.0.0.1:1", 1);
    common::reload_server_base();
    try {
        ovra::session::request_sso_ticket("jwt-1");
        FAIL();
    } catch (const ovra::session::AccountApiError& e) {
        EXPECT_STREQ(e.what(), "network error");
    }
    EXPECT_THROW(ovra::session::update_current_account("jwt-1", {{"name", "x"}}), common::ConnectionError);
    EXPECT_THROW(ovra::session::withdraw_current_account("jwt-1"), common::ConnectionError);
    testing::LogCapture log;
    Json read = ovra::session::get_current_account("jwt-1");
    EXPECT_EQ(read["_meta"],
              (Json{{"source", "login"},
                    {"api_error", "서버에 연결할 수 없습니다. 인터넷 연결을 확인한 뒤 다시 시도해 주세요."}}));
    // The transport's own words go to the log.
    EXPECT_EQ(log.find(spdlog::level::warn, "account read failed: ").size(), 1u);
    EXPECT_FALSE(ovra::session::fetch_calendar_credentials("jwt-1").has_value());
    unsetenv("OVRA_SERVER_BASE");
    common::reload_server_base();
}

// A reply that keeps coming a byte at a time never lets a wait between bytes run out: each of
// the three attempts ends after 4 s of transfer, so the read gives up with the planner's words
// in about 13.5 s, before the page stops waiting (20 s).
TEST(AccountApiNetwork, AReadOfAServerThatNeverFinishesEndsWithinItsAttempts) {
    testing::StallingServer trickle(testing::StallingServer::Kind::Trickle);
    setenv("OVRA_SERVER_BASE", trickle.base().c_str(), 1);
    common::reload_server_base();
    const auto started = std::chrono::steady_clock::now();
    Json read = ovra::session::get_current_account("jwt-1");
    const auto took = std::chrono::steady_clock::now() - started;
    unsetenv("OVRA_SERVER_BASE");
    common::reload_server_base();
    EXPECT_EQ(read["_meta"],
              (Json{{"source", "login"}, {"api_error", "서버가 응답하지 않습니다. 잠시 후 다시 시도해 주세요."}}));
    EXPECT_GE(took, std::chrono::milliseconds(13400));
    EXPECT_LT(took, std::chrono::seconds(17));
}

}  // namespace
}  // namespace ovra
