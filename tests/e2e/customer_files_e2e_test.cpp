// A customer's record files in the real program. "전체 삭제" on the customers page asks for and
// then says the same number of files: the records' hidden merge file among them uncounted, and
// a coverage report linked on the insurance page while the customer was on screen counted; the
// disclosure page then shows the analysis made from those files marked as made from deleted
// files, with nothing to print or save. Record files dropped again on a customer who holds them
// are all stored, and the records page shows her the figures of a customer who holds them once.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"
#include "tests/e2e/e2e_records.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, DeletingAllOfACustomersFilesCountsThemAndMarksTheirResult) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "disclosure_analysis.html"))
        GTEST_SKIP() << "the program ships no disclosure page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "박서윤"}})["code"].get<std::string>();
    const fs::path in = app.root.path() / "in";
    for (const auto& [from, to] :
         {std::pair{"basic_utf8.csv", "기본진료내역.csv"}, std::pair{"detail_utf8.csv", "세부진료내역.csv"},
          std::pair{"prescription_utf8.csv", "처방조제내역.csv"}})
        testing::write_bytes(in / to, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / from));
    const Json saved = features::customers::save_customer_record_uploads(
        code, "박서윤",
        {(in / "기본진료내역.csv").string(), (in / "세부진료내역.csv").string(), (in / "처방조제내역.csv").string()});
    ASSERT_EQ(saved["saved_count"], 3);
    // The records' own merge, kept beside the customer's files and never listed.
    const fs::path folder = features::customer_register::_customer_storage_dir(Json(code));
    testing::write_bytes(folder / "_merged_detail_records.csv",
                         testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "detail_utf8.csv"));
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());

    // The analysis of the customer's records, with its report buttons.
    const std::string disclosure = "disclosure_analysis.html";
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=disclosure_analysis]")), "true") << app.log_text();
    ASSERT_EQ(app.evaluate(disclosure, "document.querySelector('.da-tab.is-active')?.dataset.code"), Json(code).dump())
        << app.log_text();
    ASSERT_EQ(app.evaluate(disclosure, testing::click("[data-run]")), "true");
    ASSERT_EQ(app.evaluate(disclosure,
                           "document.querySelectorAll('.da-table tbody tr').length > 0 && "
                           "document.querySelectorAll('.da-report-actions button').length"),
              "3")
        << app.log_text();

    // "전체 삭제": the question and the toast count the three listed files.
    const std::string customers = "customers.html";
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=customers]")), "true");
    ASSERT_EQ(app.evaluate(customers, testing::WATCH_TOASTS_SCRIPT), "true");
    ASSERT_EQ(app.evaluate(customers,
                           "document.visibilityState === 'visible' && (() => { const r = "
                           "document.querySelector('.ovra-table tbody tr:not(.ovra-table__spacer)');"
                           " if (!r) return false; r.click(); return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(customers, "document.querySelectorAll('.cu-file__name').length === 3"), "true")
        << app.evaluate(customers, "document.body.innerText", 5000);
    ASSERT_EQ(app.evaluate(customers,
                           "(() => { const b = [...document.querySelectorAll('.cu-files__actions button')]"
                           ".find((b) => b.textContent.trim() === '전체 삭제'); if (!b) return false; b.click();"
                           " return true; })()"),
              "true");
    EXPECT_EQ(app.evaluate(customers, "document.querySelector('.ovra-modal__body')?.textContent"),
              Json("박서윤 고객의 파일 3개를 모두 삭제합니다.").dump());
    ASSERT_EQ(app.evaluate(customers, testing::click(".ovra-modal [data-confirm]")), "true");
    EXPECT_EQ(app.toasts_with(customers, "모두 삭제했습니다"),
              testing::toast("success", "고객 파일 3건을 모두 삭제했습니다."))
        << app.log_text();
    for (const fs::path& left : testing::files_under(folder))
        EXPECT_NE(left.extension(), ".csv") << left;

    // Back on the disclosure page the old result is marked and offers nothing to print or save.
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=disclosure_analysis]")), "true");
    EXPECT_EQ(app.evaluate(disclosure,
                           "document.visibilityState === 'visible' && document.querySelector('.da-files-gone strong')"
                           "?.textContent"),
              Json("이 결과를 만든 진료기록 파일이 삭제되었습니다.").dump())
        << app.evaluate(disclosure, "document.body.innerText", 5000);
    EXPECT_EQ(app.evaluate(disclosure,
                           "document.querySelector('[data-files=none]')?.textContent === '저장된 진료기록 파일이 "
                           "없습니다.' && document.querySelectorAll('.da-report-actions button').length === 0"),
              "true");
}

namespace {

const fs::path RECORD_CSV = fs::path(OVRA_TEST_DATA) / "record_csv";
const std::vector<std::pair<std::string, fs::path>> RECORD_UPLOADS = {
    {"기본진료내역.csv", RECORD_CSV / "basic_utf8.csv"},
    {"세부진료내역.csv", RECORD_CSV / "detail_utf8.csv"},
    {"처방조제내역.csv", RECORD_CSV / "prescription_utf8.csv"}};

// Stores the three record exports for the customer as an upload does; the number stored.
int upload_records(testing::E2eProgram& app, const std::string& code, const std::string& name) {
    const fs::path in = app.root.path() / "in";
    std::vector<std::string> paths;
    for (const auto& [shown, from] : RECORD_UPLOADS) {
        testing::write_bytes(in / shown, testing::read_bytes(from));
        paths.push_back((in / shown).string());
    }
    return features::customers::save_customer_record_uploads(code, name, paths)["saved_count"].get<int>();
}

// Starts the program signed in on a display of its own, with the pages' GPU use on.
void start_program(testing::E2eProgram& app) {
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
}

// Opens the customers page on the customer named `name`; true once her three record files are
// listed.
::testing::AssertionResult open_customer_with_records(const testing::E2eProgram& app, const std::string& name) {
    const std::string page = "customers.html";
    if (app.evaluate("sidebar", testing::click("[data-page=customers]")) != "true")
        return ::testing::AssertionFailure() << "no customers page: " << app.log_text();
    if (app.evaluate(page,
                     "document.visibilityState === 'visible' && (() => { const r = [...document."
                     "querySelectorAll('.ovra-table tbody tr:not(.ovra-table__spacer)')].find((r) => "
                     "r.textContent.includes(" +
                         Json(name).dump() + ")); if (!r) return false; r.click(); return true; })()") != "true")
        return ::testing::AssertionFailure() << name << " not listed";
    if (app.evaluate(page, "document.querySelectorAll('.cu-file__name').length === 3") != "true")
        return ::testing::AssertionFailure() << app.evaluate(page, "document.body.innerText", 5000);
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(EndToEnd, DeletingAllFilesCountsACoverageReportLinkedMeanwhile) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "insurance.html"))
        GTEST_SKIP() << "the program ships no insurance page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    ASSERT_EQ(upload_records(app, code, "홍길동"), 3);
    const fs::path folder = features::customer_register::_customer_storage_dir(Json(code));
    start_program(app);
    ASSERT_TRUE(app.started());

    // The customer on screen with her three record files.
    const std::string customers = "customers.html";
    ASSERT_TRUE(open_customer_with_records(app, "홍길동"));

    // Meanwhile her coverage report is read and linked to her on the insurance page.
    const std::string insurance = "insurance.html";
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=insurance]")), "true");
    ASSERT_EQ(app.evaluate(insurance,
                           "document.visibilityState === 'visible' && " +
                               testing::drop_script({{"보장분석_홍길동.pdf",
                                                      fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "gap_report.pdf"}})),
              "true");
    ASSERT_EQ(app.evaluate(insurance,
                           "!!document.querySelector('.ins-upload-item[data-state=done]') && "
                           "!document.querySelector('.ovra-progress')",
                           120000),
              "true")
        << app.log_text();
    ASSERT_EQ(
        app.evaluate(insurance,
                     "(() => { const b = [...document.querySelectorAll('button')].find(b => "
                     "b.textContent.trim() === '고객과 연결'); if (!b) return false; b.click(); return true; })()"),
        "true");
    ASSERT_EQ(app.evaluate(insurance,
                           "(() => { const s = document.querySelector('.ovra-modal select'); if (!s) return false;"
                           " s.value = " +
                               Json(code).dump() +
                               "; s.dispatchEvent(new Event('change', {bubbles: true}));"
                               " document.querySelector('.ovra-modal [data-submit]').click(); return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(insurance,
                           "!document.querySelector('.ovra-modal') && document.querySelectorAll('.ins-person').length "
                           "=== 1 && !document.querySelector('.ins-person .ovra-badge')"),
              "true")
        << app.log_text();
    ASSERT_TRUE(fs::exists(folder / "홍길동_보장분석.csv"));

    // Back with her: the question counts the report too, as the delete and its toast do.
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=customers]")), "true");
    ASSERT_EQ(app.evaluate(customers, testing::WATCH_TOASTS_SCRIPT), "true");
    ASSERT_EQ(app.evaluate(customers,
                           "document.visibilityState === 'visible' && (() => { const b = [...document.querySelectorAll("
                           "'.cu-files__actions button')].find((b) => b.textContent.trim() === '전체 삭제');"
                           " if (!b) return false; b.click(); return true; })()"),
              "true");
    EXPECT_EQ(app.evaluate(customers, "document.querySelector('.ovra-modal__body')?.textContent"),
              Json("홍길동 고객의 파일 4개를 모두 삭제합니다.").dump());
    EXPECT_EQ(
        app.evaluate(customers, "[...document.querySelectorAll('.cu-file__name')].map((n) => n.textContent).sort()"),
        Json::array({"[" + code + "] 기본진료내역.csv", "[" + code + "] 세부진료정보.csv",
                     "[" + code + "] 처방조제정보.csv", "홍길동_보장분석.csv"})
            .dump());
    ASSERT_EQ(app.evaluate(customers, testing::click(".ovra-modal [data-confirm]")), "true");
    EXPECT_EQ(app.toasts_with(customers, "모두 삭제했습니다"),
              testing::toast("success", "고객 파일 4건을 모두 삭제했습니다."))
        << app.log_text();
    EXPECT_EQ(testing::files_under(folder), std::vector<fs::path>{});
}

TEST(EndToEnd, RecordFilesDroppedAgainAreStoredAndCountedOnce) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string once = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const std::string twice = features::customers::add_customer({{"name", "김영희"}})["code"].get<std::string>();
    ASSERT_EQ(upload_records(app, once, "홍길동"), 3);
    ASSERT_EQ(upload_records(app, twice, "김영희"), 3);
    start_program(app);
    ASSERT_TRUE(app.started());

    // The same three exports dropped again on 김영희, who holds them: all three are stored.
    const std::string customers = "customers.html";
    ASSERT_TRUE(open_customer_with_records(app, "김영희"));
    ASSERT_EQ(app.evaluate(customers, testing::WATCH_TOASTS_SCRIPT), "true");
    ASSERT_EQ(app.evaluate(customers, testing::drop_script(RECORD_UPLOADS)), "true");
    EXPECT_EQ(app.toasts_with(customers, "가져왔습니다"), testing::toast("success", "파일 3개를 가져왔습니다."))
        << app.log_text();
    const std::string stored = "[" + twice + "] ";
    EXPECT_EQ(app.evaluate(customers,
                           "document.querySelectorAll('.cu-file__name').length === 6 && "
                           "[...document.querySelectorAll('.cu-file__name')].map((n) => n.textContent).sort()"),
              Json::array({stored + "기본진료내역.csv", stored + "기본진료내역_2.csv", stored + "세부진료정보.csv",
                           stored + "세부진료정보_2.csv", stored + "처방조제정보.csv", stored + "처방조제정보_2.csv"})
                  .dump())
        << app.log_text();

    // The records page reads her copies as one: her figures are 홍길동's.
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=records]")), "true");
    const std::string held_once = testing::record_figures_of(app, "홍길동");
    ASSERT_TRUE(held_once.starts_with("[\"방문")) << held_once << app.log_text();
    EXPECT_NE(
        held_once,
        R"(["방문0회","총 진료비0원","본인부담금0원","내원일수0일","상급종합병원0회","수술0건","처치0건","자동차보험0회"])");
    EXPECT_EQ(testing::record_figures_of(app, "김영희"), held_once) << app.log_text();
}

}  // namespace
}  // namespace ovra
