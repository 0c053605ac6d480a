// A whole collection run, interactive and silent, against the PAMS stand-in.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <stdexcept>

#include "app/features/pams/collect/pams_sites.h"
#include "app/features/pams/collect_run.h"
#include "app/features/pams/pams_credentials.h"
#include "app/features/pams/pams_store.h"
#include "tests/pams/pams_site.h"
#include "tests/support/log_capture.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

namespace ovra::features::pams {
namespace {

using ovra::testing::StandinServer;
using ovra::testing::TempRoot;

class PamsRun : public ::testing::Test {
protected:
    PamsRun() {
        run = std::make_unique<PamsCollectRun>(
            [this](const std::string& action, const Json& data) {
                if (action == fail_on) {
                    fail_on.clear();
                    throw std::runtime_error("page bridge gone: cannot deliver " + action);
                }
                events.push_back({action, data});
                if (loop != nullptr && action == awaited)
                    loop->quit();
            },
            [this](const std::string& key, const std::string& detail) { toasts.push_back(key + ": " + detail); });
    }
    ~PamsRun() override { run.reset(); }

    // Waits (bounded) for the page event `action`.
    bool wait_for(const std::string& action, int bound_ms = 60000) {
        if (has(action))
            return true;
        QEventLoop l;
        loop = &l;
        awaited = action;
        QTimer::singleShot(bound_ms, &l, &QEventLoop::quit);
        l.exec();
        loop = nullptr;
        return has(action);
    }
    bool has(const std::string& action) const {
        return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.first == action; });
    }
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& [action, data] : events)
            out.push_back(action == "pamsProgress" ? action + ":" + data["stage"].get<std::string>() : action);
        return out;
    }

    TempRoot root;
    StandinServer server;
    PamsSiteAt site{server};
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::string> toasts;
    QEventLoop* loop = nullptr;
    std::string awaited;
    std::string fail_on;  // the next event of this action fails in the emitter
    std::unique_ptr<PamsCollectRun> run;
};

TEST_F(PamsRun, SilentRunWithNothingStoredEndsQuietly) {
    run->run_collect(true);
    EXPECT_TRUE(run->busy());
    ASSERT_TRUE(wait_for("pamsAborted"));
    EXPECT_EQ(actions(),
              (std::vector<std::string>{"pamsProgress:server_connect", "pamsProgress:page_open", "pamsAborted"}));
    EXPECT_EQ(events.back().second, Json::object());
    EXPECT_TRUE(toasts.empty());
    EXPECT_FALSE(run->busy());
    EXPECT_TRUE(server.requests("/pams/login.jsp").empty());
}

TEST_F(PamsRun, InteractiveRunLogsInCollectsAndStores) {
    run->run_collect(false);
    ASSERT_TRUE(wait_for("pamsLoginRequired"));
    run->run_collect(false);  // refused while busy
    run->submit_login("{\"id\": \" A1234 \", \"pw\": \"pw-1234\", \"save\": 1}");
    ASSERT_TRUE(wait_for("pamsOtpRequired"));
    EXPECT_EQ(events.back().second, (Json{{"trust_supported", true}}));
    // Stored as the planner sends it, before PAMS has answered.
    EXPECT_EQ(load_pams_login(), (Json{{"sabun", "A1234"}, {"passwd", "pw-1234"}}));
    run->submit_otp("not json");
    run->submit_otp("{\"code\": \"123456 \", \"trust_device_30d\": false}");
    ASSERT_TRUE(wait_for("pamsData"));
    std::vector<std::string> seen = actions();
    std::vector<std::string> login_part(seen.begin(), seen.begin() + 9);
    EXPECT_EQ(login_part, (std::vector<std::string>{"pamsProgress:server_connect", "pamsProgress:page_open",
                                                    "pamsLoginRequired", "pamsProgress:login_submit", "pamsOtpRequired",
                                                    "pamsProgress:login_done", "pamsProgress:session_ready",
                                                    "pamsProgress:session_ready", "pamsProgress:fetch_start"}));
    EXPECT_EQ(server.requests("/pams/otp.jsp")[0]["query"]["trust"], "0");
    const Json payload = events.back().second;
    EXPECT_EQ(payload["records"].size(), 12u * 5u);
    EXPECT_EQ(payload["records"][0]["prem"], 204864);
    EXPECT_FALSE(payload["ts"].is_null());
    EXPECT_FALSE(run->busy());
    ASSERT_TRUE(load_pams_login().has_value());
    EXPECT_EQ(*load_pams_login(), (Json{{"sabun", "A1234"}, {"passwd", "pw-1234"}}));
    PamsStore store(pams_db_path());
    EXPECT_EQ(store.list_snapshots().size(), 1u);
}

TEST_F(PamsRun, ALoginSentWhileIdleIsStoredAndNothingElseHappens) {
    run->submit_login("{\"id\": \"B77\", \"pw\": \" pw \", \"save\": true}");
    EXPECT_EQ(load_pams_login(), (Json{{"sabun", "B77"}, {"passwd", " pw "}}));
    run->submit_login("{\"id\": \"C88\", \"pw\": \"x\", \"save\": false}");
    EXPECT_EQ(load_pams_login(), (Json{{"sabun", "B77"}, {"passwd", " pw "}}));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(run->busy());
}

TEST_F(PamsRun, ALoginPageAnsweringAServerErrorEndsTheLoginAtOnce) {
    save_pams_login("A1234", "pw-1234");
    server.answer("GET", "/pams/", {{"status", 500}, {"body", "<html><body>error</body></html>"}, {"times", 5}});
    run->run_collect(false);
    // Well inside the 60 s a page without a form would be waited for.
    ASSERT_TRUE(wait_for("pamsError", 20000));
    EXPECT_EQ(actions(), (std::vector<std::string>{"pamsProgress:server_connect", "pamsError"}));
    EXPECT_EQ(events.back().second, (Json{{"message", "로그인 실패/시간초과(자격증명·OTP 확인)"}}));
    EXPECT_EQ(toasts, std::vector<std::string>{"pams.collect_failed: 로그인 실패/시간초과(자격증명·OTP 확인)"});
    // The stored login was never tried, so it stays.
    EXPECT_TRUE(has_pams_login());
    EXPECT_TRUE(server.requests("/pams/login.jsp").empty());
    run->abort();
    EXPECT_FALSE(run->busy());
}

TEST_F(PamsRun, AFailureInsideALoginPhaseReachesThePlannerInKorean) {
    testing::LogCapture logs;
    fail_on = "pamsLoginRequired";
    run->run_collect(false);
    ASSERT_TRUE(wait_for("pamsError"));
    const std::string korean = "PAMS 화면을 처리하지 못했습니다. 잠시 후 다시 시도하세요.";
    EXPECT_EQ(events.back().second, (Json{{"message", korean}}));
    EXPECT_EQ(toasts, std::vector<std::string>{"pams.collect_failed: " + korean});
    // The phase and the program's own words stay in the log.
    EXPECT_EQ(logs.find(spdlog::level::warn, "get_creds: page bridge gone: cannot deliver pamsLoginRequired").size(),
              1u);
    run->abort();
}

TEST_F(PamsRun, FailedCollectionWithAStoredLoginReportsAndAbortIsAlwaysAnswered) {
    save_pams_login("A1234", "pw-1234");
    server.set_state({{"pams", {{"otp_required", false}}}});
    server.answer("POST", "/pams/fc/ContractListaFc.jsp", {{"status", 500}, {"body", "err"}, {"times", 3}});
    run->run_collect(false);
    ASSERT_TRUE(wait_for("pamsError"));
    const std::string message = events.back().second["message"];
    EXPECT_EQ(message.rfind("계약조회 초기 POST 실패(status=500, ", 0), 0u) << message;
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], "pams.collect_failed: " + message);
    EXPECT_TRUE(has_pams_login());  // the failure does not speak of the login
    EXPECT_FALSE(run->busy());
    run->abort();
    EXPECT_EQ(events.back().first, "pamsAborted");
}

}  // namespace
}  // namespace ovra::features::pams
