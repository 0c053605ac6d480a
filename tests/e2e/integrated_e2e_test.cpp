// The integrated analysis in the real program: a new session, three record exports (CSVs picked
// in the program's own file dialogs, or PDFs dropped on the page, one protected by the birth
// date) and a coverage report, the analysis with its cards and gaps on screen, the session
// saved as a new customer, and that customer with the copied record files on the customers
// page. And a large book's workspace, too big to go to every page, reaching the page whole.

#include <filesystem>
#include <regex>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/record_book.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

// The sidebar's integrated analysis button clicked: "true" once it was there.
std::string open_integrated_page(const testing::E2eProgram& app) {
    return app.evaluate("sidebar",
                        "(() => { const b = document.querySelector('[data-page=integrated_analysis]');"
                        " if (!b) return false; b.click(); return true; })()");
}

const char* const BASIC_2023 =
    "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,총진료비(건강보험적용분),내가낸의료비(진료비)\r\n"
    "20230310,서울내과의원,내과,외래,I10,본태성 고혈압,15000,4500\r\n";
const char* const BASIC_2024 =
    "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,총진료비(건강보험적용분),내가낸의료비(진료비)\r\n"
    "20240105,연세외과의원,외과,입원,K35,급성 충수염,1200000,240000\r\n"
    "20240201,서울내과의원,내과,외래,I10,본태성 고혈압,15000,4500\r\n";
const char* const DETAIL_2024 =
    "진료시작일,병·의원&약국,코드명,진료내역\r\n"
    "20240105,연세외과의원,충수절제술,처치 및 수술료\r\n"
    "20240105,연세외과의원,일반혈액검사,검사료\r\n";

TEST(EndToEnd, IntegratedAnalysisSavedAsANewCustomer) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "integrated_analysis.html"))
        FAIL() << "the build left no integrated analysis page";
    testing::E2eProgram app;

    // The file dialogs open in the downloads folder, where the planner's files lie.
    const fs::path downloads = app.downloads();
    testing::write_bytes(downloads / "basic_2023.csv", BASIC_2023);
    testing::write_bytes(downloads / "basic_2024.csv", BASIC_2024);
    testing::write_bytes(downloads / "detail_2024.csv", DETAIL_2024);
    testing::write_bytes(downloads / "coverage.pdf",
                         testing::read_bytes(fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "full_27pages.pdf"));

    app.start({.signed_in = true, .without_gpu = false, .environment = {}, .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(open_integrated_page(app), "true") << app.log_text();
    const std::string page = "integrated_analysis.html";
    const auto click = [&](const std::string& selector_script) {
        return app.evaluate(page, "(() => { const b = " + selector_script +
                                      "; if (!b || b.disabled || document.visibilityState !== 'visible') return false;"
                                      " b.click(); return true; })()");
    };

    // A new session.
    ASSERT_EQ(click("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '새 세션 만들기')"),
              "true")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.ia-session.is-active') !== null"), "true");

    // Each kind's files picked in its dialog, as a planner types their names.
    const std::string windows = "search --onlyvisible --name . getwindowname %@";
    struct Pick {
        const char* kind;
        const char* title;
        const char* names;
        int count;
    };
    // The dialog is modal inside the slot: the click is let go first so that the page answers.
    const auto click_later = [&](const std::string& selector_script) {
        return app.evaluate(page, "(() => { const b = " + selector_script +
                                      "; if (!b || b.disabled || document.visibilityState !== 'visible') return false;"
                                      " setTimeout(() => b.click(), 50); return true; })()");
    };
    for (const Pick& pick :
         {Pick{"basic_records", "기본 진료 기록 파일 선택", "\"basic_2023.csv\" \"basic_2024.csv\"", 2},
          Pick{"detail_records", "상세 진료 기록 파일 선택", "detail_2024.csv", 1},
          Pick{"insurance_pdf", "KB 보장분석 PDF 선택", "coverage.pdf", 1}}) {
        ASSERT_EQ(click_later(std::string("document.querySelector('[data-kind=") + pick.kind + "] button')"), "true");
        const std::string dialog = app.wait_for_window(pick.title);
        ASSERT_FALSE(dialog.empty()) << app.xdotool(windows) << app.log_text();
        // Wide enough to show a record file's long name whole.
        const testing::Geometry place = app.geometry_of(dialog);
        EXPECT_GE(place.width, 960) << pick.title;
        EXPECT_GE(place.height, 600) << pick.title;
        app.xdotool("windowfocus --sync " + dialog + " key --clearmodifiers ctrl+a type --delay 5 " +
                    testing::shell_quote(pick.names));
        app.xdotool("key --clearmodifiers Return");
        EXPECT_EQ(app.evaluate(page, std::string("document.querySelectorAll('[data-kind=") + pick.kind +
                                         "] .ia-file').length === " + std::to_string(pick.count)),
                  "true")
            << pick.kind << app.xdotool(windows) << app.log_text();
    }

    // The analysis: four cards, the two sides and the gaps card.
    ASSERT_EQ(click("document.querySelector('[data-run]')"), "true");
    const std::string cards = app.evaluate(
        page,
        "document.querySelectorAll('.ia-stat').length === 4 && JSON.stringify([...document.querySelectorAll("
        "'.ia-stat')].map(c => c.querySelector('.ia-stat__label').textContent + '=' + "
        "c.querySelector('.ia-stat__value').textContent))");
    ASSERT_NE(cards, "null") << app.log_text();
    const Json shown = Json::parse(Json::parse(cards).get<std::string>());
    EXPECT_EQ(shown[0], "진료건수=3건");
    EXPECT_EQ(shown[1].get<std::string>().rfind("수술의심=", 0), 0u) << shown;
    EXPECT_EQ(shown[2], "월보험료=289,900");
    // The report's diagnosis table: 유사암진단 short, 질병수술비 not held.
    EXPECT_EQ(shown[3], "보장공백=2건");
    // The report prints 5 normal contracts of 6.
    EXPECT_EQ(app.evaluate(page, "[...document.querySelectorAll('.ia-stat__sub')].slice(2).map(s => s.textContent)"),
              R"(["정상계약 5건","미가입 1건"])");
    EXPECT_EQ(app.evaluate(page,
                           "[...document.querySelectorAll('[aria-labelledby=ia-coverage-title] .ia-summary__row')]"
                           ".filter(r => ['정상 계약', '미가입'].includes(r.querySelector('dt').textContent))"
                           ".map(r => r.querySelector('dd').textContent)"),
              R"(["5건","1개"])");
    EXPECT_EQ(app.evaluate(page, "[...document.querySelectorAll('.ia-table tbody tr')].map(r => r.cells[1].textContent"
                                 " + '=' + r.cells[5].textContent).join('|')"),
              "\"유사암진단=부족|질병수술비=미가입\"");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('[aria-labelledby=ia-coverage-title] dd')?.textContent"),
              "\"홍길동\"");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('#ia-gaps-title')?.textContent"), "\"보장 공백\"");

    // The result printed: the report's insured person and the day on the page, the site, the
    // planner and the page numbers in its margins.
    ASSERT_EQ(click("document.querySelector('[data-report-preview]')"), "true");
    const fs::path printed = downloads / "integrated.pdf";
    ASSERT_EQ(app.save_pdf_preview("홍길동 고객 통합 분석 PDF 미리보기", printed.filename().string()), "")
        << app.log_text();
    const std::string text = testing::run("pdftotext -layout " + testing::shell_quote(printed.string()) + " -");
    EXPECT_NE(text.find("홍길동 고객 통합 분석"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("분석일 20[0-9]{2}-[01][0-9]-[0-3][0-9]"))) << text;
    EXPECT_NE(text.find("유사암진단"), std::string::npos) << text;
    EXPECT_NE(text.find("ovra.co.kr"), std::string::npos) << text;
    // The stand-in server's planner; the layout text drops the blanks of the page numbers.
    EXPECT_NE(text.find("김설계 · 010-1234-5678 · planner01@example.com"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("1 ?/ ?[0-9]+ ?쪽"))) << text;
    EXPECT_EQ(text.find("PDF 미리보기 · 저장"), std::string::npos) << text;

    // Saved as a new customer through the form.
    ASSERT_EQ(click("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '고객에 저장')"),
              "true");
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const m = document.querySelector('.ovra-modal input[value=new]');"
                           " if (!m) return false; m.click(); return true; })()"),
              "true");
    ASSERT_EQ(
        app.evaluate(page,
                     "(() => { const form = document.querySelector('#ia-save-form');"
                     " if (!form || !form.querySelector('[name=phone]')) return false;"
                     " for (const [name, value] of [['name', '홍길동'], ['gender', '남'], ['birth_date', '1980-01-02'],"
                     "   ['phone', '010-2222-3333']]) { const input = form.querySelector(`[name=${name}]`);"
                     "   input.value = value; input.dispatchEvent(new Event('input', {bubbles: true})); }"
                     " setTimeout(() => document.querySelector('button[form=ia-save-form]').click(), 50);"
                     " return true; })()"),
        "true");
    const std::string note =
        app.evaluate(page,
                     "document.querySelector('.ia-note')?.textContent.includes('고객에 저장했습니다') && "
                     "document.querySelector('.ia-note').textContent");
    ASSERT_NE(note, "null") << app.log_text();
    EXPECT_NE(note.find("홍길동 (1) 고객에 저장했습니다"), std::string::npos) << note;

    // The customer with the copied exports, on the customers page.
    ASSERT_EQ(
        click("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '고객 관리에서 보기')"),
        "true");
    ASSERT_EQ(app.evaluate(
                  "customers.html",
                  "(() => { const row = [...document.querySelectorAll('.ovra-table tbody tr')]"
                  ".find(r => r.textContent.includes('홍길동'));"
                  " if (!row || document.visibilityState !== 'visible') return false; row.click(); return true; })()"),
              "true")
        << app.log_text();
    const std::string listed = app.evaluate(
        "customers.html",
        "(() => { const names = [...document.querySelectorAll('.cu-file__name')].map((e) => e.textContent);"
        " return names.length === 3 ? names.sort().join('|') : false; })()");
    EXPECT_EQ(listed, "\"[1] 기본진료내역.csv|[1] 기본진료내역_2.csv|[1] 세부진료정보.csv\"") << app.log_text();
}

TEST(EndToEnd, IntegratedAnalysisOfThreeRecordPdfsSavedAsANewCustomer) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "integrated_analysis.html"))
        FAIL() << "the build left no integrated analysis page";
    testing::E2eProgram app;
    app.start({.signed_in = true, .without_gpu = false, .environment = {}, .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(open_integrated_page(app), "true") << app.log_text();
    const std::string page = "integrated_analysis.html";
    const auto click = [&](const std::string& selector_script) {
        return app.evaluate(page, "(() => { const b = " + selector_script +
                                      "; if (!b || b.disabled || document.visibilityState !== 'visible') return false;"
                                      " b.click(); return true; })()");
    };
    ASSERT_EQ(click("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '새 세션 만들기')"),
              "true")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.ia-session.is-active') !== null"), "true");

    const fs::path records = fs::path(OVRA_TEST_DATA) / "record_pdf";
    const auto drop = [&](const char* kind, const std::vector<std::pair<std::string, fs::path>>& files) {
        const fs::path script = app.root.path() / (std::string(kind) + ".js");
        testing::write_bytes(script, testing::drop_script(files, std::string("[data-kind=") + kind + "]"));
        return app.evaluate(page, "@" + script.string());
    };
    const auto staged = [&](const char* kind, const std::string& names) {
        return app.evaluate(page,
                            std::string("!document.querySelector('.ovra-progress') && [...document.querySelectorAll("
                                        "'[data-kind=") +
                                kind +
                                "] .ia-file__name')].map(e => e.textContent).join('|') === " + Json(names).dump(),
                            120000);
    };

    // The two basic exports, one of them protected: the page asks for the birth date.
    ASSERT_EQ(drop("basic_records", {{"홍길동_기본진료내역.pdf", records / "basic_protected_birth_date.pdf"},
                                     {"홍길동_기본진료내역_2024.pdf", records / "basic_1page.pdf"}}),
              "true");
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const i = document.querySelector('.ovra-modal input[name=birth_date]');"
                           " if (!i) return false; i.value = '19850102';"
                           " i.dispatchEvent(new Event('input', {bubbles: true}));"
                           " document.querySelector('.ovra-modal form').requestSubmit(); return true; })()"),
              "true")
        << app.log_text();
    EXPECT_EQ(staged("basic_records", "홍길동_기본진료내역.csv|홍길동_기본진료내역_2024.csv"), "true")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();
    ASSERT_EQ(drop("detail_records", {{"홍길동_세부진료정보.pdf", records / "detail_with_surgery.pdf"}}), "true");
    EXPECT_EQ(staged("detail_records", "홍길동_세부진료정보.csv"), "true") << app.log_text();
    ASSERT_EQ(
        drop("insurance_pdf", {{"보장분석_홍길동.pdf", fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "gap_report.pdf"}}),
        "true");
    EXPECT_EQ(staged("insurance_pdf", "보장분석_홍길동.pdf"), "true") << app.log_text();

    // The analysis: six and twelve visits, the two operations of the detail export and the
    // report's two gaps.
    ASSERT_EQ(click("document.querySelector('[data-run]')"), "true");
    const std::string cards = app.evaluate(
        page,
        "document.querySelectorAll('.ia-stat').length === 4 && JSON.stringify([...document.querySelectorAll("
        "'.ia-stat')].map(c => c.querySelector('.ia-stat__label').textContent + '=' + "
        "c.querySelector('.ia-stat__value').textContent))");
    ASSERT_NE(cards, "null") << app.log_text();
    EXPECT_EQ(Json::parse(Json::parse(cards).get<std::string>()),
              Json::parse(R"(["진료건수=18건", "수술의심=2건", "월보험료=289,900", "보장공백=2건"])"));
    const std::string gaps =
        app.evaluate(page,
                     "JSON.stringify([...document.querySelectorAll('[aria-labelledby=ia-gaps-title] tbody tr')]"
                     ".map(r => r.cells[1].textContent + ' ' + r.cells[5].textContent))");
    ASSERT_NE(gaps, "null");
    EXPECT_EQ(Json::parse(Json::parse(gaps).get<std::string>()),
              Json::parse(R"(["유사암진단 부족", "질병수술비 미가입"])"));

    // Saved as a new customer, whose record files the customers page lists.
    ASSERT_EQ(click("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '고객에 저장')"),
              "true");
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const m = document.querySelector('.ovra-modal input[value=new]');"
                           " if (!m) return false; m.click(); return true; })()"),
              "true");
    ASSERT_EQ(
        app.evaluate(page,
                     "(() => { const form = document.querySelector('#ia-save-form');"
                     " if (!form || !form.querySelector('[name=phone]')) return false;"
                     " for (const [name, value] of [['name', '홍길동'], ['gender', '남'], ['birth_date', '1985-01-02'],"
                     "   ['phone', '010-2222-3333']]) { const input = form.querySelector(`[name=${name}]`);"
                     "   input.value = value; input.dispatchEvent(new Event('input', {bubbles: true})); }"
                     " setTimeout(() => document.querySelector('button[form=ia-save-form]').click(), 50);"
                     " return true; })()"),
        "true");
    ASSERT_NE(app.evaluate(page, "document.querySelector('.ia-note')?.textContent.includes('고객에 저장했습니다')"),
              "null")
        << app.log_text();
    ASSERT_EQ(
        click("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '고객 관리에서 보기')"),
        "true");
    ASSERT_EQ(app.evaluate(
                  "customers.html",
                  "(() => { const row = [...document.querySelectorAll('.ovra-table tbody tr')]"
                  ".find(r => r.textContent.includes('홍길동'));"
                  " if (!row || document.visibilityState !== 'visible') return false; row.click(); return true; })()"),
              "true")
        << app.log_text();
    const std::string listed = app.evaluate(
        "customers.html",
        "(() => { const names = [...document.querySelectorAll('.cu-file__name')].map((e) => e.textContent);"
        " return names.length === 3 ? names.sort().join('|') : false; })()");
    EXPECT_EQ(listed, "\"[1] 기본진료내역.csv|[1] 기본진료내역_2.csv|[1] 세부진료정보.csv\"") << app.log_text();
}

// One person's record export and another's coverage report analysed together: the result says
// so where it is shown, before anything is printed or saved, in the words the save asks in.
TEST(EndToEnd, TwoPeoplesFilesAreSaidWhereTheResultIsShown) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "integrated_analysis.html"))
        GTEST_SKIP() << "the program ships no integrated analysis page";
    testing::E2eProgram app;
    app.start({.signed_in = true, .without_gpu = false, .environment = {}, .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(open_integrated_page(app), "true") << app.log_text();
    const std::string page = "integrated_analysis.html";
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const b = [...document.querySelectorAll('button')].find(b => "
                           "b.textContent.trim() === '새 세션 만들기'); if (!b || b.disabled) return false;"
                           " b.click(); return true; })()"),
              "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.ia-session.is-active') !== null"), "true");

    const fs::path basic = app.root.path() / "박서윤_기본진료내역.csv";
    testing::write_bytes(basic, BASIC_2024);
    for (const auto& [kind, name, file] :
         {std::tuple<std::string, std::string, fs::path>{"basic_records", "박서윤_기본진료내역.csv", basic},
          {"insurance_pdf", "보장분석_홍길동.pdf", fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "gap_report.pdf"}}) {
        const fs::path script = app.root.path() / (kind + ".js");
        testing::write_bytes(script, testing::drop_script({{name, file}}, "[data-kind=" + kind + "]"));
        ASSERT_EQ(app.evaluate(page, "@" + script.string()), "true");
        EXPECT_EQ(app.evaluate(
                      page,
                      "!document.querySelector('.ovra-progress') && [...document.querySelectorAll('[data-kind=" + kind +
                          "] .ia-file__name')].map(e => e.textContent).join('|') === " + Json(name).dump(),
                      120000),
                  "true")
            << app.log_text();
    }
    ASSERT_EQ(
        app.evaluate(page,
                     "(() => { const b = document.querySelector('[data-run]'); if (!b || b.disabled) return false;"
                     " b.click(); return true; })()"),
        "true");
    EXPECT_EQ(
        app.evaluate(page,
                     "document.querySelectorAll('.ia-stat').length === 4 && !document.querySelector('.ovra-modal') "
                     "&& document.querySelector('.ia-result .ia-mixed')?.textContent"),
        Json("올린 파일이 한 사람의 것이 아닙니다: 홍길동 님의 보장분석과 박서윤 님의 진료기록. "
             "같은 고객으로 저장해도 되는지 확인해 주세요.")
            .dump())
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();
}

// The workspace of a 5,000-customer book is over the size that goes to every page as it is: it
// comes as a parcel, and the page that listens takes it whole.
TEST(EndToEnd, ALargeBooksWorkspaceReachesTheIntegratedPageWhole) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "integrated_analysis.html"))
        FAIL() << "the build left no integrated analysis page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    testing::write_register(5000);
    ASSERT_TRUE(app.start_signed_in()) << app.log_text();
    ASSERT_EQ(open_integrated_page(app), "true") << app.log_text();
    const std::string page = "integrated_analysis.html";
    ASSERT_EQ(app.evaluate(page,
                           "(() => { if (!window.__kitReady) { window.__kitReady = import(new URL('js/bridge.js', "
                           "location.href).href).then((kit) => { kit.on('integratedAnalysis', (workspace, meta) => {"
                           " window.__workspace = workspace.customers.length + '|' + (meta.text.length > 1048576); });"
                           " return kit.call('getIntegratedAnalysisWorkspace'); }); } return true; })()"),
              "true");
    EXPECT_EQ(app.evaluate(page, "window.__workspace"), "\"5000|true\"") << app.log_text();
}

}  // namespace
}  // namespace ovra
