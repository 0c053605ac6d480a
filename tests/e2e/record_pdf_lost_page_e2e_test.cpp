// A record PDF of two pages whose second page cannot be read (its page tree names an object the
// file lacks), taken by the real program: picked with the customers page's "파일 선택" it fails
// as a file that gives no table while the file beside it is stored, and dropped on the records
// page it fails the upload with the damaged-page sentence. Neither road stores its first page.
// Files with a page that cannot be read whole for other causes fail 파일 선택 the same way.

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/common/csv.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "tests/e2e/e2e_dialogs.h"
#include "tests/e2e/e2e_program.h"
#include "tests/e2e/e2e_records.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

const fs::path kRecordPdfs = fs::path(OVRA_TEST_DATA) / "record_pdf";

// The customer holds the one good file, listed on the page: its header line and the five rows
// of its table page, none wider than the header.
void expect_only_the_good_file_stored(testing::E2eProgram& app, const std::string& code) {
    EXPECT_EQ(app.evaluate("customers.html",
                           "document.querySelectorAll('.cu-file__name').length === 1 && "
                           "document.querySelector('.cu-file__name').textContent"),
              Json("[" + code + "] 기본진료내역.csv").dump())
        << app.evaluate("customers.html", "document.body.innerText", 5000);
    const auto kept = testing::files_under(features::customer_register::_customer_storage_dir(Json(code)));
    ASSERT_EQ(kept.size(), 1u);
    const std::string csv = testing::read_bytes(kept[0]);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6) << csv;
    const auto records = common::parse_csv(common::decode(csv, "cp949"));
    for (const auto& record : records)
        EXPECT_EQ(record.size(), records.front().size()) << csv;
}

TEST(EndToEnd, APickedRecordPdfWithALostPageFailsAndTheOtherFileIsStored) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "customers.html"))
        FAIL() << "the build left no customers page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "김철수"}})["code"].get<std::string>();
    const fs::path damaged = app.downloads() / "기본진료내역_손상.pdf";
    // A table page and a page that holds no table: the second stays a page without rows.
    const fs::path good = app.downloads() / "기본진료내역.pdf";
    testing::write_bytes(damaged, testing::read_bytes(kRecordPdfs / "basic_2pages_missing_page.pdf"));
    testing::write_bytes(good, testing::read_bytes(kRecordPdfs / "basic_with_image_page.pdf"));
    ASSERT_TRUE(testing::pick_files_for_first_customer(app, {damaged, good}));
    const std::string customers = "customers.html";

    // Every toast of the import, once its closing one is in.
    EXPECT_EQ(app.evaluate(customers, "window.seenToasts.some((t) => t.includes('가져왔습니다')) && window.seenToasts"),
              Json::array({"ovra-toast ovra-toast--error|기본진료내역_손상.pdf PDF에서 표 데이터를 추출하지 "
                           "못했습니다. 비밀번호 또는 PDF 형식을 확인해 주세요.",
                           "ovra-toast ovra-toast--warning|1개 파일을 가져왔습니다. PDF 추출 실패: "
                           "기본진료내역_손상.pdf"})
                  .dump())
        << app.log_text();
    expect_only_the_good_file_stored(app, code);
}

// Picked with "파일 선택": files one page of which cannot be read whole (content MuPDF runs only
// with errors, a page-tree entry that is a stream, fonts without character maps, also on the
// first, a middle or the last page of a three-page LibreOffice file whose fonts are subsets, and a
// cairo re-print whose second page maps most letters to private-use code points or to U+FFFD) fail
// as files that give no table, their other pages not stored, each cause named in the log; the
// file beside them is stored and no success is said.
TEST(EndToEnd, PickedRecordPdfsWithAPageThatCannotBeReadWholeFail) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "customers.html"))
        FAIL() << "the build left no customers page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "김철수"}})["code"].get<std::string>();
    const std::pair<const char*, const char*> damaged[] = {
        {"기본진료내역_연산자.pdf", "basic_2pages_garbage_operators.pdf"},
        {"기본진료내역_쪽.pdf", "basic_2pages_kid_content_stream.pdf"},
        {"기본진료내역_글꼴.pdf", "basic_2pages_fonts_without_unicode.pdf"},
        {"세부진료정보_1.pdf", "producers/writer_detail_3pages_page1_unmapped.pdf"},
        {"세부진료정보_2.pdf", "producers/writer_detail_3pages_page2_unmapped.pdf"},
        {"세부진료정보_3.pdf", "producers/writer_detail_3pages_page3_unmapped.pdf"},
        {"세부진료정보_4.pdf", "producers/cairo_detail_bold_header_page2_private.pdf"},
        {"세부진료정보_5.pdf", "producers/cairo_detail_bold_header_page2_replacement.pdf"},
    };
    std::vector<fs::path> picked;
    for (const auto& [name, fixture] : damaged) {
        picked.push_back(app.downloads() / name);
        testing::write_bytes(picked.back(), testing::read_bytes(kRecordPdfs / fixture));
    }
    picked.push_back(app.downloads() / "기본진료내역.pdf");
    testing::write_bytes(picked.back(), testing::read_bytes(kRecordPdfs / "basic_with_image_page.pdf"));
    ASSERT_TRUE(testing::pick_files_for_first_customer(app, picked));
    const std::string customers = "customers.html";

    // Every toast of the import, once its closing one is in; the files finish in any order.
    const std::string seen =
        app.evaluate(customers, "window.seenToasts.some((t) => t.includes('가져왔습니다')) && window.seenToasts");
    ASSERT_TRUE(common::starts_with(seen, "[")) << seen << app.log_text();
    std::vector<std::string> toasts;
    const std::string failed = "PDF 추출 실패: ";
    for (const Json& toast : common::json_parse(seen)) {
        std::string text = toast.get<std::string>();
        if (const size_t at = text.find(failed); at != std::string::npos) {
            std::vector<std::string> names = common::split(text.substr(at + failed.size()), ", ");
            std::sort(names.begin(), names.end());
            text = text.substr(0, at + failed.size()) + common::join(names, ", ");
        }
        toasts.push_back(text);
    }
    std::sort(toasts.begin(), toasts.end());
    const std::string error = "ovra-toast ovra-toast--error|";
    const std::string words = " PDF에서 표 데이터를 추출하지 못했습니다. 비밀번호 또는 PDF 형식을 확인해 주세요.";
    // The closing warning names the first three failed files, in the order they finished.
    ASSERT_EQ(toasts.size(), 9u) << seen;
    EXPECT_EQ(
        std::vector<std::string>(toasts.begin(), toasts.begin() + 8),
        (std::vector<std::string>{error + "기본진료내역_글꼴.pdf" + words, error + "기본진료내역_연산자.pdf" + words,
                                  error + "기본진료내역_쪽.pdf" + words, error + "세부진료정보_1.pdf" + words,
                                  error + "세부진료정보_2.pdf" + words, error + "세부진료정보_3.pdf" + words,
                                  error + "세부진료정보_4.pdf" + words, error + "세부진료정보_5.pdf" + words}))
        << seen;
    EXPECT_TRUE(
        common::starts_with(toasts.back(), "ovra-toast ovra-toast--warning|1개 파일을 가져왔습니다. PDF 추출 실패: "))
        << seen;
    expect_only_the_good_file_stored(app, code);
    // The log names each cause.
    const std::string log = app.log_text();
    const std::string unreadable = std::string(" at page 1: ") + documents::kPdfPageUnreadableMessage;
    EXPECT_NE(log.find((app.downloads() / "기본진료내역_연산자.pdf").string() + unreadable), std::string::npos) << log;
    EXPECT_NE(log.find((app.downloads() / "기본진료내역_쪽.pdf").string() + unreadable), std::string::npos) << log;
    EXPECT_NE(log.find((app.downloads() / "기본진료내역_글꼴.pdf").string() +
                       " at page 1: " + documents::kUnmappedTextMessage),
              std::string::npos)
        << log;
    for (const int page : {1, 2, 3})
        EXPECT_NE(log.find((app.downloads() / ("세부진료정보_" + std::to_string(page) + ".pdf")).string() +
                           " at page " + std::to_string(page - 1) + ": " + documents::kUnmappedTextMessage),
                  std::string::npos)
            << log;
    // Private-use names are told beside the other pages; U+FFFD on its page.
    EXPECT_NE(log.find((app.downloads() / "세부진료정보_4.pdf").string() + ": " + documents::kUnmappedTextMessage),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find((app.downloads() / "세부진료정보_5.pdf").string() + " at page 1: " + documents::kUnmappedTextMessage),
        std::string::npos)
        << log;
}

TEST(EndToEnd, ARecordPdfWithALostPageDroppedOnTheRecordsPageIsRefused) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    const std::string code = testing::customer_with_a_basic_record(app);
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(testing::open_records_page_on_one_tab(app));
    const std::string page = "records.html";

    // The script carries the file: too long for a command line, it is read from a file.
    const fs::path script = app.root.path() / "drop.js";
    testing::write_bytes(
        script,
        testing::drop_script({{"김철수_기본진료내역.pdf", kRecordPdfs / "basic_2pages_missing_page.pdf"}}, ".rec-tab"));
    ASSERT_EQ(app.evaluate(page, "@" + script.string()), "true");
    // Every toast of the upload, once its failure is in: no success beside it.
    EXPECT_EQ(app.evaluate(page, "window.seenToasts.some((t) => t.includes('업로드 실패')) && window.seenToasts"),
              Json::array({"ovra-toast ovra-toast--error|진료 기록 파일 업로드 실패: PDF의 쪽을 읽을 수 없습니다. "
                           "파일이 손상되었을 수 있습니다. (오류 번호: 1000)"})
                  .dump())
        << app.log_text();
    EXPECT_EQ(app.evaluate(page, "[...document.querySelectorAll('.rec-tab')].map((t) => t.textContent.trim())"),
              R"(["홍길동"])");
    EXPECT_EQ(testing::files_under(features::temp_sessions::temp_records_dir()), std::vector<fs::path>{});
}

}  // namespace
}  // namespace ovra
