// The two-page basic record file damaged on its second page, read as the drop roads read a
// record PDF: pdf.js first. A page pdf.js cannot read whole fails the file with the damaged-page
// or the unmapped-text sentence and nothing written, without another reader reading round it; what
// a reader mends without losing text keeps all 40 rows.

#include <gtest/gtest.h>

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
