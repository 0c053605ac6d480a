#include <gtest/gtest.h>

#include <sstream>

#include "app/disclosure/analyzer_records.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_parser.h"
#include "app/storage/security.h"
#include "app/support/error_reporter.h"
#include "tests/records/pdf_test_support.h"

using ovra::Json;
using namespace ovra::features::records;
using namespace ovra::testing;
namespace fs = std::filesystem;

namespace {

const ColumnRemap kRemap = {{"진료일수", "내원일수"}, {"진료개시일", "진료시작일"}};
const std::vector<std::string> kFill = {"주상병명", "주상병코드"};

struct Fixture {
    const char* file;
    const char* upload_name;  // the name a planner's file would have
    const char* password;
    ovra::disclosure::RecordKind kind;
};

const Fixture kFixtures[] = {
    {"basic_1page.pdf", "홍길동_기본진료내역.pdf", "", ovra::disclosure::RecordKind::basic},
    {"basic_protected.pdf", "기본진료내역_보호.pdf", "850102", ovra::disclosure::RecordKind::basic},
    {"basic_protected_birth_date.pdf", "기본진료내역.pdf", "19850102", ovra::disclosure::RecordKind::basic},
    {"basic_old_header.pdf", "기본진료내역_이전.pdf", "", ovra::disclosure::RecordKind::basic},
    {"basic_with_image_page.pdf", "기본진료내역_스캔.pdf", "", ovra::disclosure::RecordKind::basic},
    {"basic_tight_cells.pdf", "기본진료내역_좁은칸.pdf", "", ovra::disclosure::RecordKind::basic},
    {"basic_2pages.pdf", "기본진료내역_두쪽.pdf", "", ovra::disclosure::RecordKind::basic},
    {"detail_9pages.pdf", "세부진료정보.pdf", "", ovra::disclosure::RecordKind::detail},
    {"detail_with_surgery.pdf", "세부진료정보_수술.pdf", "", ovra::disclosure::RecordKind::detail},
    {"detail_120pages.pdf", "세부진료정보_전체.pdf", "", ovra::disclosure::RecordKind::detail},
    {"prescription_continued.pdf", "처방조제정보.pdf", "", ovra::disclosure::RecordKind::prescription},
};

// The fixture's expected table as a record CSV holds it: older names under today's, fill
// columns for tables other than detail tables.
ExpectedTable expected_csv(const std::string& file) {
    ExpectedTable t = expected_table(file);
    for (auto& c : t.columns)
        if (const auto it = kRemap.find(c); it != kRemap.end())
            c = it->second;
    bool detail = false;
    for (const auto& c : t.columns)
        detail |= c == "진료내역" || c == "코드명";
    if (!detail)
        for (const auto& f : kFill)
            if (std::find(t.columns.begin(), t.columns.end(), f) == t.columns.end()) {
                t.columns.push_back(f);
                for (auto& r : t.rows)
                    r.push_back("");
            }
    return t;
}

ovra::disclosure::RecordTable load(ovra::disclosure::RecordKind kind, const fs::path& csv) {
    switch (kind) {
        case ovra::disclosure::RecordKind::basic:
            return ovra::disclosure::load_basic(csv);
        case ovra::disclosure::RecordKind::detail:
            return ovra::disclosure::load_detail(csv);
        default:
            return ovra::disclosure::load_prescription(csv);
    }
}

class Extraction : public ::testing::Test {
protected:
    TempRoot root;
    fs::path upload(const std::string& file, const std::string& name) {
        fs::path p = root.path() / "uploads" / name;
        fs::create_directories(p.parent_path());
        fs::copy_file(record_pdf(file), p, fs::copy_options::overwrite_existing);
        return p;
    }
};

}  // namespace

// Both readers give every fixture's table cell for cell, and the engine's loaders read it.
TEST_F(Extraction, BothReadersGiveTheExpectedTableForEveryFixture) {
    for (const Fixture& f : kFixtures) {
        const fs::path pdf = upload(f.file, f.upload_name);
        const ExpectedTable expected = expected_csv(f.file);
        for (bool with_node : {true, false}) {
            SCOPED_TRACE(std::string(f.file) + (with_node ? " pdf.js" : " fallback"));
            const fs::path csv = root.path() / (std::string(with_node ? "pdfjs_" : "fallback_") + f.file + ".csv");
            std::optional<NoNode> no_node;
            if (!with_node)
                no_node.emplace(root.path() / "no-node");
            extract_temp_record_pdf(pdf, csv, std::string(f.password), nullptr, kRemap, kFill);
            std::string encoding;
            ExpectedTable got = read_record_csv(csv, &encoding);
            EXPECT_EQ(encoding, "cp949");
            EXPECT_EQ(got.columns, expected.columns);
            EXPECT_EQ(got.rows, expected.rows);
            auto table = load(f.kind, csv);
            EXPECT_EQ(table.load_status.status, "ok");
            EXPECT_EQ(table.size(), expected.rows.size());
        }
        const auto lines = log_lines(root);
        ASSERT_GE(lines.size(), 3u);
        // pdf.js success, then (node gone) a pdf.js failure and a fallback success.
        EXPECT_EQ(lines[lines.size() - 3]["parser"], "pdfjs");
        EXPECT_EQ(lines[lines.size() - 3]["result"], "success");
        EXPECT_EQ(lines[lines.size() - 2]["error_type"], "FileNotFoundError");
        EXPECT_EQ(lines[lines.size() - 1]["parser"], kFallbackParserLabel);
        EXPECT_EQ(lines[lines.size() - 1]["rows"], expected.rows.size());
    }
}

TEST_F(Extraction, NoTableFailsWithTwoLogLinesAndAReport) {
    std::vector<ovra::support::ErrorReport> reports;
    std::vector<Json> details;
    ovra::support::set_error_report_delivery([&](const ovra::support::ErrorReport& r) {
        reports.push_back(r);
        details.push_back(r.details);
        return Json{{"client_report_id", "0123456789abcdef"}, {"report_no", "4711"}};
    });
    // A page of text without a table, and one whose only page is an image: no text to read.
    for (const auto& [file, message] : {std::pair{"no_table.pdf", kNoTableDataMessage},
                                        std::pair{"image_only.pdf", ovra::documents::kNoTextMessage}}) {
        SCOPED_TRACE(file);
        const fs::path pdf = upload(file, "세부진료정보.pdf");
        fs::remove(root.path() / "logs" / "pdf-parser.jsonl");
        NoNode no_node(root.path() / "no-node");
        try {
            extract_temp_record_pdf(pdf, root.path() / "out.csv", std::nullopt, nullptr, kRemap, kFill);
            FAIL() << "no error";
        } catch (const ovra::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(message) + " (오류 번호: 4711)");
        }
        EXPECT_FALSE(fs::exists(root.path() / "out.csv"));
        const auto lines = log_lines(root);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["fallback"], true);
        EXPECT_EQ(lines[1]["result"], "error");
        EXPECT_EQ(lines[1]["error_type"], "ValueError");
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().feature, "records_upload");
        EXPECT_EQ(reports.back().stage, std::string("parse_") + kFallbackParserLabel);
        EXPECT_EQ(reports.back().error_code, "NO_TABLE_DATA");
        const Json& d = details.back();
        EXPECT_EQ(d["tables"], 0);
        EXPECT_EQ(d["rows"], 0);
        EXPECT_EQ(d["headers"], Json::array());
        EXPECT_EQ(d["pages"], 1);
        EXPECT_EQ(d["fallback_reason"], "node_missing");
        EXPECT_EQ(d["node_present"], false);
        EXPECT_EQ(d["pdf_producer"], "NHIS Record Export");
        EXPECT_GT(d["file_size"].get<long long>(), 0);
    }
    ovra::support::set_error_report_delivery(nullptr);
}

// Every file the fallback cannot read is reported under its stage, and its message carries the
// report's number, through either reader: a file that is no PDF, a damaged one, a protected one
// without its password or with a wrong one, a text layer that maps to no characters, a PDF
// without pages (no table data), and one whose page tree lacks a page it counts or names one the
// file lacks (pdf.js passes over the first). The error keeps its class, and the sentence a planner
// reads keeps its words before the number.
TEST_F(Extraction, EveryReadingFailureIsReportedWithItsNumber) {
    std::vector<ovra::support::ErrorReport> reports;
    ovra::support::set_error_report_delivery([&](const ovra::support::ErrorReport& r) {
        reports.push_back(r);
        return Json{{"client_report_id", "0123456789abcdef"}, {"report_no", "1001"}};
    });
    const std::string whole = read_bytes(record_pdf("basic_1page.pdf"));
    const std::string protected_pdf = read_bytes(record_pdf("basic_protected.pdf"));
    // A catalogue whose page tree holds no page, as some broken exports write it.
    const std::string no_pages =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
        "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    // The page tree counts two pages and holds one: the second cannot be read.
    std::string damaged = whole;
    damaged.replace(damaged.find("/Count 1"), 8, "/Count 2");
    const std::string parse = std::string("parse_") + kFallbackParserLabel;
    enum class Kind { open, password, reading, value, page };
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::string> password;
        std::string message;  // what a planner reads, before the suffix
        const char* code;
        Kind kind;
        int pages;
    } cases[] = {
        {"text named .pdf",
         "진료기록 메모입니다.\r\n",
         {},
         ovra::documents::kPdfOpenFailedMessage,
         "UNKNOWN",
         Kind::open,
         0},
        {"empty", "", {}, ovra::documents::kPdfOpenFailedMessage, "UNKNOWN", Kind::open, 0},
        {"three bytes", "\xEF\xBB\xBF", {}, ovra::documents::kPdfOpenFailedMessage, "UNKNOWN", Kind::open, 0},
        {"no objects",
         "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n" + std::string(64, '\x7f') + "\n%%EOF\n",
         {},
         ovra::documents::kPdfOpenFailedMessage,
         "UNKNOWN",
         Kind::open,
         0},
        // Repaired as far as it goes: no page is left.
        {"cut in half", whole.substr(0, whole.size() / 2), {}, kNoTableDataMessage, "NO_TABLE_DATA", Kind::value, 0},
        {"no password", protected_pdf, {}, ovra::documents::kPdfPasswordMissingMessage, "UNKNOWN", Kind::password, 0},
        {"wrong password", protected_pdf, "850103", ovra::documents::kPdfPasswordWrongMessage, "UNKNOWN",
         Kind::password, 0},
        {"unmapped text",
         read_bytes(record_pdf("producers/gs_new_basic.pdf")),
         {},
         ovra::documents::kUnmappedTextMessage,
         "UNKNOWN",
         Kind::reading,
         1},
        {"no pages", no_pages, {}, kNoTableDataMessage, "NO_TABLE_DATA", Kind::value, 0},
        {"a page missing from its tree",
         damaged,
         {},
         "PDF의 쪽을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다.",
         "UNKNOWN",
         Kind::page,
         2},
        {"a page the tree names and the file lacks",
         read_bytes(record_pdf("basic_2pages_missing_page.pdf")),
         {},
         "PDF의 쪽을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다.",
         "UNKNOWN",
         Kind::page,
         2},
    };
    for (const auto& c : cases)
        for (bool with_node : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (with_node ? " pdf.js" : " fallback"));
            reports.clear();
            const fs::path pdf = root.path() / "uploads" / "기본진료내역.pdf";
            fs::create_directories(pdf.parent_path());
            write_bytes(pdf, c.bytes);
            std::optional<NoNode> no_node;
            if (!with_node)
                no_node.emplace(root.path() / "no-node");
            try {
                extract_temp_record_pdf(pdf, root.path() / "out.csv", c.password, nullptr, kRemap, kFill);
                ADD_FAILURE() << "no error";
            } catch (const ovra::ValueError& e) {
                const std::string message = e.what();
                EXPECT_EQ(ovra::failure_text(e), c.message + " (오류 번호: 1001)");
                // A sentence of the planner's own leaves the reader's words to the log.
                if (c.kind == Kind::page) {
                    EXPECT_TRUE(ovra::common::starts_with(message, "cannot read PDF page: ")) << message;
                    EXPECT_TRUE(ovra::common::ends_with(message, " (오류 번호: 1001)")) << message;
                } else {
                    EXPECT_EQ(message, c.message + " (오류 번호: 1001)");
                }
                switch (c.kind) {
                    case Kind::open:
                        EXPECT_NE(dynamic_cast<const ovra::documents::PdfOpenError*>(&e), nullptr);
                        break;
                    case Kind::password:
                        ASSERT_NE(dynamic_cast<const ovra::documents::PdfPasswordError*>(&e), nullptr);
                        EXPECT_EQ(dynamic_cast<const ovra::documents::PdfPasswordError&>(e).password_given(),
                                  c.password.has_value());
                        break;
                    case Kind::reading:
                        ASSERT_NE(dynamic_cast<const PdfReadingError*>(&e), nullptr);
                        EXPECT_EQ(dynamic_cast<const PdfReadingError&>(e).reason(), "unmapped_text");
                        break;
                    case Kind::page:
                        EXPECT_NE(dynamic_cast<const ovra::documents::PdfPageError*>(&e), nullptr);
                        break;
                    case Kind::value:
                        break;
                }
            }
            EXPECT_FALSE(fs::exists(root.path() / "out.csv"));
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].feature, "records_upload");
            EXPECT_EQ(reports[0].stage, parse);
            EXPECT_EQ(reports[0].error_code, c.code);
            EXPECT_EQ(reports[0].details["pages"], c.pages);
            EXPECT_EQ(reports[0].details["file_size"], static_cast<long long>(c.bytes.size()));
            EXPECT_EQ(log_lines(root).back()["result"], "error");
        }
    ovra::support::set_error_report_delivery(nullptr);
}

// The right birth date opens a protected file.
TEST_F(Extraction, BirthDatePassword) {
    const fs::path pdf = upload("basic_protected.pdf", "기본진료내역.pdf");
    const fs::path csv = root.path() / "out.csv";
    extract_temp_record_pdf(pdf, csv, std::string("850102"), nullptr, kRemap, kFill);
    EXPECT_EQ(read_record_csv(csv).rows.size(), expected_table("basic_protected.pdf").rows.size());
}

TEST_F(Extraction, KindMismatchIsReportedAndNothingWritten) {
    const fs::path pdf = upload("prescription_continued.pdf", "세부진료정보.pdf");
    std::vector<ovra::support::ErrorReport> reports;
    ovra::support::set_error_report_delivery([&](const ovra::support::ErrorReport& r) {
        reports.push_back(r);
        return Json{{"client_report_id", "abcdef0123456789"}, {"report_no", nullptr}};
    });
    try {
        extract_temp_record_pdf(pdf, root.path() / "out.csv", std::nullopt, nullptr, kRemap, kFill);
        FAIL() << "no error";
    } catch (const MedicalTableSchemaError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "파일명은 세부내역 PDF로 보이는데 표 내용은 처방내역 형식입니다. 파일을 다시 확인해 주세요. (오류 "
                  "번호 접수 "
                  "중: abcdef01)");
        EXPECT_EQ(e.reason(), "kind_mismatch");
        EXPECT_EQ(e.detected_kind(), "prescription");
        EXPECT_EQ(e.expected_kind(), "detail");
    }
    ovra::support::set_error_report_delivery(nullptr);
    EXPECT_FALSE(fs::exists(root.path() / "out.csv"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].stage, "schema_validate");
    EXPECT_EQ(reports[0].error_code, "KIND_MISMATCH");
    EXPECT_EQ(reports[0].details["fallback_reason"], "schema_mismatch");
    EXPECT_EQ(reports[0].details["detected_kind"], "prescription");
    EXPECT_EQ(reports[0].details["expected_kind"], "detail");
    EXPECT_EQ(reports[0].details["headers"].size(), 8u);  // fill columns come after the check
}

TEST_F(Extraction, FallbackProgressEveryFifthPageFromHundredPages) {
    const fs::path pdf = upload("detail_120pages.pdf", "세부진료정보.pdf");
    NoNode no_node(root.path() / "no-node");
    std::vector<int> pages;
    extract_temp_record_pdf(
        pdf, root.path() / "out.csv", std::nullopt,
        [&](const std::string& name, int page, int total) {
            EXPECT_EQ(name, "세부진료정보.pdf");
            EXPECT_EQ(total, 120);
            pages.push_back(page);
            throw std::runtime_error("a failing callback is ignored");
        },
        kRemap, kFill);
    ASSERT_EQ(pages.size(), 24u);
    EXPECT_EQ(pages.front(), 5);
    EXPECT_EQ(pages.back(), 120);
    EXPECT_EQ(read_record_csv(root.path() / "out.csv").rows, expected_table("detail_120pages.pdf").rows);

    pages.clear();
    FallbackTally tally;
    read_fallback_table(
        upload("detail_9pages.pdf", "d.pdf"), std::nullopt, {},
        [&](const std::string&, int page, int) { pages.push_back(page); }, tally);
    EXPECT_EQ(tally.total_pages, 9);
    EXPECT_EQ(tally.fallback_tables_total, 9);
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The in-process reader refuses a file any page of which it cannot read whole, whatever its
// other pages hold, with the damaged-page or the unmapped-text sentence (a page judged by its own
// text, not outweighed by the pages that read right), and reads what it mends whole.
TEST_F(Extraction, TheFallbackRefusesAFileWithAPageItCannotReadWhole) {
    const char* damaged = ovra::documents::kPdfPageUnreadableMessage;
    const struct {
        const char* file;
        std::optional<std::string> password;
        const char* sentence;
    } refused[] = {
        {"basic_2pages_contents_missing.pdf", {}, damaged},
        {"basic_2pages_garbage_operators.pdf", {}, damaged},
        {"basic_2pages_binary_bytes.pdf", {}, damaged},
        {"basic_2pages_plain_as_flate.pdf", {}, damaged},
        {"basic_2pages_garbage_operators_protected.pdf", "850102", damaged},
        {"basic_2pages_kid_content_stream.pdf", {}, damaged},
        {"basic_2pages_kid_catalog.pdf", {}, damaged},
        {"basic_2pages_kid_font.pdf", {}, damaged},
        {"basic_2pages_resources_missing.pdf", {}, damaged},
        {"basic_2pages_fonts_without_unicode.pdf", {}, ovra::documents::kUnmappedTextMessage},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        FallbackTally tally;
        try {
            read_fallback_table(upload(c.file, "기본진료내역.pdf"), c.password, kRemap, nullptr, tally);
            ADD_FAILURE() << "no error";
        } catch (const ovra::ValueError& e) {
            EXPECT_EQ(ovra::failure_text(e), c.sentence);
        }
    }
    // A page of symbols and accented letters among right figures is not what the page prints,
    // though the table of both pages holds more Korean than not.
    ovra::documents::ExtractedTable symbols;
    symbols.rows.push_back({"2024-03-14", "≈∆«≠ÆØ", "¨∞", "Üá", "AE119", "˚ﬂ¬¸ ˝˛’ ˇ-˚ﬂ“", "1", "35200"});
    EXPECT_THROW(check_page_mapping(symbols), PdfReadingError);
    ovra::documents::ExtractedTable korean = symbols;
    korean.rows[0] = {"2024-03-14", "서울내과의원", "내과", "외래", "AE119", "2형 당뇨병", "1", "35200"};
    EXPECT_NO_THROW(check_page_mapping(korean));

    const ExpectedTable whole = expected_table("basic_2pages.pdf");
    for (const char* file : {"basic_2pages_xref_offsets.pdf", "basic_2pages_xref_cut.pdf",
                             "basic_2pages_wrong_length.pdf", "basic_2pages_page_without_type.pdf",
                             "basic_2pages_empty_mediabox.pdf", "basic_2pages_other_generation.pdf"}) {
        SCOPED_TRACE(file);
        FallbackTally tally;
        const auto table = read_fallback_table(upload(file, "기본진료내역.pdf"), std::nullopt, {}, nullptr, tally);
        EXPECT_EQ(table.columns, whole.columns);
        std::vector<std::vector<std::string>> rows;
        for (const auto& row : table.rows) {
            rows.emplace_back();
            for (const auto& cell : row)
                rows.back().push_back(cell.value_or(""));
        }
        EXPECT_EQ(rows.size(), 40u);
        EXPECT_EQ(rows, whole.rows);
    }
}

// Runner results shaped by a stand-in node: remap, duplicates, fill columns, encodings.
TEST_F(Extraction, RunnerTableIsRemappedFilledDeduplicatedAndEncoded) {
    const fs::path pdf = upload("basic_1page.pdf", "record.pdf");
    const fs::path csv = root.path() / "out.csv";
    auto run_with = [&](const Json& result) {
        write_bytes(root.path() / "result.json", result.dump());
        FakeNode node(root.path() / "bin", "cp '" + (root.path() / "result.json").string() + "' \"$3\"");
        extract_temp_record_pdf(pdf, csv, std::nullopt, nullptr, kRemap, kFill);
    };
    run_with({{"header", {"진료개시일", "조제기관", "약품\n명", "처방/조제", "진료일수", "주상병코드"}},
              {"rows",
               {{"2024-05-03", "A약국", "아스피린 \r\n장용정", "조제", "1", "AE119"},
                {"2024-05-03", "A약국", "아스피린 \n장용정", "조제", "1", "AE119"}}}});
    std::string encoding;
    ExpectedTable got = read_record_csv(csv, &encoding);
    EXPECT_EQ(encoding, "cp949");
    EXPECT_EQ(got.columns, (std::vector<std::string>{"진료시작일", "조제기관", "약품명", "처방/조제", "내원일수",
                                                     "주상병코드", "주상병명"}));
    EXPECT_EQ(
        got.rows,
        (std::vector<std::vector<std::string>>{{"2024-05-03", "A약국", "아스피린 장용정", "조제", "1", "AE119", ""}}));
    EXPECT_EQ(log_lines(root).back()["rows"], 1);

    run_with({{"header", {"진료개시일", "병·의원&약국", "진료내역", "코드명"}},
              {"rows", {{"2024-05-03", "똠방약국 😀", "투약료", "x"}}}});
    got = read_record_csv(csv, &encoding);
    EXPECT_EQ(encoding, "utf-8-sig");
    EXPECT_EQ(got.columns.size(), 4u);  // a detail table gains no fill columns
    EXPECT_EQ(got.rows[0][1], "똠방약국 😀");

    // A body row longer than the header: the runner's table is refused and the fallback reads the PDF.
    run_with({{"header", {"진료개시일", "병·의원&약국", "주상병코드", "주상병명"}},
              {"rows", {{"2024-05-03", "A", "B", "C", "extra"}}}});
    EXPECT_EQ(read_record_csv(csv).rows.size(), expected_table("basic_1page.pdf").rows.size());
    auto lines = log_lines(root);
    EXPECT_EQ(lines[lines.size() - 2]["error_type"], "ValueError");
    EXPECT_EQ(lines.back()["parser"], kFallbackParserLabel);
}

TEST_F(Extraction, ProtectedWriterWhenLocalProtectionIsOn) {
    root.set_local_encryption(true);
    const fs::path pdf = upload("basic_1page.pdf", "기본진료내역.pdf");
    const fs::path csv = root.path() / "out.csv";
    extract_temp_record_pdf(pdf, csv, std::nullopt, nullptr, kRemap, kFill);
    EXPECT_TRUE(ovra::storage::is_file_encrypted(csv));
    auto table = ovra::disclosure::load_basic(csv);
    EXPECT_EQ(table.size(), expected_table("basic_1page.pdf").rows.size());
}

TEST_F(Extraction, RunnerExitCodeReachesTheReportAndNoIdMeansNoSuffix) {
    const fs::path pdf = upload("no_table.pdf", "record.pdf");
    FakeNode node(root.path() / "bin", "exit 3");
    Json details;
    ovra::support::set_error_report_delivery([&](const ovra::support::ErrorReport& r) {
        details = r.details;
        return Json{{"client_report_id", ""}, {"report_no", nullptr}};  // nothing came back
    });
    for (int round = 0; round < 2; ++round) {
        try {
            extract_temp_record_pdf(pdf, root.path() / "out.csv", std::nullopt, nullptr, kRemap, kFill);
            FAIL() << "no error";
        } catch (const ovra::ValueError& e) {
            // The built-in delivery (second round) queues the report without a login.
            if (round == 0)
                EXPECT_STREQ(e.what(), kNoTableDataMessage);
            else
                EXPECT_TRUE(
                    std::string(e.what()).starts_with(std::string(kNoTableDataMessage) + " (오류 번호 접수 중: "))
                    << e.what();
        }
        ovra::support::set_error_report_delivery(nullptr);
    }
    EXPECT_EQ(details["fallback_reason"], "exit_code_nonzero");
    EXPECT_EQ(details["node_exit_code"], 3);
    EXPECT_EQ(details["node_present"], true);
    const auto lines = log_lines(root);
    EXPECT_EQ(lines[0]["error_type"], "PdfJsRunError");
    EXPECT_EQ(lines[0]["result"], "error");
    EXPECT_EQ(lines.size(), 4u);  // each round: a runner failure and a fallback failure
}
