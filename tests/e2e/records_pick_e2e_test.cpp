// A national-insurance record PDF picked with the customers page's "파일 선택" beside a dropped
// copy of it, read by the real program's records page: the copies count once, with the amounts
// and days the printed names hold; and a record file deleted on the customers page leaves the
// records page with the figures of the files left. A prescription PDF with wrapped drug names
// picked beside its dropped copy leaves the disclosure result current, and names wrapped at their
// strength are stored as printed. A file the file import stored before, with the printed names,
// reads as well, also in a book converted already.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/disclosure/result_store.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_page_processor.h"
#include "app/features/settings/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"
#include "tests/e2e/e2e_dialogs.h"
#include "tests/e2e/e2e_program.h"
#include "tests/e2e/e2e_records.h"
#include "tests/records/pdf_test_support.h"
#include "tests/support/medication_counts.h"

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

// A prescription PDF whose drug names wrap in their cells ("세파클러캡슐250밀리그" / "램"), dropped on
// the customers page and analysed on the disclosure page, then picked again with "파일 선택": the
// copies hold the same table, so the result stays the customer's current one. Analysed again, the
// result counts each drug once with its own days, under its printed name, and the records page
// counts each medication once.
TEST(EndToEnd, APrescriptionPickedBesideItsDroppedCopyLeavesTheResultCurrent) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "disclosure_analysis.html"))
        GTEST_SKIP() << "the program ships no disclosure page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const fs::path in = app.root.path() / "in";
    for (const auto& [from, to] :
         {std::pair{"basic_utf8.csv", "기본진료내역.csv"}, std::pair{"detail_utf8.csv", "세부진료내역.csv"}})
        testing::write_bytes(in / to, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / from));
    ASSERT_EQ(
        features::customers::save_customer_record_uploads(
            code, "홍길동", {(in / "기본진료내역.csv").string(), (in / "세부진료내역.csv").string()})["saved_count"],
        2);
    const fs::path pdf = app.downloads() / "처방조제정보.pdf";
    testing::write_bytes(pdf,
                         testing::read_bytes(kRecordPdfs / "producers" / "reportlab_ttf_prescription_wrapped.pdf"));
    const fs::path answers = app.root.path() / "open-files.txt", log = app.root.path() / "dialogs.log";
    testing::write_bytes(answers, pdf.string() + "\n");
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = testing::dialog_driver(log, answers),
               .own_display = true});
    ASSERT_TRUE(app.started()) << app.describe();
    const auto to_page = [&](const char* key) {
        return app.evaluate("sidebar", testing::click(std::string("[data-page=") + key + "]"));
    };
    const std::string customers = "customers.html", page = "disclosure_analysis.html";
    const std::string files = "document.querySelectorAll('.cu-file__name').length";

    ASSERT_EQ(to_page("customers"), "true");
    ASSERT_EQ(app.evaluate(customers,
                           "document.visibilityState === 'visible' && (() => { const r = "
                           "document.querySelector('.ovra-table tbody tr:not(.ovra-table__spacer)');"
                           " if (!r) return false; r.click(); return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(customers, files + " === 2"), "true");
    ASSERT_EQ(app.evaluate(customers, testing::drop_script({{"처방조제정보.pdf", pdf}})), "true");
    ASSERT_EQ(app.evaluate(customers, files + " === 3"), "true") << app.log_text();

    const std::string offered =
        "!!document.querySelector('.da-output[data-files-checked]') && "
        "document.querySelectorAll('.da-report-actions button').length === 3 && "
        "!document.querySelector('.da-files-gone')";
    ASSERT_EQ(to_page("disclosure_analysis"), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.da-tab.is-active')?.dataset.code"), Json(code).dump());
    ASSERT_EQ(app.evaluate(page, "document.querySelectorAll('.da-files li').length === 3"), "true");
    ASSERT_EQ(app.evaluate(page, testing::click("[data-run]")), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.da-ai')?.dataset.aiState === 'done' && (" + offered + ")"),
              "true")
        << app.log_text();

    ASSERT_EQ(to_page("customers"), "true");
    ASSERT_EQ(app.evaluate(customers, testing::click_button_later("파일 선택")), "true");
    ASSERT_TRUE(testing::wait_for_text(log, "open|고객 파일 선택|", 30000)) << app.log_text();
    ASSERT_EQ(app.evaluate(customers, files + " === 4"), "true") << app.log_text();

    // The page asks whether the result's files changed, and shows the answer.
    ASSERT_EQ(to_page("disclosure_analysis"), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelectorAll('.da-files li').length === 4"), "true");
    ASSERT_EQ(app.evaluate(page,
                           "(() => { window.changed = undefined; import(new URL('js/bridge.js', location.href).href)"
                           ".then((kit) => kit.call('getDisclosureResultFilesChanged', " +
                               Json(code).dump() +
                               ", '33155_general')).then((c) => { window.changed = c; }); return true; })()"),
              "true");
    EXPECT_EQ(app.evaluate(page, "window.changed !== undefined && JSON.stringify(window.changed)"),
              Json("\"\"").dump());
    EXPECT_EQ(app.evaluate(page, offered), "true") << app.evaluate(page, "document.body.innerText", 5000);

    ASSERT_EQ(app.evaluate(page, testing::click("[data-run]")), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.da-ai')?.dataset.aiState === 'done' && (" + offered + ")"),
              "true");
    const Json stored =
        disclosure::load_disclosure_result(features::customer_register::_test_db_dir(), code, "33155_general");
    EXPECT_EQ(testing::medication_counts(stored["result"]["stage1"][0]["medications"]),
              (testing::MedicationCounts{{"세파클러캡슐250밀리그램 (cefaclor)", {1, 7}},
                                         {"아토르바스타틴칼슘삼수화물 (atorvastatin)", {1, 30}},
                                         {"아스피린 장용정100mg (aspirin)", {1, 60}},
                                         {"무코스타정 (rebamipide)", {1, 5}}}));

    // Older than three months before the latest record (2024-11-23): counted, not listed.
    ASSERT_EQ(to_page("records"), "true");
    EXPECT_EQ(app.evaluate("records.html",
                           "document.visibilityState === 'visible' && document.querySelector('#rec-dashboard-title')"
                           "?.textContent.includes('홍길동') && document.querySelector("
                           "'[aria-labelledby=rec-medication-title] .ovra-state__message')?.textContent"),
              Json("가져온 투약 기록 4건은 모두 3개월보다 오래되어 이 표에 넣지 않았습니다.").dump())
        << app.log_text();
}

// Prescription PDFs whose printer wrapped drug names after or before the strength, with room left
// on the first line ("록소프로펜나트륨정60" over "밀리그램"): picked with "파일 선택" (LibreOffice's) and
// dropped on the records page (Chromium's), each stores the names as printed, without a blank.
TEST(EndToEnd, DrugNamesWrappedAtTheirStrengthAreStoredAsPrinted) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    const std::string code = testing::customer_with_a_basic_record(app);
    ASSERT_FALSE(code.empty());
    const std::vector<std::string> printed = {"록소프로펜나트륨정60밀리그램", "레바미피드서방정150밀리그램",
                                              "리리카CR서방정82.5밀리그램", "세레콕시브캡슐200밀리그램", "무코스타정"};
    const fs::path pdf = app.downloads() / "처방조제정보.pdf";
    testing::write_bytes(pdf,
                         testing::read_bytes(kRecordPdfs / "producers" / "writer_prescription_strength_wrapped.pdf"));
    ASSERT_TRUE(testing::pick_files_for_first_customer(app, {pdf}));
    const std::string customers = "customers.html";
    EXPECT_EQ(app.toasts_with(customers, "가져왔습니다"), testing::toast("success", "파일 1개를 가져왔습니다."))
        << app.log_text();
    fs::path picked;
    for (const fs::path& file : testing::files_under(features::customer_register::_customer_storage_dir(Json(code))))
        if (file.filename().string().find("처방조제정보") != std::string::npos)
            picked = file;
    ASSERT_FALSE(picked.empty());
    EXPECT_EQ(testing::column_of(testing::read_record_csv(picked), "약품명"), printed);

    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=records]")), "true");
    const std::string page = "records.html";
    ASSERT_EQ(app.evaluate(page,
                           "document.visibilityState === 'visible' && "
                           "document.querySelectorAll('.rec-tab').length === 1"),
              "true");
    const fs::path script = app.root.path() / "drop.js";
    testing::write_bytes(
        script, testing::drop_script({{"김철수_처방조제정보.pdf",
                                       kRecordPdfs / "producers" / "chromium_prescription_strength_wrapped.pdf"}},
                                     ".rec-tab"));
    ASSERT_EQ(app.evaluate(page, "@" + script.string()), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelectorAll('.rec-tab').length === 2", 60000), "true")
        << app.log_text();
    std::vector<fs::path> dropped;
    for (const fs::path& file : testing::files_under(features::temp_sessions::temp_records_dir()))
        if (file.extension() == ".csv")
            dropped.push_back(file);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(testing::column_of(testing::read_record_csv(dropped[0]), "약품명"), printed);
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

// The same kind of file in a book converted already: the start looks at it no more, and the page
// reads its printed names as the stored ones.
TEST(EndToEnd, APrintedNamesFileInAConvertedBookShowsItsFigures) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    testing::write_bytes(
        features::settings::current_customer_data_paths().original_data_dir / "_record_tables_converted.json",
        R"({"converted_at": "2025-03-02 09:00:00", "unreadable": []})");
    const fs::path stored =
        features::customer_register::_customer_storage_dir(Json(code)) / ("[" + code + "] 기본진료내역.csv");
    const std::string old_form =
        testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_printed_names_cp949.csv");
    testing::write_bytes(stored, old_form);
    ASSERT_TRUE(testing::open_records_page_on_one_tab(app));
    const Json figures = Json::parse(testing::record_figures_of(app, "홍길동"));
    ASSERT_EQ(figures.size(), 8u) << app.log_text();
    EXPECT_EQ(figures[0], "방문8회");
    EXPECT_EQ(figures[1], "총 진료비5,641,130원");
    EXPECT_EQ(figures[3], "내원일수43일");
    EXPECT_EQ(testing::read_bytes(stored), old_form);
}

}  // namespace
}  // namespace ovra
