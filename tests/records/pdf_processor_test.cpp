#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/customer_register/files.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_page_processor.h"
#include "app/storage/security.h"
#include "tests/records/pdf_test_support.h"

using namespace ovra::features::records;
using namespace ovra::testing;
namespace fs = std::filesystem;

namespace {

QString qpath(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Every file's table of one run over `files`, by path, and what the run printed.
struct ProcessorRun {
    std::map<QString, Table> tables;
    std::string log;
};
ProcessorRun run_processor(const QStringList& files) {
    PdfProcessor processor(files);
    QSignalSpy file_done(&processor, &PdfProcessor::file_finished_signal);
    QSignalSpy finished(&processor, &PdfProcessor::finished_signal);
    ::testing::internal::CaptureStdout();
    processor.start_extraction();
    const bool done = finished.wait(60000);
    ProcessorRun run;
    run.log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done);
    for (const auto& args : file_done)
        run.tables[args.at(0).toString()] = args.at(1).value<Table>();
    return run;
}

std::vector<int> percents(const QSignalSpy& spy) {
    std::vector<int> out;
    for (const auto& args : spy)
        out.push_back(args.at(0).toInt());
    return out;
}

}  // namespace

TEST(PdfProcessor, ThreeOnePagePdfsReportThirdsAndOneFinish) {
    PdfProcessor processor(
        {qpath(record_pdf("basic_1page.pdf")), qpath(record_pdf("no_table.pdf")), qpath(record_pdf("image_only.pdf"))});
    QSignalSpy progress(&processor, &PdfProcessor::progress_signal);
    QSignalSpy status(&processor, &PdfProcessor::file_progress_signal);
    QSignalSpy file_done(&processor, &PdfProcessor::file_finished_signal);
    QSignalSpy finished(&processor, &PdfProcessor::finished_signal);
    processor.start_extraction();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(percents(progress), (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(file_done.size(), 3);
    ASSERT_EQ(status.size(), 3);
    EXPECT_EQ(status[0].at(0).toString(), QStringLiteral("파일 1/3: basic_1page.pdf 처리 중.."));
    auto all = finished[0].at(0).value<Table>();
    EXPECT_EQ(all.rows.size(), expected_table("basic_1page.pdf").rows.size());
    EXPECT_EQ(all.columns, expected_table("basic_1page.pdf").columns);
}

TEST(PdfProcessor, UnreadablePdfCountsAsOnePageAndFinishesAtOnce) {
    TempRoot root;
    write_bytes(root.path() / "broken.PDF", "not a pdf");
    PdfProcessor processor({qpath(root.path() / "broken.PDF"), qpath(record_pdf("detail_9pages.pdf"))});
    QSignalSpy progress(&processor, &PdfProcessor::progress_signal);
    QSignalSpy file_done(&processor, &PdfProcessor::file_finished_signal);
    QSignalSpy finished(&processor, &PdfProcessor::finished_signal);
    processor.start_extraction();
    // The broken file is finished before start_extraction returns.
    ASSERT_EQ(file_done.size(), 1);
    EXPECT_TRUE(file_done[0].at(1).value<Table>().empty());
    EXPECT_EQ(percents(progress), (std::vector<int>{100}));
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(percents(progress), (std::vector<int>{100, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    // Pages arrive in any order; each page's rows stay together. The header repeats on
    // every page, so every page adds its 20 rows under the same columns.
    auto table = finished[0].at(0).value<Table>();
    EXPECT_EQ(table.columns, expected_table("detail_9pages.pdf").columns);
    EXPECT_EQ(table.rows.size(), 180u);

    PdfProcessor none({qpath(root.path() / "broken.PDF")});
    QSignalSpy none_finished(&none, &PdfProcessor::finished_signal);
    none.start_extraction();
    EXPECT_EQ(none_finished.size(), 1);
}

// A file's table is its pages' tables one after the other in page order, whichever order their
// tasks finished in; the table of all files holds the same rows.
TEST(PdfProcessor, AFilesTableHoldsItsPagesInPageOrder) {
    const QString pdf = qpath(record_pdf("detail_120pages.pdf"));
    PdfProcessor processor({pdf});
    QSignalSpy file_done(&processor, &PdfProcessor::file_finished_signal);
    QSignalSpy finished(&processor, &PdfProcessor::finished_signal);
    processor.start_extraction();
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_EQ(file_done.size(), 1);
    const Table table = file_done[0].at(1).value<Table>();
    std::vector<ovra::documents::TableRow> rows;
    for (int page = 0; page < 120; ++page) {
        const Table page_table = extract_table_from_page(page, pdf);
        ASSERT_EQ(page_table.columns, table.columns) << "page " << page;
        rows.insert(rows.end(), page_table.rows.begin(), page_table.rows.end());
    }
    EXPECT_EQ(rows.size(), 120u * 22u);
    EXPECT_TRUE(table.rows == rows);
    const Table all = finished[0].at(0).value<Table>();
    EXPECT_EQ(all.columns, table.columns);
    EXPECT_TRUE(all.rows == table.rows);
}

// Every record PDF of more than one page, and every prescription PDF whose drug names wrap in
// their cells, read page by page and stored as the customers page's file pick stores it, gives
// the very bytes a drop stores, whichever drop reader read it: a table that continues on the next
// page without its header keeps its columns there, a row a page break cut is one row, the pages
// stand in page order, and a wrapped name is stored as printed.
TEST(PdfProcessor, ARecordPdfIsStoredAsTheDropStoresIt) {
    struct Case {
        const char* file;
        const char* upload_name;
        const char* password;
        size_t rows;
    };
    const Case cases[] = {
        {"basic_2pages.pdf", "기본진료내역.pdf", "", 40},
        {"basic_2pages_xref_offsets.pdf", "기본진료내역.pdf", "", 40},
        {"basic_2pages_xref_cut.pdf", "기본진료내역.pdf", "", 40},
        {"basic_2pages_wrong_length.pdf", "기본진료내역.pdf", "", 40},
        {"basic_2pages_page_without_type.pdf", "기본진료내역.pdf", "", 40},
        {"basic_2pages_empty_mediabox.pdf", "기본진료내역.pdf", "", 40},
        {"basic_2pages_other_generation.pdf", "기본진료내역.pdf", "", 40},
        // The second page holds a picture and no table.
        {"basic_with_image_page.pdf", "기본진료내역.pdf", "", 5},
        {"detail_9pages.pdf", "세부진료정보.pdf", "", 179},
        {"detail_120pages.pdf", "세부진료정보.pdf", "", 2640},
        // Pages 2 and 3 go on without a header.
        {"prescription_continued.pdf", "처방조제정보.pdf", "", 50},
        {"producers/calc_detail.pdf", "세부진료정보.pdf", "", 70},
        {"producers/chromium_detail.pdf", "세부진료정보.pdf", "", 70},
        {"producers/pdfmake_basic.pdf", "기본진료내역.pdf", "", 90},
        {"producers/pdfmake_detail.pdf", "세부진료정보.pdf", "", 90},
        // Rows of four lines cut by page breaks, their rest under the next page's header.
        {"producers/pdfmake_broken_rows_basic.pdf", "기본진료내역.pdf", "", 60},
        {"producers/weasyprint_detail.pdf", "세부진료정보.pdf", "", 70},
        {"producers/writer_detail.pdf", "세부진료정보.pdf", "", 70},
        {"producers/gs_old_detail.pdf", "세부진료정보.pdf", "", 70},
        {"producers/reportlab_cid_detail.pdf", "세부진료정보.pdf", "", 70},
        {"producers/reportlab_ttf_detail.pdf", "세부진료정보.pdf", "", 70},
        {"producers/reportlab_ttf_detail_late_glyphs.pdf", "세부진료정보.pdf", "", 41},
        {"producers/cairo_detail_late_glyphs.pdf", "세부진료정보.pdf", "", 41},
        {"producers/gs_old_detail_late_glyphs.pdf", "세부진료정보.pdf", "", 41},
        {"producers/cairo_detail_bold_header.pdf", "세부진료정보.pdf", "", 41},
        {"producers/qpdf_aes256_detail.pdf", "세부진료정보.pdf", "850102", 70},
        // Drug names wrapped inside the word ("세파클러캡슐250밀리그" / "램") and at a blank.
        {"producers/reportlab_ttf_prescription_wrapped.pdf", "처방조제정보.pdf", "", 4},
        {"producers/cairo_prescription_wrapped.pdf", "처방조제정보.pdf", "", 4},
        {"producers/wkhtmltopdf_prescription_wrapped.pdf", "처방조제정보.pdf", "", 4},
        {"producers/weasyprint_prescription_wrapped.pdf", "처방조제정보.pdf", "", 4},
        {"producers/draw_wkhtmltopdf_prescription_wrapped.pdf", "처방조제정보.pdf", "", 4},
        {"producers/qt_prescription.pdf", "처방조제정보.pdf", "", 6},
        {"producers/pdfbox_prescription.pdf", "처방조제정보.pdf", "", 4},
        // Names the printer wrapped after or before the strength, with room left on the first line.
        {"producers/writer_prescription_strength_wrapped.pdf", "처방조제정보.pdf", "", 5},
        {"producers/cairo_writer_prescription_strength_wrapped.pdf", "처방조제정보.pdf", "", 5},
        {"producers/chromium_prescription_strength_wrapped.pdf", "처방조제정보.pdf", "", 5},
    };
    TempRoot root;
    const auto drop = customer_upload_extraction();
    std::vector<fs::path> uploads;
    std::vector<std::string> picked;
    for (const Case& c : cases) {
        const fs::path upload = root.path() / "uploads" / c.file / c.upload_name;
        fs::create_directories(upload.parent_path());
        fs::copy_file(record_pdf(c.file), upload);
        uploads.push_back(upload);
        const std::optional<QString> password =
            *c.password ? std::optional<QString>(QString::fromUtf8(c.password)) : std::nullopt;
        PdfProcessor processor({qpath(upload)}, password);
        QSignalSpy file_done(&processor, &PdfProcessor::file_finished_signal);
        QSignalSpy finished(&processor, &PdfProcessor::finished_signal);
        processor.start_extraction();
        ASSERT_TRUE(finished.size() == 1 || finished.wait(60000)) << c.file;
        Table table = file_done[0].at(1).value<Table>();
        to_stored_record_table(table);
        picked.push_back(table.empty() ? std::string() : record_csv_bytes(table));
    }
    for (bool with_node : {true, false}) {
        std::optional<NoNode> no_node;
        if (!with_node)
            no_node.emplace(root.path() / "no-node");
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(cases[i].file) + (with_node ? " pdf.js" : " in-process"));
            const fs::path csv = uploads[i].parent_path() / (with_node ? "pdfjs.csv" : "in_process.csv");
            drop.extract_temp_record_pdf(uploads[i], csv, cases[i].password, nullptr);
            EXPECT_EQ(picked[i], ovra::storage::read_decrypted_bytes(csv));
            const ExpectedTable stored = read_record_csv(csv);
            EXPECT_EQ(stored.rows.size(), cases[i].rows);
            if (std::string_view(cases[i].file).find("prescription") == std::string_view::npos)
                continue;
            const ExpectedTable printed = expected_table(cases[i].file);
            for (const char* column : {"약품명", "성분명"}) {
                EXPECT_EQ(column_of(stored, column).size(), cases[i].rows) << column;
                EXPECT_EQ(column_of(stored, column), column_of(printed, column)) << column;
            }
        }
    }
}

// A file with a page that cannot be loaded finishes with the empty table, as one that gives no
// table does, whichever way its page tree lost the page; its readable page is not stored as the
// file. A page that merely holds no table leaves its file's other pages as they are.
TEST(PdfProcessor, APageThatCannotBeLoadedFailsItsFileAlone) {
    const QStringList files = {qpath(record_pdf("basic_2pages_missing_page.pdf")),
                               qpath(record_pdf("basic_2pages.pdf")), qpath(record_pdf("basic_with_image_page.pdf")),
                               qpath(record_pdf("basic_2pages_uncounted_page.pdf"))};
    PdfProcessor processor(files);
    QSignalSpy file_done(&processor, &PdfProcessor::file_finished_signal);
    QSignalSpy finished(&processor, &PdfProcessor::finished_signal);
    processor.start_extraction();
    ASSERT_TRUE(finished.wait(20000));
    std::map<QString, size_t> rows;
    for (const auto& args : file_done) {
        rows[args.at(0).toString()] = args.at(1).value<Table>().rows.size();
    }
    EXPECT_EQ(rows, (std::map<QString, size_t>{{files[0], 0}, {files[1], 40}, {files[2], 5}, {files[3], 0}}));
    EXPECT_EQ(finished[0].at(0).value<Table>().rows.size(), 45u);
    try {
        extract_table_from_page(1, files[0]);
        ADD_FAILURE() << "no error";
    } catch (const ovra::documents::PdfPageError& e) {
        EXPECT_EQ(ovra::failure_text(e), "PDF의 쪽을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다.");
    }
    EXPECT_EQ(extract_table_from_page(1, qpath(record_pdf("basic_with_image_page.pdf"))).columns.size(), 0u);
}

// Copies of the two-page file damaged on page 2. What cannot be read whole, by any cause, fails
// its file as one that gives no table, page 1 not stored, and the log names the cause; what the
// reader mends without losing a character reads all 40 rows, in page order.
TEST(PdfProcessor, AFileWithAPageThatCannotBeReadWholeFailsWithItsCause) {
    using ovra::documents::kPdfPageUnreadableMessage;
    using ovra::documents::kUnmappedTextMessage;
    const std::pair<const char*, const char*> refused[] = {
        {"basic_2pages_contents_missing.pdf", kPdfPageUnreadableMessage},
        {"basic_2pages_garbage_operators.pdf", kPdfPageUnreadableMessage},
        {"basic_2pages_binary_bytes.pdf", kPdfPageUnreadableMessage},
        {"basic_2pages_plain_as_flate.pdf", kPdfPageUnreadableMessage},
        {"basic_2pages_kid_content_stream.pdf", kPdfPageUnreadableMessage},
        {"basic_2pages_kid_catalog.pdf", kPdfPageUnreadableMessage},
        {"basic_2pages_kid_font.pdf", kPdfPageUnreadableMessage},
        {"basic_2pages_resources_missing.pdf", kPdfPageUnreadableMessage},
        {"basic_2pages_fonts_without_unicode.pdf", kUnmappedTextMessage},
    };
    const char* mended[] = {"basic_2pages_xref_offsets.pdf",   "basic_2pages_xref_cut.pdf",
                            "basic_2pages_wrong_length.pdf",   "basic_2pages_page_without_type.pdf",
                            "basic_2pages_empty_mediabox.pdf", "basic_2pages_other_generation.pdf"};
    const QString whole = qpath(record_pdf("basic_2pages.pdf"));
    QStringList files = {whole};
    for (const auto& [name, sentence] : refused)
        files << qpath(record_pdf(name));
    for (const char* name : mended)
        files << qpath(record_pdf(name));
    auto [tables, log] = run_processor(files);
    ASSERT_EQ(tables[whole].rows.size(), 40u);
    for (const auto& [name, sentence] : refused) {
        SCOPED_TRACE(name);
        const QString path = qpath(record_pdf(name));
        EXPECT_TRUE(tables.at(path).empty());
        const std::string line = "Error processing " + path.toStdString() + " at page 1: " + sentence;
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find("Error processing " + path.toStdString() + " at page 0"), std::string::npos);
    }
    for (const char* name : mended) {
        SCOPED_TRACE(name);
        const Table& table = tables.at(qpath(record_pdf(name)));
        EXPECT_EQ(table.columns, tables[whole].columns);
        EXPECT_TRUE(table.rows == tables[whole].rows);
        EXPECT_EQ(log.find(record_pdf(name).string()), std::string::npos) << log;
    }

    // The damage in a protected copy: refused with its password for the page, without it at
    // the opening.
    const QString locked = qpath(record_pdf("basic_2pages_garbage_operators_protected.pdf"));
    for (const std::optional<QString>& password :
         {std::optional<QString>(QStringLiteral("850102")), std::optional<QString>()}) {
        PdfProcessor one({locked}, password);
        QSignalSpy one_done(&one, &PdfProcessor::file_finished_signal);
        QSignalSpy one_finished(&one, &PdfProcessor::finished_signal);
        ::testing::internal::CaptureStdout();
        one.start_extraction();
        const bool ended = one_finished.size() == 1 || one_finished.wait(20000);
        const std::string said = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended);
        ASSERT_EQ(one_done.size(), 1);
        EXPECT_TRUE(one_done[0].at(1).value<Table>().empty());
        EXPECT_NE(
            said.find(password ? "Error processing " + locked.toStdString() + " at page 1: " + kPdfPageUnreadableMessage
                               : "Error opening PDF " + locked.toStdString()),
            std::string::npos)
            << said;
    }
    EXPECT_EQ(extract_table_from_page(0, locked, QStringLiteral("850102")).rows.size(), 22u);
}

// A page whose cells are not what its columns hold (fonts that lost their character maps, on the
// first, a middle or the last page) fails its file with the unmapped-text sentence, judged alone
// or beside the file's other pages.
TEST(PdfProcessor, APageWhoseCellsAreNotWhatItsColumnsHoldFailsItsFile) {
    const QString whole = qpath(record_pdf("producers/writer_detail_3pages.pdf"));
    QStringList files = {whole};
    for (int page = 1; page <= 3; ++page)
        files << qpath(record_pdf("producers/writer_detail_3pages_page" + std::to_string(page) + "_unmapped.pdf"));
    const auto [tables, log] = run_processor(files);
    EXPECT_EQ(tables.at(whole).rows.size(), 110u);
    for (qsizetype i = 1; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_TRUE(tables.at(files[i]).empty());
        const size_t line = log.find("Error processing " + files[i].toStdString());
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(ovra::documents::kUnmappedTextMessage),
                  std::string::npos)
            << log;
    }
}

// A page whose reading takes longer than its bound fails its file, the time named in the log.
TEST(PdfProcessor, APageOverItsTimeFailsItsFile) {
    const QString pdf = qpath(record_pdf("basic_2pages.pdf"));
    try {
        extract_table_from_page(0, pdf, std::nullopt, std::chrono::milliseconds(0));
        ADD_FAILURE() << "no error";
    } catch (const ovra::TimeoutError& e) {
        EXPECT_STREQ(e.what(), "PDF 페이지를 읽는 데 너무 오래 걸려 중단했습니다.");
    }
    PdfProcessor processor({pdf});
    processor.set_page_time_limit(std::chrono::milliseconds(0));
    QSignalSpy file_done(&processor, &PdfProcessor::file_finished_signal);
    QSignalSpy finished(&processor, &PdfProcessor::finished_signal);
    ::testing::internal::CaptureStdout();
    processor.start_extraction();
    const bool done = finished.wait(20000);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    ASSERT_EQ(file_done.size(), 1);
    EXPECT_TRUE(file_done[0].at(1).value<Table>().empty());
    EXPECT_NE(log.find("Error processing " + pdf.toStdString() +
                       " at page 0: PDF 페이지를 읽는 데 너무 오래 걸려 중단했습니다."),
              std::string::npos)
        << log;
}

TEST(PdfProcessor, PageTablesKeepRawNamesAndDropLineFeeds) {
    Table page = extract_table_from_page(0, qpath(record_pdf("basic_1page.pdf")));
    ASSERT_EQ(page.rows.size(), 12u);
    EXPECT_EQ(*page.rows[2][5], "심방세동및 심방조동");
    EXPECT_EQ(extract_table_from_page(0, qpath(record_pdf("no_table.pdf"))).columns.size(), 0u);
    EXPECT_THROW(extract_table_from_page(0, qpath(record_pdf("basic_protected.pdf")), QStringLiteral("1")),
                 ovra::ValueError);
    EXPECT_EQ(
        extract_table_from_page(0, qpath(record_pdf("basic_protected.pdf")), QStringLiteral("850102")).rows.size(), 6u);
}

TEST(ExtractionWindow, TwoCsvFilesShowStatusPercentagesAndTheEnd) {
    TempRoot root;
    const fs::path a = root.path() / "2023.csv", b = root.path() / "2024.csv";
    write_bytes(a, ovra::common::encode("진료시작일,병·의원&약국\r\n2023-01-02,서울내과의원\r\n", "euc-kr"));
    write_bytes(b, "\xff\xfe not euc-kr");
    MainWindow window({qpath(a), qpath(b)});
    QSignalSpy progress(window.pdf_processor(), &PdfProcessor::progress_signal);
    QSignalSpy finished(window.pdf_processor(), &PdfProcessor::finished_signal);
    EXPECT_EQ(window.file_label()->text(), QStringLiteral("파일 2/2: 2024.csv 처리 중.."));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(percents(progress), (std::vector<int>{50, 100}));
    EXPECT_EQ(window.progress_bar()->value(), 100);
    EXPECT_EQ(window.file_label()->text(), QStringLiteral("모든 파일 처리 완료!"));
    auto table = finished[0].at(0).value<Table>();
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(*table.rows[0][1], "서울내과의원");
}

// CSV files are read as CP949, the superset of EUC-KR our writers use: a name with a syllable
// outside EUC-KR is read, not dropped.
TEST(PdfProcessor, CsvFilesAreReadAsCp949) {
    TempRoot root;
    const fs::path csv = root.path() / "cp949.csv";
    write_bytes(csv, ovra::common::encode("진료시작일,병·의원&약국\r\n2024-01-08,똠방각하의원\r\n", "cp949"));
    PdfProcessor processor({qpath(csv)});
    QSignalSpy finished(&processor, &PdfProcessor::finished_signal);
    processor.start_extraction();
    ASSERT_TRUE(finished.wait(10000));
    auto table = finished[0].at(0).value<Table>();
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(*table.rows[0][1], "똠방각하의원");
}
