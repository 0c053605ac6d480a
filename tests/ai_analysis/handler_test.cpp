// The AI analysis page handler through the page bridge's slots: configuration, statistics from
// the page's rows, the AI request against the stand-in with its cancellation and delivery rules,
// saved results and the admin's prompt file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/bridge/bridge.h"
#include "app/common/account_state.h"
#include "app/common/files.h"
#include "app/features/ai_analysis/handler.h"
#include "app/features/ai_analysis/runtime.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::ai_analysis {
namespace {

namespace fs = std::filesystem;
using testing::PageEvent;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class AiAnalysisHandler : public ::testing::Test {
protected:
    void SetUp() override {
        settings::load_settings_runtime();
        common::clear_account();
        make_bridge(m_server.url("/api/ai/analyze"));
    }
    void TearDown() override { common::clear_account(); }

    void make_bridge(const std::string& url) {
        m_recorder.reset();
        m_bridge.reset();
        bridge::HandlerTable table;
        table.push_back({"_ai_analysis_handler", [url](bridge::Bridge& b, const bridge::HandlerExtras&) {
                             return std::make_unique<AiAnalysisBridgeHandler>(b, "http://api.invalid", url);
                         }});
        m_bridge = std::make_unique<page_host::PageBridge>(table);
        m_bridge->_current_page = "ai_analysis";
        m_recorder = std::make_unique<testing::PageRecorder>(*m_bridge);
    }

    // The payloads of `action`, in order.
    std::vector<Json> answers(const std::string& action) const {
        std::vector<Json> out;
        for (const PageEvent& e : m_recorder->events())
            if (e.signal == "dataReady" && e.args[0] == action)
                out.push_back(common::json_parse(e.args[1]));
        return out;
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const PageEvent& e : m_recorder->events())
            if (e.signal == "toastMessage")
                out.push_back(e.args[0] + " [" + e.args[1] + "]");
        return out;
    }
    bool idle() const { return m_bridge->_data_fetch_actions_inflight.empty(); }
    void wait_idle() {
        ASSERT_TRUE(testing::wait_until([this] { return idle(); }));
    }

    // What the window does when it shows another page.
    void leave_for(const std::string& page) { m_bridge->_set_current_page(page); }

    testing::TempRoot m_root;
    testing::StandinServer m_server;
    std::unique_ptr<page_host::PageBridge> m_bridge;
    std::unique_ptr<testing::PageRecorder> m_recorder;
};

TEST(AiRequestResult, RepliesBecomeTheResultThePageReads) {
    struct Case {
        long status;
        std::string body;
        Json expected;
    };
    const std::vector<Case> cases = {
        {200, R"({"ok": true, "text": "분석 결과"})", {{"ok", true}, {"text", "분석 결과"}}},
        {200, R"({"ok": true})", {{"ok", true}, {"text", ""}}},
        {200, R"({"ok": 1, "text": null})", {{"ok", true}, {"text", nullptr}}},
        {200, R"({"ok": false})", {{"ok", false}, {"error", "gemini_failed"}}},
        {200, R"({"ok": "", "error": "quota"})", {{"ok", false}, {"error", "quota"}}},
        {200, R"({"text": "no ok"})", {{"ok", false}, {"error", "gemini_failed"}}},
        {200, "not json", {{"ok", false}, {"error", "gemini_failed"}}},
        {500, "<html>Server Error</html>", {{"ok", false}, {"error", "gemini_failed"}}},
        {403, R"({"error": "forbidden"})", {{"ok", false}, {"error", "forbidden"}}},
        {503, R"({"error": null})", {{"ok", false}, {"error", nullptr}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ai_request_result(c.status, c.body), c.expected) << c.status << " " << c.body;
    EXPECT_THROW(ai_request_result(200, "[1, 2]"), RuntimeError);
    EXPECT_THROW(ai_request_result(200, R"("text")"), RuntimeError);
}

TEST_F(AiAnalysisHandler, ConfigAndStatisticsFromThePagesRows) {
    m_bridge->getAiConfig();
    EXPECT_EQ(answers("aiConfig"), (std::vector<Json>{Json{{"ok", false}}}));

    const Json empty_stats = compute_medical_ai_stats(Json::array(), Json::array());
    for (const char* rows : {"", "not json", "{}", R"({"other": 1})"}) {
        const size_t before = answers("medicalAiStats").size();
        m_bridge->getMedicalAiStats(q(rows));
        wait_idle();
        ASSERT_EQ(answers("medicalAiStats").size(), before + 1) << rows;
        EXPECT_EQ(answers("medicalAiStats").back()["summary"], empty_stats["summary"]) << rows;
    }

    const Json rows = {{"basic_rows", Json::array({Json{{"진료개시일", "2024-03-02"},
                                                        {"주상병코드", "I10"},
                                                        {"주상병명", "본태성 고혈압"},
                                                        {"입원일수", "0"},
                                                        {"내원일수", "1"}}})},
                       {"detail_rows", Json::parse(R"([
                           {"is_surgery": "Y", "surgery_tier": "3종"}, {"is_surgery": "Y", "surgery_tier": "1종"},
                           {"is_surgery": "Y", "surgery_tier": "1종"}, {"is_surgery": "Y", "surgery_tier": ""},
                           {"is_surgery": "N", "surgery_tier": "2종"}])")}};
    m_bridge->getMedicalAiStats(q(common::json_compact(rows)));
    wait_idle();
    const Json stats = answers("medicalAiStats").back();
    for (const char* key : {"disease_timeline", "drug_history", "summary", "reference_date"})
        EXPECT_TRUE(stats.contains(key)) << key;
    EXPECT_EQ(stats["summary"]["surgery_count"], 4);
    // The surgeries by tier, in tier order; a line without a tier and a non-surgery are not counted.
    EXPECT_EQ(stats["surgery_tiers"], Json::parse(R"([{"tier": "1종", "count": 2}, {"tier": "3종", "count": 1}])"));

    m_bridge->getMedicalAiStats(q("[1, 2]"));
    wait_idle();
    EXPECT_EQ(toasts(), (std::vector<std::string>{"AI 통계 분석 실패: 진료 기록 형식이 올바르지 않습니다 [error]"}));
}

TEST_F(AiAnalysisHandler, TheRequestCarriesThePromptAndTokenAndAnswersTheText) {
    common::set_login_account(Json{{"token", "tok-1"}, {"user", {{"login_id", "planner"}}}});
    m_server.set_state({{"ai", {{"mode", "fenced"}, {"text", "## 종합 의견\n고혈압"}}}});
    m_bridge->analyzeAiWithGemini(q("고객의 진료 통계입니다"));
    ASSERT_TRUE(testing::wait_until([this] { return !answers("aiAnalysisGemini").empty(); }));
    EXPECT_EQ(answers("aiAnalysisGemini"), (std::vector<Json>{Json{{"ok", true}, {"text", "## 종합 의견\n고혈압"}}}));
    const Json sent = m_server.requests("/api/ai/analyze");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(common::json_parse(sent[0]["body"].get<std::string>()), Json({{"prompt", "고객의 진료 통계입니다"}}));
    EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok-1");

    m_server.set_state({{"ai", {{"mode", "error"}}}});
    m_bridge->analyzeAiWithGemini(q("again"));
    ASSERT_TRUE(testing::wait_until([this] { return answers("aiAnalysisGemini").size() == 2; }));
    EXPECT_EQ(answers("aiAnalysisGemini")[1], Json({{"ok", false}, {"error", "ai_failed"}}));
}

TEST_F(AiAnalysisHandler, AServerThatIsDownAnswersWithTheFailure) {
    make_bridge("http://127.0.0.1:1/api/ai/analyze");
    m_bridge->analyzeAiWithGemini(q("prompt"));
    ASSERT_TRUE(testing::wait_until([this] { return !answers("aiAnalysisGemini").empty(); }));
    const Json result = answers("aiAnalysisGemini")[0];
    EXPECT_EQ(result["ok"], false);
    EXPECT_FALSE(result["error"].get<std::string>().empty());
}

TEST_F(AiAnalysisHandler, LeavingThePageDropsTheAnswerAndALateReplyNeverReplacesANewerOne) {
    m_server.set_state({{"ai", {{"mode", "slow"}, {"slow_ms", 800}, {"text", "first"}}}});
    m_bridge->analyzeAiWithGemini(q("first"));
    ASSERT_TRUE(testing::wait_until([this] { return m_server.requests("/api/ai/analyze").size() == 1; }));
    leave_for("dashboard");
    wait_idle();
    EXPECT_TRUE(answers("aiAnalysisGemini").empty());
    EXPECT_TRUE(toasts().empty());

    // Back on the page, a new request starts at once while the cancelled one still waits for
    // its reply; that late reply comes back to the same page and must not be shown.
    leave_for("ai_analysis");
    m_bridge->analyzeAiWithGemini(q("second"));
    ASSERT_TRUE(testing::wait_until([this] { return m_server.requests("/api/ai/analyze").size() == 2; }));
    leave_for("dashboard");
    leave_for("ai_analysis");
    m_bridge->analyzeAiWithGemini(q("third"));
    ASSERT_TRUE(testing::wait_until([this] { return m_server.requests("/api/ai/analyze").size() == 3; }));
    ASSERT_TRUE(testing::wait_until([this] { return !answers("aiAnalysisGemini").empty(); }));
    wait_idle();
    testing::wait_until([] { return false; }, 1000);  // a late answer would arrive in this time
    EXPECT_EQ(answers("aiAnalysisGemini").size(), 1u);
}

// The page cancels when the planner switches to another person: that person's answer is never
// shown, and the next person's request starts at once and is answered.
TEST_F(AiAnalysisHandler, ACancelledRequestsAnswerIsDroppedAndTheNextStartsAtOnce) {
    m_bridge->cancelAiAnalysis();  // nothing in flight: nothing to end
    EXPECT_FALSE(m_bridge->_ai_abort_flag);

    m_server.set_state({{"ai", {{"mode", "slow"}, {"slow_ms", 800}, {"text", "홍길동의 분석"}}}});
    m_bridge->analyzeAiWithGemini(q("홍길동"));
    ASSERT_TRUE(testing::wait_until([this] { return m_server.requests("/api/ai/analyze").size() == 1; }));
    m_bridge->cancelAiAnalysis();
    m_server.set_state({{"ai", {{"mode", "fenced"}, {"text", "김영희의 분석"}}}});
    m_bridge->analyzeAiWithGemini(q("김영희"));
    ASSERT_TRUE(testing::wait_until([this] { return !answers("aiAnalysisGemini").empty(); }));
    wait_idle();
    testing::wait_until([] { return false; }, 1000);  // the cancelled reply would arrive in this time
    EXPECT_EQ(answers("aiAnalysisGemini"), (std::vector<Json>{Json{{"ok", true}, {"text", "김영희의 분석"}}}));
    EXPECT_EQ(m_server.requests("/api/ai/analyze").size(), 2u);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(AiAnalysisHandler, SavingAndListingResults) {
    customers::add_customer(Json{{"code", "17"}, {"name", "홍길동"}});
    m_bridge->getAiAnalysisSessions();
    wait_idle();
    EXPECT_EQ(answers("aiAnalysisSessions"), (std::vector<Json>{Json::array()}));

    m_bridge->saveAiAnalysisSession(q("17"), q("not json"));
    m_bridge->saveAiAnalysisSession(q(""), q(R"({"text": "분석"})"));
    ASSERT_EQ(toasts().size(), 2u);
    EXPECT_EQ(toasts()[0], "AI 분석 결과 저장 실패: AI 분석 결과 형식이 올바르지 않습니다. [error]");
    EXPECT_EQ(toasts()[1], "AI 분석 결과 저장 실패: 저장할 고객 코드가 없습니다. [error]");
    EXPECT_EQ(answers("aiAnalysisSessions").size(), 1u);

    m_bridge->saveAiAnalysisSession(q("17"), q(R"({"text": "분석"})"));
    ASSERT_EQ(answers("aiAnalysisSessions").size(), 2u);
    const Json listing = answers("aiAnalysisSessions")[1];
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0]["customer_code"], "17");
    EXPECT_EQ(listing[0]["customer_name"], "홍길동");
    EXPECT_EQ(listing[0]["ai_result"], Json({{"text", "분석"}}));
}

TEST_F(AiAnalysisHandler, AListingThatCannotReadTheCustomerFoldersSaysSo) {
    // A plain file where the customer folders belong.
    const fs::path db = features::customer_register::_test_db_dir();
    fs::remove_all(db);
    testing::write_bytes(db, "not a folder");
    m_bridge->getAiAnalysisSessions();
    wait_idle();
    EXPECT_TRUE(answers("aiAnalysisSessions").empty());
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].rfind("AI 분석 결과 로딩 실패: ", 0), 0u) << toasts()[0];
    fs::remove(db);
}

TEST_F(AiAnalysisHandler, TheAdminsPromptGoesToDownloadsWithCrLf) {
    const fs::path home = m_root.path() / "home";
    fs::create_directories(home / "Downloads");
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    for (const char* login : {"Admin", "admin"}) {
        common::set_login_account(Json{{"token", "t"}, {"user", {{"login_id", login}}}});
        const size_t before = answers("aiAnalysisGemini").size();
        m_bridge->analyzeAiWithGemini(q("첫 줄\n둘째 줄"));
        ASSERT_TRUE(testing::wait_until([&] { return answers("aiAnalysisGemini").size() == before + 1; }));
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(home / "Downloads"))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);  // "Admin" writes none
    EXPECT_EQ(files[0].filename().string().rfind("ai_prompt_", 0), 0u);
    EXPECT_EQ(files[0].filename().string().size(), std::string("ai_prompt_20261218_120000.txt").size());
    EXPECT_EQ(testing::read_bytes(files[0]), "=== USER PROMPT ===\r\n첫 줄\r\n둘째 줄");
}

}  // namespace
}  // namespace ovra::features::ai_analysis
