// The handler's core (generations, the in-flight registry, the commit, stale pending
// results), the result-root rule, and the pure text rules: AI answers, drug search terms
// and the report document.

#include "app/common/errors.h"
#include "app/disclosure/result_store.h"
#include "app/features/disclosure/ai_reply.h"
#include "app/features/disclosure/service.h"
#include "tests/disclosure_analysis/disclosure_fixture.h"

namespace ovra::features::disclosure::test {
namespace {

TEST(DisclosureRoot, CustomersShareTheDbFolderAndSessionsUseTheirOwn) {
    const fs::path sessions = "/s";
    const fs::path db = "/db";
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"", db},
        {" 12 ", db},
        {"__temp_records__:abc", sessions / "abc"},
        {"  __temp_records__:abc  ", sessions / "abc"},
        {"__temp_records__", sessions / "_orphan"},
        {"__temp_records__:", sessions / "_orphan"},
        {"__temp_records__XYZ", sessions / "_orphan"},
        {"__temp_recordsXYZ", db},
        {"__temp_records__:a:b", sessions / "a:b"},
    };
    for (const auto& [id, root] : cases)
        EXPECT_EQ(get_disclosure_root_for(id, sessions, db), root) << id;
    // A session id must stay one folder inside the sessions' folder.
    for (const char* id : {"__temp_records__:../x", "__temp_records__:a/b", "__temp_records__:.."})
        EXPECT_THROW(get_disclosure_root_for(id, sessions, db), ValueError) << id;
}

class HandlerCore : public DisclosureTest {};

TEST_F(HandlerCore, GenerationsRegistryAndCommit) {
    DisclosureBridgeHandler& h = handler();
    EXPECT_EQ(h._next_ai_generation(), 1);
    EXPECT_EQ(h._next_ai_generation(), 2);
    h._mark_ai_inflight("12", "33155_general", 2);
    EXPECT_TRUE(h._is_ai_inflight("12", "33155_general"));
    EXPECT_TRUE(h._is_ai_inflight("12", "33155_general", 2));
    EXPECT_FALSE(h._is_ai_inflight("12", "33155_general", 1));
    EXPECT_FALSE(h._is_ai_inflight("13", "33155_general"));

    const auto build = [](const Json& latest) {
        Json record = {{"criteria", "33155_general"}, {"customer_id", "other"}, {"reference_date", "2026-01-02"}};
        record["had_latest"] = !latest.is_null();
        return record;
    };
    // An older generation commits nothing and leaves no file.
    auto [refused, nothing] = h._commit_disclosure_result("12", "33155_general", 1, build, true);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(nothing.is_null());
    EXPECT_FALSE(fs::exists(result_dir("12", "33155_general")));

    for (int revision = 1; revision <= 3; ++revision) {
        auto [committed, payload] = h._commit_disclosure_result("12", "33155_general", 2, build, true);
        ASSERT_TRUE(committed);
        EXPECT_EQ(payload["result"]["_revision"], revision);
        EXPECT_EQ(payload["result"]["customer_id"], "12");
        EXPECT_EQ(payload["result"]["had_latest"], revision > 1);
        EXPECT_EQ(payload["meta"]["reference_date"], "2026-01-02");
    }
    // Clearing with an older generation leaves the newer mark; without a generation the
    // commit writes whatever the registry holds.
    h._clear_ai_inflight("12", "33155_general", 1);
    EXPECT_TRUE(h._is_ai_inflight("12", "33155_general"));
    h._clear_ai_inflight("12", "33155_general", 2);
    EXPECT_FALSE(h._is_ai_inflight("12", "33155_general"));
    auto [written, payload] = h._commit_disclosure_result("12", "33155_general", std::nullopt, build, false);
    EXPECT_TRUE(written);
    EXPECT_EQ(payload["result"]["_revision"], 4);

    // A new handler starts its revisions again at 1.
    make_bridge();
    auto [again, reloaded] = handler()._commit_disclosure_result("12", "33155_general", std::nullopt, build, false);
    EXPECT_EQ(reloaded["result"]["_revision"], 1);
}

TEST_F(HandlerCore, PageTextsAndKeptRecordsFollowTheStoredFiles) {
    DisclosureCore& core = handler()._core();
    const fs::path root = customer_register::_test_db_dir();
    const auto build = [](const Json&) {
        return Json{{"criteria", "33155_general"},
                    {"reference_date", "2026-01-02"},
                    {"count", 5u},
                    {"rows", Json::array({Json::object(), Json::array(), "a,\n  b", -1.5})}};
    };
    const std::optional<std::string> text = core.commit_text("12", "33155_general", std::nullopt, build, false);
    ASSERT_TRUE(text);
    // The page text is the compact text of what the store gives back.
    const Json stored = ovra::disclosure::load_disclosure_result(root, "12", "33155_general");
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(*text, common::json_compact(stored));
    EXPECT_EQ(common::json_compact(core.load_result("12", "33155_general")), *text);
    EXPECT_EQ(core.load_latest("12")["result"], stored["result"]);

    // Another writer's file is read, not the record kept from the commit.
    ovra::disclosure::save_disclosure_result(root, "12", Json{{"other", true}}, {.criteria = "33155_general"});
    EXPECT_EQ(core.load_result("12", "33155_general")["result"], (Json{{"other", true}}));
    EXPECT_EQ(core.load_latest("12")["result"], (Json{{"other", true}}));
    ovra::disclosure::delete_disclosure_result(root, "12", "33155_general");
    EXPECT_TRUE(core.load_result("12", "33155_general").is_null());
    EXPECT_TRUE(core.load_latest("12").is_null());

    // A refused commit stores and keeps nothing.
    EXPECT_FALSE(core.commit_text("12", "33155_general", 7, build, true));
    EXPECT_TRUE(core.load_result("12", "33155_general").is_null());
}

// A stored result this process wrote is served from what it kept, as the file reads: never
// after the file changed, and with a stale pending AI phase shown as failed.
TEST_F(HandlerCore, KeptResultsAreServedAsTheirFilesRead) {
    DisclosureCore& core = handler()._core();
    const fs::path root = customer_register::_test_db_dir();
    const auto build = [](bool pending) {
        return [pending](const Json&) {
            return Json{{"criteria", "33155_general"},
                        {"ai_pending", pending},
                        {"ai_error", ""},
                        {"rows", Json::array({"a,\n  b", -1.5, 1e300, Json::object()})}};
        };
    };
    const auto from_file = [&] {
        return common::json_compact(ovra::disclosure::load_disclosure_result(root, "12", "33155_general"));
    };
    ASSERT_TRUE(core.commit_text("12", "33155_general", std::nullopt, build(false), false));
    const std::string served = handler().get_result("12", "33155");
    EXPECT_EQ(served, from_file());
    EXPECT_EQ(handler().get_result("12", "33155"), served);

    // Another writer's file is served, not the kept record; so is a meta rewritten with it.
    ovra::disclosure::save_disclosure_result(root, "12", Json{{"other", true}},
                                             {.criteria = "33155_general", .reference_date = "2025-05-05"});
    const Json other = common::json_parse(handler().get_result("12", "33155"));
    EXPECT_EQ(other["result"], (Json{{"other", true}}));
    EXPECT_EQ(other["meta"]["reference_date"], "2025-05-05");
    // Read once and kept, it is served as the file reads until the file changes again.
    EXPECT_EQ(handler().get_result("12", "33155"), from_file());
    ovra::disclosure::save_disclosure_result(root, "12", Json{{"other", 2}}, {.criteria = "33155_general"});
    EXPECT_EQ(common::json_parse(handler().get_result("12", "33155"))["result"], (Json{{"other", 2}}));
    EXPECT_EQ(handler().get_result("12", "33155"), from_file());
    ovra::disclosure::delete_disclosure_result(root, "12", "33155_general");
    EXPECT_EQ(handler().get_result("12", "33155"), "");

    // Pending while its AI phase runs; shown as failed once none does, the file unchanged.
    const long long generation = handler()._next_ai_generation();
    handler()._mark_ai_inflight("12", "33155_general", generation);
    ASSERT_TRUE(core.commit_text("12", "33155_general", std::nullopt, build(true), false));
    EXPECT_EQ(handler().get_result("12", "33155"), from_file());
    handler()._clear_ai_inflight("12", "33155_general", generation);
    const Json shown = common::json_parse(handler().get_result("12", "33155"));
    EXPECT_EQ(shown["result"]["ai_pending"], false);
    EXPECT_EQ(shown["result"]["ai_failed"], true);
    EXPECT_EQ(shown["result"]["ai_error"], "ai_pending_orphaned_on_restart");
    EXPECT_EQ(shown["result"]["rows"], common::json_parse(from_file())["result"]["rows"]);
    EXPECT_EQ(common::json_parse(from_file())["result"]["ai_pending"], true);
}

// The page shows the stored result as it opens, which keeps it; a criteria switch then derives
// from what is kept, as long as the file is the one read.
TEST_F(HandlerCore, ASwitchAfterThePageOpenedDerivesFromTheStoredFileAsItIsNow) {
    const fs::path root = customer_register::_test_db_dir();
    const auto store = [&root](const char* name) {
        const Json patient = {{"name", name}, {"diseases", Json::array()}};
        ovra::disclosure::save_disclosure_result(root, "12", {{"criteria", "33155_general"}, {"stage1", {patient}}},
                                                 {.criteria = "33155_general"});
    };
    const auto switched = [this, &root] {
        const Json shown = common::json_parse(handler().get_result("12", "3n5"));
        ovra::disclosure::delete_disclosure_result(root, "12", "3n5_simple");
        return shown["result"];
    };
    store("가");
    EXPECT_EQ(common::json_parse(handler().get_result("12", "33155"))["result"]["stage1"][0]["name"], "가");
    const Json derived = switched();
    EXPECT_EQ(derived["recomputed_from"], "33155_general");
    EXPECT_EQ(derived["stage1"][0]["name"], "가");
    // Another writer's result is the source of the next switch, not the one kept.
    store("나");
    EXPECT_EQ(switched()["stage1"][0]["name"], "나");
}

// A derived result that cannot be stored (a folder stands where its file goes) is still shown.
TEST_F(HandlerCore, ASwitchWhoseResultCannotBeStoredShowsItAnyway) {
    const fs::path root = customer_register::_test_db_dir();
    const Json patient = {{"name", "가"}, {"diseases", Json::array()}};
    ovra::disclosure::save_disclosure_result(root, "12", {{"criteria", "33155_general"}, {"stage1", {patient}}},
                                             {.criteria = "33155_general"});
    const fs::path blocked = ovra::disclosure::get_result_path(root, "12", "3n5_simple");
    fs::create_directories(blocked / "inside");
    const Json shown = common::json_parse(handler().get_result("12", "3n5"));
    EXPECT_EQ(shown["result"]["recomputed_from"], "33155_general");
    EXPECT_EQ(shown["result"]["stage1"][0]["name"], "가");
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
}

TEST_F(HandlerCore, StalePendingIsShownAsFailedOnlyWithoutALiveAiPhase) {
    DisclosureBridgeHandler& h = handler();
    const Json pending = {{"result", {{"ai_pending", true}, {"ai_error", ""}}}, {"meta", Json::object()}};
    const Json patched = h._sanitize_stale_ai_pending(pending, "12", "33155_general");
    EXPECT_EQ(patched["result"],
              (Json{{"ai_pending", false}, {"ai_error", "ai_pending_orphaned_on_restart"}, {"ai_failed", true}}));
    Json with_error = pending;
    with_error["result"]["ai_error"] = "timeout";
    EXPECT_EQ(h._sanitize_stale_ai_pending(with_error, "12", "33155_general")["result"]["ai_error"], "timeout");

    h._mark_ai_inflight("12", "33155_general", h._next_ai_generation());
    EXPECT_EQ(h._sanitize_stale_ai_pending(pending, "12", "33155_general"), pending);
    for (const Json& other : {Json(nullptr), Json{{"result", "text"}}, Json{{"result", {{"ai_pending", false}}}}})
        EXPECT_EQ(h._sanitize_stale_ai_pending(other, "12", "3n5_simple"), other);
}

TEST_F(HandlerCore, RuntimeMetadataWithoutARuleBundle) {
    const Json meta = _analysis_runtime_metadata();
    EXPECT_EQ(meta, (Json{{"engine_version", "desktop-1.3.7"},
                          {"rules_bundle_id", ""},
                          {"rules_version", ""},
                          {"rules_revision", 0},
                          {"rules_sha256", ""},
                          {"rules_source", meta["rules_source"]},
                          {"rules_fallback", meta["rules_fallback"]},
                          {"rules_assignment_source", "global"},
                          {"rules_organization_id", nullptr},
                          {"parser_version", "desktop-pdfjs-primary-r1"},
                          {"input_schema_version", "medical-record-table-v1"}}));
}

TEST(AiAnswer, NormalisingTheServersAnalysis) {
    const std::vector<std::pair<Json, Json>> cases = {
        {"```json\n{\"a\": 1}\n```", Json{{"a", 1}}},
        {"```JSON\n{\"a\": 1}\n```", Json{{"a", 1}}},
        {"  plain words  ", Json{{"summary", "plain words"}}},
        {"```\nfenced words\n```", Json{{"summary", "fenced words"}}},
        {"   ", nullptr},
        {"```json\n```", nullptr},
        {"{oops", Json{{"raw_text", "{oops"}}},
        {" {\"a\": 1} and more ", Json{{"raw_text", " {\"a\": 1} and more "}}},
        {"[1, 2]", Json::array({1, 2})},
        {Json{{"raw_text", "```json\n{\"a\": 1, \"b\": 1}\n```"}, {"b", 2}}, Json{{"a", 1}, {"b", 2}}},
        {Json{{"raw_text", "{bad"}, {"b", 2}}, Json{{"raw_text", "{bad"}, {"b", 2}}},
        {Json{{"raw_text", "[1]"}, {"b", 2}}, Json{{"raw_text", "[1]"}, {"b", 2}}},
        {Json{{"raw_text", "words"}}, Json{{"raw_text", "words"}}},
        {Json::object(), Json::object()},
        {false, false},
        {0, 0},
        {nullptr, nullptr},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(normalize_ai_result(value), expected) << value.dump();
}

TEST(DrugSearch, TermsAndAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"예시정500밀리그램(성분명)", "예시정"},
        {"예시정5/50밀리그램_(1정)", "예시정"},
        {"예시정 10mg", "예시정"},
        {"Sample 500 MG", "Sample"},
        {"500mg", ""},
    };
    for (const auto& [name, term] : cases)
        EXPECT_EQ(_drug_search_name(name), term) << name;
    EXPECT_EQ(drug_search_address("예시정"), DRUG_SEARCH_URL + "%EC%98%88%EC%8B%9C%EC%A0%95");
    EXPECT_EQ(drug_search_address("a b/c"), DRUG_SEARCH_URL + "a%20b/c");
}

TEST(ReportDocument, PageControlsAreRemovedAndTheBodyFillsTheLastMarker) {
    const std::string tpl =
        "<html><!--REPORT_BODY--><body><div class=\"container\" id=\"report-body-fallback\">없음</div>"
        "<!--REPORT_BODY--></body></html>";
    const std::string body =
        "  <div class=\"container\">\n<h1>결과</h1>"
        "<div class=\"group-actions\"><button>복사</button></div>"
        "<pre class=\"copy-summary\" hidden>요약</pre><pre class=\"copy-detail\" hidden>\n상세</pre>"
        "<pre class=\"other\" hidden>남김</pre>"
        "<button class=\"x\" id=\"minor-toggle-btn\" type=\"button\">경증 보기</button>"
        "<p>끝</p></div>\n";
    EXPECT_EQ(DisclosureBridgeHandler::build_report_document(tpl, body),
              "<html><!--REPORT_BODY--><body><h1>결과</h1><pre class=\"other\" hidden>남김</pre><p>끝</p>"
              "</body></html>");
    // A wrapper with an id stays, and the body keeps its white space; no marker: the body alone.
    EXPECT_EQ(
        DisclosureBridgeHandler::build_report_document("<p>틀</p>", " <div class=\"container\" id=\"x\">a</div> "),
        " <div class=\"container\" id=\"x\">a</div> ");
    EXPECT_EQ(DisclosureBridgeHandler::build_report_document("<b><!--REPORT_BODY--></b>", ""), "<b></b>");
    // A damaged template is said in Korean; the English stays for the log.
    try {
        DisclosureBridgeHandler::build_report_document(
            "<!--REPORT_BODY--><div class=\"container\" id=\"report-body-fallback\">", "<p>a</p>");
        ADD_FAILURE() << "no error";
    } catch (const ValueError& error) {
        EXPECT_EQ(failure_text(error),
                  "보고서 양식 파일이 손상되어 보고서를 만들 수 없습니다. 프로그램을 다시 설치해 주세요.");
        EXPECT_STREQ(error.what(), "the report template's placeholder block has no </div>");
    }
}

}  // namespace
}  // namespace ovra::features::disclosure::test
