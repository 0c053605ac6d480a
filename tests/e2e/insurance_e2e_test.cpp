// The insurance page in the real program against the stand-in server: a coverage-report PDF
// dropped on the page is read into an upload, linked to a registered customer, shown with its
// contracts, coverage and gaps, and printed as the coverage report saved as PDF through the
// preview's and the save dialog's own windows.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/features/customers/runtime.h"
#include "app/features/dashboard/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

TEST(EndToEnd, CoverageReportOfACustomer) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "insurance.html"))
        GTEST_SKIP() << "the program ships no insurance page";
    testing::E2eProgram app;
    testing::TempRoot& root = app.root;
    root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();

    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=insurance]');"
                           " if (!b) return false; b.click(); return true; })()"),
              "true")
        << app.log_text();
    const std::string page = "insurance.html";
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.ovra-state__title')?.textContent === '보장분석 결과가 없습니다.'"),
              "true")
        << app.log_text();

    // The report dropped on the page becomes an upload of its own, named after its person.
    const fs::path script = root.path() / "drop.js";
    testing::write_bytes(script, testing::drop_script({{"보장분석_홍길동.pdf",
                                                        fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "gap_report.pdf"}}));
    ASSERT_EQ(app.evaluate(page, "@" + script.string()), "true");
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('.ins-upload-item[data-state=done]') && "
                           "!document.querySelector('.ovra-progress') && "
                           "[document.querySelector('.ins-upload-item').textContent.trim(),"
                           " document.querySelector('.ins-person.is-active .ins-person__name').textContent.trim(),"
                           " document.querySelector('.ins-person.is-active .ins-person__meta').textContent.split(' · ')[1]]",
                           120000),
              R"(["완료홍길동","임시홍길동","공백 2건"])")
        << app.log_text();

    // Linked to the registered customer: the upload becomes the customer's coverage.
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const b = [...document.querySelectorAll('button')].find(b => "
                           "b.textContent.trim() === '고객과 연결'); if (!b) return false; b.click(); return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const s = document.querySelector('.ovra-modal select'); if (!s) return false;"
                           " s.value = " + Json(code).dump() + "; s.dispatchEvent(new Event('change', {bubbles: true}));"
                           " document.querySelector('.ovra-modal [data-submit]').click(); return true; })()"),
              "true");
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
    ASSERT_EQ(coverage["figures"].size(), 5u) << coverage.dump();
    coverage["figures"].erase(4);  // the day of the upload
    EXPECT_EQ(coverage["figures"], Json::parse(R"j(["월 보험료289,900원", "정상 계약5건", "보장 상태공백 2건보완 필요",
                                                   "기준 담보기준담보/권장금액 : 표준형 (2025년 기준)"])j"));
    EXPECT_EQ(coverage["gaps"], Json::parse(R"([["암", "유사암진단", "2,000만원", "1,000만원", "1,000만원", "부족"],
                                                ["수술", "질병수술비", "100만원", "0원", "100만원", "미가입"]])"));
    // The normal contracts, then the lapsed and the cancelled one in a table of their own.
    EXPECT_EQ(coverage["contracts"], Json::parse(R"([["KB손해보험 건강한 암보험", "가나손해보험 운전자보험 플러스",
                                                     "다라생명 종신보험", "마바화재 실손의료비보험", "사아생명 어린이보험",
                                                     "자차공제 상해공제"], ["실효 다라생명", "해지 *마바화재"]])"));
    EXPECT_EQ(coverage["coverage"], 10);
    // The customer's folder holds the coverage rows now.
    EXPECT_NE(read_text(features::dashboard::_customer_storage_dir(Json(code)) / "홍길동_보장분석.csv").find("일반암진단"),
              std::string::npos);

    // The report, previewed and saved as PDF from the program's own windows.
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const b = [...document.querySelectorAll('button')].find(b => "
                           "b.textContent.trim() === '레포트 미리보기 · PDF 저장'); if (!b) return false; b.click();"
                           " return true; })()"),
              "true");
    const fs::path target = app.downloads() / "coverage.pdf";
    ASSERT_EQ(app.save_pdf_preview("보장분석 레포트 PDF 미리보기", target.filename().string()), "") << app.log_text();
    // The page heard that the preview was ready.
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('.ovra-page-header__actions button').textContent.trim() === "
                           "'레포트 미리보기 · PDF 저장'"),
              "true");
    const std::string pdf = read_text(target);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    const std::string text = testing::run("pdf2txt " + testing::shell_quote(target.string()) + " 2>/dev/null");
    EXPECT_NE(text.find("홍길동 고객 보장분석"), std::string::npos) << text;
    EXPECT_NE(text.find("건강한 암보험"), std::string::npos) << text;
    EXPECT_NE(text.find("질병수술비"), std::string::npos) << text;

    // The report's contracts were joined from 2015 to 2023: linking it today makes none of
    // this month's contracts on the dashboard.
    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=dashboard]');"
                           " if (!b) return false; b.click(); return true; })()"),
              "true");
    EXPECT_EQ(app.evaluate("dashboard.html",
                           "[...document.querySelectorAll('.db-figure')].some(f => "
                           "f.textContent.startsWith('전체 고객1명')) && "
                           "[...document.querySelectorAll('.db-figure')].map(f => f.textContent)"
                           ".find(t => t.startsWith('이번 달 계약'))"),
              R"("이번 달 계약0건")")
        << app.log_text();
}

}  // namespace
}  // namespace ovra
