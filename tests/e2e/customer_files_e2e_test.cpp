// A customer's record files deleted in the real program: "전체 삭제" on the customers page asks
// for and then says the same number of files, the records' hidden merge file among them
// uncounted, and the disclosure page then shows the analysis made from those files marked as
// made from deleted files, with nothing to print or save.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"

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

}  // namespace
}  // namespace ovra
