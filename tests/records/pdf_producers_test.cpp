// Record PDFs made by other producers than our fixture generator (ReportLab with an embedded
// TrueType and a CID font, LibreOffice Writer, Calc and Draw, Chromium, qpdf and LibreOffice
// protection) read through both record routes and the page-by-page reader, against the
// tables their pages print; the shared runner of an upload; and a reading that came out
// spaced or empty counted as a failure.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/common/digest.h"
#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/patient_extraction.h"
#include "app/documents/pdf_document.h"
#include "app/features/ai_analysis/runtime.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_page_processor.h"
#include "app/features/records/pdf_parser.h"
#include "app/features/records/record_rows.h"
#include "app/features/records/record_rules.h"
#include "app/features/records/record_workspace.h"
#include "app/support/error_reporter.h"
#include "tests/records/pdf_test_support.h"
#include "tests/support/warm_ups.h"

using ovra::Json;
using namespace ovra::features::records;
using namespace ovra::testing;
namespace fs = std::filesystem;

namespace {

const ColumnRemap kRemap = {{"진료일수", "내원일수"}};
const std::vector<std::string> kFill = {"주상병명", "주상병코드"};

struct Produced {
    const char* file;
    const char* upload_name;
    const char* password;
};

const Produced kProduced[] = {
    {"reportlab_ttf_basic.pdf", "바른_기본진료내역.pdf", ""},
    {"reportlab_ttf_detail.pdf", "바른_세부진료정보.pdf", ""},
    {"reportlab_ttf_prescription.pdf", "바른_처방조제정보.pdf", ""},
    {"reportlab_cid_basic.pdf", "기본진료내역.pdf", ""},
    {"reportlab_cid_detail.pdf", "세부진료정보.pdf", ""},
    {"reportlab_cid_prescription.pdf", "처방조제정보.pdf", ""},
    {"writer_basic.pdf", "기본진료내역.pdf", ""},
    {"writer_detail.pdf", "세부진료정보.pdf", ""},
    {"writer_detail_3pages.pdf", "세부진료정보.pdf", ""},
    {"writer_prescription_rc4.pdf", "처방조제정보.pdf", "850102"},
    {"calc_basic.pdf", "기본진료내역.pdf", ""},
    {"calc_detail.pdf", "세부진료정보.pdf", ""},
    {"calc_prescription.pdf", "처방조제정보.pdf", ""},
    {"chromium_basic.pdf", "기본진료내역.pdf", ""},
    {"chromium_detail.pdf", "세부진료정보.pdf", ""},
    {"chromium_prescription.pdf", "처방조제정보.pdf", ""},
    {"qpdf_aes128_basic.pdf", "기본진료내역.pdf", "850102"},
    {"qpdf_aes256_detail.pdf", "세부진료정보.pdf", "850102"},
    {"reportlab_ttf_prescription_wrapped.pdf", "처방조제정보.pdf", ""},
    // Drug names with "½", "¼", "é", a soft hyphen and a byte-order mark: no sign of a lost map.
    {"reportlab_ttf_prescription_signs.pdf", "처방조제정보.pdf", ""},
    {"writer_prescription_signs.pdf", "처방조제정보.pdf", ""},
    // Fake bold headings, and words set apart without space glyphs.
    {"reportlab_bold_basic.pdf", "기본진료내역.pdf", ""},
    {"reportlab_bold_prescription.pdf", "처방조제정보.pdf", ""},
    // The page's white as one rectangle, cell backgrounds as clipped page-size rectangles.
    {"reportlab_fills_basic.pdf", "기본진료내역.pdf", ""},
    {"cairo_basic.pdf", "기본진료내역.pdf", ""},
    {"cairo_prescription_wrapped.pdf", "처방조제정보.pdf", ""},
    {"gs_old_basic.pdf", "기본진료내역.pdf", ""},
    {"gs_old_detail.pdf", "세부진료정보.pdf", ""},
    {"wkhtmltopdf_basic.pdf", "기본진료내역.pdf", ""},
    {"wkhtmltopdf_prescription_wrapped.pdf", "처방조제정보.pdf", ""},
    {"weasyprint_detail.pdf", "세부진료정보.pdf", ""},
    {"weasyprint_prescription_wrapped.pdf", "처방조제정보.pdf", ""},
    // Drug names the printer wrapped itself after or before the strength, with room left on the
    // first line ("록소프로펜나트륨정60" over "밀리그램", "리리카CR" over "서방정82.5밀리그램").
    {"writer_prescription_strength_wrapped.pdf", "처방조제정보.pdf", ""},
    {"cairo_writer_prescription_strength_wrapped.pdf", "처방조제정보.pdf", ""},
    {"chromium_prescription_strength_wrapped.pdf", "처방조제정보.pdf", ""},
    // Protected by an owner password only: opens whatever password is typed.
    {"qpdf_owner_only_basic.pdf", "기본진료내역.pdf", "19000101"},
    // A web app's tables over three pages, each cell's rules drawn apart (pdf.js hands some
    // of them over as a move and a line in two parts), amounts side by side.
    {"pdfmake_basic.pdf", "기본진료내역.pdf", ""},
    {"pdfmake_detail.pdf", "세부진료정보.pdf", ""},
    // The provider's header printed with U+30FB for its middle dot.
    {"pdfmake_katakana_dot_basic.pdf", "기본진료내역.pdf", ""},
    // iText's landscape table on a portrait page turned by /Rotate 90.
    {"itext_rotated_basic.pdf", "기본진료내역.pdf", ""},
    // iText's Paragraphs with space after, on the page and in the cells, header cells bold and filled.
    {"itext_spaced_basic.pdf", "기본진료내역.pdf", ""},
    // pdfmake's rows of four lines cut by two page breaks, their rest under the next page's header.
    {"pdfmake_broken_rows_basic.pdf", "기본진료내역.pdf", ""},
    // LibreOffice Draw's export of an opened PDF: the runs of one word a little less than a
    // space apart where Latin letters or digits meet Hangul ("세파클러캡슐250밀리그").
    {"draw_wkhtmltopdf_prescription_wrapped.pdf", "처방조제정보.pdf", ""},
    // Draw's export of a PDF in a font it does not hold: Noto Sans CJK and DejaVu Sans, their runs
    // wider apart where they meet than Noto's space ("처방/조제", "노바스크정5mg").
    {"draw_reportlab_cid_prescription.pdf", "처방조제정보.pdf", ""},
    // A second page whose code names hold four syllables the first did not use: they make a font
    // subset of their own, whose glyphs stand only between the first subset's (a third page holds
    // one of them once), and the re-prints declare every Hangul glyph a third as wide as they place
    // it ("저밀도지단백콜레스테롤(LDL)", "충분한설명").
    {"reportlab_ttf_detail_late_glyphs.pdf", "세부진료정보.pdf", ""},
    {"cairo_detail_late_glyphs.pdf", "세부진료정보.pdf", ""},
    {"gs_old_detail_late_glyphs.pdf", "세부진료정보.pdf", ""},
    // The same rows under a header set in bold, and cairo's re-print: four fonts on a page.
    {"reportlab_ttf_detail_bold_header.pdf", "세부진료정보.pdf", ""},
    {"cairo_detail_bold_header.pdf", "세부진료정보.pdf", ""},
    // Qt's PDF writer printing an HTML table: each header cell's grey painted again behind its
    // text, a rectangle of the same grey without a stroke; borders as thin filled rectangles.
    {"qt_basic.pdf", "기본진료내역.pdf", ""},
    {"qt_detail.pdf", "세부진료정보.pdf", ""},
    {"qt_prescription.pdf", "처방조제정보.pdf", ""},
    // PDFBox 2.0 with NanumGothic as a subset, whose Unicode map gives its space glyph U+0000.
    {"pdfbox_basic.pdf", "기본진료내역.pdf", ""},
    {"pdfbox_detail.pdf", "세부진료정보.pdf", ""},
    {"pdfbox_prescription.pdf", "처방조제정보.pdf", ""},
};

std::string produced(const std::string& file) {
    return "producers/" + file;
}

// The printed table as a record CSV holds it: fill columns beside tables other than detail.
ExpectedTable expected_csv(const std::string& file) {
    ExpectedTable t = expected_table(produced(file));
    if (std::find(t.columns.begin(), t.columns.end(), "코드명") == t.columns.end())
        for (const auto& f : kFill)
            if (std::find(t.columns.begin(), t.columns.end(), f) == t.columns.end()) {
                t.columns.push_back(f);
                for (auto& r : t.rows)
                    r.push_back("");
            }
    return t;
}

// A record CSV's lines as the record rows take them: header -> cell text.
Json lines_of(const ExpectedTable& table) {
    Json lines = Json::array();
    for (const auto& cells : table.rows) {
        Json line = Json::object();
        for (size_t c = 0; c < table.columns.size() && c < cells.size(); ++c)
            line[table.columns[c]] = cells[c];
        lines.push_back(std::move(line));
    }
    return lines;
}

class Producers : public ::testing::Test {
protected:
    TempRoot root;
    fs::path upload(const std::string& file, const std::string& name) {
        fs::path p = root.path() / "uploads" / file / name;
        fs::create_directories(p.parent_path());
        fs::copy_file(record_pdf(produced(file)), p, fs::copy_options::overwrite_existing);
        return p;
    }
};

}  // namespace

// pdf.js (through one runner for all files, as an upload reads them) and the fallback reader
// give each file's printed table, and each route succeeds on its own; a wrapped cell reads as
// printed through both.
TEST_F(Producers, BothRoutesGiveThePrintedTable) {
    PdfJsSession session;
    for (bool with_node : {true, false}) {
        std::optional<NoNode> no_node;
        if (!with_node)
            no_node.emplace(root.path() / "no-node");
        for (const Produced& f : kProduced) {
            SCOPED_TRACE(std::string(f.file) + (with_node ? " pdf.js" : " fallback"));
            const fs::path pdf = upload(f.file, f.upload_name);
            const fs::path csv = root.path() / (std::string(with_node ? "pdfjs_" : "fallback_") + f.file + ".csv");
            extract_temp_record_pdf(pdf, csv, std::string(f.password), nullptr, kRemap, kFill);
            const ExpectedTable expected = expected_csv(f.file);
            const ExpectedTable got = read_record_csv(csv);
            EXPECT_EQ(got.columns, expected.columns);
            EXPECT_EQ(got.rows, expected.rows);
            const Json last = log_lines(root).back();
            EXPECT_EQ(last["parser"], with_node ? "pdfjs" : kFallbackParserLabel);
            EXPECT_EQ(last["result"], "success");
        }
    }
}

// A visit's detail record with an operation (복강경하 담낭절제술) beside two X-rays, a tissue
// test, anaesthesia, aftercare and a ward fee, read from the PDF and classified under the
// default rules: the tissue test and the anaesthesia count by their keywords, each with its
// tier; the X-rays (no "절단" across "관절 단순") and the aftercare do not.
TEST_F(Producers, OneVisitRecordGivesItsSurgeryEventsWithTiers) {
    ovra::disclosure::set_surgery_master_matcher({});
    const RecordRules rules = get_record_rules([] { return Json::object(); }, default_record_rule_settings());
    PdfJsSession session;
    for (const char* file : {"reportlab_ttf_detail_surgery_visit.pdf", "writer_detail_surgery_visit.pdf"}) {
        SCOPED_TRACE(file);
        const fs::path pdf = upload(file, "세부진료정보.pdf");
        const fs::path csv = root.path() / (std::string(file) + ".csv");
        extract_temp_record_pdf(pdf, csv, "", nullptr, kRemap, kFill);
        const Json lines = lines_of(read_record_csv(csv));
        ASSERT_EQ(lines.size(), 7u);
        Json surgery = Json::array();
        long long n = 0;
        for (const Json& line : lines) {
            Json row = build_detail_row(line, "p", ++n, "세부진료정보", "세부진료정보.csv", rules);
            if (row["is_surgery"] == "Y")
                surgery.push_back(std::move(row));
        }
        const Json events = group_surgery_event_rows(surgery, Json::array());
        ASSERT_EQ(events.size(), 3u) << events.dump();
        const std::array<std::array<const char*, 3>, 3> expected = {{
            {"조직병리검사-수술조직", "수술", ""},
            {"전신마취(기관내삽관)", "마취", "3종"},
            {"복강경하 담낭절제술", "절제", "2종"},
        }};
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(events[i]["date"], "2023-08-02");
            EXPECT_EQ(events[i]["code_name"], expected[i][0]);
            EXPECT_EQ(events[i]["surgery_keyword"], expected[i][1]);
            EXPECT_EQ(events[i]["surgery_tier"], expected[i][2]);
        }
    }
    ovra::disclosure::restore_surgery_master_matcher();
}

// A basic record whose diabetes (E119) has a clinic's visit and a pharmacy's dispensing, each
// one day, and whose hypertension (I109) was only dispensed: the disclosure counts no pharmacy
// day, the AI statistics count every record's visit days.
TEST_F(Producers, TheDisclosureCountsNoPharmacyDayAndTheAiStatisticsCountEveryRecord) {
    const RecordRules rules = get_record_rules([] { return Json::object(); }, default_record_rule_settings());
    const fs::path detail = root.path() / "detail.csv";
    write_bytes(detail, "진료시작일,병·의원&약국,진료내역,코드명,총투약일수\n");
    PdfJsSession session;
    for (const char* file : {"cairo_basic.pdf", "writer_basic.pdf", "chromium_basic.pdf", "reportlab_ttf_basic.pdf"}) {
        SCOPED_TRACE(file);
        const fs::path csv = root.path() / (std::string(file) + ".csv");
        // These files print the fee column as "총진료비"; the records read it under its long name.
        extract_temp_record_pdf(upload(file, "기본진료내역.pdf"), csv, "", nullptr,
                                {{"진료일수", "내원일수"}, {"총진료비", "총진료비(건강보험적용분)"}}, kFill);
        Json rows = Json::array();
        for (const Json& line : lines_of(read_record_csv(csv)))
            rows.push_back(build_basic_row(line, "p", static_cast<long long>(rows.size()) + 1, "기본진료내역", rules));
        const Json disclosed =
            ovra::disclosure::extract_patient_data("L1", "p", csv, detail, std::nullopt, Json("2024-12-31"));
        std::map<std::string, long long> disclosure_days;
        for (const Json& disease : disclosed["diseases"])
            disclosure_days[disease["code"].get<std::string>()] = disease["visit_days_5y"].get<long long>();
        const Json stats = ovra::features::ai_analysis::compute_medical_ai_stats(rows, Json::array(), "2024-12-31");
        std::map<std::string, long long> ai_days;
        for (const Json& disease : stats["disease_timeline"])
            ai_days[disease["disease_code"].get<std::string>()] = disease["total_visits"].get<long long>();
        const std::map<std::string, long long> printed = {
            {"AE119", 1}, {"AI48", 3}, {"AJ209", 1}, {"AK210", 1}, {"AM5456", 3}};
        EXPECT_EQ(disclosure_days, printed);
        std::map<std::string, long long> with_pharmacies = printed;
        with_pharmacies["AE119"] = 2;
        with_pharmacies["AI109"] = 1;
        EXPECT_EQ(ai_days, with_pharmacies);
    }
}

// Our pdfkit fixtures whose every page prints the table's header (a page that continues the
// table without one is read by the page-by-page reader as a table of its own) and whose
// expected table is the printed one (detail_9pages's has its repeated line merged, as the
// record routes give it; the page-by-page reader keeps both).
const std::pair<const char*, const char*> kPdfkitWithHeaders[] = {
    {"basic_1page.pdf", ""},           {"basic_old_header.pdf", ""},
    {"basic_protected.pdf", "850102"}, {"basic_protected_birth_date.pdf", "19850102"},
    {"basic_tight_cells.pdf", ""},     {"basic_with_image_page.pdf", ""},
    {"detail_with_surgery.pdf", ""},   {"detail_120pages.pdf", ""},
};

// Rows a page break cuts: the page-by-page reader reads each page on its own, so there the rest
// of a cut row under the next page's header stays a row of its own.
const std::set<std::string> kCutRows = {"pdfmake_broken_rows_basic.pdf"};

// The customers' page-by-page reader: each page's table (none on a page without one), pages
// stacked in order, a wrapped cell read as printed.
TEST_F(Producers, PageByPageReadingGivesThePrintedTable) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const Produced& f : kProduced)
        if (!kCutRows.count(f.file))
            files.emplace_back(produced(f.file), f.password);
    for (const auto& [file, password] : kPdfkitWithHeaders)
        files.emplace_back(file, password);
    for (const auto& [file, password] : files) {
        SCOPED_TRACE(file);
        const QString path = QString::fromStdString(record_pdf(file).string());
        const std::optional<QString> given =
            password.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(password));
        const int pages = ovra::documents::PdfDocument::open(record_pdf(file), password)->page_count();
        const ExpectedTable expected = expected_table(file);
        std::vector<std::vector<std::string>> rows;
        for (int page = 0; page < pages; ++page) {
            const Table table = extract_table_from_page(page, path, given);
            if (table.columns.empty() && table.rows.empty())
                continue;
            EXPECT_EQ(table.columns, expected.columns) << "page " << page;
            for (const auto& row : table.rows) {
                std::vector<std::string> cells;
                for (const auto& cell : row)
                    cells.push_back(cell.value_or("<missing>"));
                rows.push_back(std::move(cells));
            }
        }
        EXPECT_EQ(rows, expected.rows);
    }
}

// Lines as printed: grouped by baseline top to bottom, runs of one line joined, Korean words
// whole, a footer drawn first read last, control characters as blanks.
TEST(PageReading, TextReadsAsPrinted) {
    auto reportlab = ovra::documents::PdfDocument::open(record_pdf(produced("reportlab_ttf_basic.pdf")));
    const std::string text = reportlab->page_text(0);
    const auto lines = ovra::common::split(text, "\n");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "기본진료내역 조회 결과");
    EXPECT_EQ(lines[1], "출력일시 : 2024-05-03 10:30");
    EXPECT_EQ(lines[2], "진료시작일 병·의원&약국 진단과 입원/외래 주상병코드 주상병명 내원일수 총진료비");
    EXPECT_EQ(lines[3], "2024-01-08 바른정형외과의원 정형외과 외래 AM5456 요통, 요추부 1 15300");
    EXPECT_EQ(lines.back(), "- 1 / 1 -");

    auto chromium = ovra::documents::PdfDocument::open(record_pdf(produced("chromium_basic.pdf")));
    const std::string printed = chromium->page_text(0);
    EXPECT_EQ(ovra::common::split(printed, "\n")[0], "기본진료내역 조회 결과");
    EXPECT_NE(printed.find("2024-03-04 강남세브란스병원 가정의학과 외래 AJ209 급성 기관지염 1 23400"),
              std::string::npos)
        << printed;
    for (char c : printed)
        EXPECT_FALSE(c > 0 && c < 0x20 && c != '\n') << static_cast<int>(c);
}

// PDFBox maps its space glyph to U+0000 in the Unicode map of NanumGothic's subset: the glyph,
// which draws nothing, reads as the space it prints, in the page's text and in its date stamp, which
// gives the issue date of a file whose document information has none.
TEST(PageReading, ASpaceGlyphLeftOutOfTheUnicodeMapReadsAsASpace) {
    const fs::path pdf = record_pdf(produced("pdfbox_basic.pdf"));
    const auto lines = ovra::common::split(ovra::documents::PdfDocument::open(pdf)->page_text(0), "\n");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "기본진료내역 조회 결과");
    EXPECT_EQ(lines[1], "출력일시 : 2024-05-03 10:30");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "2024-03-04 강남세브란스병원 가정의학과 외래 AJ303 상세불명의 알레르기비염 1 23400"),
              lines.end());
    const Json meta = extract_record_pdf_metadata(pdf);
    EXPECT_EQ(meta["pdf_created_at"], "");
    EXPECT_EQ(meta["pdf_first_page_printed_at"], "2024-05-03 10:30:00");
    EXPECT_EQ(meta["data_issued_at"], "2024-05-03 10:30:00");
    EXPECT_EQ(meta["data_issued_source"], "pdf_first_page_text");
    EXPECT_EQ(meta["pdf_producer"], "PDFBox 2.0");
}

// iText draws a paragraph's space after as a blank glyph 2 points below its line at the left
// edge: it adds no space after the line's first glyph, so that the title, the name line and the
// time stamp read as printed and give the file's print time.
TEST(PageReading, AParagraphsSpaceAfterAddsNoSpaceToItsLine) {
    const fs::path pdf = record_pdf(produced("itext_spaced_basic.pdf"));
    const auto lines = ovra::common::split(ovra::documents::PdfDocument::open(pdf)->page_text(0), "\n");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "기본진료내역 조회 결과");
    EXPECT_EQ(lines[1], "성명 : 홍길동    생년월일 : 1985-01-02");
    EXPECT_EQ(lines[2], "출력일시 : 2024-05-03 10:30");
    EXPECT_EQ(lines[3], "진료시작일 병·의원&약국 진단과 입원/외래 주상병코드 주상병명 내원일수 총진료비");
    EXPECT_EQ(lines[4], "2024-01-08 바른정형외과의원 정형외과 외래 AM5456 요통, 요추부 1 15300");
    const auto facts = read_record_pdf_facts(pdf, std::nullopt);
    EXPECT_EQ(facts.person_name, "홍길동");
    EXPECT_EQ(facts.metadata["pdf_first_page_printed_at"], "2024-05-03 10:30:00");
}

// A header that names the kind's columns only once white space is removed, or a table
// without any text, is a failed reading.
TEST(TableReading, SpacedHeaderOrEmptyCellsFail) {
    const std::vector<std::string> clean = {"진료시작일", "병·의원&약국", "진료내역", "코드명"};
    EXPECT_NO_THROW(check_table_reading(clean, "detail", false));
    const std::vector<std::vector<std::string>> spaced = {
        {"진료시작일", "병·의원&약국", "진료내역", "코 드 명"},
        {"진료시작일", "병·의 원 &약 국", "진료내역", "코드명"},
        {"검 사 일 자", "병·의원&약국", "진료내역", "코드명"},
    };
    for (const auto& header : spaced) {
        try {
            check_table_reading(header, "detail", false);
            ADD_FAILURE() << header[1];
        } catch (const PdfReadingError& e) {
            EXPECT_EQ(e.reason(), "spaced_header");
        }
    }
    try {
        check_table_reading(clean, "detail", true);
        ADD_FAILURE() << "no error";
    } catch (const PdfReadingError& e) {
        EXPECT_EQ(e.reason(), "empty_cells");
    }
}

// Two figures read into one cell of an amount or count column (neighbouring cells read as
// one, lines of two rows joined) are a failed reading; one figure, text and other columns pass.
TEST(TableReading, TwoFiguresInOneCellFail) {
    const std::vector<std::string> columns = {"진료시작일", "코드명", "1회투약량", "금액", "총진료비(건강보험적용분)"};
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"2024-01-08", "근육주사", "1", "96,310", "1,284,500"}, false},
        {{"2024-01-08 2024-01-09", "혈액검사 2 3", "0.5", "", "-"}, false},
        {{"2024-01-08", "근육주사", "1", "96,310 67,510", "1,284,500"}, true},
        {{"2024-01-08", "근육주사", "1", "15,200\n25,600", "1,284,500"}, true},
        {{"2024-01-08", "근육주사", "1", "17,610", "15,20025,600"}, true},
        {{"2024-01-08", "근육주사", "1\n6", "17,610", "1,284,500"}, true},
    };
    for (const auto& [cells, fails] : cases) {
        SCOPED_TRACE(ovra::common::join(cells, "|"));
        ovra::documents::ExtractedTable table{columns, {{cells.begin(), cells.end()}}};
        if (!fails) {
            EXPECT_NO_THROW(check_figure_cells(table));
            continue;
        }
        try {
            check_figure_cells(table);
            ADD_FAILURE() << "no error";
        } catch (const PdfReadingError& e) {
            EXPECT_EQ(e.reason(), "merged_cells");
        }
    }
}

// A pdf.js result with two amounts in one cell is not written: the fallback reads the file.
TEST_F(Producers, TwoAmountsInAPdfJsCellFallBackToTheOtherRoute) {
    const ExpectedTable printed = expected_table(produced("pdfmake_basic.pdf"));
    std::vector<std::vector<std::string>> rows = printed.rows;
    rows[1][7] = rows[1][7] + " " + rows[1][8];
    rows[1][8] = "";
    const Json result = {{"header", printed.columns}, {"rows", rows}, {"pages", 3}};
    FakeNode node(root.path() / "bin", "cat > /dev/null\nprintf '%s' '" + result.dump() + "' > \"$3\"\nexit 0");
    const fs::path csv = root.path() / "out.csv";
    extract_temp_record_pdf(upload("pdfmake_basic.pdf", "기본진료내역.pdf"), csv, std::nullopt, nullptr, kRemap, kFill);
    EXPECT_EQ(read_record_csv(csv).rows, expected_csv("pdfmake_basic.pdf").rows);
    const auto lines = log_lines(root);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["error_type"], "PdfReadingError");
    EXPECT_EQ(lines[1]["parser"], kFallbackParserLabel);
}

// A pdf.js result whose header came out spaced is not written: the fallback reads the file,
// and the log says why pdf.js was left.
TEST_F(Producers, SpacedPdfJsHeaderFallsBackToTheOtherRoute) {
    const Json result = {
        {"header",
         {"진료시작일", "병·의 원&약 국", "진단과", "입원/외래", "주 상 병 코 드", "주상병명", "내원일수", "총진료비"}},
        {"rows", {{"2024-01-08", "바 른", "정형외과", "외래", "AM5456", "요통", "1", "15300"}}},
        {"pages", 1}};
    FakeNode node(root.path() / "bin", "cat > /dev/null\nprintf '%s' '" + result.dump() + "' > \"$3\"\nexit 0");
    const fs::path pdf = upload("reportlab_ttf_basic.pdf", "기본진료내역.pdf");
    const fs::path csv = root.path() / "out.csv";
    extract_temp_record_pdf(pdf, csv, std::nullopt, nullptr, kRemap, kFill);
    EXPECT_EQ(read_record_csv(csv).rows, expected_csv("reportlab_ttf_basic.pdf").rows);
    const auto lines = log_lines(root);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["error_type"], "PdfReadingError");
    EXPECT_EQ(lines[1]["parser"], kFallbackParserLabel);
    EXPECT_EQ(lines[1]["result"], "success");
}

// A PDF whose form XObjects draw themselves keeps pdf.js busy on its first page: the run ends
// once no page is read for a few seconds, in a session and outside one, far within its
// time-out; the in-process reader then answers that the file holds no table.
TEST_F(Producers, AHostileFileEndsThePdfJsRunEarly) {
    const fs::path pdf = upload("self_referencing_xobject.pdf", "기본진료내역.pdf");
    for (bool in_session : {true, false}) {
        SCOPED_TRACE(in_session ? "session" : "one run");
        std::optional<PdfJsSession> session;
        if (in_session)
            session.emplace();
        try {
            extract_temp_record_pdf(pdf, root.path() / "out.csv", std::nullopt, nullptr, kRemap, kFill);
            ADD_FAILURE() << "no error";
        } catch (const ovra::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(kNoTableDataMessage), std::string::npos) << e.what();
        }
        const auto lines = log_lines(root);
        ASSERT_GE(lines.size(), 2u);
        const Json& pdfjs = lines[lines.size() - 2];
        EXPECT_EQ(pdfjs["parser"], "pdfjs");
        EXPECT_EQ(pdfjs["result"], "timeout");
        EXPECT_LT(pdfjs["elapsed_seconds"].get<double>(), PDFJS_OPEN_SECONDS + PDFJS_STALL_SECONDS + 1.0);
    }
}

// A PDF whose fonts do not map their glyphs to characters (Ghostscript's newer pdfwrite, a print
// driver's copy without Unicode maps, a desktop re-print of such a file) prints right and reads
// as symbols through both routes: a reading failure that says so, not a missing date column.
TEST_F(Producers, TextThatMapsToNoCharactersIsAReadingFailure) {
    for (const auto& [name, as] : std::vector<std::pair<std::string, std::string>>{
             {"gs_new_basic.pdf", "기본진료내역.pdf"},
             {"unmapped_chromium_detail.pdf", "세부진료내역.pdf"},
             {"cairo_gs_new_basic.pdf", "기본진료내역.pdf"},
             // A print to a PDF printer: only some glyphs (the first rows' dates and amounts, a few
             // header letters) are bitmaps that map to no character; the rest reads right.
             {"cairo_ps_gs_basic.pdf", "기본진료내역.pdf"},
             {"cairo_ps_gs_detail.pdf", "세부진료정보.pdf"},
             {"cairo_ps_gs_prescription.pdf", "처방조제정보.pdf"}})
        for (bool with_node : {true, false}) {
            SCOPED_TRACE(name + (with_node ? " pdf.js" : " fallback"));
            const fs::path pdf = upload(name, as);
            std::optional<NoNode> no_node;
            if (!with_node)
                no_node.emplace(root.path() / "no-node");
            const fs::path csv = root.path() / "out.csv";
            try {
                extract_temp_record_pdf(pdf, csv, std::nullopt, nullptr, kRemap, kFill);
                ADD_FAILURE() << "no error";
            } catch (const PdfReadingError& e) {
                EXPECT_EQ(e.reason(), "unmapped_text");
                EXPECT_TRUE(ovra::common::starts_with(
                    e.what(),
                    "이 PDF는 글자 정보를 읽을 수 없습니다 (인쇄용으로 변환된 파일일 수 있습니다). 건강보험공단에서 "
                    "받은 원본 PDF를 올려 주세요."));
            }
            EXPECT_FALSE(fs::exists(csv));
            const auto lines = log_lines(root);
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2]["result"], "error");  // pdf.js, or no node
        }
    // An English table is no record table, and says so.
    EXPECT_NO_THROW(check_text_mapping({"Date", "Hospital", "Code", "Amount"}));
    EXPECT_NO_THROW(check_text_mapping({"진료시작일", "병·의원&약국"}));
    EXPECT_THROW(check_text_mapping({"†‡", "ÇÉçéå", "èêë í &ì î"}), PdfReadingError);
    // One glyph that maps to no character, in the header or in any cell, and the table is not stored.
    const auto table = [](std::vector<std::string> header, std::string cell) {
        return ovra::documents::build_table(header, {{std::string("2024-01-08"), std::move(cell)}});
    };
    EXPECT_NO_THROW(check_glyph_mapping(table({"진료시작일", "총진료비"}, "15,300")));
    EXPECT_THROW(check_glyph_mapping(table({"진료시작일", "총진료비"}, "15,3\uFFFD0")), PdfReadingError);
    EXPECT_THROW(check_glyph_mapping(table({"진료시작\uFFFD", "총진료비"}, "15300")), PdfReadingError);
}

// A Type3 glyph is a drawing: named by its code ("a48", as Ghostscript names a re-print's bitmap
// glyphs) and without a Unicode map it tells no character, and both readers read it as U+FFFD,
// not as the digit its code would be; "two" says its character.
TEST_F(Producers, Type3GlyphsNamedByTheirCodesReadAsNoCharacter) {
    const fs::path pdf = record_pdf(produced("type3_code_names.pdf"));
    const std::vector<std::string> header = {"Date", "Amount"}, cells = {"\uFFFD\uFFFD2", "2\uFFFD\uFFFD"};

    const auto tables = ovra::documents::PdfDocument::open(pdf)->page_tables(0);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(tables[0][0][c], header[c]);
        EXPECT_EQ(tables[0][1][c], cells[c]);
    }

    const PdfJsAssets assets = _assets();
    const fs::path result = root.path() / "result.json";
    const std::string command = "'" + assets.node + "' '" + assets.runner.string() + "' '" + pdf.string() + "' '" +
                                result.string() + "' '" + assets.pdfjs.string() + "' '" + assets.table_script.string() +
                                "' < /dev/null > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Json read = ovra::common::json_parse(read_bytes(result));
    EXPECT_EQ(read["header"], Json(header));
    EXPECT_EQ(read["rows"], Json::array({cells}));
}

// A "node" before the real one on PATH that writes each start's runner argument ($2: "--serve",
// "--warm" or the PDF of a single run) to `starts`, with " snapshot" when it was started from the
// build's snapshot of pdf.js, then runs `then` (a shell line) before it runs the real node. As its
// child, not in its place: a warm-up is never between two programs, unseen by warm_ups_ended.
FakeNode counting_node(const fs::path& dir, const fs::path& starts, const std::string& then = "") {
    const std::string node = _assets().node;  // the real one, before the wrapper goes first on PATH
    return FakeNode(
        dir, "echo \"$2${NODE_OPTIONS:+ snapshot}\" >> '" + starts.string() + "'\n" + then + "\n'" + node + "' \"$@\"");
}

// A node that cannot read the build's snapshot, as another version of node: it ends at once.
const char* const kRefusesSnapshot = "case \"$NODE_OPTIONS\" in *--snapshot-blob*) exit 14;; esac";

// One runner process serves every PDF read in a session; outside one, each PDF starts its own.
// Both start from the build's snapshot, with pdf.js loaded: no code is left to keep.
TEST_F(Producers, ASessionStartsOneRunnerForManyPdfs) {
    ASSERT_FALSE(_assets().snapshot.empty()) << "the build makes app/assets/pdf_parser/pdfjs.snapshot";
    const fs::path starts = root.path() / "starts.txt";
    FakeNode wrapper = counting_node(root.path() / "bin", starts);
    const fs::path pdf = upload("reportlab_cid_basic.pdf", "기본진료내역.pdf");
    {
        PdfJsSession session;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(extract_with_pdfjs(pdf).rows.size(), 8u);
    }
    EXPECT_EQ(extract_with_pdfjs(pdf).rows.size(), 8u);
    ASSERT_TRUE(warm_ups_ended(_assets().cache_dir));
    EXPECT_EQ(read_bytes(starts), "--serve snapshot\n" + fs::weakly_canonical(pdf).string() + " snapshot\n");
}

// A node that refuses the snapshot (another node than the build's, a damaged file), or a runner
// that finds another pdf.js beside it than the snapshot holds, ends before a line: the PDF is
// read again by a runner without it, and so is every later one. A session whose runner compiled
// pdf.js afresh leaves the keeping of its code to a warm-up.
TEST_F(Producers, ARefusedSnapshotLeavesTheRunnerToLoadPdfJs) {
    const fs::path pdf = upload("reportlab_cid_basic.pdf", "기본진료내역.pdf");
    int nodes = 0;
    for (const std::string& refusal :
         {std::string(kRefusesSnapshot),
          std::string("case \"$NODE_OPTIONS\" in *--snapshot-blob*) kill -SEGV $$;; esac")}) {
        SCOPED_TRACE(refusal);
        fs::remove_all(_assets().cache_dir);
        const fs::path starts = root.path() / "starts.txt";
        fs::remove(starts);
        // A folder of its own: the refusal holds for this node.
        FakeNode wrapper = counting_node(root.path() / ("bin" + std::to_string(nodes++)), starts, refusal);
        {
            PdfJsSession session;
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(extract_with_pdfjs(pdf).rows.size(), 8u);
        }
        ASSERT_TRUE(warm_ups_ended(_assets().cache_dir));
        EXPECT_EQ(extract_with_pdfjs(pdf).rows.size(), 8u);
        EXPECT_EQ(read_bytes(starts),
                  "--serve snapshot\n--serve\n--warm\n" + fs::weakly_canonical(pdf).string() + "\n");
    }
}

// A runner started from the build's snapshot reads a PDF to the same bytes as one that loads
// pdf.js itself, and refuses the snapshot (exit 14) when pdf.js beside it is not the one it holds.
TEST_F(Producers, TheSnapshotReadsAsLoadedPdfJsAndOnlyWithItsOwnPdfJs) {
    const PdfJsAssets assets = _assets();
    ASSERT_FALSE(assets.snapshot.empty()) << "the build makes app/assets/pdf_parser/pdfjs.snapshot";
    auto run = [&](const fs::path& runner, const fs::path& pdf, bool snapshot) {
        std::optional<EnvGuard> options;
        if (snapshot)
            options.emplace("NODE_OPTIONS", "--snapshot-blob \"" + assets.snapshot.string() + "\"");
        const fs::path result = root.path() / "result.json";
        fs::remove(result);
        const fs::path dir = runner.parent_path();
        const std::string command = "'" + assets.node + "' '" + runner.string() + "' '" + pdf.string() + "' '" +
                                    result.string() + "' '" + (dir / "pdf.min.mjs").string() + "' '" +
                                    (dir / "table_extract.mjs").string() + "' < /dev/null > /dev/null 2>&1";
        const int status = std::system(command.c_str());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_bytes(result));
    };
    for (const char* name :
         {"reportlab_cid_basic.pdf", "writer_prescription_rc4.pdf", "type3_code_names.pdf", "chromium_detail.pdf"}) {
        SCOPED_TRACE(name);
        const fs::path pdf = record_pdf(produced(name));
        const auto loaded = run(assets.runner, pdf, false);
        EXPECT_EQ(run(assets.runner, pdf, true), loaded);
    }

    const fs::path other = root.path() / "pdf_parser";
    fs::create_directories(other);
    for (const char* name :
         {"pdfjs_runner.mjs", "pdfjs_snapshot.cjs", "table_extract.mjs", "pdf.min.mjs", "pdf.worker.min.mjs"})
        fs::copy_file(assets.runner.parent_path() / name, other / name);
    for (const char* name : {"cmaps", "standard_fonts"})
        fs::create_directory_symlink(assets.runner.parent_path() / name, other / name);
    const fs::path pdf = record_pdf(produced("reportlab_cid_basic.pdf"));
    EXPECT_EQ(run(other / "pdfjs_runner.mjs", pdf, true).first, 0);
    write_bytes(other / "pdf.worker.min.mjs", read_bytes(other / "pdf.worker.min.mjs") + "\n// another build\n");
    EXPECT_EQ(run(other / "pdfjs_runner.mjs", pdf, true).first, 14);
    EXPECT_EQ(run(other / "pdfjs_runner.mjs", pdf, false).first, 0);
}

// A drop's files as the upload reads them, one after the other: each file's table, or its
// error's class and text, then its parser log lines (without their times) and its reports.
struct DropFile {
    const char* file;  // a fixture, or "" for a text file that is no PDF
    const char* as;    // the name it is uploaded under
};

std::vector<std::string> read_drop(const std::vector<fs::path>& pdfs, const std::string& password, const TempRoot& root,
                                   const std::function<void(size_t)>& before = {}) {
    std::vector<std::string> out;
    std::vector<Json> reports;
    ovra::support::set_error_report_delivery([&](const ovra::support::ErrorReport& r) {
        Json details = r.details;
        details.erase("elapsed_ms");
        reports.push_back({{"stage", r.stage}, {"code", r.error_code}, {"details", details}});
        return Json{{"client_report_id", "c1"}, {"report_no", 7}};
    });
    const size_t logged = log_lines(root).size();
    for (size_t i = 0; i < pdfs.size(); ++i) {
        if (before)
            before(i);
        const fs::path csv = root.path() / ("drop_" + std::to_string(i) + ".csv");
        fs::remove(csv);
        try {
            extract_temp_record_pdf(pdfs[i], csv, password, nullptr, kRemap, kFill);
            const ExpectedTable got = read_record_csv(csv);
            out.push_back(Json{{"columns", got.columns}, {"rows", got.rows}}.dump());
        } catch (const std::exception& e) {
            out.push_back(error_type_name(e) + ": " + e.what());
        }
    }
    ovra::support::set_error_report_delivery(nullptr);
    const auto lines = log_lines(root);
    for (size_t i = logged; i < lines.size(); ++i) {
        Json line = lines[i];
        line.erase("at");
        line.erase("elapsed_seconds");
        out.push_back(line.dump());
    }
    for (const Json& report : reports)
        out.push_back(report.dump());
    return out;
}

// The PDFs of a drop read side by side, one runner for each up to the cores, give every file's
// table, error, log lines and report as reading them one after the other does, in the files'
// order, also behind a slow first file; a file changed since the drop began is read as it is now.
TEST_F(Producers, ADropReadSideBySideAnswersEachFileAsOneAfterTheOther) {
    ASSERT_FALSE(_assets().snapshot.empty()) << "the build makes app/assets/pdf_parser/pdfjs.snapshot";
    const fs::path fake = root.path() / "fake.pdf";
    write_bytes(fake, "this is a text file, not a PDF");
    struct Drop {
        const char* what;
        std::string password;
        std::vector<DropFile> files;
        std::vector<std::string> outcomes;  // each file's error, or "" for its expected table
    };
    const std::string refused =
        "PdfPasswordError: 비밀번호로 보호된 PDF입니다. 비밀번호(생년월일)를 입력해 주세요. (오류 번호: 7)";
    const std::string not_pdf =
        "ValueError: PDF 파일을 열 수 없습니다. PDF가 아니거나 손상된 파일입니다. (오류 번호: 7)";
    const std::string no_table = std::string("ValueError: ") + kNoTableDataMessage + " (오류 번호: 7)";
    const std::vector<Drop> drops = {
        {"no password",
         "",
         {{"detail_120pages.pdf", "세부진료정보.pdf"},
          {"basic_protected.pdf", "기본진료내역_보호.pdf"},
          {"", "처방조제정보.pdf"},
          {"no_table.pdf", "기본진료내역.pdf"},
          {"basic_1page.pdf", "기본진료내역.pdf"}},
         {"", refused, not_pdf, no_table, ""}},
        {"the birth date",
         "850102",
         {{"detail_9pages.pdf", "세부진료정보.pdf"},
          {"basic_protected.pdf", "기본진료내역_보호.pdf"},
          {"producers/qpdf_aes256_detail.pdf", "세부진료정보.pdf"},
          {"prescription_continued.pdf", "처방조제정보.pdf"}},
         {"", "", "", ""}},
    };
    const fs::path starts = root.path() / "starts.txt";
    FakeNode wrapper = counting_node(root.path() / "bin", starts);
    for (const Drop& drop : drops) {
        SCOPED_TRACE(drop.what);
        std::vector<fs::path> pdfs;
        for (size_t i = 0; i < drop.files.size(); ++i) {
            const fs::path p = root.path() / "drop" / drop.what / std::to_string(i) / drop.files[i].as;
            fs::create_directories(p.parent_path());
            fs::copy_file(*drop.files[i].file ? record_pdf(drop.files[i].file) : fake, p);
            pdfs.push_back(p);
        }
        std::vector<std::string> one_by_one;
        {
            PdfJsSession session;
            one_by_one = read_drop(pdfs, drop.password, root);
        }
        fs::remove(starts);
        std::vector<std::string> side_by_side;
        {
            PdfJsSession session(pdfs, drop.password);
            side_by_side = read_drop(pdfs, drop.password, root);
        }
        EXPECT_EQ(side_by_side, one_by_one);
        ASSERT_GE(side_by_side.size(), drop.files.size());
        for (size_t i = 0; i < drop.files.size(); ++i) {
            SCOPED_TRACE(drop.files[i].as);
            if (!drop.outcomes[i].empty()) {
                EXPECT_EQ(side_by_side[i], drop.outcomes[i]);
                continue;
            }
            // The printed table, with the fill columns beside a table that is no detail table.
            const ExpectedTable expected = expected_table(drop.files[i].file);
            const Json got = Json::parse(side_by_side[i]);
            ASSERT_EQ(got["rows"].size(), expected.rows.size());
            for (size_t r = 0; r < expected.rows.size(); ++r) {
                const auto& cells = got["rows"][r].get<std::vector<std::string>>();
                EXPECT_EQ(std::vector<std::string>(cells.begin(), cells.begin() + expected.rows[r].size()),
                          expected.rows[r]);
            }
        }
        const size_t runners = std::min<size_t>(pdfs.size(), std::max(1, QThread::idealThreadCount()));
        std::string each;
        for (size_t i = 0; i < runners; ++i)
            each += "--serve snapshot\n";
        EXPECT_EQ(read_bytes(starts), each);
    }

    // The second file replaced by another PDF after the session began: its own table.
    std::vector<fs::path> pdfs = {upload("reportlab_cid_basic.pdf", "기본진료내역.pdf"),
                                  upload("reportlab_ttf_basic.pdf", "기본진료내역.pdf")};
    PdfJsSession session(pdfs, "");
    const auto outcomes = read_drop(pdfs, "", root, [&](size_t i) {
        if (i == 1)
            fs::copy_file(record_pdf(produced("writer_basic.pdf")), pdfs[1], fs::copy_options::overwrite_existing);
    });
    ASSERT_GE(outcomes.size(), 2u);
    const ExpectedTable writer = expected_csv("writer_basic.pdf");
    EXPECT_EQ(outcomes[1], (Json{{"columns", writer.columns}, {"rows", writer.rows}}.dump()));
}

// A session that ends before it took the PDFs it read ahead ends their runners and removes
// what they wrote at once.
TEST_F(Producers, ASessionEndsTheRunsItDidNotTake) {
    const fs::path tmp = root.path() / "tmp";
    fs::create_directories(tmp);
    EnvGuard tmpdir("TMPDIR", tmp.string());
    const fs::path pids = root.path() / "pids.txt";
    FakeNode node(root.path() / "bin", "echo $$ >> '" + pids.string() + "'\nexec sleep 30");
    const std::vector<fs::path> pdfs = {upload("reportlab_cid_basic.pdf", "기본진료내역.pdf"),
                                        upload("writer_basic.pdf", "기본진료내역.pdf")};
    {
        PdfJsSession session(pdfs, "");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // One reading per look: begin and end of the same string.
        const auto started_runners = [&] {
            const std::string text = read_bytes(pids);
            return std::count(text.begin(), text.end(), '\n');
        };
        while (started_runners() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(fs::is_empty(tmp));
    std::istringstream started(read_bytes(pids));
    int seen = 0;
    for (long long pid; started >> pid; ++seen) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!process_gone(pid) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(process_gone(pid)) << pid;
    }
    EXPECT_EQ(seen, 2);
}

// A session runner that ends without answering is a run error with its exit code; the next
// PDF of the session starts a new runner.
TEST_F(Producers, ASessionRunnerThatDiesIsARunErrorAndIsReplaced) {
    const fs::path starts = root.path() / "starts.txt";
    FakeNode node(root.path() / "bin", "echo start >> '" + starts.string() + "'\nexit 5");
    const fs::path pdf = upload("reportlab_cid_basic.pdf", "기본진료내역.pdf");
    PdfJsSession session;
    for (int i = 0; i < 2; ++i) {
        try {
            (void)extract_with_pdfjs(pdf);
            ADD_FAILURE() << "no error";
        } catch (const PdfJsRunError& e) {
            EXPECT_EQ(e.exit_code(), 5);
        }
    }
    EXPECT_EQ(read_bytes(starts), "start\nstart\n");
}

// After a first reading pdf.js's compiled code is kept in the cache folder and later runners
// take it as it is: by the runner itself when it read one PDF alone, and by a warm-up started
// as an upload's session ends (its runner answers first and is ended at once). A cache that is
// damaged, made from other pdf.js bytes or cut short is ignored and made anew, and a folder
// that cannot be written to only costs the keeping.
TEST_F(Producers, PdfJsCodeCacheIsKeptAndABadOneIsIgnored) {
    // The cache is for runners without the build's snapshot.
    FakeNode node = counting_node(root.path() / "bin", root.path() / "starts.txt", kRefusesSnapshot);
    const fs::path pdf = upload("reportlab_cid_basic.pdf", "기본진료내역.pdf");
    const ExpectedTable expected = expected_table(produced("reportlab_cid_basic.pdf"));
    const PdfJsAssets assets = _assets();
    const fs::path cache = assets.cache_dir / "pdf.worker.min.mjs.v8cache";
    const std::string source = ovra::common::sha256_file_hex(assets.pdfjs.parent_path() / "pdf.worker.min.mjs");
    auto reads = [&](const std::string& what) {
        const PdfJsResult result = extract_with_pdfjs(pdf);
        EXPECT_EQ(result.header, expected.columns) << what;
        EXPECT_EQ(result.rows, expected.rows) << what;
    };
    // Made for these pdf.js bytes by this node, its data whole.
    auto made_here = [&] {
        const std::string bytes = read_bytes(cache);
        const size_t end = bytes.find('\n');
        if (end == std::string::npos)
            return false;
        Json header;
        try {
            header = ovra::common::json_parse(bytes.substr(0, end));
        } catch (const std::exception&) {
            return false;
        }
        const std::string data = bytes.substr(end + 1);
        return header["format"] == "ovra-pdfjs-code-cache 1" && header["source"] == source &&
               header["size"] == data.size() && header["data"] == ovra::common::sha256_hex(data);
    };
    {
        PdfJsSession upload;
        reads("no cache yet");
        EXPECT_FALSE(fs::exists(cache)) << "kept before the answer";
    }
    ASSERT_TRUE(warm_ups_ended(assets.cache_dir));
    ASSERT_TRUE(made_here());
    const std::string kept = read_bytes(cache);
    reads("with the cache");
    EXPECT_EQ(read_bytes(cache), kept);

    const size_t data_at = kept.find('\n') + 1;
    const std::pair<const char*, std::function<std::string()>> spoiled[] = {
        {"damaged data",
         [&] {
             std::string bytes = kept;
             for (size_t i = data_at + 64; i < bytes.size(); i += 97)
                 bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
             return bytes;
         }},
        {"other pdf.js bytes",
         [&] {
             return ovra::common::replace_all(kept, "\"source\":\"" + source, "\"source\":\"" + std::string(64, '0'));
         }},
        {"cut short", [&] { return kept.substr(0, data_at + (kept.size() - data_at) / 2); }},
        {"no header", [&] { return kept.substr(data_at); }},
    };
    for (const auto& [what, spoil] : spoiled) {
        write_bytes(cache, spoil());
        ASSERT_FALSE(made_here()) << what;
        reads(what);
        EXPECT_TRUE(made_here()) << what;
    }

    fs::remove_all(assets.cache_dir);
    write_bytes(assets.cache_dir, "a file where the folder would be");
    reads("unwritable cache folder");
    EXPECT_EQ(read_bytes(assets.cache_dir), "a file where the folder would be");
}

// The start-up's warm-up fills an empty cache from the sample beside the runner, in a node of
// its own that nobody waits for; a later warm-up and the first upload find it current and keep
// it as it is.
TEST_F(Producers, WarmUpFillsTheCodeCacheBeforeTheFirstUpload) {
    const PdfJsAssets assets = _assets();
    fs::remove_all(assets.cache_dir);
    auto warm = [] {
        const std::optional<long long> pid = warm_pdfjs_code_cache();
        EXPECT_TRUE(pid.has_value());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pid && !process_gone(*pid) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(pid && process_gone(*pid));
    };
    warm();
    const fs::path cache = assets.cache_dir / "pdf.min.mjs.v8cache";
    const fs::path worker_cache = assets.cache_dir / "pdf.worker.min.mjs.v8cache";
    ASSERT_TRUE(fs::exists(cache));
    ASSERT_TRUE(fs::exists(worker_cache));
    EXPECT_EQ(fs::status(assets.cache_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string kept = read_bytes(cache) + read_bytes(worker_cache);

    warm();
    const fs::path pdf = upload("reportlab_cid_basic.pdf", "기본진료내역.pdf");
    {
        PdfJsSession upload;
        EXPECT_EQ(extract_with_pdfjs(pdf).header, expected_table(produced("reportlab_cid_basic.pdf")).columns);
    }
    EXPECT_EQ(read_bytes(cache) + read_bytes(worker_cache), kept);
}
