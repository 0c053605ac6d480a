// The report preview as a planner waits for it: from the click (the dialog is made) until the
// report's first page is drawn in the window, and until the whole PDF is shown (save and
// print wait for it). The report is the disclosure report template with tables of diseases. Each run makes a fresh
// dialog in one program whose web engine is already up, as after the planner's first page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPdfDocument>
#include <QPdfView>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/common/files.h"
#include "app/report_preview/pdf_preview.h"
#include "bench/gui_main.h"
#include "bench/machine_load.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using ovra::report_preview::PdfFilePreviewDialog;

namespace {

QString report_html(int tables) {
    QString body = QStringLiteral("<h1>홍길동 고지의무 분석 레포트</h1>");
    for (int table = 0; table < tables; ++table) {
        body += QStringLiteral(
                    "<h2>%1. 최근 5년 이내 진료</h2><table><tr><th>질병코드</th><th>질병명</th>"
                    "<th>진료기간</th><th>통원</th><th>투약</th><th>판정</th></tr>")
                    .arg(table + 1);
        for (int row = 0; row < 22; ++row)
            body += QStringLiteral(
                        "<tr><td>K%1</td><td>위염 및 십이지장염 %2</td><td>2023-0%3-11 ~ 2024-0%3-02</td>"
                        "<td>%4회</td><td>%5일</td><td class=\"verdict-must\">고지 대상</td></tr>")
                        .arg(290 + row)
                        .arg(row)
                        .arg(1 + row % 9)
                        .arg(row % 7 + 1)
                        .arg(row * 3 + 7);
        body += QStringLiteral("</table>");
    }
    const fs::path path = fs::path(OVRA_SOURCE_DIR) / "app" / "assets" / "disclosure_report.html";
    QString page = QString::fromStdString(ovra::common::read_file_bytes(path));
    return page.replace(QStringLiteral("<!--REPORT_BODY-->"), body);
}

// True once the viewer shows a report page: a row in the upper third of the viewer is mostly
// white (the paper) and the upper half holds dark text (a page not drawn yet is white alone).
// The grey around the page is not asked for: off-screen the page fills the viewer's width.
bool page_drawn(QWidget* dialog, QWidget* viewer) {
    // The web view's content shows in a grab of its window only.
    const QImage image = dialog->grab(viewer->geometry()).toImage();
    if (image.isNull())
        return false;
    const int y = image.height() / 3;
    bool paper = false;
    for (int row = y; row < y + 25 && !paper; row += 6) {
        int white = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, row);
            white += qRed(pixel) > 245 && qGreen(pixel) > 245 && qBlue(pixel) > 245;
        }
        paper = white > image.width() / 4;
    }
    if (!paper)
        return false;
    int ink = 0;
    for (int row = 0; row < image.height() / 2; row += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb pixel = image.pixel(x, row);
            ink += std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 70;
        }
    return ink > 100;
}

struct Times {
    double first_page = -1;
    double ready = -1;
    int pages = 0;
};

Times open_once(const QString& html) {
    Times times;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<PdfFilePreviewDialog> dialog;
    bool failed = false;
    // The opener shows the dialog once it hears the preview is ready, as the program's do.
    dialog = std::make_unique<PdfFilePreviewDialog>(
        QStringLiteral("홍길동 고지의무 분석 레포트"), html, ovra::Json{{"name", "김설계"}}, nullptr, nullptr,
        [&] { dialog->show(); }, [&](const QString&) { failed = true; });
    // A grab costs a few milliseconds of the event loop: one every 10 ms.
    QElapsedTimer since_grab;
    since_grab.start();
    auto drawn = [&] {
        if (since_grab.elapsed() < 10)
            return false;
        since_grab.restart();
        return page_drawn(dialog.get(), dialog->viewer());
    };
    if (!ovra::testing::wait_until([&] { return failed || drawn(); }, 60000) || failed)
        return {};
    times.first_page = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!ovra::testing::wait_until([&] { return failed || dialog->loaded(); }, 60000) || failed)
        return {};
    times.ready = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    times.pages = dialog->viewer()->document()->pageCount();
    return times;
}

void BM_ReportPreviewFirstPage(benchmark::State& state) {
    ovra::testing::TempRoot root;
    const int tables = static_cast<int>(state.range(0));
    const QString html = report_html(tables);
    open_once(html);  // the web engine's processes start here, outside the figures
    std::vector<double> first, all;
    int pages = 0;
    for (auto _ : state) {
        const Times times = open_once(html);
        if (times.first_page < 0) {
            state.SkipWithError("the preview never showed its first page");
            break;
        }
        state.SetIterationTime(times.first_page / 1000.0);
        first.push_back(times.first_page);
        all.push_back(times.ready);
        pages = times.pages;
    }
    if (first.empty())
        return;
    std::sort(first.begin(), first.end());
    std::sort(all.begin(), all.end());
    state.counters["first_page_median_ms"] = first[first.size() / 2];
    state.counters["whole_pdf_median_ms"] = all[all.size() / 2];
    std::printf(
        "report preview of %d tables (%d pages), click to first page: median %.0f ms (goal < 1000 ms), whole PDF "
        "ready %.0f ms; %s\n",
        tables, pages, first[first.size() / 2], all[all.size() / 2], ovra::bench::machine_load().c_str());
}
// Twelve tables are an ordinary report (9 pages); forty a heavy person's (28 pages).
BENCHMARK(BM_ReportPreviewFirstPage)->Arg(12)->Arg(40)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return ovra::bench::run_gui_benchmarks(argc, argv);
}
