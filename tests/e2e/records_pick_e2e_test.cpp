// A national-insurance record PDF picked with the customers page's "파일 선택" beside a dropped
// copy of it, read by the real program's records page: the copies count once, with the amounts
// and days the printed names hold; and a record file deleted on the customers page leaves the
// records page with the figures of the files left. A file the file import stored before, with the
// printed names, reads as well.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_page_processor.h"
#include "app/features/settings/runtime.h"
#include "app/storage/security.h"
#include "tests/e2e/e2e_dialogs.h"
#include "tests/e2e/e2e_program.h"
#include "tests/e2e/e2e_records.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

const fs::path kRecordPdfs = fs::path(OVRA_TEST_DATA) / "record_pdf";

TEST(EndToEnd, APickedRecordPdfBesideADroppedCopyCountsOnceAndADeleteIsSeen) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const fs::path nhis = app.downloads() / "기본진료내역.pdf";
    const fs::path other = app.downloads() / "기본진료내역_2024.pdf";
    testing::write_bytes(nhis, testing::read_bytes(kRecordPdfs / "basic_nhis_header.pdf"));
    testing::write_bytes(other, testing::read_bytes(kRecordPdfs / "basic_1page.pdf"));
    ASSERT_TRUE(testing::pick_files_for_first_customer(app, {nhis, other}));
    const std::string customers = "customers.html";
    EXPECT_EQ(app.toasts_with(customers, "가져왔습니다"), testing::toast("success", "파일 2개를 가져왔습니다."))
        << app.log_text();
    // The printed "진료일수" and "청구진료비총금액" read as the days and amounts they are.
    const std::string figures =
        R"(["방문18회","총 진료비230,009원","본인부담금0원","내원일수40일","상급종합병원2회","수술0건","처치0건","자동차보험0회"])";
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=records]")), "true");
    EXPECT_EQ(testing::record_figures_of(app, "홍길동"), figures) << app.log_text();

    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=customers]")), "true");
    ASSERT_EQ(app.evaluate(customers, testing::drop_script({{"기본진료내역.pdf", nhis}})), "true");
    EXPECT_EQ(app.evaluate(customers,
                           "window.seenToasts.filter((t) => t.includes('가져왔습니다')).length === 2 && "
                           "window.seenToasts.at(-1)"),
              Json("ovra-toast ovra-toast--success|파일 1개를 가져왔습니다.").dump())
        << app.log_text();
    EXPECT_EQ(app.evaluate(customers, "document.querySelectorAll('.cu-file__name').length"), "3")
        << app.evaluate(customers, "document.body.innerText", 5000);

    // The picked and the dropped copy of the national-insurance PDF are one file's visits.
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=records]")), "true");
    EXPECT_EQ(testing::record_figures_of(app, "홍길동"), figures) << app.log_text();

    // The other PDF's file deleted: the records page shows the copies left.
    std::string other_name;
    for (const fs::path& file : testing::files_under(features::customer_register::_customer_storage_dir(Json(code))))
        if (file.extension() == ".csv" &&
            storage::read_decrypted_text(file).find("건강보험적용분") == std::string::npos)
            other_name = file.filename().string();
    ASSERT_FALSE(other_name.empty());
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=customers]")), "true");
    ASSERT_EQ(app.evaluate(customers,
                           "document.visibilityState === 'visible' && (() => { const row = [...document."
                           "querySelectorAll('.cu-file')].find((f) => f.querySelector('.cu-file__name')?.textContent "
                           "=== " +
                               Json(other_name).dump() +
                               "); if (!row) return false; setTimeout(() => row.querySelector('.cu-file__delete')."
                               "click()); return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(customers, testing::click(".ovra-modal [data-confirm]")), "true");
    EXPECT_EQ(app.toasts_with(customers, "삭제했습니다"), testing::toast("success", "파일을 삭제했습니다."))
        << app.log_text();
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=records]")), "true");
    EXPECT_EQ(
        testing::record_figures_of(app, "홍길동"),
        R"(["방문6회","총 진료비230,009원","본인부담금0원","내원일수13일","상급종합병원0회","수술0건","처치0건","자동차보험0회"])")
        << app.log_text();
}

// The file as the file import stored it before it stored a drop's table: the printed page.
TEST(EndToEnd, ARecordFileStoredWithItsPrintedNamesReadsRight) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const fs::path stored =
        features::customer_register::_customer_storage_dir(Json(code)) / ("[" + code + "] 기본진료내역.csv");
    testing::write_bytes(stored, features::records::record_csv_bytes(features::records::extract_table_from_page(
                                     0, QString::fromStdString((kRecordPdfs / "basic_nhis_header.pdf").string()))));
    ASSERT_TRUE(testing::open_records_page_on_one_tab(app));
    EXPECT_EQ(
        testing::record_figures_of(app, "홍길동"),
        R"(["방문6회","총 진료비230,009원","본인부담금0원","내원일수13일","상급종합병원0회","수술0건","처치0건","자동차보험0회"])")
        << app.log_text();
}

}  // namespace
}  // namespace ovra
