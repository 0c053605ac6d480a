// The records page as a planner meets it: a book of registered customers with five years of
// record files each on disk, the real main window (offscreen) with the program's own pages and
// bridge, the records page opened and the tabs of three customers clicked in turn. Times: the
// page's show request to its tab list on screen, each tab click to that customer's dashboard
// on screen (from disk, through the slots, to the page), and a switch to the dashboard page
// while a fourth customer's workspace is being built; the peak memory of the program (VmHWM of
// this process and of its web engine processes); then the whole book's workspace assembled
// from disk. OVRA_BENCH_CUSTOMERS sets the book size (300 by default); run once per size, as
// the peaks only grow.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/features/customers/runtime.h"
#include "app/features/records/workspace_runtime.h"
#include "app/features/settings/runtime.h"
#include "app/main_window/main_window.h"
#include "app/storage/storage_paths.h"
#include "bench/machine_load.h"
#include "bench/window_bench.h"
#include "tests/support/record_book.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using ovra::Json;
using ovra::bench::quoted;
using ovra::bench::wait_for;
using ovra::main_window::MainWindow;

namespace {

constexpr int kVisits = 250;        // about 50 visits a year
constexpr int kLinesPerVisit = 40;  // 10,000 fee lines a customer

}  // namespace

int main(int argc, char** argv) {
    ovra::bench::WindowBench bench(argc, argv, 300);
    const int customers = bench.customers;
    QElapsedTimer setup;
    setup.start();
    const auto people = ovra::testing::write_record_book(customers, kVisits, kLinesPerVisit);
    std::printf("%d customers, %d visits and %d fee lines each, written in %.1f s\n", customers, kVisits,
                kVisits * kLinesPerVisit, setup.elapsed() / 1000.0);

    MainWindow window(nullptr, fs::path(OVRA_SOURCE_DIR) / "app" / "assets");
    ovra::bench::WindowBench::show(window);

    QElapsedTimer timer;
    timer.start();
    ovra::bench::ask_for_page(window, QStringLiteral("records"));
    QWebEngineView* view = nullptr;
    while (!(view = window.html_view_registry().get_view("records")) && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!view) {
        std::fprintf(stderr, "cannot measure: the records page never opened\n");
        return 2;
    }
    const double tabs = wait_for(view->page(), QStringLiteral("document.querySelectorAll('.rec-tab').length > 0"));
    const double tab_list_ms = tabs < 0 ? -1 : static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double first_dashboard =
        wait_for(view->page(), QStringLiteral("!!document.querySelector('#rec-dashboard-title')"));
    std::printf("show request to the tab list on screen: %.0f ms (goal < 1000 ms); first dashboard %.0f ms later; %s\n",
                tab_list_ms, first_dashboard, ovra::bench::machine_load().c_str());

    // A customer's tab found by name as a planner does in a large book, then clicked.
    const auto find_tab = [&](const std::string& name) {
        wait_for(view->page(), QStringLiteral("(() => { const box = document.querySelector('.rec-tab-search input');"
                                              " if (box) { box.value = %1; box.dispatchEvent(new Event('input', "
                                              "{bubbles: true})); } return true; })()")
                                   .arg(quoted(name)));
        wait_for(view->page(),
                 QStringLiteral("[...document.querySelectorAll('.rec-tab')].some(t => t.textContent.trim() === %1)")
                     .arg(quoted(name)));
    };
    const auto click_tab = [&](const std::string& name) {
        wait_for(view->page(),
                 QStringLiteral("([...document.querySelectorAll('.rec-tab')].find(t => t.textContent.trim() === %1)"
                                ".click(), true)")
                     .arg(quoted(name)));
    };
    std::vector<double> clicks;
    for (int i = 1; i <= 3 && i < static_cast<int>(people.size()); ++i) {
        const std::string& name = people[static_cast<size_t>(i * static_cast<int>(people.size()) / 4)].second;
        find_tab(name);
        QElapsedTimer click;
        click.start();
        click_tab(name);
        const double shown =
            wait_for(view->page(), QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === %1")
                                       .arg(quoted(name + " 전체요약")));
        clicks.push_back(shown < 0 ? -1 : static_cast<double>(click.nsecsElapsed()) / 1e6);
    }
    for (size_t i = 0; i < clicks.size(); ++i)
        std::printf("tab click %zu to the customer's dashboard on screen: %.0f ms (goal < 300 ms); %s\n", i + 1,
                    clicks[i], ovra::bench::machine_load().c_str());

    // A page switch while a customer's workspace is being built on its worker.
    if (people.size() > 4) {
        const std::string& name = people.back().second;
        find_tab(name);
        click_tab(name);
        const double away = ovra::bench::until_revealed(window, QStringLiteral("dashboard"));
        std::printf("switch to the dashboard while a workspace is built: %.1f ms (goal < 30 ms); %s\n", away,
                    ovra::bench::machine_load().c_str());
        ovra::bench::until_revealed(window, QStringLiteral("records"));
    }
    ovra::bench::print_peak_memory();

    // What the worker spends of a tab click and what goes through the slot to the page (the
    // tab's first view), then the rows whole as the statistics ask for them.
    for (const auto kind :
         {ovra::features::records::RecordPart::Kind::View, ovra::features::records::RecordPart::Kind::Rows}) {
        ovra::features::records::RecordPart part;
        part.kind = kind;
        QElapsedTimer one;
        one.start();
        const std::string text =
            ovra::features::records::record_workspace_entry_text("code:" + people.front().first, part);
        std::printf("one customer's %s built from disk on the worker: %.0f ms, %.2f MB of JSON\n",
                    kind == ovra::features::records::RecordPart::Kind::View ? "first view" : "visit and fee rows",
                    static_cast<double>(one.nsecsElapsed()) / 1e6, static_cast<double>(text.size()) / 1e6);
    }

    QElapsedTimer assembly;
    assembly.start();
    const auto book = ovra::features::records::build_record_workspace();
    std::printf("the whole book's workspace assembled from disk: %.0f ms for %zu people (goal < 3000 ms for 300); %s\n",
                static_cast<double>(assembly.nsecsElapsed()) / 1e6, book.customers.size(),
                ovra::bench::machine_load().c_str());
    return 0;
}
