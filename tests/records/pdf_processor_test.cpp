#include <algorithm>
#include <map>

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_page_processor.h"
#include "tests/records/pdf_test_support.h"

using namespace ovra::features::records;
using namespace ovra::testing;
namespace fs = std::filesystem;

namespace {

QString qpath(const fs::path& p) {
    return QString::fromStdString(p.string());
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

// A file's table is its pages' tables one after the other, each page whole and once, in the
// order they arrived; the table of all files holds the same rows.
TEST(PdfProcessor, AFilesTableHoldsEveryPageWholeAndOnce) {
    const QString pdf = qpath(record_pdf("detail_120pages.pdf"));
    PdfProcessor processor({pdf});
    QSignalSpy file_done(&processor, &PdfProcessor::file_finished_signal);
    QSignalSpy finished(&processor, &PdfProcessor::finished_signal);
    processor.start_extraction();
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_EQ(file_done.size(), 1);
    const Table table = file_done[0].at(1).value<Table>();
    std::vector<Table> pages;
    for (int page = 0; page < 120; ++page)
        pages.push_back(extract_table_from_page(page, pdf));
    EXPECT_EQ(table.columns, pages.front().columns);
    std::vector<bool> used(pages.size(), false);
    size_t at = 0;
    while (at < table.rows.size()) {
        size_t found = pages.size();
        for (size_t p = 0; p < pages.size() && found == pages.size(); ++p) {
            const auto& rows = pages[p].rows;
            if (!used[p] && !rows.empty() && at + rows.size() <= table.rows.size() &&
                std::equal(rows.begin(), rows.end(), table.rows.begin() + static_cast<long>(at)))
                found = p;
        }
        ASSERT_LT(found, pages.size()) << "row " << at << " starts no page";
        used[found] = true;
        at += pages[found].rows.size();
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), true), 120);
    const Table all = finished[0].at(0).value<Table>();
    EXPECT_EQ(all.columns, table.columns);
    EXPECT_EQ(all.rows, table.rows);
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
