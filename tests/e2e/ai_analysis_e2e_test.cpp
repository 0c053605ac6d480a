// The AI medical-history analysis in the real program against the stand-in server: a customer
// with records reached through the sidebar, the statistics of the records shown, the AI answer
// (after a server error said in Korean and retried) shown as sections, saved, a slow request
// ended by leaving the page, and the saved answer opened again after a restart; and the
// disclosure page's AI card with the stand-in's items as a list, on screen and in the saved
// report, and its 500 in Korean.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/disclosure/result_store.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// Four visits of three diseases: 9 visit days, 887,000원 of which 266,100원 paid by the person,
// one admission.
const char* const BASIC_CSV =
    "진료시작일,병·의원&약국,진단과,입원/"
    "외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분),내가낸의료비(진료비)\n"
    "2024-03-04,서울내과의원,내과,외래,AI10,본태성 고혈압,1,30000,9000\n"
    "2024-06-10,서울내과의원,내과,외래,AI10,본태성 고혈압,2,45000,13500\n"
    "2025-01-15,강남병원,정형외과,입원,AM545,요통,5,800000,240000\n"
    "2025-02-01,서울내과의원,내과,외래,AK29,위염,1,12000,3600\n";
const char* const DETAIL_CSV =
    "진료시작일,코드명,병·의원&약국,진료내역,총투약일수\n"
    "2024-03-04,아모디핀정5밀리그램,서울내과의원,투약료,90\n";

// A customer 홍길동 with the records above, stored through the register the program uses.
std::string add_customer_with_records(testing::TempRoot& root, bool with_prescription = false) {
    root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const Json added = features::customers::add_customer({{"name", "홍길동"}, {"phone", "010-1234-5678"}});
    const std::string code = added["code"].get<std::string>();
    const fs::path in = root.path() / "in";
    std::vector<std::string> files = {(in / "기본진료내역.csv").string(), (in / "세부진료내역.csv").string()};
    testing::write_bytes(in / "기본진료내역.csv", BASIC_CSV);
    testing::write_bytes(in / "세부진료내역.csv", DETAIL_CSV);
    if (with_prescription) {
        testing::write_bytes(in / "처방조제내역.csv",
                             testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "prescription_utf8.csv"));
        files.push_back((in / "처방조제내역.csv").string());
    }
    const Json saved = features::customers::save_customer_record_uploads(code, "홍길동", files);
    EXPECT_EQ(saved["saved_count"], files.size());
    return code;
}

testing::ProgramStart signed_in_start(testing::TempRoot& root) {
    // The program opens what this test stored protected with the test's key.
    return {.signed_in = true,
            .environment = {{"OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").string()}}};
}

std::string open_page(testing::E2eProgram& app, const std::string& key) {
    return app.evaluate("sidebar", "(() => { const b = document.querySelector('[data-page=" + key +
                                       "]'); if (!b) return false; b.click(); return true; })()");
}

std::string click(const std::string& selector) {
    return "(() => { const b = document.querySelector(\"" + selector +
           "\"); if (!b || b.disabled) return false; b.click(); return true; })()";
}

constexpr const char* PAGE = "ai_analysis.html";
constexpr const char* SECTIONS =
    "[...document.querySelectorAll('.ai-answer .ovra-ai-answer__section')].map(s => s.textContent.trim())";

TEST(EndToEnd, AiAnalysisOfACustomerSavedAndReopenedAfterARestart) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / PAGE))
        FAIL() << "the build left no AI analysis page";
    testing::E2eProgram app;
    const std::string code = add_customer_with_records(app.root);
    app.server.set_state(Json{{"ai", {{"mode", "error"}}}});

    app.start(signed_in_start(app.root));
    ASSERT_TRUE(app.started());
    ASSERT_EQ(open_page(app, "ai_analysis"), "true") << app.log_text();

    // The statistics of the records, first.
    EXPECT_EQ(app.evaluate(PAGE,
                           "document.querySelectorAll('.ai-figure').length > 0 && "
                           "[...document.querySelectorAll('.ai-figure')].slice(0, 4).map(f => f.textContent)"),
              R"(["진료 기간2024-03 ~ 2025-02","총 내원일수9일약국 조제일 포함","총 진료비887,000원","본인부담금266,100원"])")
        << app.evaluate(PAGE, "document.body.innerText", 5000) << app.log_text();
    EXPECT_EQ(app.evaluate(PAGE,
                           "[...document.querySelectorAll('.ai-diseases tbody td:first-child')]"
                           ".map(td => td.textContent)"),
              R"(["AM545 요통","AI10 본태성 고혈압","AK29 위염"])");
    // A disease's visit days count its pharmacy days as the total does, and say so too.
    EXPECT_EQ(app.evaluate(PAGE,
                           "[...document.querySelectorAll('.ai-diseases thead th')].map(th => th.textContent.trim())"
                           ".find(t => t.startsWith('내원일수')) || false"),
              R"("내원일수 전체 (12개월) · 약국 조제일 포함")");
    EXPECT_EQ(app.evaluate(PAGE, "document.querySelector('.ai-risk__level').textContent"), R"("고위험")");

    // A server error is said in Korean and offers another run.
    ASSERT_EQ(app.evaluate(PAGE, click("[data-run]")), "true");
    EXPECT_EQ(app.evaluate(PAGE,
                           "document.querySelector('.ai-answer')?.dataset.aiState === 'failed' && "
                           "document.querySelector('.ai-answer .ovra-state__message').textContent"),
              R"("AI 분석 서버에서 오류가 나 결과를 받지 못했습니다. 잠시 후 다시 시도해 주세요.")");
    app.server.set_state(Json{{"ai", {{"mode", "fenced"}}}});
    ASSERT_EQ(app.evaluate(PAGE, click(".ai-answer .ovra-state__action button")), "true");
    const std::string sections = app.evaluate(PAGE, std::string("document.querySelector('.ai-answer')?.dataset.aiState "
                                                                "=== 'done' && ") +
                                                        SECTIONS);
    const std::string expected =
        R"(["종합 의견최근 5년간 고혈압으로 꾸준히 진료를 받았습니다.","주요 질환고혈압: 장기 복약 중위염: 단기 치료 후 재발 없음",)"
        R"("보험 설계 시 참고고혈압 관련 고지 필요 여부를 확인하세요."])";
    EXPECT_EQ(sections, expected);
    EXPECT_EQ(app.evaluate(PAGE, "[...document.querySelectorAll('.ai-answer li')].length"), "3");
    // The prompt carries the figures and no name.
    const Json sent = app.server.requests("/api/ai/analyze");
    ASSERT_EQ(sent.size(), 2u);
    const std::string prompt = sent[1]["json"]["prompt"].get<std::string>();
    EXPECT_NE(prompt.find("- 총 내원일수: 9일, 총 진료비: 887000원"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("홍길동"), std::string::npos);

    // Saved into the customer's folder.
    ASSERT_EQ(app.evaluate(PAGE, click("[data-save]")), "true");
    EXPECT_EQ(app.evaluate(PAGE, "document.querySelector('.ai-saved__name')?.textContent"), R"("홍길동")");
    const fs::path file = features::customer_register::_test_db_dir() / code / "ai_analysis.json";
    const Json stored = Json::parse(read_text(file));
    EXPECT_EQ(stored["customer_name"], "홍길동");
    EXPECT_EQ(stored["ai_result"]["risk_level"], "고위험");
    EXPECT_EQ(stored["ai_result"]["text"].get<std::string>().rfind("## 종합 의견\n", 0), 0u);

    // Leaving for a page shown before ends a slow request: its answer never reaches the page.
    app.server.set_state(
        Json{{"ai", {{"mode", "slow"}, {"slow_ms", 2000}, {"text", "## 늦은 답\n- 보이면 안 됩니다"}}}});
    ASSERT_EQ(app.evaluate(PAGE, click("[data-run]")), "true");
    EXPECT_EQ(app.evaluate(PAGE, "document.querySelector('.ai-answer .ovra-progress__text')?.textContent"),
              R"("AI 분석 중...")");
    ASSERT_EQ(open_page(app, "dashboard"), "true");
    EXPECT_EQ(app.evaluate(PAGE, "document.querySelector('.ai-answer').dataset.aiState === 'done'", 6000), "false");
    ASSERT_EQ(open_page(app, "ai_analysis"), "true");
    EXPECT_EQ(app.evaluate(PAGE, "document.querySelector('.ai-answer__notice')?.textContent"),
              R"("확인 필요 다른 화면으로 이동해 AI 분석이 중단되었습니다. 다시 실행해 주세요.")");
    ASSERT_EQ(app.server.requests("/api/ai/analyze").size(), 3u);

    // After a restart the saved answer is there again for the customer.
    app.stop();
    app.server.set_state(Json{{"ai", {{"mode", "error"}}}});
    app.start(signed_in_start(app.root));
    ASSERT_TRUE(app.started());
    ASSERT_EQ(open_page(app, "ai_analysis"), "true") << app.log_text();
    EXPECT_EQ(app.evaluate(PAGE,
                           "document.querySelector('.ai-answer__saved') && "
                           "document.querySelector('.ai-saved__list li').textContent.startsWith('홍길동')"),
              "true")
        << app.evaluate(PAGE, "document.body.innerText", 5000);
    EXPECT_EQ(app.evaluate(PAGE, SECTIONS), expected);
    EXPECT_EQ(app.server.requests("/api/ai/analyze").size(), 3u);
}

// One person's basic records, with a pharmacy's dispensing beside two diseases, and the
// detail record of one operation's stay printed by another program (two X-rays, a tissue
// test, anaesthesia and aftercare beside 복강경하 담낭절제술): the records and AI pages count
// the tissue test, the anaesthesia (3종) and the operation (2종), and the AI page counts the
// pharmacy's visit days too.
TEST(EndToEnd, SurgeriesWithTiersAndPharmacyDaysOnTheRecordsAndAiPages) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / PAGE))
        FAIL() << "the build left no AI analysis page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const fs::path in = app.root.path() / "in";
    testing::write_bytes(in / "홍길동_기본진료내역.csv",
                         "진료시작일,병·의원&약국,진단과,입원/"
                         "외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분),내가낸의료비(진료비)\n"
                         "2023-08-02,서울외과병원,외과,입원,AK802,담낭의 결석,2,1500000,300000\n"
                         "2023-08-10,온누리약국,,외래,AK802,담낭의 결석,1,8000,2400\n"
                         "2024-03-04,서울내과의원,내과,외래,AI10,본태성 고혈압,1,30000,9000\n"
                         "2024-03-04,온누리약국,,외래,AI10,본태성 고혈압,1,12000,3600\n"
                         "2024-06-10,서울내과의원,내과,외래,AI10,본태성 고혈압,2,45000,13500\n");
    fs::copy_file(fs::path(OVRA_TEST_DATA) / "record_pdf" / "producers" / "writer_detail_surgery_visit.pdf",
                  in / "홍길동_세부진료정보.pdf");
    const Json saved = features::customers::save_customer_record_uploads(
        code, "홍길동", {(in / "홍길동_기본진료내역.csv").string(), (in / "홍길동_세부진료정보.pdf").string()});
    ASSERT_EQ(saved["saved_count"], 2) << saved.dump();

    app.start(signed_in_start(app.root));
    ASSERT_TRUE(app.started());
    ASSERT_EQ(open_page(app, "records"), "true") << app.log_text();
    EXPECT_EQ(app.evaluate("records.html",
                           "document.querySelector('#rec-dashboard-title')?.textContent === '홍길동 전체요약' && "
                           "document.querySelector('[aria-labelledby=rec-surgery-title] .ovra-card__header')"
                           ".textContent"),
              R"("수술 내역3건")")
        << app.log_text();

    ASSERT_EQ(open_page(app, "ai_analysis"), "true") << app.log_text();
    const std::string shown = app.evaluate(
        PAGE,
        "document.querySelectorAll('.ai-figure').length > 0 && JSON.stringify({"
        "figures: [...document.querySelectorAll('.ai-figure')].map(f => f.textContent)"
        ".filter(t => t.startsWith('총 내원일수') || t.startsWith('수술')), "
        "factors: [...document.querySelectorAll('.ai-risk__factors li')].map(l => l.textContent), "
        "diseases: [...document.querySelectorAll('.ai-diseases tbody tr:not(.ovra-table__spacer)')].map(r => {"
        " const at = [...r.closest('table').querySelectorAll('thead th')].findIndex(h => "
        "h.textContent.startsWith('내원일수'));"
        " return [r.cells[0].textContent, r.cells[at].textContent]; })})");
    ASSERT_NE(shown, "false") << app.evaluate(PAGE, "document.body.innerText", 5000) << app.log_text();
    const Json page = Json::parse(Json::parse(shown).get<std::string>());
    EXPECT_EQ(page["figures"], Json::parse(R"(["총 내원일수7일약국 조제일 포함", "수술3건2종 1건 · 3종 1건"])"));
    EXPECT_EQ(std::count(page["factors"].begin(), page["factors"].end(), Json("수술이력(3건)")), 1) << page.dump();
    EXPECT_EQ(page["diseases"],
              Json::parse(R"j([["AK802 담낭의 결석", "3일 (0일)"], ["AI10 본태성 고혈압", "4일 (0일)"]])j"))
        << page.dump();
}

TEST(EndToEnd, TheDisclosureAiCardShowsItemsAsAListAndA500InKorean) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "disclosure_analysis.html"))
        FAIL() << "the build left no disclosure page";
    testing::E2eProgram app;
    const std::string code = add_customer_with_records(app.root, true);
    app.start(signed_in_start(app.root));
    ASSERT_TRUE(app.started());
    ASSERT_EQ(open_page(app, "disclosure_analysis"), "true") << app.log_text();
    const std::string page = "disclosure_analysis.html";
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.da-tab.is-active')?.dataset.code"), "\"" + code + "\"")
        << app.evaluate(page, "document.body.innerText", 5000);

    // The stand-in's answer: a summary and items of disease and comment.
    ASSERT_EQ(app.evaluate(page, click("[data-run]")), "true");
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('.da-ai')?.dataset.aiState === 'done' && "
                           "[...document.querySelectorAll('.da-ai .ovra-ai-answer__section')]"
                           ".map(s => s.textContent.trim())"),
              R"(["요약고지 대상 질환에 대한 AI 분석 요약입니다.","주요 항목2형 당뇨병 — 최근 5년 내 지속 치료"])")
        << app.log_text();
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.da-ai .ovra-ai-answer__list li').textContent"),
              R"("2형 당뇨병 — 최근 5년 내 지속 치료")");

    // The saved report carries the same sections.
    ASSERT_EQ(app.evaluate(page, click(".da-report-actions button:first-child")), "true");
    const fs::path report =
        disclosure::get_report_path(features::customer_register::_test_db_dir(), code, "33155_general");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_text(report).find("2형 당뇨병 — 최근 5년 내 지속 치료") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string stored = read_text(report);
    EXPECT_NE(stored.find("<li>2형 당뇨병 — 최근 5년 내 지속 치료</li>"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("items:"), std::string::npos);
    EXPECT_EQ(stored.find("&quot;disease&quot;"), std::string::npos);

    // A 500 of the AI interface: a Korean sentence and "다시 시도", no HTTP text.
    app.server.set_state(Json{{"ai", {{"mode", "error"}}}});
    ASSERT_EQ(app.evaluate(page, click("[data-run]")), "true");
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('.da-ai')?.dataset.aiState === 'failed' && "
                           "document.querySelector('.da-ai__error').textContent"),
              R"("AI 분석 서버에서 오류가 나 결과를 받지 못했습니다. 잠시 후 다시 시도해 주세요.")")
        << app.log_text();
    EXPECT_EQ(app.evaluate(page, "[...document.querySelectorAll('.da-ai button')].map(b => b.textContent.trim())"),
              R"(["다시 시도"])");
    EXPECT_EQ(
        app.evaluate(page, "document.querySelector('.da-ai').textContent.includes('Server Error') ? 'raw' : 'clean'"),
        R"("clean")");
}

}  // namespace
}  // namespace ovra
