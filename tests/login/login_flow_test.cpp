// From the login window to the signed-in main window and back, and the end of a session the
// server revokes, with real windows against the stand-in server.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>

#include "app/common/account_state.h"
#include "app/common/digest.h"
#include "app/common/logging.h"
#include "app/features/calendar_sync/authorization.h"
#include "app/main_window/login_flow.h"
#include "app/main_window/main_window.h"
#include "app/session/session_manager.h"
#include "app/startup/app_startup.h"
#include "app/storage/privacy_cleanup.h"
#include "tests/support/log_capture.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

using namespace login;
namespace fs = std::filesystem;

using testing::wait_until;

TEST(AccountKey, FromTheProfile) {
    struct Case {
        Json profile;
        const char* key;
    };
    const Case cases[] = {
        {Json{{"id", 42}, {"login_id", "user01"}, {"email", "e@x"}}, "42|user01"},
        {Json{{"id", 42}}, "42|"},
        {Json{{"login_id", " user01 "}}, "|user01"},
        {Json{{"id", 0}, {"login_id", false}, {"email", " e@x "}}, "e@x"},
        {Json::object(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(main_window::account_key(c.profile), c.key) << c.profile.dump();
}

class LoginFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new testing::StandinServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        s_server->reset();
        m_context.app = qobject_cast<QApplication*>(QCoreApplication::instance());
        m_context.logger = common::log::get("ovra.app");
        m_context.session = &m_session;
        m_flow.login_window.assets_dir = fs::path(OVRA_SOURCE_DIR) / "app" / "assets";
        m_flow.create_main_window = [](ovra::session::SessionManager* session) {
            return new main_window::MainWindow(session, fs::path(OVRA_SOURCE_DIR) / "app" / "assets");
        };
        m_flow.show_session_ended = [this](const QString& reason) { m_boxes.push_back(reason); };
        QObject::connect(&m_session, &ovra::session::SessionManager::session_revoked, &m_session,
                         [this](const QString& reason) { main_window::on_session_revoked(m_context, m_flow, reason); });
    }
    void TearDown() override {
        features::calendar_sync::set_runtime_credentials(Json());
        common::clear_account();
        delete m_context.main_window.data();
        delete m_context.login_window.data();
    }

    ovra::login::LoginWindow* login() { return qobject_cast<ovra::login::LoginWindow*>(m_context.login_window.data()); }
    main_window::MainWindow* main() { return qobject_cast<main_window::MainWindow*>(m_context.main_window.data()); }

    static Json login_result(const Json& user) {
        return Json{{"token", "login-token"}, {"session_token", "session-token"}, {"expires_at", ""}, {"user", user}};
    }

    testing::TempRoot m_root;
    testing::LogCapture m_log;
    ovra::session::SessionManager m_session;
    ovra::startup::StartupContext m_context;
    main_window::LoginFlowOptions m_flow;
    std::vector<QString> m_boxes;
    static testing::StandinServer* s_server;
};
testing::StandinServer* LoginFlowTest::s_server = nullptr;

TEST_F(LoginFlowTest, LoginOpensTheMainWindowAndLogoutReturns) {
    main_window::start_login(m_context, m_flow);
    ASSERT_NE(login(), nullptr);
    EXPECT_TRUE(login()->isVisible());
    ovra::login::LoginWindow* first = login();

    main_window::on_login_completed(m_context, m_flow, login_result({{"id", 1001}, {"login_id", "planner01"}}));
    EXPECT_EQ(common::get_token(), "login-token");
    EXPECT_EQ(common::get_profile()["login_id"], "planner01");
    EXPECT_TRUE(m_session.heartbeat_active());
    EXPECT_EQ(m_session.session_token(), "session-token");
    EXPECT_FALSE(login()->isVisible());
    ASSERT_NE(main(), nullptr);
    EXPECT_TRUE(main()->isVisible());
    EXPECT_EQ(ovra::storage::read_temp_owner_hash(), common::sha256_hex("1001|planner01"));
    EXPECT_TRUE(m_log.find(spdlog::level::info, "Account switch detected").empty());
    ASSERT_TRUE(wait_until([&] { return !s_server->requests("/api/auth/session/check").empty(); }));

    QPointer<main_window::MainWindow> old_window = main();
    emit main()->logoutRequested();
    EXPECT_EQ(m_context.main_window, nullptr);
    EXPECT_EQ(login(), first);
    EXPECT_TRUE(login()->isVisible());
    EXPECT_TRUE(common::get_token().empty());
    EXPECT_FALSE(m_session.heartbeat_active());
    EXPECT_EQ(m_log.find(spdlog::level::info, "Logout residue cleanup completed: {").size(), 1u);
    // The window goes with the deferred deletions of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old_window.isNull());
    ASSERT_TRUE(wait_until([&] { return s_server->requests("/api/auth/logout").size() == 1; }));
    EXPECT_EQ(s_server->requests("/api/auth/logout")[0]["headers"]["authorization"], "Bearer login-token");

    // Another account on the same computer: its temporary sessions are not the previous one's.
    main_window::on_login_completed(m_context, m_flow, login_result({{"id", 7}, {"login_id", "other"}}));
    ASSERT_NE(main(), nullptr);
    EXPECT_NE(main(), old_window.data());
    EXPECT_EQ(m_log.find(spdlog::level::info, "Account switch detected; temp sessions cleared: {").size(), 1u);
    EXPECT_EQ(ovra::storage::read_temp_owner_hash(), common::sha256_hex("7|other"));
}

TEST_F(LoginFlowTest, LoginHandsTheServersCalendarConfigurationToTheCalendarClient) {
    s_server->set_state(Json{{"calendar_credentials", {{"installed", {{"client_id", "branch-7.apps.example"}}}}}});
    main_window::on_login_completed(m_context, m_flow, login_result({{"id", 1001}}));
    ASSERT_TRUE(wait_until([] {
        const Json held = features::calendar_sync::runtime_credentials();
        return held.is_object() && held.value("/installed/client_id"_json_pointer, Json()) == "branch-7.apps.example";
    }));
    const Json asked = s_server->requests("/api/calendar/credentials");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["headers"]["authorization"], "Bearer login-token");
    ASSERT_TRUE(wait_until([&] {
        return !m_log.find(spdlog::level::info, "Calendar credentials received from server (memory-only)").empty();
    }));
}

TEST_F(LoginFlowTest, LoginWithoutServerCalendarConfigurationLeavesNoneHeld) {
    features::calendar_sync::set_runtime_credentials(Json{{"installed", {{"client_id", "stale"}}}});
    s_server->set_state(Json{{"calendar_credentials", nullptr}});
    const auto level = m_context.logger->level();
    m_context.logger->set_level(spdlog::level::debug);
    main_window::on_login_completed(m_context, m_flow, login_result({{"id", 1001}}));
    const bool logged = wait_until([&] {
        return !m_log.find(spdlog::level::debug, "Calendar credentials not available from server; file fallback active")
                    .empty();
    });
    m_context.logger->set_level(level);
    ASSERT_TRUE(logged);
    EXPECT_TRUE(features::calendar_sync::runtime_credentials().is_null());
    EXPECT_TRUE(m_log.find(spdlog::level::info, "Calendar credentials received").empty());
}

TEST_F(LoginFlowTest, LoginResultWithoutSessionTokenStopsBeforeTheSession) {
    main_window::start_login(m_context, m_flow);
    Json result = login_result({{"id", 1}});
    result.erase("session_token");
    EXPECT_ANY_THROW(main_window::on_login_completed(m_context, m_flow, result));
    EXPECT_FALSE(m_session.heartbeat_active());
    EXPECT_TRUE(login()->isVisible());
    ASSERT_NE(main(), nullptr);
    EXPECT_FALSE(main()->isVisible());
}

TEST_F(LoginFlowTest, RevokedSessionEndsOnceWithTheReason) {
    main_window::start_login(m_context, m_flow);
    main_window::on_login_completed(m_context, m_flow, login_result({{"id", 1001}}));
    // Two checks were in flight when the server revoked the session.
    const ovra::session::SessionManager::ServerReply revoked{false, 200,
                                                             R"({"ok": true, "data": {"status": "revoked"}})"};
    m_session.on_heartbeat_reply(revoked);
    m_session.on_heartbeat_reply(revoked);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], QStringLiteral("다른 기기에서 로그인되어 현재 세션이 종료되었습니다."));
    EXPECT_FALSE(m_session.heartbeat_active());
    EXPECT_TRUE(common::get_token().empty());
    ASSERT_NE(main(), nullptr);
    EXPECT_FALSE(main()->isVisible());
    EXPECT_FALSE(login()->isVisible());
    EXPECT_EQ(m_log.find(spdlog::level::info, "Revoked-session residue cleanup completed: {").size(), 1u);
    EXPECT_TRUE(s_server->requests("/api/auth/logout").empty());
}

}  // namespace
}  // namespace ovra
