// Whole reports: the generated coverage-report PDFs through the parse and the CSV writer.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/documents/insurance_pdf_parser.h"
#include "app/documents/parse_insurance_pdf.h"
#include "tests/support/test_env.h"

namespace ovra::documents::parse_insurance_pdf {
namespace {

fs::path fixture(const std::string& name) {
    return fs::path(OVRA_TEST_DATA) / "coverage_pdf" / name;
}

const std::vector<std::string> kSuffixes = {"_00_summary.csv",
                                            "_01_overall_coverage.csv",
                                            "_02_contract_list.csv",
                                            "_03_product_index.csv",
                                            "_04_product_subscription.csv",
                                            "_05_product_coverage_details.csv",
                                            "_06_inactive_contracts.csv",
                                            "_07_diagnosis_overview.csv",
                                            "_08_product_diagnosis.csv",
                                            "_09_diagnosis_cards.csv",
                                            "_10_consolidated.csv",
                                            "_11_summary_view.csv",
                                            "_12_detail_view.csv"};

// Each output as {"columns": [...], "rows": [[cell texts in column order]]}.
Json table_of(const Output& output) {
    Json rows = Json::array();
    for (const auto& r : output.rows) {
        Json cells = Json::array();
        for (const auto& c : output.fieldnames)
            cells.push_back(r.contains(c) ? r[c] : Json(""));
        rows.push_back(std::move(cells));
    }
    return {{"columns", output.fieldnames}, {"rows", std::move(rows)}};
}

// The report at `relative` (without ".pdf") gives the tables of its ".expected.json".
void expect_report_tables(const std::string& relative) {
    const std::string name = fs::path(relative).filename().string();
    const Json expected = common::json_parse(testing::read_bytes(fixture(relative + ".expected.json")));
    ParseResult result = build_outputs_for_pdf(fixture(relative + ".pdf"));
    EXPECT_EQ(result.stem, name);
    ASSERT_EQ(result.outputs.size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        const Output& out = result.outputs[i];
        ASSERT_EQ(out.file_name, name + kSuffixes[i]);
        const Json& want = expected.at(kSuffixes[i]);
        const Json got = table_of(out);
        EXPECT_EQ(got["columns"], want["columns"]) << kSuffixes[i];
        ASSERT_EQ(got["rows"].size(), want["rows"].size()) << kSuffixes[i];
        for (size_t r = 0; r < want["rows"].size(); ++r)
            EXPECT_EQ(got["rows"][r], want["rows"][r]) << kSuffixes[i] << " row " << r;
    }
    EXPECT_EQ(result.summary_rows, result.outputs[0].rows);
}

class ReportFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ReportFixture, EveryTableEqualsItsExpectedTable) {
    expect_report_tables(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Generated, ReportFixture,
                         ::testing::Values("full_27pages", "keyword_report", "gap_report", "no_pages"));

// The same reports printed by other producers: an embedded TrueType font drawn in another
// order than it reads (a footer first, headings after their table, a premium set flush right
// far from its line), ReportLab's built-in CID font (not embedded, UCS-2 encoded), LibreOffice
// Writer (texts in frames, a line's scripts in runs of their own) and Calc (sheet cells),
// Chromium's Type3 fonts, and copies protected for their owner by qpdf (AES-128, AES-256) and
// LibreOffice (RC4) that open without a password, and copies re-printed through cairo and
// Ghostscript's older pdfwrite, whose fonts declare glyphs narrower than they are placed;
// Chromium's print of a category group whose merged cell a page break cuts after its first row,
// and that print re-printed through cairo and Ghostscript; iText's prints, and LibreOffice Draw's
// export of them (a word's Latin and Hangul runs a little less than a space apart), of the CID
// font's (set in Noto Sans CJK and DejaVu Sans, their runs wider apart than Noto's space) and of
// Chromium's (Noto Sans CJK beside Nimbus Sans).
INSTANTIATE_TEST_SUITE_P(
    Producers, ReportFixture,
    ::testing::Values("producers/reportlab_ttf_full_27pages", "producers/reportlab_ttf_keyword_report",
                      "producers/reportlab_cid_full_27pages", "producers/reportlab_cid_keyword_report",
                      "producers/writer_full_27pages", "producers/writer_keyword_report", "producers/calc_full_27pages",
                      "producers/calc_keyword_report", "producers/chromium_full_27pages",
                      "producers/chromium_keyword_report", "producers/qpdf_aes128_full_27pages",
                      "producers/qpdf_aes256_keyword_report", "producers/writer_rc4_keyword_report",
                      "producers/cairo_full_27pages", "producers/cairo_keyword_report",
                      "producers/gs_old_keyword_report", "producers/wkhtmltopdf_full_27pages",
                      "producers/wkhtmltopdf_keyword_report", "producers/weasyprint_full_27pages",
                      "producers/weasyprint_keyword_report",
                      // A category group begun on a page's last row, its merged cell open at the cut.
                      "producers/chromium_cut_group_full_27pages", "producers/cairo_chromium_cut_group_full_27pages",
                      "producers/gs_old_chromium_cut_group_full_27pages", "producers/weasyprint_cut_group_full_27pages",
                      "producers/itext_full_27pages", "producers/itext_keyword_report",
                      "producers/draw_itext_full_27pages", "producers/draw_itext_keyword_report",
                      "producers/draw_reportlab_cid_full_27pages", "producers/draw_reportlab_cid_keyword_report",
                      "producers/draw_chromium_full_27pages", "producers/draw_chromium_keyword_report",
                      // 충 and 특 in a font subset of their own, whose glyphs stand only between others'.
                      "producers/reportlab_ttf_late_glyphs_full_27pages", "producers/cairo_late_glyphs_full_27pages",
                      "producers/gs_old_late_glyphs_full_27pages",
                      // iText's own layout: paragraphs and PdfPTables, a page number at the foot; the
                      // same with space after each paragraph, a blank glyph drawn below its line; and
                      // a cover without its time stamp, whose last line is the birth date.
                      "producers/itext_tables_full_27pages", "producers/itext_tables_keyword_report",
                      "producers/itext_spaced_full_27pages", "producers/itext_spaced_keyword_report",
                      "producers/itext_tables_undated_full_27pages"),
    [](const ::testing::TestParamInfo<std::string>& info) { return fs::path(info.param).filename().string(); });

const Json* row_of(const Output& output, const char* category, const char* coverage_name) {
    for (const Json& r : output.rows)
        if (r.value("category", "") == category && r.value("coverage_name", "") == coverage_name &&
            r.value("record_type", "coverage_summary") == "coverage_summary")
            return &r;
    return nullptr;
}

// Names with "½", "¼", "é", a soft hyphen and a byte-order mark (iText prints nothing for the last
// two, Writer a space glyph), and a first page line "아스피린정 ½정": no sign of a lost Unicode map,
// the report reads whole.
INSTANTIATE_TEST_SUITE_P(StraySigns, ReportFixture,
                         ::testing::Values("producers/reportlab_ttf_signs_keyword_report",
                                           "producers/itext_signs_keyword_report",
                                           "producers/writer_signs_keyword_report"));

// The report with its tables' headers printed again as their first rows (atop both pages of
// the coverage table, the contract list and the coverage lists), drawn by ReportLab, printed
// by Chromium, and by iText (bold filled header cells, space after each paragraph).
const char* const kHeadedReports[] = {"producers/reportlab_ttf_headers_full_27pages",
                                      "producers/chromium_headers_full_27pages",
                                      "producers/itext_spaced_headers_full_27pages"};

// The contract list's header printed as its first row is a record like any other: it is the
// list's first product, and the amount columns of pages 18 and 19 go to the products by
// position, the first to the header's key.
TEST(CoverageReport, AContractListsPrintedHeaderIsKeptAsItsFirstRow) {
    for (const char* name : kHeadedReports) {
        SCOPED_TRACE(name);
        const ParseResult result = build_outputs_for_pdf(fixture(std::string(name) + ".pdf"));
        ASSERT_EQ(result.outputs.size(), 13u);
        const Output& contracts = result.outputs[2];
        ASSERT_EQ(contracts.rows.size(), 7u);
        EXPECT_EQ(contracts.rows[0]["product_no"], "번호");
        EXPECT_EQ(contracts.rows[0]["insurer"], "보험사");
        EXPECT_EQ(contracts.rows[0]["product_name"], "상품명");
        EXPECT_EQ(contracts.rows[1]["product_no"], "1");
        EXPECT_EQ(contracts.rows[1]["product_name"], "건강한 암보험");
        EXPECT_EQ(contracts.rows[6]["product_no"], "6");
        EXPECT_EQ(contracts.rows[6]["insurer"], "자차공제");
        EXPECT_EQ(result.outputs[3].rows.at(0)["product_key"], "product_번호_amount");
        const Json& page18 = result.outputs[8].rows.at(0);
        EXPECT_EQ(page18["coverage_name"], "일반암진단");
        EXPECT_EQ(page18["product_번호_amount"], "3,000만원");
        EXPECT_EQ(page18["product_1_amount"], "1,000만원");
        EXPECT_EQ(page18["product_2_amount"], "0원");
        const Json* cancer = row_of(result.outputs[10], "암", "일반암진단");
        ASSERT_NE(cancer, nullptr);
        EXPECT_EQ((*cancer)["product_번호_amount_label"], "번호. 보험사 | 상품명");
        EXPECT_EQ((*cancer)["product_1_amount_label"], "1. KB손해보험 | 건강한 암보험");
    }
}

// A coverage header printed again is a record like any other, and its first cell the category
// of the rows below it until the next category: page 4's rows, their category cells blank, are
// under "구분". The tables the headers do not reach read as the report printed without them.
TEST(CoverageReport, ACoverageHeaderPrintedAgainIsTheCategoryOfTheRowsBelowIt) {
    const Json plain = common::json_parse(testing::read_bytes(fixture("full_27pages.expected.json")));
    for (const char* name : kHeadedReports) {
        SCOPED_TRACE(name);
        const ParseResult result = build_outputs_for_pdf(fixture(std::string(name) + ".pdf"));
        ASSERT_EQ(result.outputs.size(), 13u);
        const Json header = Json::array({"구분", "담보명", "합계", "KB손해보험", "손해보험", "생명보험", "공제/체신"});
        const Json overall = table_of(result.outputs[1])["rows"];
        ASSERT_EQ(overall.size(), 11u);
        EXPECT_EQ(overall[0], header);
        EXPECT_EQ(overall[6], header);
        EXPECT_EQ(overall[7], Json::array({"구분", "뇌혈관질환진단", "500만원", "0원", "500만원", "0원", "0원"}));
        EXPECT_EQ(overall[8], Json::array({"구분", "뇌수술비", "300만원", "300만원", "0원", "0원", "0원"}));
        EXPECT_EQ(overall[9][0], "심장");
        for (const Output* view : {&result.outputs[10], &result.outputs[11]}) {
            EXPECT_NE(row_of(*view, "구분", "뇌혈관질환진단"), nullptr) << view->file_name;
            EXPECT_NE(row_of(*view, "구분", "뇌수술비"), nullptr) << view->file_name;
        }
        for (size_t i : {0, 5, 6, 7, 9}) {
            Output without = result.outputs[i];
            without.rows = Json::array();
            for (const Json& r : result.outputs[i].rows)
                if (!is_printed_header_record(r))
                    without.rows.push_back(r);
            EXPECT_EQ(table_of(without), plain.at(kSuffixes[i])) << kSuffixes[i];
        }
    }
}

TEST(CoverageReport, FullDiagnosisReportMissingItsLastPageFails) {
    try {
        build_outputs_for_pdf(fixture("full_26pages.pdf"));
        FAIL() << "no error";
    } catch (const KeyError& e) {
        EXPECT_EQ(std::string(e.what()), "missing page 27");
        // The planner reads that pages are missing, in Korean.
        EXPECT_EQ(failure_text(e),
                  "보장분석 레포트의 일부 쪽이 빠져 있습니다(27쪽이 없습니다). 빠진 쪽이 없는 전체 PDF를 올려 주세요.");
    }
}

TEST(CoverageReport, DocumentWithoutPagesTakesTheKeywordLayout) {
    ParseResult result = build_outputs_for_pdf(fixture("no_pages.pdf"));
    ASSERT_EQ(result.outputs.size(), 13u);
    ASSERT_EQ(result.summary_rows.size(), 1u);
    for (const auto& c : kSummaryColumns)
        EXPECT_EQ(result.summary_rows[0][c], "");
    EXPECT_EQ(result.outputs[4].fieldnames, kProductDiagnosisFixedColumns);
    EXPECT_EQ(result.outputs[8].fieldnames, kProductDiagnosisFixedColumns);
    for (size_t i = 1; i < 13; ++i) {
        if (i != 10) {
            EXPECT_TRUE(result.outputs[i].rows.empty()) << i;
        }
    }
    EXPECT_EQ(result.outputs[10].rows.size(), 1u);
}

// PDFs that are no coverage report (record PDFs of several producers, a re-printed one among
// them) are refused as such, not answered with an empty report.
TEST(CoverageReport, APdfThatIsNoReportIsRefused) {
    for (const char* other : {"basic_1page.pdf", "producers/cairo_basic.pdf", "producers/writer_detail.pdf",
                              "producers/chromium_prescription.pdf"}) {
        SCOPED_TRACE(other);
        try {
            build_outputs_for_pdf(fs::path(OVRA_TEST_DATA) / "record_pdf" / other);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "보장분석 레포트로 읽을 수 없는 PDF입니다.");
        }
    }
}

const char* const kUnreadable =
    "보장분석 레포트의 글자 정보를 읽을 수 없는 PDF입니다 (인쇄용으로 변환된 파일일 수 있습니다). 원본 레포트 PDF를 "
    "올려 주세요.";
const char* const kNoText =
    "글자 정보가 없는 PDF라 보장분석 레포트로 읽을 수 없습니다 (스캔하거나 사진으로 만든 파일일 수 있습니다). 원본 "
    "레포트 PDF를 올려 주세요.";

// A PDF whose text layer maps to no characters (Ghostscript's newer pdfwrite, a print driver's
// copy, a desktop re-print of one) says so in the parser's own words, not that it is no report.
TEST(CoverageReport, AnUnmappedTextLayerSaysSo) {
    for (const char* other :
         {"producers/gs_new_basic.pdf", "producers/unmapped_chromium_detail.pdf", "producers/cairo_gs_new_basic.pdf"}) {
        SCOPED_TRACE(other);
        try {
            build_outputs_for_pdf(fs::path(OVRA_TEST_DATA) / "record_pdf" / other);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), kUnreadable);
        }
    }
}

// Reports re-written so that their text no longer tells what the pages print are refused whole,
// nothing written: Ghostscript's PDF/A-2b re-write (font subsets without Unicode maps; pdfkit's and
// WeasyPrint's maps turned into accented letters or wrong syllables; Chromium's Type3 glyphs, most
// of which still read right: "전체 계약리스ú") and mutool convert's (glyphs numbered from U+0020).
// A scan says it holds no text; its OCR layer reads no heading of the report as printed.
TEST(CoverageReport, AReportWhoseTextCannotBeKnownIsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"pdfa_reportlab_ttf_keyword_report", kUnreadable},
        {"pdfa_weasyprint_keyword_report", kUnreadable},
        {"pdfa_keyword_report", kUnreadable},
        {"pdfa_chromium_full_27pages", kUnreadable},
        {"mutool_reportlab_ttf_keyword_report", kUnreadable},
        {"scan_keyword_report", kNoText},
        {"ocr_keyword_report", "보장분석 레포트로 읽을 수 없는 PDF입니다."},
    };
    testing::TempRoot root;
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const fs::path out = root.path() / name;
        try {
            ovra::documents::insurance_pdf_parser::write_insurance_outputs(
                fixture(std::string("producers/") + name + ".pdf").string(), out.string());
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_FALSE(fs::exists(out));
    }
    // Pages read elsewhere: one accented letter among the syllables refuses them all.
    ReportPages pages;
    pages.texts = {"김Ý연 님의 보장분석 결과\n전체 보장현황"};
    pages.tables = {{}};
    try {
        build_outputs(pages, "r.pdf", "r");
        ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), kUnreadable);
    }
}

TEST(CoverageReport, UnreadableFilesFailBeforeAnythingIsWritten) {
    testing::TempRoot root;
    const fs::path out = root.path() / "out";
    EXPECT_THROW(ovra::documents::insurance_pdf_parser::write_insurance_outputs((root.path() / "none.pdf").string(),
                                                                                out.string()),
                 FileNotFoundError);
    const fs::path junk = root.path() / "junk.pdf";
    testing::write_bytes(junk, "not a pdf");
    EXPECT_THROW(ovra::documents::insurance_pdf_parser::write_insurance_outputs(junk.string(), out.string()), Error);
    EXPECT_FALSE(fs::exists(out));
}

TEST(CoverageReport, WritesThirteenFilesWithBomAndCrLf) {
    testing::TempRoot root;
    const fs::path pdf = root.path() / "고객 리포트.pdf";
    fs::copy_file(fixture("full_27pages.pdf"), pdf);
    const fs::path out = root.path() / "a" / "b" / "c";
    Json result =
        ovra::documents::insurance_pdf_parser::write_insurance_outputs(pdf.string(), out.string(), "insurance");
    EXPECT_EQ(result["pdf_path"], pdf.string());
    EXPECT_EQ(result["stem"], "insurance");
    EXPECT_EQ(result["summary"]["customer_name"], "홍길동");
    ASSERT_EQ(result["files"].size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        const Json& f = result["files"][i];
        EXPECT_EQ(f["file_name"], "insurance" + kSuffixes[i]);
        EXPECT_EQ(f["path"], (out / ("insurance" + kSuffixes[i])).string());
        const std::string bytes = testing::read_bytes(f["path"].get<std::string>());
        EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    }
    EXPECT_EQ(result["files"][2]["rows"], 6);
    // The overall coverage table holds a wrapped coverage name: quoted, LF kept, lines end in CR LF.
    const std::string coverage = testing::read_bytes(out / "insurance_01_overall_coverage.csv");
    const std::string header =
        "\xEF\xBB\xBF"
        "category,coverage_name,total_amount,kb_general,nonlife,life,postal\r\n";
    EXPECT_EQ(coverage.substr(0, header.size()), header);
    EXPECT_NE(coverage.find("암/진단,\"고액암진단\n(백혈병 등)\",\"2,000만원\",\"2,000만원\",0원,0원,0원\r\n"),
              std::string::npos);

    // Without a folder or prefix: beside the PDF, named by its stem; a header-only file for an empty table.
    Json beside = ovra::documents::insurance_pdf_parser::write_insurance_outputs(pdf.string(), "", "");
    EXPECT_EQ(beside["stem"], "고객 리포트");
    EXPECT_EQ(beside["files"][0]["path"], (root.path() / "고객 리포트_00_summary.csv").string());
}

TEST(CoverageReport, KeywordReportWithoutTablesKeepsHeaderOnlyFiles) {
    testing::TempRoot root;
    const fs::path pdf = root.path() / "k.pdf";
    fs::copy_file(fixture("keyword_report.pdf"), pdf);
    Json result = ovra::documents::insurance_pdf_parser::write_insurance_outputs(pdf.string());
    ASSERT_EQ(result["files"].size(), 13u);
    EXPECT_EQ(result["files"][6]["rows"], 0);
    EXPECT_EQ(testing::read_bytes(root.path() / "k_06_inactive_contracts.csv"),
              "\xEF\xBB\xBF"
              "contract_no,status,insurer,product_name,start_date,payment_cycle,payment_period,"
              "maturity,premium\r\n");
}

TEST(CoverageReport, RowWithAKeyOutsideItsColumnsStopsTheWrite) {
    testing::TempRoot root;
    const fs::path file = root.path() / "x.csv";
    Rows rows = Json::array({{{"a", "1,2"}}, {{"a", "x"}, {"b", "y"}, {"c", "z"}}});
    try {
        write_csv(file, {"a"}, rows);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("b, c"), std::string::npos) << e.what();
    }
    EXPECT_EQ(testing::read_bytes(file),
              "\xEF\xBB\xBF"
              "a\r\n\"1,2\"\r\n");
}

}  // namespace
}  // namespace ovra::documents::parse_insurance_pdf

namespace ovra::documents::parse_insurance_pdf {
namespace {

ReportPages blank_pages(size_t count) {
    ReportPages pages;
    pages.texts.assign(count, "");
    pages.tables.assign(count, {});
    return pages;
}

TEST(ParseDriver, FullDiagnosisLayoutNeedsItsFixedPages) {
    ReportPages ten = blank_pages(10);
    ten.texts[9] = "전체 담보 진단 현황";
    try {
        build_outputs(ten, "r.pdf", "r");
        FAIL() << "no error";
    } catch (const KeyError& e) {
        EXPECT_NE(std::string(e.what()).find("11"), std::string::npos) << e.what();
    }
    ReportPages two = blank_pages(2);
    two.texts[1] = "전체 담보 진단 현황";
    try {
        build_outputs(two, "r.pdf", "r");
        FAIL() << "no error";
    } catch (const KeyError& e) {
        EXPECT_NE(std::string(e.what()).find("3"), std::string::npos) << e.what();
    }
}

TEST(ParseDriver, FewProductsReadThePerProductPagesWithoutUnused) {
    ReportPages pages = blank_pages(27);
    pages.texts[26] = "전체 담보 진단 현황";
    pages.tables[4] = {{Row{Cell("1"), Cell("A"), Cell("P"), Cell("d"), Cell("c"), Cell("p"), Cell("m"), Cell("9")},
                        Row{Cell("2"), Cell("B"), Cell("Q"), Cell("d"), Cell("c"), Cell("p"), Cell("m"), Cell("8")}}};
    const Row diag{Cell("암"), Cell("일반암"), Cell("r"), Cell("j"), Cell("s"), Cell("10"), Cell("20"), Cell("30")};
    pages.tables[17] = {{diag}};
    pages.tables[18] = {{diag}};
    ParseResult result = build_outputs(pages, "r.pdf", "r");
    const Output& subscription = result.outputs[4];
    EXPECT_EQ(subscription.fieldnames,
              (Columns{"category", "coverage_name", "recommended_amount", "joined_total_amount", "diagnosis_status",
                       "product_1_amount", "product_2_amount"}));
    ASSERT_EQ(subscription.rows.size(), 2u);
    EXPECT_EQ(subscription.rows[0]["product_2_amount"], "20");
    EXPECT_FALSE(subscription.rows[1].contains("unused"));
    EXPECT_EQ(subscription.rows[1].size(), 5u);
    EXPECT_EQ(result.outputs[8].rows, subscription.rows);
}

TEST(ParseDriver, KeywordLayoutFindsItsPagesByHeading) {
    ReportPages pages = blank_pages(4);
    pages.texts[0] = "표지 이름 님의";
    pages.texts[1] = "전체 계약리스트";
    pages.tables[1] = {{Row{Cell("x")}}};
    pages.texts[2] = "전체 보장현황\n홍길동 님의 보장";
    pages.tables[2] = {{Row{Cell("암"), Cell("일반암"), Cell("1"), Cell("2"), Cell("3"), Cell("4"), Cell("5")}}};
    pages.texts[3] = "상품별 가입담보상세\nA | 가입일자 : 2019-01-01\n건강\n월납";
    pages.tables[3] = {{Row{Cell("1"), Cell("진단"), Cell("약관"), Cell("담보"), Cell("1원")}}};
    ParseResult result = build_outputs(pages, "r.pdf", "r");
    EXPECT_EQ(result.summary_rows[0]["customer_name"], "전체 보장현황 홍길동");
    ASSERT_EQ(result.outputs[1].rows.size(), 1u);
    // The contract page yields no rows, so the contracts come from the detail page.
    ASSERT_EQ(result.outputs[2].rows.size(), 1u);
    EXPECT_EQ(result.outputs[2].rows[0]["note"], "source_page=4");
    EXPECT_EQ(result.outputs[3].rows[0]["product_key"], "product_1_amount");
    ASSERT_EQ(result.outputs[5].rows.size(), 1u);
    EXPECT_EQ(result.outputs[5].rows[0]["source_page"], "4");
    for (size_t i : {4u, 6u, 7u, 8u, 9u})
        EXPECT_TRUE(result.outputs[i].rows.empty()) << i;

    // A contract row whose number cleans to nothing takes its position.
    pages.tables[1] = {{Row{Cell("1"), Cell("A"), Cell("P"), Cell("d"), Cell("c"), Cell("p"), Cell("m"), Cell("9")},
                        Row{Cell(" "), Cell("B"), Cell("Q"), Cell("d"), Cell("c"), Cell("p"), Cell("m"), Cell("8")}}};
    ParseResult listed = build_outputs(pages, "r.pdf", "r");
    ASSERT_EQ(listed.outputs[3].rows.size(), 2u);
    EXPECT_EQ(listed.outputs[3].rows[1]["product_no"], "2");
    EXPECT_EQ(listed.outputs[3].rows[1]["product_key"], "product_2_amount");
}

}  // namespace
}  // namespace ovra::documents::parse_insurance_pdf
