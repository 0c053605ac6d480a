// The analysis run, its AI follow-up, the stored result's retrieval and criteria recompute
// and the Stage1 refresh, through the bridge's slots against the stand-in server.

#include "app/common/json.h"
#include "app/disclosure/result_store.h"
#include "tests/disclosure_analysis/disclosure_fixture.h"

namespace ovra::features::disclosure::test {
namespace {

constexpr const char* kMissingDetail =
    "고지의무 분석에는 세부진료내역 파일이 필요합니다. 진료기록에 해당 파일을 추가한 뒤 다시 [분석 실행]을 눌러주세요.";
constexpr const char* kNoRecords = "진료기록이 없습니다. 먼저 진료기록을 업로드하세요.";

class AnalysisRun : public DisclosureTest {
protected:
    // Runs the analysis of customer 12 and waits for its AI follow-up; returns the envelope.
    Json run_with_ai(const std::string& criteria = "33155") {
        const size_t runs = data_events("disclosure_analysis").size() + 1;
        bridge().runDisclosureAnalysis(qs("12"), QString::fromStdString(criteria));
        wait_for("disclosure_analysis", runs);
        return common::json_parse(wait_for("disclosure_ai_updated", runs));
    }
};

TEST_F(AnalysisRun, MissingTablesFailWithThePagesMessagesAndStoreNothing) {
    struct Case {
        bool basic;
        bool detail;
        std::string message;
    };
    for (const Case& c : {Case{false, false, kNoRecords}, Case{true, false, kMissingDetail}}) {
        SCOPED_TRACE(c.message);
        make_bridge();
        if (c.basic)
            store_records("12", c.detail);
        bridge().runDisclosureAnalysis(qs("12"), qs("33155"));
        EXPECT_EQ(wait_for("disclosure_analysis_failed"), c.message);
        settle_workers();
        EXPECT_EQ(toasts(), std::vector<std::string>{"고지의무 분석 실패: " + c.message + "|error"});
        EXPECT_TRUE(data_events("disclosure_analysis").empty());
        EXPECT_FALSE(fs::exists(result_dir("12", "33155_general") / "result.json"));
    }
}

TEST_F(AnalysisRun, StoresStage1AtOnceThenMergesTheFencedAiAnswer) {
    store_records("12");
    m_server.set_state({{"ai", {{"analysis", {{"summary", "요약"}, {"level", 2}}}}}});
    bridge().runDisclosureAnalysis(qs("12"), qs("33155"));
    const Json shown = common::json_parse(wait_for("disclosure_analysis"));
    const Json& result = shown["result"];
    EXPECT_EQ(result["criteria"], "33155_general");
    EXPECT_EQ(result["criteria_label"], "일반심사 33155");
    EXPECT_EQ(result["ai_pending"], true);
    EXPECT_EQ(result["ai_failed"], false);
    EXPECT_TRUE(result["stage2"].is_null());
    EXPECT_EQ(result["_revision"], 1);
    EXPECT_EQ(result["customer_id"], "12");
    EXPECT_EQ(result["reference_date_source"], "analysis_date");
    ASSERT_EQ(result["stage1"].size(), 1u);
    EXPECT_EQ(result["stage1"][0]["label"], "12");
    EXPECT_EQ(result["runtime_metadata"]["engine_version"], "desktop-1.3.7");
    EXPECT_EQ(result["runtime_metadata"]["parser_version"], "desktop-pdfjs-primary-r1");
    EXPECT_EQ(result["runtime_metadata"]["input_schema_version"], "medical-record-table-v1");
    EXPECT_EQ(shown["meta"]["criteria"], "33155_general");

    const Json update = common::json_parse(wait_for("disclosure_ai_updated"));
    EXPECT_EQ(update["superseded"], false);
    EXPECT_EQ(update["customer_id"], "12");
    EXPECT_EQ(update["criteria"], "33155_general");
    const Json& merged = update["payload"]["result"];
    EXPECT_EQ(merged["stage2"], (Json{{"summary", "요약"}, {"level", 2}}));
    EXPECT_EQ(merged["ai_pending"], false);
    EXPECT_EQ(merged["ai_failed"], false);
    EXPECT_EQ(merged["ai_error"], "");
    EXPECT_EQ(merged["stage1"], result["stage1"]);
    EXPECT_EQ(merged["_revision"], 2);
    settle_workers();

    // The events arrive in the page's order, with both progress steps first.
    std::vector<std::string> order;
    for (const PageEvent& event : events()) {
        if (event.signal == "progressUpdate")
            order.push_back(event.args[1] + " " + event.args[2] + "/" + event.args[3]);
        else if (event.signal == "dataReady" && event.args[0] != "progressUpdate")
            order.push_back(event.args[0]);
        else if (event.signal == "toastMessage")
            order.push_back(event.args[0]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"진료기록 로드 1/2", "Stage1 룰 분석 2/2", "disclosure_analysis",
                                               "고지의무 분석을 완료했습니다.", "disclosure_ai_updated"}));
    const Json progress = common::json_parse(data_events("progressUpdate")[0].args[1]);
    EXPECT_EQ(progress,
              (Json{{"text", "고지의무 분석 진행 중..."}, {"sub", "진료기록 로드"}, {"current", 1}, {"total", 2}}));

    // What went to the server: the slim payload under the criteria id and label, no token.
    const Json requests = m_server.requests("/api/ai/analyze");
    ASSERT_EQ(requests.size(), 1u);
    const Json body = common::json_parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body["type"], "disclosure");
    EXPECT_EQ(body["criteria"], "33155_general");
    EXPECT_EQ(body["criteria_label"], "일반심사 33155");
    EXPECT_TRUE(body["user_payload"].get<std::string>().starts_with("## 분석 대상 고객 데이터"));
    EXPECT_FALSE(requests[0]["headers"].contains("authorization"));

    // The stored file holds the merged answer.
    const Json stored =
        ovra::disclosure::load_disclosure_result(customer_register::_test_db_dir(), "12", "33155_general");
    EXPECT_EQ(stored["result"]["stage2"]["summary"], "요약");
}

TEST_F(AnalysisRun, AiFailuresAreStoredBesideTheStage1Result) {
    store_records("12");
    struct Case {
        std::string mode;
        bool failed;
        Json stage2;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"error", true, nullptr, "500 Server Error for url: "},
        {"null", true, nullptr, "ai_empty_response"},
        {"oops", false, Json{{"raw_text", "{oops"}}, ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        m_server.set_state({{"ai", {{"mode", c.mode}}}});
        ::testing::internal::CaptureStdout();
        const Json update = run_with_ai();
        settle_workers();
        const std::string out = ::testing::internal::GetCapturedStdout();
        ++run;
        const Json& merged = update["payload"]["result"];
        EXPECT_EQ(merged["ai_failed"], c.failed);
        EXPECT_EQ(merged["ai_pending"], false);
        EXPECT_EQ(merged["stage2"], c.stage2);
        EXPECT_TRUE(merged["ai_error"].get<std::string>().starts_with(c.error_start)) << merged["ai_error"];
        EXPECT_EQ(merged["stage1"].size(), 1u);
        const bool line = out.find("[disclosure] Stage2 AI 실패(백그라운드) → Stage1 결과 유지: ") != std::string::npos;
        EXPECT_EQ(line, c.mode == "error");
    }
}

TEST_F(AnalysisRun, ANewerRunOfThePairSupersedesTheOlderOne) {
    store_records("12");
    m_server.set_state({{"ai", {{"mode", "slow"}, {"slow_ms", 1500}}}});
    bridge().runDisclosureAnalysis(qs("12"), qs("33155"));
    bridge().runDisclosureAnalysis(qs("12"), qs("general"));
    // A run of another criteria is not affected.
    bridge().runDisclosureAnalysis(qs("12"), qs("3n5"));
    ASSERT_TRUE(testing::wait_until([&] { return data_events("disclosure_ai_updated").size() >= 2; }, 30000));
    settle_workers();
    std::vector<std::string> criteria;
    for (const PageEvent& event : data_events("disclosure_analysis"))
        criteria.push_back(common::json_parse(event.args[1])["result"]["criteria"].get<std::string>());
    std::sort(criteria.begin(), criteria.end());
    EXPECT_EQ(criteria, (std::vector<std::string>{"33155_general", "3n5_simple"}));
    EXPECT_EQ(data_events("disclosure_ai_updated").size(), 2u);
    EXPECT_FALSE(handler()._is_ai_inflight("12", "33155_general"));
    const Json stored =
        ovra::disclosure::load_disclosure_result(customer_register::_test_db_dir(), "12", "33155_general");
    EXPECT_EQ(stored["result"]["ai_pending"], false);
}

TEST_F(AnalysisRun, APendingResultLeftByAnEndedProgramReadsAsFailedWithoutChangingTheFile) {
    store_records("12");
    m_server.set_state({{"ai", {{"mode", "slow"}, {"slow_ms", 1500}}}});
    bridge().runDisclosureAnalysis(qs("12"), qs("33155"));
    const Json shown = common::json_parse(wait_for("disclosure_analysis"));
    // While the AI phase runs, pending is the true state.
    const Json live = common::json_parse(bridge().getDisclosureResult(qs("12")).toStdString());
    EXPECT_EQ(live["result"]["ai_pending"], true);
    EXPECT_EQ(live["result"]["ai_failed"], false);
    wait_for("disclosure_ai_updated");
    settle_workers();

    // The program ended while the AI phase ran: the file says pending, and no phase of a new
    // handler tracks it.
    ovra::disclosure::SaveOptions options;
    options.criteria = "33155_general";
    ovra::disclosure::save_disclosure_result(customer_register::_test_db_dir(), "12", shown["result"], options);
    const fs::path file = result_dir("12", "33155_general") / "result.json";
    const std::string before = testing::read_bytes(file);
    make_bridge();
    for (int read = 0; read < 2; ++read) {
        const Json loaded = common::json_parse(bridge().getDisclosureResult(qs("12"), qs("33155")).toStdString());
        EXPECT_EQ(loaded["result"]["ai_pending"], false);
        EXPECT_EQ(loaded["result"]["ai_failed"], true);
        EXPECT_EQ(loaded["result"]["ai_error"], "ai_pending_orphaned_on_restart");
    }
    EXPECT_EQ(testing::read_bytes(file), before);
}

TEST_F(AnalysisRun, AnotherCriteriaIsRecomputedFromTheStoredResultAndStored) {
    store_records("12");
    run_with_ai();
    settle_workers();
    EXPECT_EQ(bridge().getDisclosureResultForCriteria(qs("99"), qs("3n5")).toStdString(), "");

    const Json derived = common::json_parse(bridge().getDisclosureResultForCriteria(qs("12"), qs("3n5")).toStdString());
    const Json& result = derived["result"];
    EXPECT_EQ(result["criteria"], "3n5_simple");
    EXPECT_EQ(result["criteria_label"], "3N5 간편심사");
    EXPECT_EQ(result["recomputed_from"], "33155_general");
    EXPECT_EQ(result["ai_stale"], true);
    EXPECT_EQ(result["ai_pending"], false);
    EXPECT_EQ(result["ai_stale_reason"], "재분석이 필요합니다.");
    EXPECT_FALSE(result["stage2"].is_null());
    EXPECT_EQ(result["customer_id"], "12");
    EXPECT_EQ(derived["meta"]["criteria"], "3n5_simple");
    EXPECT_TRUE(fs::exists(result_dir("12", "3n5_simple") / "result.json"));

    // A second request loads the stored record: same revision, nothing recomputed.
    const Json again = common::json_parse(bridge().getDisclosureResult(qs("12"), qs("3N5")).toStdString());
    EXPECT_EQ(again["result"]["_revision"], result["_revision"]);
    EXPECT_EQ(again["result"]["stage1_refreshed_at"], result["stage1_refreshed_at"]);
    EXPECT_TRUE(toasts() == std::vector<std::string>{"고지의무 분석을 완료했습니다.|success"});
}

TEST_F(AnalysisRun, ARefreshReappliesTheRulesAndKeepsTheAiAnswerAsStale) {
    store_records("12");
    run_with_ai();
    settle_workers();
    bridge().refreshDisclosureStage1Only(qs("12"), qs("33155"));
    const Json refreshed = common::json_parse(wait_for("disclosure_stage1_refreshed"));
    const Json& result = refreshed["result"];
    EXPECT_EQ(result["stage2"]["summary"], "고지 대상 질환에 대한 AI 분석 요약입니다.");
    EXPECT_EQ(result["ai_stale"], true);
    EXPECT_EQ(result["ai_stale_reason"], "재분석이 필요합니다.");
    EXPECT_EQ(result["ai_pending"], false);
    EXPECT_EQ(result["reference_date_source"], "analysis_date");
    EXPECT_FALSE(result["stage1_refreshed_at"].get<std::string>().empty());
    settle_workers();
    EXPECT_EQ(toasts().back(), "고지의무 룰 결과를 갱신했습니다. AI 분석을 원하시면 재실행하세요.|success");

    // Without a detail table the refresh fails by event only.
    fs::remove(customer_register::_test_db_dir() / "12" / "[12] 세부진료내역.csv");
    const size_t toast_count = toasts().size();
    bridge().refreshDisclosureStage1Only(qs("12"), qs("33155"));
    EXPECT_EQ(wait_for("disclosure_stage1_refresh_failed"), kMissingDetail);
    settle_workers();
    EXPECT_EQ(toasts().size(), toast_count);
}

}  // namespace
}  // namespace ovra::features::disclosure::test
