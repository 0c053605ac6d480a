// The account slots of the page bridge against the stand-in server: the profile read, the
// change of the editable fields and the withdrawal with its delayed quit.

#include <gtest/gtest.h>

#include <QTcpServer>

#include <chrono>

#include "app/common/account_state.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/features/account/handler.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/stalling_server.h"
#include "tests/support/standin_server.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageEvent;

namespace ovra::features::account {
namespace {

class AccountPage : public ::testing::Test {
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

    static void sign_in() {
        common::set_login_account(
            {{"token", "jwt-1"}, {"session_token", "sess-1"}, {"user", {{"login_id", "planner01"}, {"name", "로그인"}}}});
    }
    bridge::HandlerTable table() {
        return {{"_account_handler", [this](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                     return std::make_unique<AccountBridgeHandler>(bridge, [this] { m_quit_at = clock::now(); });
                 }}};
    }
    // Waits for the page to have heard `count` events.
    void wait_for(size_t count) { ASSERT_TRUE(testing::wait_until([&] { return m_page.size() >= count; })); }
    Json payload(size_t index) { return common::json_parse(m_page.events().at(index).args.at(1)); }

    using clock = std::chrono::steady_clock;
    static testing::StandinServer* s_server;
    std::optional<clock::time_point> m_quit_at;
    page_host::PageBridge m_bridge{table()};
    testing::PageRecorder m_page{m_bridge};
};
testing::StandinServer* AccountPage::s_server = nullptr;

TEST_F(AccountPage, TheReadGivesTheServersProfileOrTheSnapshotWithItsReason) {
    m_bridge.getCurrentAccount();
    wait_for(1);
    EXPECT_EQ(m_page.events()[0].args[0], "currentAccount");
    EXPECT_EQ(payload(0)["_meta"], (Json{{"source", "login"}, {"api_error", "로그인 토큰이 없습니다."}}));

    sign_in();
    m_bridge.getCurrentAccount();
    wait_for(2);
    const Json profile = payload(1);
    EXPECT_EQ(profile["name"], "김설계");
    EXPECT_EQ(profile["organization_name"], "오브라 지점");
    EXPECT_EQ(profile["_meta"], (Json{{"source", "api"}, {"api_error", ""}}));
    EXPECT_EQ(common::get_profile()["name"], "김설계");
}

TEST_F(AccountPage, AnUpdateSendsOnlyTheAcceptedFieldsAndAnswersTwiceThenToasts) {
    sign_in();
    m_bridge.updateCurrentAccount(QStringLiteral(R"({"phone": "  010-9999-0000 ", "role": "admin"})"));
    wait_for(3);
    const auto events = m_page.events();
    EXPECT_EQ(events[0].args[0], "currentAccountUpdated");
    EXPECT_EQ(events[1].args[0], "currentAccount");
    EXPECT_EQ(events[1].args[1], events[0].args[1]);
    EXPECT_EQ(payload(0)["phone"], "010-9999-0000");
    EXPECT_EQ(events[2], (PageEvent{"toastMessage", {"설정을 저장했습니다.", "success"}}));
    const Json sent = s_server->requests("/api/account/me");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"], (Json{{"phone", "010-9999-0000"}}));
}

TEST_F(AccountPage, AnUpdateThatCannotGoIsOneToastInTheUsersWords) {
    sign_in();
    m_bridge.updateCurrentAccount(QString());
    m_bridge.updateCurrentAccount(QStringLiteral("[1, 2]"));
    m_bridge.updateCurrentAccount(QStringLiteral("null"));
    wait_for(3);
    m_bridge.updateCurrentAccount(QStringLiteral(R"({"name": "김)"));
    wait_for(4);
    const auto events = m_page.events();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(events[i], (PageEvent{"toastMessage", {"설정 저장 실패: 변경할 항목이 없습니다.", "error"}}));
    EXPECT_TRUE(common::starts_with(events[3].args[0], "설정 저장 실패: ")) << events[3].args[0];
    EXPECT_GT(events[3].args[0].size(), std::string("설정 저장 실패: ").size());
    EXPECT_TRUE(s_server->requests("/api/account/me").empty());
    EXPECT_EQ(common::get_profile()["name"], "로그인");
}

TEST_F(AccountPage, AServerDownOrFailingIsSaidInPlannerWords) {
    sign_in();
    s_server->answer("PATCH", "/api/account/me",
                     Json{{"status", 500}, {"json", {{"ok", false}, {"message", "server exploded"}}}});
    m_bridge.updateCurrentAccount(QStringLiteral(R"({"name": "새이름"})"));
    wait_for(1);
    EXPECT_EQ(
        m_page.events()[0],
        (PageEvent{"toastMessage",
                   {"설정 저장 실패: 서버에서 요청을 처리하지 못했습니다. 잠시 후 다시 시도해 주세요.", "error"}}));

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const std::string down = "http://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    setenv("OVRA_SERVER_BASE", down.c_str(), 1);
    common::reload_server_base();
    m_bridge.updateCurrentAccount(QStringLiteral(R"({"name": "새이름"})"));
    wait_for(2);
    setenv("OVRA_SERVER_BASE", s_server->base().c_str(), 1);
    common::reload_server_base();
    EXPECT_EQ(m_page.events()[1],
              (PageEvent{"toastMessage",
                         {"설정 저장 실패: 서버에 연결할 수 없습니다. 인터넷 연결을 확인한 뒤 다시 시도해 주세요.",
                          "error"}}));
    EXPECT_EQ(common::get_profile()["name"], "로그인");
}

// A server that takes the save and never answers, or whose reply never ends: the save gives
// up after 10 s, said in the planner's words, and nothing is stored.
TEST_F(AccountPage, ASaveThatGetsNoAnswerEndsAfterTenSeconds) {
    sign_in();
    testing::StallingServer silent(testing::StallingServer::Kind::Silent);
    testing::StallingServer trickle(testing::StallingServer::Kind::Trickle);
    size_t heard = 0;
    for (const std::string& base : {silent.base(), trickle.base()}) {
        setenv("OVRA_SERVER_BASE", base.c_str(), 1);
        common::reload_server_base();
        const auto started = clock::now();
        m_bridge.updateCurrentAccount(QStringLiteral(R"({"name": "새이름"})"));
        ASSERT_TRUE(testing::wait_until([&] { return m_page.size() > heard; }, 20000)) << base;
        const auto took = clock::now() - started;
        EXPECT_EQ(m_page.events()[heard],
                  (PageEvent{"toastMessage",
                             {"설정 저장 실패: 서버가 응답하지 않습니다. 잠시 후 다시 시도해 주세요.", "error"}}))
            << base;
        EXPECT_GE(took, std::chrono::milliseconds(9900)) << base;
        EXPECT_LT(took, std::chrono::seconds(14)) << base;
        heard = m_page.size();
    }
    setenv("OVRA_SERVER_BASE", s_server->base().c_str(), 1);
    common::reload_server_base();
    EXPECT_EQ(common::get_profile()["name"], "로그인");
}

TEST_F(AccountPage, ARefusedWithdrawalKeepsTheAccountAndTheProgram) {
    sign_in();
    s_server->answer("DELETE", "/api/account/me",
                     Json{{"status", 409}, {"json", {{"ok", false}, {"message", "진행 중인 결제가 있습니다."}}}});
    m_bridge.withdrawCurrentAccount();
    wait_for(1);
    testing::settle(1300);
    EXPECT_EQ(m_page.events(),
              (std::vector<PageEvent>{{"toastMessage", {"설정 저장 실패: 진행 중인 결제가 있습니다.", "error"}}}));
    EXPECT_FALSE(m_quit_at.has_value());
    EXPECT_EQ(common::get_token(), "jwt-1");
}

TEST_F(AccountPage, AWithdrawalAnswersThenQuitsAfter1200Ms) {
    sign_in();
    m_bridge.withdrawCurrentAccount();
    wait_for(2);
    const auto toasted = clock::now();
    EXPECT_EQ(m_page.events(), (std::vector<PageEvent>{
                                   {"dataReady", {"accountWithdrawn", R"({"ok": true})"}},
                                   {"toastMessage", {"탈퇴 처리가 완료되었습니다. 앱을 종료합니다.", "success"}},
                               }));
    EXPECT_FALSE(m_quit_at.has_value());
    ASSERT_TRUE(testing::wait_until([&] { return m_quit_at.has_value(); }, 5000));
    EXPECT_GE(*m_quit_at - toasted, std::chrono::milliseconds(1100));
    EXPECT_EQ(s_server->requests("/api/account/me").size(), 1u);
    EXPECT_EQ(common::get_token(), "");

    // Before the program ends, a second try finds no login.
    m_bridge.updateCurrentAccount(QStringLiteral(R"({"name": "새이름"})"));
    wait_for(3);
    EXPECT_EQ(m_page.events()[2], (PageEvent{"toastMessage", {"설정 저장 실패: 로그인 토큰이 없습니다.", "error"}}));
}

}  // namespace
}  // namespace ovra::features::account
