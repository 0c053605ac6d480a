// Record PDFs whose text layer does not tell what their pages print (Ghostscript's PDF/A-2b
// re-write, mutool convert), a scan without any text and the same scan with an OCR layer,
// through every reader of record PDFs: both record CSV routes, the pdf.js runner, the header
// check and the page-by-page reader. None of them stores a value of such a file.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_page_processor.h"
#include "app/features/records/pdf_parser.h"
#include "app/support/error_reporter.h"
#include "tests/records/pdf_test_support.h"

using ovra::Json;
using namespace ovra::features::records;
using namespace ovra::testing;
namespace fs = std::filesystem;

namespace {

const ColumnRemap kRemap = {{"진료일수", "내원일수"}};
const std::vector<std::string> kFill = {"주상병명", "주상병코드"};

enum class Kind { unreadable, no_text, no_table };

struct Unreadable {
    const char* file;
    const char* upload_name;
    Kind kind;
};

const Unreadable kFiles[] = {
    // Ghostscript's PDF/A-2b re-write: the font subset has no Unicode map left ("uni no").
    {"pdfa_reportlab_ttf_basic.pdf", "기본진료내역.pdf", Kind::unreadable},
    {"pdfa_reportlab_ttf_prescription.pdf", "처방조제정보.pdf", Kind::unreadable},
    // Its map keeps most syllables and turns some into accented letters ("출력일Þ", "진료Þ작일").
    {"pdfa_chromium_basic.pdf", "기본진료내역.pdf", Kind::unreadable},
    {"pdfa_chromium_detail.pdf", "세부진료정보.pdf", Kind::unreadable},
    // mutool convert numbers the glyphs from U+0020 on: control characters and Latin-1 letters.
    {"mutool_reportlab_ttf_basic.pdf", "기본진료내역.pdf", Kind::unreadable},
    // Pages rasterised and wrapped by img2pdf.
    {"scan_reportlab_ttf_basic.pdf", "기본진료내역.pdf", Kind::no_text},
    // The scan with ocrmypdf's text layer: words, but no ruled table.
    {"ocr_reportlab_ttf_basic.pdf", "기본진료내역.pdf", Kind::no_table},
};

const char* message_of(Kind kind) {
    switch (kind) {
        case Kind::unreadable:
            return "이 PDF는 글자 정보를 읽을 수 없습니다 (인쇄용으로 변환된 파일일 수 있습니다). 건강보험공단에서 "
                   "받은 "
                   "원본 PDF를 올려 주세요.";
        case Kind::no_text:
            return "이 PDF에는 글자 정보가 없습니다 (스캔하거나 사진으로 만든 파일일 수 있습니다). 건강보험공단에서 "
                   "받은 "
                   "원본 PDF를 올려 주세요.";
        case Kind::no_table:
            break;
    }
    return "PDF에서 지원되는 표 데이터를 찾지 못했습니다.";
}

fs::path produced(const std::string& file) {
    return record_pdf("producers/" + file);
}

class UnreadablePdf : public ::testing::Test {
protected:
    TempRoot root;
    std::vector<std::string> report_codes;
    void SetUp() override {
        // A report's number would follow the message; none comes back here.
        ovra::support::set_error_report_delivery([this](const ovra::support::ErrorReport& r) {
            report_codes.push_back(r.error_code);
            return Json{{"client_report_id", ""}, {"report_no", nullptr}};
        });
    }
    void TearDown() override { ovra::support::set_error_report_delivery(nullptr); }
    fs::path upload(const std::string& file, const std::string& name) {
        fs::path p = root.path() / "uploads" / file / name;
        fs::create_directories(p.parent_path());
        fs::copy_file(produced(file), p, fs::copy_options::overwrite_existing);
        return p;
    }
};

}  // namespace

// Both record routes end in the file's own sentence and write no CSV. Each failure is reported:
// an unreadable text layer as a file that cannot be read, a file without a table as no table data.
TEST_F(UnreadablePdf, BothRoutesSayWhatIsWrongAndStoreNothing) {
    PdfJsSession session;
    for (const Unreadable& f : kFiles)
        for (bool with_node : {true, false}) {
            SCOPED_TRACE(std::string(f.file) + (with_node ? " pdf.js" : " fallback"));
            report_codes.clear();
            std::optional<NoNode> no_node;
            if (!with_node)
                no_node.emplace(root.path() / "no-node");
            const fs::path csv = root.path() / "out.csv";
            try {
                extract_temp_record_pdf(upload(f.file, f.upload_name), csv, std::nullopt, nullptr, kRemap, kFill);
                ADD_FAILURE() << "no error";
            } catch (const ovra::ValueError& e) {
                // No report server answers here: the message stands alone.
                EXPECT_STREQ(e.what(), message_of(f.kind));
                if (f.kind == Kind::unreadable) {
                    const auto* reading = dynamic_cast<const PdfReadingError*>(&e);
                    ASSERT_NE(reading, nullptr);
                    EXPECT_EQ(reading->reason(), "unmapped_text");
                }
            }
            EXPECT_FALSE(fs::exists(csv));
            EXPECT_EQ(report_codes, f.kind == Kind::unreadable ? std::vector<std::string>{"UNKNOWN"}
                                                               : std::vector<std::string>{"NO_TABLE_DATA"});
            const auto lines = log_lines(root);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines.back()["result"], "error");
        }
}

// The pdf.js runner's outcome and the header check say that the text cannot be read, not that the
// table lacks its date column; the page-by-page reader gives no table of such glyphs.
TEST_F(UnreadablePdf, EveryReaderSaysTheTextCannotBeRead) {
    for (const Unreadable& f : kFiles) {
        if (f.kind != Kind::unreadable)
            continue;
        SCOPED_TRACE(f.file);
        const fs::path pdf = upload(f.file, f.upload_name);
        try {
            (void)extract_with_pdfjs(pdf);
            ADD_FAILURE() << "pdf.js: no error";
        } catch (const PdfReadingError& e) {
            EXPECT_EQ(e.reason(), "unmapped_text");
            EXPECT_STREQ(e.what(), message_of(f.kind));
        }

        auto doc = ovra::documents::PdfDocument::open(pdf);
        std::optional<std::vector<std::string>> header;
        for (int page = 0; page < doc->page_count() && !header; ++page)
            for (const auto& table : doc->page_tables(page))
                if (!table.empty() && !header) {
                    header.emplace();
                    for (const auto& cell : table.front())
                        header->push_back(cell.value_or(""));
                }
        ASSERT_TRUE(header.has_value());
        try {
            (void)validate_medical_table_schema(*header, expected_kind_from_name(f.upload_name));
            ADD_FAILURE() << "schema: no error";
        } catch (const PdfReadingError& e) {
            EXPECT_EQ(e.reason(), "unmapped_text");
        }

        const QString path = QString::fromStdString(pdf.string());
        for (int page = 0; page < doc->page_count(); ++page) {
            try {
                const Table table = extract_table_from_page(page, path);
                EXPECT_TRUE(table.columns.empty() && table.rows.empty()) << "page " << page;
            } catch (const PdfReadingError& e) {
                EXPECT_EQ(e.reason(), "unmapped_text");
            }
        }
    }
}

// Characters a Korean record or report never prints tell a text layer apart from the page it
// stands for: a glyph without a character, a letter standing for a syllable, or such characters
// as a third of the text, among syllables that read right. What good files print does not, a
// stray sign among them included.
TEST(UnreadableText, CharactersOutsideAKoreanDocumentCannotBeKnown) {
    const std::pair<const char*, bool> cases[] = {
        {"진료시작일 병·의원&약국 2024-01-08 15,300원", false},
        {"※ 기준담보/권장금액 : 표준형 (2025년 기준) ① ■ ▶ ㈜ 5㎎ μg 37.5℃ ×2 ±1 「」 ・ ㆍ Ⅱ", false},
        {"Date Hospital Amount\t\n", false},
        {"똠방약국 😀 𠀋", false},
        {"세부진료정ü조회결과", true},
        {"김Ý연", true},
        {"출력일Þ:2024-05-03", true},
        {"(½혈병 등) ¯성심근경색진단 õ린이보험", true},
        {"¬È 1억원", true},
        {"진료\uFFFD작일", true},
        {"코드\u0090명", true},
        {"\uE001 아이콘", false},
        {"아스피린정 ½정 와파린정 ¼정", false},
        {"비판텐크림 dexpanthénol", false},
        {"아토르바스타틴\u00AD칼슘정 무코\uFEFF스타정", false},
        {"질병입원의료비 Médical 5,000만원", false},
    };
    for (const auto& [text, unknown] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ovra::documents::holds_unknown_characters(text), unknown);
        EXPECT_EQ(ovra::documents::text_cannot_be_known(text), unknown);
    }
    // Symbols alone, without one syllable: a text layer of another font's codes.
    EXPECT_TRUE(ovra::documents::text_cannot_be_known("†‡ ÇÉ"));
    EXPECT_TRUE(ovra::documents::text_cannot_be_known("丁七 丈三"));
    EXPECT_FALSE(ovra::documents::holds_unknown_characters("丁七 丈三"));
}
