// The insurance page in the real program against the stand-in server: a coverage-report PDF
// dropped on the page is read into an upload, linked to a registered customer, shown with its
// contracts, coverage and gaps, and printed as the coverage report saved as PDF through the
// preview's and the save dialog's own windows; and a protected report picked in the page's file
// dialog, whose birth-date question holds back a second batch dragged onto the window.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/insurance/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_dialogs.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

const std::string kPage = "insurance.html";

// The sidebar opens the insurance page, an empty book.
::testing::AssertionResult open_empty_page(const testing::E2eProgram& app) {
    if (app.evaluate("sidebar", testing::click("[data-page=insurance]")) != "true")
        return ::testing::AssertionFailure() << "no insurance button in the sidebar";
    if (app.evaluate(kPage,
                     "document.querySelector('.ovra-state__title')?.textContent === '보장분석 결과가 없습니다.'") !=
        "true")
        return ::testing::AssertionFailure() << "the page shows no empty book";
    return ::testing::AssertionSuccess();
}

// A page script that clicks the button labelled `label`; true once it could.
std::string click_button(const std::string& label) {
    return "(() => { const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === " +
           Json(label).dump() + "); if (!b) return false; b.click(); return true; })()";
}

// Links the upload on view to the customer through the page's dialog; true once it could.
bool link_to_customer(const testing::E2eProgram& app, const std::string& code) {
    return app.evaluate(kPage, click_button("고객과 연결")) == "true" &&
           app.evaluate(kPage,
                        "(() => { const s = document.querySelector('.ovra-modal select'); if (!s) return false;"
                        " s.value = " +
                            Json(code).dump() +
                            "; s.dispatchEvent(new Event('change', {bubbles: true}));"
                            " document.querySelector('.ovra-modal [data-submit]').click(); return true; })()") ==
               "true";
}

// The report on view, previewed and saved as PDF from the program's own windows: its text, or
// what went wrong.
std::string saved_report_text(const testing::E2eProgram& app, const std::string& file_name) {
    if (app.evaluate(kPage, click_button("레포트 미리보기 · PDF 저장")) != "true")
        return "no report button";
    const fs::path target = app.downloads() / file_name;
    if (const std::string failed = app.save_pdf_preview("보장분석 레포트 PDF 미리보기", file_name); !failed.empty())
        return failed;
    if (read_text(target).substr(0, 5) != "%PDF-")
        return "no PDF saved";
    return testing::run("pdf2txt " + testing::shell_quote(target.string()) + " 2>/dev/null");
}

TEST(EndToEnd, CoverageReportOfACustomer) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "insurance.html"))
        FAIL() << "the build left no insurance page";
    testing::E2eProgram app;
    testing::TempRoot& root = app.root;
    root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();

    // The program runs on a day of its own, far from the day the report prints.
    ASSERT_TRUE(fs::exists(testing::FAKETIME_LIBRARY)) << "libfaketime is missing: run scripts/install";
    std::vector<std::pair<std::string, std::string>> environment = testing::program_clock_at("2027-01-15 09:30:00");
    environment.emplace_back("OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").string());
    app.start({.signed_in = true, .without_gpu = false, .environment = environment, .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(open_empty_page(app)) << app.log_text();
    const std::string& page = kPage;

    // The report dropped on the page becomes an upload of its own, named after its person.
    const fs::path script = root.path() / "drop.js";
    testing::write_bytes(
        script,
        testing::drop_script({{"보장분석_홍길동.pdf", fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "gap_report.pdf"}}));
    ASSERT_EQ(app.evaluate(page, "@" + script.string()), "true");
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('.ins-upload-item[data-state=done]') && "
                           "!document.querySelector('.ovra-progress') && "
                           "[document.querySelector('.ins-upload-item').textContent.trim(),"
                           " document.querySelector('.ins-person.is-active .ins-person__name').textContent.trim(),"
                           " document.querySelector('.ins-person.is-active .ins-person__meta').textContent,"
                           " document.querySelector('.ins-loaded-at').textContent.slice(0, 17)]",
                           120000),
              R"(["완료홍길동","임시홍길동","2025-03-01 · 공백 2건","불러온 시각 2027-01-15"])")
        << app.log_text();

    // The first coverage report read is told to the server.
    size_t firsts = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         firsts == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const Json& request : app.server.requests("/api/events/usage"))
            firsts += request["json"]["event_code"] == "insurance_analysis_first" ? 1 : 0;
    }
    EXPECT_EQ(firsts, 1u);

    // A file that yields no report reads as a failed upload, named once, and opens nothing: a
    // text file, a PDF of no pages, a report cut short after 20 KB and a record PDF.
    ASSERT_EQ(app.evaluate(page, testing::WATCH_TOASTS_SCRIPT), "true") << app.log_text();
    const fs::path text_file = root.path() / "메모.pdf";
    testing::write_bytes(text_file, "this is a text file, not a PDF");
    const fs::path reports = fs::path(OVRA_TEST_DATA) / "coverage_pdf";
    const fs::path cut = root.path() / "잘린_보장분석.pdf";
    testing::write_bytes(cut, testing::read_bytes(reports / "gap_report.pdf").substr(0, 20000));
    struct Bad {
        std::string name;
        fs::path file;
        std::string said;  // the failed upload's line, "" where only its state is checked
    };
    int failed = 0;
    for (const Bad& bad : std::vector<Bad>{
             {"메모.pdf", text_file, ""},
             {"zero_pages.pdf", reports / "no_pages.pdf", "zero_pages.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다."},
             {"잘린_보장분석.pdf", cut, "잘린_보장분석.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다."},
             {"record_not_coverage.pdf", fs::path(OVRA_TEST_DATA) / "record_pdf" / "producers" / "cairo_basic.pdf",
              "record_not_coverage.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다."}}) {
        SCOPED_TRACE(bad.name);
        const fs::path drop = root.path() / "bad.js";
        testing::write_bytes(drop, testing::drop_script({{bad.name, bad.file}}));
        ASSERT_EQ(app.evaluate(page, "@" + drop.string()), "true");
        ++failed;
        const std::string line = app.evaluate(
            page,
            "document.querySelectorAll('.ins-upload-item[data-state=failed]').length === " + std::to_string(failed) +
                " && !document.querySelector('.ovra-progress') && "
                "[document.querySelector('.ins-upload-item .ovra-badge').textContent.trim(),"
                " document.querySelector('.ins-upload-item span:last-child').textContent.trim(),"
                " document.querySelectorAll('.ins-person').length]",
            120000);
        ASSERT_TRUE(line.starts_with("[")) << line << app.log_text();
        const Json shown = Json::parse(line);
        EXPECT_EQ(shown[0], "실패");
        if (!bad.said.empty()) {
            EXPECT_EQ(shown[1], bad.said);
        }
        EXPECT_EQ(shown[2], 1);
    }
    EXPECT_EQ(app.toasts_with(page, "zero_pages"),
              testing::toast("error",
                             "KB 보장분석 PDF 업로드 실패: zero_pages.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다."))
        << app.log_text();

    // Linked to the registered customer: the upload becomes the customer's coverage.
    ASSERT_TRUE(link_to_customer(app, code));
    // The view stays on the report just linked, now the customer's.
    const std::string shown = app.evaluate(
        page,
        "!document.querySelector('.ovra-modal') && document.querySelectorAll('.ins-person').length === 1 && "
        "!document.querySelector('.ins-person .ovra-badge') && JSON.stringify({"
        "person: document.querySelector('#ins-person-title').textContent, "
        "figures: [...document.querySelectorAll('.ins-figure')].map(f => f.textContent), "
        "gaps: [...document.querySelectorAll('.ins-section--diagnosis_analysis tbody tr')]"
        ".map(r => [...r.cells].map(c => c.textContent)), "
        "contracts: [...document.querySelectorAll('.ins-section--subscription_status table')].map(t => "
        "[...t.tBodies[0].rows].map(r => r.cells[0].textContent + ' ' + r.cells[1].textContent)), "
        "coverage: document.querySelectorAll('.ins-section--overall_summary tbody tr').length})");
    ASSERT_NE(shown, "null") << app.log_text();
    Json coverage = Json::parse(Json::parse(shown).get<std::string>());
    EXPECT_EQ(coverage["person"], "홍길동");
    // The analysis date is the one the report prints, on the day it is linked as on the day it came.
    EXPECT_EQ(coverage["figures"], Json::parse(R"j(["월 보험료289,900원", "정상 계약5건", "보장 상태공백 2건보완 필요",
                                                   "기준 담보기준담보/권장금액 : 표준형 (2025년 기준)",
                                                   "분석일2025-03-01"])j"));
    EXPECT_EQ(coverage["gaps"], Json::parse(R"([["암", "유사암진단", "2,000만원", "1,000만원", "1,000만원", "부족"],
                                                ["수술", "질병수술비", "100만원", "0원", "100만원", "미가입"]])"));
    // The normal contracts, then the lapsed and the cancelled one in a table of their own.
    EXPECT_EQ(coverage["contracts"], Json::parse(R"([["KB손해보험 건강한 암보험", "가나손해보험 운전자보험 플러스",
                                                     "다라생명 종신보험", "마바화재 실손의료비보험", "사아생명 어린이보험",
                                                     "자차공제 상해공제"], ["실효 다라생명", "해지 *마바화재"]])"));
    EXPECT_EQ(coverage["coverage"], 10);
    // The customer's folder holds the coverage rows now.
    EXPECT_NE(read_text(features::customer_register::_customer_storage_dir(Json(code)) / "홍길동_보장분석.csv")
                  .find("일반암진단"),
              std::string::npos);

    // The report, previewed and saved as PDF from the program's own windows.
    const std::string text = saved_report_text(app, "coverage.pdf");
    // The page heard that the preview was ready.
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('.ovra-page-header__actions button').textContent.trim() === "
                           "'레포트 미리보기 · PDF 저장'"),
              "true");
    EXPECT_NE(text.find("홍길동 고객 보장분석"), std::string::npos) << text << app.log_text();
    EXPECT_NE(text.find("분석일 2025-03-01 10:20:30"), std::string::npos) << text;
    EXPECT_EQ(text.find("2027-01-15"), std::string::npos) << text;
    EXPECT_NE(text.find("건강한 암보험"), std::string::npos) << text;
    EXPECT_NE(text.find("질병수술비"), std::string::npos) << text;

    // A report counts its normal contracts in the month it was linked to the customer.
    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=dashboard]');"
                           " if (!b) return false; b.click(); return true; })()"),
              "true");
    EXPECT_EQ(app.evaluate("dashboard.html",
                           "[...document.querySelectorAll('.db-figure')].some(f => "
                           "f.textContent.startsWith('전체 고객1명')) && "
                           "[...document.querySelectorAll('.db-figure')].map(f => f.textContent)"
                           ".find(t => t.startsWith('이번 달 계약'))"),
              R"("이번 달 계약5건")")
        << app.log_text();
    // The workspaces sent since (the link, the reloads) count no second first use.
    size_t firsts_after = 0;
    for (const Json& request : app.server.requests("/api/events/usage"))
        firsts_after += request["json"]["event_code"] == "insurance_analysis_first" ? 1 : 0;
    EXPECT_EQ(firsts_after, 1u);

    // Deleting the linked result leaves the customer's coverage file: the question says so, and
    // the page and the toast show the customer read from it.
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=insurance]")), "true");
    ASSERT_EQ(app.evaluate(page, testing::WATCH_TOASTS_SCRIPT), "true");
    ASSERT_EQ(app.evaluate(page, "document.visibilityState === 'visible' && " + click_button("삭제")), "true")
        << app.evaluate(page, "document.body.innerText", 5000);
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.ovra-modal__body p')?.textContent"),
              Json("홍길동 고객의 보장 분석 결과(2025-03-01 분석)를 삭제합니다. 고객 폴더의 보장분석 "
                   "파일(홍길동_보장분석.csv)은 남아, 이 목록에는 그 파일에서 읽은 결과가 보입니다. 파일은 고객 "
                   "관리에서 삭제할 수 있습니다.")
                  .dump())
        << app.log_text();
    ASSERT_EQ(app.evaluate(page, testing::click(".ovra-modal [data-confirm]")), "true");
    EXPECT_EQ(app.toasts_with(page, "파일은 남아"),
              testing::toast("info", "고객 폴더의 보장분석 파일은 남아 그 파일에서 읽은 결과를 보여 줍니다."))
        << app.log_text();
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelectorAll('.ins-person').length === 1 && "
                           "!document.querySelector('.ins-summary .ovra-button--danger') && "
                           "document.querySelector('.ins-summary > p.muted')?.textContent"),
              Json("고객 폴더의 보장분석 파일에서 읽었습니다.").dump())
        << app.log_text();
    EXPECT_TRUE(fs::exists(features::customer_register::_customer_storage_dir(Json(code)) / "홍길동_보장분석.csv"));
}

// A report whose cover ends in the insured's birth date and prints no time is dated by nothing:
// "-" on the card, in the list and in the printed report, as an upload and once linked to the
// customer (its date then read from the coverage file in the customer's folder).
TEST(EndToEnd, AReportThatPrintsNoTimeIsDatedByNothing) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "insurance.html"))
        FAIL() << "the build left no insurance page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(open_empty_page(app)) << app.log_text();
    const fs::path script = app.root.path() / "drop.js";
    testing::write_bytes(
        script, testing::drop_script({{"보장분석_홍길동.pdf", fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "producers" /
                                                                  "itext_tables_undated_full_27pages.pdf"}}));
    ASSERT_EQ(app.evaluate(kPage, "@" + script.string()), "true");
    const std::string dates =
        "[document.querySelector('.ins-person.is-active .ins-person__meta').textContent,"
        " [...document.querySelectorAll('.ins-figure')].pop().textContent]";
    EXPECT_EQ(app.evaluate(kPage,
                           "document.querySelector('.ins-upload-item[data-state=done]') && "
                           "!document.querySelector('.ovra-progress') && " +
                               dates,
                           120000),
              R"(["- · 공백 2건","분석일-"])")
        << app.log_text();

    ASSERT_TRUE(link_to_customer(app, code));
    EXPECT_EQ(app.evaluate(kPage,
                           "!document.querySelector('.ovra-modal') && "
                           "document.querySelectorAll('.ins-person').length === 1 && "
                           "!document.querySelector('.ins-person .ovra-badge') && " +
                               dates),
              R"(["- · 공백 2건","분석일-"])")
        << app.log_text();
    const std::string text = saved_report_text(app, "coverage.pdf");
    EXPECT_NE(text.find("홍길동 고객 보장분석"), std::string::npos) << text << app.log_text();
    EXPECT_NE(text.find("분석일 -"), std::string::npos) << text;
    EXPECT_EQ(text.find("1981"), std::string::npos) << text;
}

// The planner picks a protected report in the page's own file dialog. While its birth date is
// asked for, the page takes no second batch: a report dragged onto the window is named in the
// page's message and never read, and the first one alone is uploaded once the date is given.
TEST(EndToEnd, PickedReportHoldsBackASecondBatchUntilItsBirthDateIsGiven) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "insurance.html"))
        FAIL() << "the build left no insurance page";
    testing::E2eProgram app;
    const fs::path reports = fs::path(OVRA_TEST_DATA) / "coverage_pdf";
    const fs::path first = app.downloads() / "보장분석_홍길동.pdf";
    const fs::path second = app.downloads() / "보장분석_김영희.pdf";
    testing::write_bytes(first, testing::read_bytes(reports / "gap_report_protected.pdf"));
    testing::write_bytes(second, testing::read_bytes(reports / "gap_report.pdf"));
    const fs::path answers = app.root.path() / "open-files.txt";
    const fs::path dialogs = app.root.path() / "dialogs.log";
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = testing::dialog_driver(dialogs, answers),
               .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(open_empty_page(app)) << app.log_text();
    const std::string& page = kPage;
    ASSERT_EQ(app.evaluate(page, testing::WATCH_TOASTS_SCRIPT), "true");

    // Picked in the dialog: the page asks for the birth date that opens it.
    testing::write_bytes(answers, first.string() + "\n");
    ASSERT_EQ(app.evaluate(page, testing::click_button_later("PDF 선택")), "true");
    ASSERT_TRUE(testing::wait_for_text(dialogs, "open|KB 보장분석 PDF 선택|" + first.string(), 30000))
        << read_text(dialogs) << app.log_text();
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('#ovra-birth-form p')?.textContent.includes('보호') && "
                           "[document.querySelector('.ovra-modal h2').textContent,"
                           " document.querySelector('#ovra-birth-form p').textContent]"),
              R"(["생년월일 입력","보장분석_홍길동.pdf 파일은 보호되어 있습니다. 고객의 생년월일로 파일을 엽니다."])")
        << app.log_text();
    // Both ways to pick are shut while it waits.
    EXPECT_EQ(app.evaluate(page,
                           "[...document.querySelectorAll('.ovra-page-header button, .ovra-dropzone button')]"
                           ".map(b => b.textContent.trim() + (b.disabled ? ' 닫힘' : ' 열림'))"),
              R"(["보장분석 PDF 가져오기 닫힘","PDF 선택 닫힘"])");

    // A second report dragged onto the window meanwhile is refused by name.
    const testing::Geometry window = app.geometry_of(app.wait_for_window("오브라"));
    ASSERT_GT(window.width, 0) << app.xdotool("search --onlyvisible --name . getwindowname %@");
    ASSERT_EQ(app.drag_files_onto({second}, window.x + window.width * 2 / 3, window.y + window.height / 2), "")
        << app.log_text();
    EXPECT_EQ(app.toasts_with(page, "비밀번호를 확인하는 중"),
              testing::toast("warning", "비밀번호를 확인하는 중입니다. 끝난 뒤 다시 올려 주세요: 보장분석_김영희.pdf"))
        << app.log_text();
    EXPECT_EQ(app.evaluate(page, "document.querySelector('#ovra-birth-form p')?.textContent"),
              R"("보장분석_홍길동.pdf 파일은 보호되어 있습니다. 고객의 생년월일로 파일을 엽니다.")");

    // The birth date given, the first report alone is read and kept.
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const i = document.querySelector('.ovra-modal input[name=birth_date]');"
                           " if (!i) return false; i.value = '1985-01-02';"
                           " i.dispatchEvent(new Event('input', {bubbles: true}));"
                           " document.querySelector('#ovra-birth-form').requestSubmit(); return true; })()"),
              "true");
    EXPECT_EQ(
        app.evaluate(page,
                     "!document.querySelector('.ovra-modal') && "
                     "document.querySelector('.ins-upload-item[data-state=done]') && "
                     "!document.querySelector('.ovra-progress') && "
                     "JSON.stringify({uploads: [...document.querySelectorAll('.ins-upload-item')]"
                     ".map(e => e.textContent.trim()), people: [...document.querySelectorAll('.ins-person__name')]"
                     ".map(e => e.textContent.trim())})",
                     120000),
        Json(R"({"uploads":["완료홍길동"],"people":["임시홍길동"]})").dump())
        << app.log_text();
    EXPECT_EQ(app.toasts_with(page, "불러왔습니다"), testing::toast("success", "KB 보장분석 PDF를 불러왔습니다."));
    std::vector<fs::path> kept = testing::files_under(features::insurance::temp_uploads_dir());
    std::erase_if(kept, [](const fs::path& file) { return file.extension() != ".pdf"; });
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::read_bytes(kept[0]), testing::read_bytes(first));
}

}  // namespace
}  // namespace ovra
