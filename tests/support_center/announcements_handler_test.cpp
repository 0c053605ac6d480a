// getAnnouncements through the page bridge against the stand-in: the server's list as
// "announcements", every failure as the toast "공지사항 로딩 실패: ...".

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/account_state.h"
#include "app/features/settings/runtime.h"
#include "app/features/support/handler.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::support {
namespace {

using testing::PageEvent;

class AnnouncementsHandler : public ::testing::Test {
protected:
    void SetUp() override {
        settings::load_settings_runtime();
        common::set_login_account({{"token", "login-token"}, {"session_token", "s"}, {"user", {{"id", 1}}}});
        make_bridge(m_server.url("/api/announcements"));
    }
    void TearDown() override { common::clear_account(); }

    void make_bridge(const std::string& url) {
        m_recorder.reset();
        m_bridge.reset();
        bridge::HandlerTable table;
        table.push_back({"_support_handler", [url](bridge::Bridge& b, const bridge::HandlerExtras&) {
                             return std::make_unique<SupportBridgeHandler>(b, "  " + url + " ");
                         }});
        m_bridge = std::make_unique<page_host::PageBridge>(table);
        m_recorder = std::make_unique<testing::PageRecorder>(*m_bridge);
    }
    // Asks once and waits for the answer: the event's payload or the toast's text.
    std::vector<PageEvent> ask() {
        const size_t before = m_recorder->events().size();
        m_bridge->getAnnouncements();
        EXPECT_TRUE(testing::wait_until([this] { return m_bridge->_data_fetch_actions_inflight.empty(); }));
        const auto all = m_recorder->events();
        return {all.begin() + static_cast<long>(before), all.end()};
    }
    // The next call alone gets `reply`.
    void answer_once(Json reply) {
        reply["times"] = 1;
        m_server.answer("GET", "/api/announcements", reply);
    }

    testing::TempRoot m_root;
    testing::StandinServer m_server;
    std::unique_ptr<page_host::PageBridge> m_bridge;
    std::unique_ptr<testing::PageRecorder> m_recorder;
};

TEST_F(AnnouncementsHandler, TheServersListReachesThePagesWithTheLoginToken) {
    m_server.set_state(Json{{"announcements", "several"}});
    const auto events = ask();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[0], "announcements");
    const Json payload = common::json_parse(events[0].args[1]);
    EXPECT_EQ(payload["ok"], true);
    ASSERT_EQ(payload["items"].size(), 3u);
    EXPECT_EQ(payload["items"][0]["title"], "서버 점검 안내");
    EXPECT_EQ(payload["items"][1]["type"], "notice");
    // Korean as it is in the event's text.
    EXPECT_NE(events[0].args[1].find("서버 점검 안내"), std::string::npos);
    const Json request = m_server.requests("/api/announcements").back();
    EXPECT_EQ(request["headers"]["authorization"], "Bearer login-token");
}

TEST_F(AnnouncementsHandler, RepliesWithoutAListGiveNoItems) {
    for (const Json& reply : {Json{{"status", 200}, {"body", ""}}, Json{{"json", Json::array({1, 2})}},
                              Json{{"json", {{"ok", true}, {"data", {{"a", 1}}}}}},
                              Json{{"json", {{"ok", "false"}, {"data", Json::array({{{"title", "t"}}})}}}},
                              Json{{"json", {{"ok", true}}}}}) {
        answer_once(reply);
        const auto events = ask();
        ASSERT_EQ(events.size(), 1u) << reply.dump();
        const Json payload = common::json_parse(events[0].args[1]);
        const size_t expected = reply.contains("json") && reply["json"].is_object() &&
                                        reply["json"].value("ok", Json()) == "false"
                                    ? 1u
                                    : 0u;
        EXPECT_EQ(payload["items"].size(), expected) << reply.dump();
    }
}

TEST_F(AnnouncementsHandler, FailuresBecomeOneToast) {
    const struct {
        Json reply;
        const char* toast;
    } cases[] = {
        {Json{{"json", {{"ok", false}}}}, "공지사항 로딩 실패: 공지사항을 불러오지 못했습니다."},
        {Json{{"json", {{"ok", false}, {"message", "  점검 중입니다. "}, {"error", "maintenance"}}}},
         "공지사항 로딩 실패: 점검 중입니다."},
        {Json{{"json", {{"ok", false}, {"error", "maintenance"}}}}, "공지사항 로딩 실패: maintenance"},
        // Without the address or the transfer library's English, which stay in the log.
        {Json{{"status", 503}, {"json", {{"ok", false}}}},
         "공지사항 로딩 실패: 서버에 일시적인 문제가 있습니다 (HTTP 503). 잠시 후 다시 시도하세요."},
        {Json{{"status", 200}, {"body", "<html>"}}, nullptr},
    };
    testing::LogCapture logs;
    for (const auto& c : cases) {
        answer_once(c.reply);
        const auto events = ask();
        ASSERT_EQ(events.size(), 1u) << c.reply.dump();
        EXPECT_EQ(events[0].signal, "toastMessage");
        EXPECT_EQ(events[0].args[1], "error");
        if (c.toast != nullptr)
            EXPECT_EQ(events[0].args[0], c.toast);
        else
            EXPECT_EQ(events[0].args[0].rfind("공지사항 로딩 실패: ", 0), 0u) << events[0].args[0];
    }
    EXPECT_EQ(logs.find(spdlog::level::warn, "announcements failed: 503 Server Error for url: http").size(), 1u);
}

TEST_F(AnnouncementsHandler, WithoutATokenNoAuthorizationAtAll) {
    common::clear_account();
    const auto events = ask();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].signal, "toastMessage");  // the stand-in refuses a call without a token
    EXPECT_FALSE(m_server.requests("/api/announcements").back()["headers"].contains("authorization"));
}

TEST_F(AnnouncementsHandler, AnEmptyAddressFailsEveryFetch) {
    make_bridge("");
    const auto events = ask();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].signal, "toastMessage");
    EXPECT_EQ(events[0].args[0], "공지사항 로딩 실패: 접속할 주소가 올바르지 않습니다.");
}

}  // namespace
}  // namespace ovra::features::support
