// The two-page basic record file damaged on its second page, and a three-page LibreOffice file
// one of whose pages reads as other letters, read as the drop roads read a record PDF: pdf.js
// first. A page pdf.js cannot read whole fails the file with the damaged-page
// or the unmapped-text sentence and nothing written, without another reader reading round it; what
// a reader mends without losing text keeps all 40 rows.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_extraction.h"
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

class DamagedPages : public ::testing::Test {
protected:
    TempRoot root;
    std::vector<ovra::support::ErrorReport> reports;
    void SetUp() override {
        ovra::support::set_error_report_delivery([this](const ovra::support::ErrorReport& r) {
            reports.push_back(r);
            return Json{{"client_report_id", "0123456789abcdef"}, {"report_no", "1002"}};
        });
    }
    void TearDown() override { ovra::support::set_error_report_delivery(nullptr); }
    fs::path upload(const std::string& file) {
        fs::path p = root.path() / "uploads" / "기본진료내역.pdf";
        fs::create_directories(p.parent_path());
        fs::copy_file(record_pdf(file), p, fs::copy_options::overwrite_existing);
        return p;
    }
};

}  // namespace

TEST_F(DamagedPages, APagePdfJsCannotReadWholeFailsTheFile) {
    const std::string damaged = ovra::documents::kPdfPageUnreadableMessage;
    const struct {
        const char* file;
        std::optional<std::string> password;
        std::string sentence;
        const char* cause;  // what the message says of the page after "cannot read PDF page: "
    } cases[] = {
        {"basic_2pages_garbage_operators.pdf", {}, damaged, "page 2 in pdf.js: getOperatorList - ignoring errors"},
        {"basic_2pages_garbage_operators_protected.pdf", "850102", damaged,
         "page 2 in pdf.js: getOperatorList - ignoring errors"},
        {"basic_2pages_binary_bytes.pdf", {}, damaged, "page 2 in pdf.js: Skipping command"},
        {"basic_2pages_plain_as_flate.pdf", {}, damaged, "page 2 in pdf.js: Invalid stream"},
        {"basic_2pages_resources_missing.pdf", {}, damaged, "page 2 in pdf.js: Font \"F2\" is not available"},
        {"basic_2pages_kid_content_stream.pdf", {}, damaged, "page 2 in pdf.js: Page dictionary kid reference"},
        // pdf.js reads these as a page that draws nothing; the in-process reader cannot load it.
        {"basic_2pages_kid_catalog.pdf", {}, damaged, ""},
        {"basic_2pages_kid_font.pdf", {}, damaged, ""},
        {"basic_2pages_contents_missing.pdf", {}, damaged, ""},
        // The glyphs of fonts without character maps are no characters.
        {"basic_2pages_fonts_without_unicode.pdf", {}, ovra::documents::kUnmappedTextMessage, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        reports.clear();
        const fs::path csv = root.path() / "out.csv";
        try {
            extract_temp_record_pdf(upload(c.file), csv, c.password, nullptr, kRemap, kFill);
            ADD_FAILURE() << "no error";
        } catch (const ovra::ValueError& e) {
            EXPECT_EQ(ovra::failure_text(e), c.sentence + " (오류 번호: 1002)");
            const std::string message = e.what();
            if (c.cause) {
                EXPECT_NE(dynamic_cast<const ovra::documents::PdfPageError*>(&e), nullptr);
                EXPECT_TRUE(ovra::common::starts_with(message, std::string("cannot read PDF page: ") + c.cause))
                    << message;
            } else {
                ASSERT_NE(dynamic_cast<const PdfReadingError*>(&e), nullptr);
                EXPECT_EQ(dynamic_cast<const PdfReadingError&>(e).reason(), "unmapped_text");
            }
        }
        EXPECT_FALSE(fs::exists(csv));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].details["pages"], 2);
        const auto lines = log_lines(root);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["result"], "error");
    }
}

// A page pdf.js could not read whole is not read again by the in-process reader: the log holds
// the pdf.js attempt and the failure, no fallback reading.
TEST_F(DamagedPages, NoOtherReaderReadsRoundADamagedPage) {
    try {
        extract_temp_record_pdf(upload("basic_2pages_garbage_operators.pdf"), root.path() / "out.csv", std::nullopt,
                                nullptr, kRemap, kFill);
        ADD_FAILURE() << "no error";
    } catch (const ovra::documents::PdfPageError&) {
    }
    const auto lines = log_lines(root);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["parser"], "pdfjs");
    EXPECT_EQ(lines[0]["result"], "error");
    EXPECT_EQ(lines[1]["result"], "error");
    EXPECT_EQ(lines[1]["rows"], 0);
}

TEST_F(DamagedPages, WhatPdfJsMendsWithoutLosingTextKeepsEveryRow) {
    const ExpectedTable whole = read_record_csv([&] {
        const fs::path csv = root.path() / "whole.csv";
        extract_temp_record_pdf(upload("basic_2pages.pdf"), csv, std::nullopt, nullptr, kRemap, kFill);
        return csv;
    }());
    ASSERT_EQ(whole.rows.size(), 40u);
    for (const char* file : {"basic_2pages_xref_offsets.pdf", "basic_2pages_xref_cut.pdf",
                             "basic_2pages_wrong_length.pdf", "basic_2pages_page_without_type.pdf",
                             "basic_2pages_empty_mediabox.pdf", "basic_2pages_other_generation.pdf"}) {
        SCOPED_TRACE(file);
        const fs::path csv = root.path() / "out.csv";
        extract_temp_record_pdf(upload(file), csv, std::nullopt, nullptr, kRemap, kFill);
        const ExpectedTable got = read_record_csv(csv);
        EXPECT_EQ(got.columns, whole.columns);
        EXPECT_EQ(got.rows, whole.rows);
        EXPECT_EQ(log_lines(root).back()["parser"], "pdfjs");
    }
    EXPECT_TRUE(reports.empty());
}

// The runner's answer for a page it could not read whole, and the pages of its rows.
TEST(PdfJsResult, AnUnreadablePageAndThePagesOfTheRows) {
    try {
        (void)_read_pdfjs_result(
            ovra::common::json_parse(R"({"unreadable": {"page": 3, "cause": "Invalid stream"}, "pages": 4})"));
        ADD_FAILURE() << "no error";
    } catch (const ovra::documents::PdfPageError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read PDF page: page 3 in pdf.js: Invalid stream");
        EXPECT_EQ(ovra::failure_text(e), ovra::documents::kPdfPageUnreadableMessage);
    }
    const Json table = ovra::common::json_parse(R"({"header": ["진료시작일", "병·의원&약국"],
        "rows": [["2024-01-02", "가"], ["2024-01-03", "나"]], "row_pages": [1, 2], "blank": [3], "pages": 3})");
    const PdfJsResult read = _read_pdfjs_result(table);
    EXPECT_EQ(read.row_pages, (std::vector<long long>{1, 2}));
    EXPECT_EQ(read.blank_pages, (std::vector<long long>{3}));
    EXPECT_TRUE(read.page_columns.empty());
    // The columns of each page's table, cleaned as the header is; a page without rows has none.
    Json told = table;
    told["page_columns"] = Json::array({Json::array({"진료시작일", "병・의원&약국"}), nullptr,
                                        Json::array({" 진료\n시작일", "K"})});
    EXPECT_EQ(_read_pdfjs_result(told).page_columns,
              (std::map<long long, std::vector<std::string>>{{1, {"진료시작일", "병·의원&약국"}},
                                                             {3, {"진료시작일", "K"}}}));
    // Pages that do not match the rows tell nothing.
    Json short_pages = table;
    short_pages["row_pages"] = Json::array({1});
    EXPECT_TRUE(_read_pdfjs_result(short_pages).row_pages.empty());
}

// Each page's text is judged on its own: a page read as symbols and accented letters fails the
// reading of pdf.js though the Korean of the other page outweighs it in the whole table.
TEST_F(DamagedPages, APageReadAsOtherLettersFailsThePdfJsReading) {
    const fs::path pdf = upload("basic_1page.pdf");
    const Json header = Json::array(
        {"진료시작일", "병·의원&약국", "진단과", "입원/외래", "주상병코드", "주상병명", "내원일수", "총진료비"});
    Json rows = Json::array();
    for (int day = 10; day < 16; ++day)
        rows.push_back(Json::array({"2024-03-" + std::to_string(day), "서울내과의원", "정형외과", "외래", "AH251",
                                    "노년성 핵백내장", "3", "71504"}));
    rows.push_back(Json::array({"2024-03-14", "≈∆«≠ÆØ", "¨∞", "Üá", "AE119", "˚ﬂ¬¸ ˝˛’ ˇ-˚ﬂ“", "1", "35200"}));
    for (const bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "pages told" : "pages not told");
        Json result = {{"header", header}, {"rows", rows}, {"pages", 2}};
        if (paged)
            result["row_pages"] = Json::array({1, 1, 1, 1, 1, 1, 2});
        write_bytes(root.path() / "result.json", result.dump());
        FakeNode node(root.path() / "bin", "cp '" + (root.path() / "result.json").string() + "' \"$3\"");
        extract_temp_record_pdf(pdf, root.path() / "out.csv", std::nullopt, nullptr, kRemap, kFill);
        const auto lines = log_lines(root);
        if (paged) {
            // The in-process reader reads the file then.
            EXPECT_EQ(lines[lines.size() - 2]["error_type"], "PdfReadingError");
            EXPECT_EQ(lines.back()["parser"], kFallbackParserLabel);
        } else {
            EXPECT_EQ(lines.back()["parser"], "pdfjs");
            EXPECT_EQ(lines.back()["rows"], 7);
        }
    }
}

// A three-page detail file printed by LibreOffice with its fonts embedded as subsets, one page
// drawn with copies of them that lost their character maps: that page reads as ASCII signs and
// Latin letters, its digits too, which no judge of the letters alone tells from printed text. The
// file fails on the first, a middle or the last page, by both readers, and nothing is written;
// the whole file reads its 110 rows. So does a three-page file re-printed by cairo whose second
// page draws most letters with a font mapping its codes to private-use code points, or to U+FFFD,
// while the header's font and another subset there still map Korean; whole it reads its 41 rows.
TEST_F(DamagedPages, APageWhoseCellsAreNotWhatItsColumnsHoldFailsTheFile) {
    const auto producer_file = [&](const std::string& name) {
        fs::path p = root.path() / "uploads" / "세부진료정보.pdf";
        fs::create_directories(p.parent_path());
        fs::copy_file(record_pdf("producers/" + name), p, fs::copy_options::overwrite_existing);
        return p;
    };
    const struct {
        const char* whole;
        size_t rows;
        std::vector<std::string> damaged;
    } files[] = {
        {"writer_detail_3pages.pdf",
         110,
         {"writer_detail_3pages_page1_unmapped.pdf", "writer_detail_3pages_page2_unmapped.pdf",
          "writer_detail_3pages_page3_unmapped.pdf"}},
        {"cairo_detail_bold_header.pdf",
         41,
         {"cairo_detail_bold_header_page2_private.pdf", "cairo_detail_bold_header_page2_replacement.pdf"}},
    };
    for (const bool with_node : {true, false}) {
        std::optional<NoNode> no_node;
        if (!with_node)
            no_node.emplace(root.path() / "no-node");
        SCOPED_TRACE(with_node ? "pdf.js" : "in-process reader");
        for (const auto& file : files) {
            const fs::path whole = root.path() / "whole.csv";
            extract_temp_record_pdf(producer_file(file.whole), whole, std::nullopt, nullptr, kRemap, kFill);
            EXPECT_EQ(read_record_csv(whole).rows.size(), file.rows) << file.whole;
            for (const std::string& damaged : file.damaged) {
                SCOPED_TRACE(damaged);
                const fs::path csv = root.path() / "out.csv";
                fs::remove(csv);
                try {
                    extract_temp_record_pdf(producer_file(damaged), csv, std::nullopt, nullptr, kRemap, kFill);
                    ADD_FAILURE() << "no error";
                } catch (const PdfReadingError& e) {
                    EXPECT_EQ(e.reason(), "unmapped_text");
                    EXPECT_EQ(ovra::failure_text(e),
                              std::string(ovra::documents::kUnmappedTextMessage) + " (오류 번호: 1002)");
                }
                EXPECT_FALSE(fs::exists(csv));
                EXPECT_EQ(log_lines(root).back()["result"], "error");
            }
        }
    }
}

// The pages together: a later page read under other columns, a cell its column cannot hold, a
// name holding a private-use code point or U+FFFD, or names without Korean beside pages that print
// them in Korean; empty cells and "-" are nothing.
TEST(PageCells, APageMustHoldWhatTheFilesColumnsHold) {
    using ovra::documents::ExtractedTable;
    const std::vector<std::string> columns = {"진료시작일", "병·의원&약국", "주상병코드",
                                              "주상병명",   "내원일수",     "총진료비"};
    const auto page = [&](std::vector<std::vector<std::string>> rows, std::vector<std::string> names = {}) {
        ExtractedTable t;
        t.columns = names.empty() ? columns : names;
        for (auto& row : rows) {
            ovra::documents::TableRow cells;
            for (auto& cell : row)
                cells.push_back(cell.empty() ? std::nullopt : std::optional<std::string>(cell));
            t.rows.push_back(std::move(cells));
        }
        return t;
    };
    const ExtractedTable good = page({{"2024-01-08", "바른정형외과의원", "AM5456", "요통, 요추부", "1", "15,300"},
                                      {"", "서울내과의원", "", "", "", ""},
                                      {"2024.02.02", "분당서울대학교병원", "-", "-", "-", "1284500"},
                                      {"20240219", "온누리약국", "AE11.9", "2형 당뇨병", "1일", "8,700원"}});
    const ExtractedTable latin = page({{"2024-03-04", "Seoul Clinic", "AJ209", "bronchitis", "1", "23400"}});
    const struct {
        const char* what;
        std::vector<ExtractedTable> pages;
        bool refused;
    } cases[] = {
        {"pages that read as printed", {good, good}, false},
        {"one page alone, in Latin letters", {latin}, false},
        {"a later page in Latin letters", {good, latin}, true},
        {"a first page in Latin letters", {latin, good}, true},
        {"a later page under other columns",
         {good, page({{"K", "OPQ", "mf$", "nopEBq", "", "%"}}, {"K", "", "OPQ  !", "mf$", "nopEBq", ""})},
         true},
        {"a later page under the file's columns in another order",
         {good, page({{"바른정형외과의원", "2024-01-08", "AM5456", "요통", "1", "15300"}},
                     {"병·의원&약국", "진료시작일", "주상병코드", "주상병명", "내원일수", "총진료비"})},
         true},
        {"signs in the date column", {good, page({{"4", "바른정형외과의원", "AM5456", "요통", "1", "15300"}})}, true},
        {"signs in a figure column",
         {good, page({{"2024-01-08", "바른정형외과의원", "AM5456", "요통", "1", "%\"\"#$"}})},
         true},
        {"signs in a code column",
         {good, page({{"2024-01-08", "바른정형외과의원", "?@ ABC", "요통", "1", "15300"}})},
         true},
        {"a later page's clinic in private-use letters beside Korean names",
         {good, page({{"2024-01-08", "\uE056\uE057\uE058\uE059", "AM5456", "요통", "1", "15300"},
                      {"2024-01-09", "바른정형외과의원", "AM5456", "요통", "1", "15300"}})},
         true},
        {"one page alone, a disease name ending in a private-use letter",
         {page({{"2024-01-08", "바른정형외과의원", "AM5456", "요통\uF8FF", "1", "15300"}})},
         true},
        {"a name in a supplementary private-use letter",
         {good, page({{"2024-01-08", "바른정형외과의원", "AM5456", "요\U000F0001통", "1", "15300"}})},
         true},
        {"a name holding U+FFFD",
         {good, page({{"2024-01-08", "바른\uFFFD외과의원", "AM5456", "요통", "1", "15300"}})},
         true},
        {"names in Latin letters, digits and the signs records print",
         {good, page({{"2024-01-08", "Seoul Clinic (2F)", "AM5456", "요통, 요추부 ½ · №1 – ㎎ ※", "1", "15300"}})},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.refused) {
            EXPECT_NO_THROW(check_page_cells(c.pages));
            continue;
        }
        try {
            check_page_cells(c.pages);
            ADD_FAILURE() << "no error";
        } catch (const PdfReadingError& e) {
            EXPECT_EQ(e.reason(), "unmapped_text");
            EXPECT_EQ(std::string(e.what()), ovra::documents::kUnmappedTextMessage);
        }
    }
}
