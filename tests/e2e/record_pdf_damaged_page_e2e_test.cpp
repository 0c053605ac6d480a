// Record PDFs of two pages whose second page cannot be read whole, dropped on the records page
// of the real program one after another: content with garbage operators, a page-tree entry that
// names the catalog, and fonts without character maps. Each upload fails with the cause's
// sentence and no success toast, and nothing of its first page is stored. So does a three-page
// detail file printed by LibreOffice, its fonts embedded as subsets, one page of which (the
// first, a middle or the last) is drawn with copies of them that lost their character maps: that
// page prints right and reads as ASCII signs and Latin letters, its digits too. And so does a
// three-page detail file re-printed by cairo whose second page draws most letters with a font that
// maps its codes to private-use code points (or to U+FFFD), the header's font and another subset
// there mapping Korean as printed.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/documents/pdf_document.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "tests/e2e/e2e_program.h"
#include "tests/e2e/e2e_records.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

const fs::path kRecordPdfs = fs::path(OVRA_TEST_DATA) / "record_pdf";

fs::path damaged_writer_file(int page) {
    return kRecordPdfs / "producers" / ("writer_detail_3pages_page" + std::to_string(page) + "_unmapped.pdf");
}

// `to` "private" or "replacement".
fs::path cairo_file_mapped_to(const std::string& to) {
    return kRecordPdfs / "producers" / ("cairo_detail_bold_header_page2_" + to + ".pdf");
}

TEST(EndToEnd, RecordPdfsWithAPageThatCannotBeReadWholeDroppedOnTheRecordsPageAreRefused) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    const std::string code = testing::customer_with_a_basic_record(app);
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(testing::open_records_page_on_one_tab(app));
    const std::string page = "records.html";

    const std::string damaged = documents::kPdfPageUnreadableMessage;
    const std::string unmapped = documents::kUnmappedTextMessage;
    const struct {
        fs::path file;
        std::string sentence;
        const char* name;
    } drops[] = {
        {kRecordPdfs / "basic_2pages_garbage_operators.pdf", damaged, "김철수_기본진료내역.pdf"},
        {kRecordPdfs / "basic_2pages_kid_catalog.pdf", damaged, "김철수_기본진료내역.pdf"},
        {kRecordPdfs / "basic_2pages_fonts_without_unicode.pdf", unmapped, "김철수_기본진료내역.pdf"},
        {damaged_writer_file(1), unmapped, "김철수_세부진료정보.pdf"},
        {damaged_writer_file(2), unmapped, "김철수_세부진료정보.pdf"},
        {damaged_writer_file(3), unmapped, "김철수_세부진료정보.pdf"},
        {cairo_file_mapped_to("private"), unmapped, "김철수_세부진료정보.pdf"},
        {cairo_file_mapped_to("replacement"), unmapped, "김철수_세부진료정보.pdf"},
    };
    Json toasts = Json::array();
    int number = 1000;
    for (const auto& drop : drops) {
        SCOPED_TRACE(drop.file.string());
        // The script carries the file: too long for a command line, it is read from a file.
        const fs::path script = app.root.path() / "drop.js";
        testing::write_bytes(script, testing::drop_script({{drop.name, drop.file}}, ".rec-tab"));
        ASSERT_EQ(app.evaluate(page, std::string("@") + script.string()), "true");
        toasts.push_back("ovra-toast ovra-toast--error|진료 기록 파일 업로드 실패: " + drop.sentence +
                         " (오류 번호: " + std::to_string(number++) + ")");
        // Every toast of the uploads so far, once this one's failure is in: no success beside it.
        EXPECT_EQ(
            app.evaluate(page, std::string("window.seenToasts.filter((t) => t.includes('업로드 실패')).length === ") +
                                   std::to_string(toasts.size()) + " && window.seenToasts"),
            toasts.dump())
            << app.log_text();
        EXPECT_EQ(app.evaluate(page, "[...document.querySelectorAll('.rec-tab')].map((t) => t.textContent.trim())"),
                  R"(["홍길동"])");
        EXPECT_EQ(testing::files_under(features::temp_sessions::temp_records_dir()), std::vector<fs::path>{});
    }
}

// Dropped on a customer of the customers page, each file fails the import with its sentence and no
// count of files taken: the customer keeps the one file she held.
TEST(EndToEnd, ARecordPdfWithAPageThatCannotBeReadWholeDroppedOnACustomerIsRefused) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "customers.html"))
        FAIL() << "the build left no customers page";
    testing::E2eProgram app;
    const std::string code = testing::customer_with_a_basic_record(app);
    ASSERT_FALSE(code.empty());
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());
    const std::string page = "customers.html";
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=customers]")), "true");
    ASSERT_EQ(app.evaluate(page,
                           "document.visibilityState === 'visible' && (() => { const r = [...document."
                           "querySelectorAll('.ovra-table tbody tr:not(.ovra-table__spacer)')].find((r) => "
                           "r.textContent.includes('홍길동')); if (!r) return false; r.click(); return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelectorAll('.cu-file__name').length === 1"), "true");
    ASSERT_EQ(app.evaluate(page, testing::WATCH_TOASTS_SCRIPT), "true");
    const struct {
        const char* name;
        fs::path file;
        std::string sentence;
    } drops[] = {
        {"기본진료내역.pdf", kRecordPdfs / "basic_2pages_binary_bytes.pdf", documents::kPdfPageUnreadableMessage},
        {"세부진료정보.pdf", damaged_writer_file(3), documents::kUnmappedTextMessage},
        {"세부진료정보.pdf", cairo_file_mapped_to("private"), documents::kUnmappedTextMessage},
        {"세부진료정보.pdf", cairo_file_mapped_to("replacement"), documents::kUnmappedTextMessage},
    };
    Json toasts = Json::array();
    int number = 1000;
    for (const auto& drop : drops) {
        SCOPED_TRACE(drop.file.string());
        const fs::path script = app.root.path() / "drop.js";
        testing::write_bytes(script, testing::drop_script({{drop.name, drop.file}}));
        ASSERT_EQ(app.evaluate(page, std::string("@") + script.string()), "true");
        toasts.push_back("ovra-toast ovra-toast--error|추출 결과 저장 실패: " + drop.sentence +
                         " (오류 번호: " + std::to_string(number++) + ")");
        EXPECT_EQ(app.evaluate(page, std::string("window.seenToasts.filter((t) => t.includes('실패')).length === ") +
                                         std::to_string(toasts.size()) + " && window.seenToasts"),
                  toasts.dump())
            << app.log_text();
        EXPECT_EQ(app.evaluate(page, "[...document.querySelectorAll('.cu-file__name')].map((n) => n.textContent)"),
                  Json::array({"[" + code + "] 기본진료내역.csv"}).dump());
    }
}

}  // namespace
}  // namespace ovra
