// The customers page as a planner meets it with a book of 5,000 customers: the real main
// window (offscreen) with the program's own pages and bridge. Times: the page's first show
// request to the whole list on screen (from disk, through the slot, to the page), asked in the
// instant the window appears and, in a run of its own, once the dashboard has drawn its first
// screen (as a planner who sees the dashboard first asks for it), the parts of
// a list asked for again (built on the worker, handed to the page, parsed), a re-sort of the
// rows on screen, a customer chosen and its detail on screen, one customer added from the page
// to the list on screen again (five times, with the longest hold of the window's thread during
// each), and a switch to the dashboard while the page's list is being
// fetched, and the peak memory again once the fetches these started have answered.
// OVRA_BENCH_CUSTOMERS sets the book size (5,000 by default), OVRA_BENCH_FILES the
// stored files of each customer (none by default; a planner's customer has about four: basic
// and detail records, prescriptions, a coverage report). With OVRA_BENCH_GROWTH=1 it runs
// itself for 1,000, 5,000 and 20,000 customers, five times each, and gives the medians of both
// shows and of the peak memory with the machine's load.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>

#include "app/common/json.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/main_window/main_window.h"
#include "app/page_host/page_bridge.h"
#include "bench/machine_load.h"
#include "bench/window_bench.h"
#include "tests/support/record_book.h"

using ovra::Json;
using ovra::bench::median;
using ovra::bench::wait_for;
using ovra::main_window::MainWindow;

namespace {

QString scope_is(int count) {
    return QStringLiteral("document.querySelector('.ovra-page-header__scope')?.textContent === '전체 %1명'"
                          " && document.querySelectorAll('.cu-list-card tbody tr').length > 0")
        .arg(QLocale(QLocale::English).toString(count));
}

// What a book of this size must show within, in ms (0: no goal).
int show_goal_ms(int customers) {
    return customers == 5000 ? 250 : customers == 20000 ? 800 : 0;
}

// The page failed to load, or says its list could not be read: nothing will come.
const QString kListFailed = QStringLiteral(
    "location.protocol === 'chrome-error:' || (document.body?.innerText || '').includes('고객 목록을 불러오지 "
    "못했습니다.')");

std::string goal_text(int customers) {
    return show_goal_ms(customers) > 0 ? " (goal < " + std::to_string(show_goal_ms(customers)) + " ms)" : "";
}

// The number after `marker` in `line`, or -1.
double figure_after(const std::string& line, const std::string& marker) {
    const size_t at = line.find(marker);
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + marker.size());
}

// What the show's line says before its figure: the request in the instant the window appears,
// and the request once the dashboard has drawn its first screen.
const char* const kShown = "show request to the list on screen: ";
const char* const kShownAfterDashboard = "show request once the dashboard has drawn, to the list on screen: ";

// Asks the window for the customers page and waits for the whole list on screen; prints the
// time after `label` and where it went by the page's own marks. The page, or the process ends
// with the reason.
QWebEnginePage* show_customers(MainWindow& window, int customers, const char* label) {
    QElapsedTimer timer;
    timer.start();
    const double asked_at = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    ovra::bench::ask_for_page(window, QStringLiteral("customers"));
    QWebEnginePage* page = ovra::bench::page_of(window, QStringLiteral("customers"));
    if (!page) {
        std::fprintf(stderr, "the benchmark cannot measure: the customers page never opened\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    ovra::bench::require(wait_for(page, scope_is(customers), 60000, kListFailed),
                         "the customers page never showed its list");
    std::printf("%d customers: %s%.0f ms%s, %s\n", customers, label, static_cast<double>(timer.nsecsElapsed()) / 1e6,
                goal_text(customers).c_str(), ovra::bench::machine_load().c_str());
    // Where the show's time went, by the page's own performance entries (ms after the request).
    {
        QEventLoop loop;
        page->runJavaScript(
            QStringLiteral(
                "(() => { const at = (name) => { const e = performance.getEntriesByName(name)[0];"
                "  return e ? performance.timeOrigin + e.startTime : -1; };"
                "  const nav = performance.getEntriesByType('navigation')[0];"
                "  const first = performance.getEntriesByType('mark').find((m) => "
                "m.name.startsWith('customers:asked:'));"
                "  const ticket = first ? first.name.slice('customers:asked:'.length) : '';"
                "  return [performance.timeOrigin + (nav ? nav.responseEnd : -1), at('customers:script'),"
                "    at('customers:asked:' + ticket), at('customers:drawn'), at('customers:ready:' + ticket),"
                "    at('customers:taken:' + ticket), at('customers:parsed:' + ticket), at('customers:listed')]; })()"),
            [&](const QVariant& value) {
                const QVariantList marks = value.toList();
                const auto after = [&](int i) { return marks.size() > i ? marks[i].toDouble() - asked_at : -1; };
                if (marks.size() == 8)
                    std::printf(
                        "the show by the page's clock, ms after the request: page read %.0f, scripts run %.0f, "
                        "list asked %.0f, first draw done %.0f, list built and announced %.0f, taken %.0f, "
                        "read %.0f, list drawn %.0f\n",
                        after(0), after(1), after(2), after(3), after(4), after(5), after(6), after(7));
                loop.quit();
            });
        loop.exec();
    }
    return page;
}

// The show once the dashboard has drawn, in a process of its own (a window that has shown the
// page once has it loaded): its lines, or "" when it gave no figure.
std::string shown_after_dashboard(const char* program, int customers) {
    const char* files = std::getenv("OVRA_BENCH_FILES");
    const std::string command =
        "OVRA_BENCH_GROWTH= OVRA_BENCH_AFTER_DASHBOARD=1 OVRA_BENCH_CUSTOMERS=" + std::to_string(customers) +
        " OVRA_BENCH_FILES=" + (files ? files : "") + " '" + program + "' 2>/dev/null";
    FILE* child = ::popen(command.c_str(), "r");
    if (!child)
        return {};
    std::string lines;
    bool shown = false;
    char line[4096];
    while (std::fgets(line, sizeof line, child)) {
        const std::string text = line;
        if (text.find(kShownAfterDashboard) != std::string::npos) {
            shown = true;
            lines += text;
        } else if (shown && text.find("the show by the page's clock") != std::string::npos) {
            lines += text;
        }
    }
    ::pclose(child);
    return shown ? lines : std::string();
}

// "median ms (least-most)" of `times`, or "-".
std::string spread_of(const std::vector<double>& times) {
    if (times.empty())
        return "-";
    const auto [least, most] = std::minmax_element(times.begin(), times.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.0f ms (%.0f-%.0f)", median(times), *least, *most);
    return text;
}

// Each book size in processes of its own: a peak of memory belongs to one process.
int growth_table(const char* program) {
    const char* files = std::getenv("OVRA_BENCH_FILES");
    std::printf("growth: %s stored files for each customer, five runs a size\n", files ? files : "no");
    std::printf("%10s  %-24s %-24s %-10s %-16s %-10s %s\n", "customers", "shown, median (min-max)",
                "after the dashboard drew", "goal", "peak MB, median", "goal", "load");
    for (const int customers : {1000, 5000, 20000}) {
        std::vector<double> shown;
        std::vector<double> shown_later;
        std::vector<double> peaks;
        for (int run = 0; run < 5; ++run) {
            const std::string command = "OVRA_BENCH_GROWTH= OVRA_BENCH_CUSTOMERS=" + std::to_string(customers) + " '" +
                                        program + "' 2>/dev/null";
            FILE* child = ::popen(command.c_str(), "r");
            if (!child)
                return 1;
            char line[4096];
            while (std::fgets(line, sizeof line, child)) {
                const std::string text = line;
                if (const double ms = figure_after(text, kShown); ms >= 0)
                    shown.push_back(ms);
                if (const double ms = figure_after(text, kShownAfterDashboard); ms >= 0)
                    shown_later.push_back(ms);
                // The peak once the fetches the adds started have answered, not the one before.
                if (const double mb = figure_after(text, "in all "); mb >= 0)
                    peaks.push_back(mb);
            }
            ::pclose(child);
        }
        const std::string goal =
            show_goal_ms(customers) > 0 ? "< " + std::to_string(show_goal_ms(customers)) + " ms" : "-";
        std::printf("%10d  %-24s %-24s %-10s %-16.0f %-10s %s\n", customers, spread_of(shown).c_str(),
                    spread_of(shown_later).c_str(), goal.c_str(), median(peaks), customers == 20000 ? "< 1024 MB" : "-",
                    ovra::bench::machine_load().c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* growth = std::getenv("OVRA_BENCH_GROWTH"); growth && std::string(growth) == "1")
        return growth_table(argv[0]);
    const char* after = std::getenv("OVRA_BENCH_AFTER_DASHBOARD");
    const bool after_dashboard = after && std::string(after) == "1";
    ovra::bench::WindowBench bench(argc, argv, 5000);
    const int customers = bench.customers;
    // Before this process's window: two programs at once would time each other.
    const std::string shown_later = after_dashboard ? std::string() : shown_after_dashboard(argv[0], customers);
    ovra::testing::write_register(customers);
    const int files = std::getenv("OVRA_BENCH_FILES") ? std::atoi(std::getenv("OVRA_BENCH_FILES")) : 0;
    {
        const char* labels[] = {"기본진료내역", "세부진료정보", "처방조제정보", "보장분석"};
        const std::filesystem::path db = ovra::features::customer_register::_test_db_dir();
        for (int i = 1; i <= customers; ++i)
            for (int k = 0; k < files; ++k) {
                const std::string name = "[" + std::to_string(i) + "] " + labels[k % 4] + (k < 4 ? "" : std::to_string(k)) +
                                         (k % 4 == 3 ? ".pdf" : ".csv");
                const std::filesystem::path file = db / std::to_string(i) / name;
                std::filesystem::create_directories(file.parent_path());
                std::ofstream(file, std::ios::binary) << "a,b\r\n1,2\r\n";
            }
    }
    if (files > 0)
        std::printf("%d stored files for each customer\n", files);
    // What the slot's worker spends of it: the register read and the list built.
    QElapsedTimer built;
    built.start();
    const size_t listed = ovra::features::customers::get_customers().size();
    std::printf("%zu customers read from disk into the list: %.0f ms\n", listed,
                static_cast<double>(built.nsecsElapsed()) / 1e6);
    ovra::features::customers::get_customers();
    built.restart();
    const size_t text_size = ovra::common::json_compact(ovra::features::customers::get_customers()).size();
    std::printf("the list kept from a read with nothing changed since, written as JSON text (%zu bytes): %.0f ms\n", text_size,
                static_cast<double>(built.nsecsElapsed()) / 1e6);
    // A stored file changes the list, so the window starts without a list kept from above.
    {
        const std::filesystem::path file =
            ovra::features::customer_register::_test_db_dir() / "1" / "[1] 기본진료내역.csv";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "a,b\r\n1,2\r\n";
    }

    // The peak below is the program's as a planner meets it, not that of the reads above.
    ovra::bench::restart_peak_memory();
    MainWindow window(nullptr, std::filesystem::path(OVRA_SOURCE_DIR) / "app" / "assets");
    ovra::bench::WindowBench::show(window);

    if (after_dashboard) {
        // The planner has seen the dashboard first: the request once it has drawn its first screen.
        QWebEnginePage* dashboard = ovra::bench::page_of(window, QStringLiteral("dashboard"));
        if (!dashboard) {
            std::fprintf(stderr, "the benchmark cannot measure: the dashboard never opened\n");
            return 1;
        }
        ovra::bench::require(
            wait_for(dashboard, QStringLiteral("performance.getEntriesByName('dashboard:drawn').length > 0"), 60000),
            "the dashboard never drew its first screen");
        show_customers(window, customers, kShownAfterDashboard);
        return 0;
    }
    QWebEnginePage* page = show_customers(window, customers, kShown);
    if (!shown_later.empty())
        std::printf("%s", shown_later.c_str());
    else
        std::fprintf(stderr, "the show once the dashboard has drawn gave no figure\n");

    // The list asked for again by the page: until it is ready, its hand-over through the channel
    // and its parse in the page, and the longest the GUI thread was held meanwhile.
    QElapsedTimer tick;
    double longest = 0;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(tick.nsecsElapsed()) / 1e6);
        tick.restart();
    });
    tick.start();
    beat.start();
    page->runJavaScript(QStringLiteral(
        "(async () => { const book = await import(new URL('js/customer_book.js', location.href).href);"
        "  const { LIST_FIELDS } = await import(new URL('js/customers.js', location.href).href);"
        "  const t0 = performance.now(); const list = await book.requestCustomers(LIST_FIELDS);"
        "  const t3 = performance.now(); const at = (name) => performance.getEntriesByName(name).pop().startTime;"
        "  const ticket = performance.getEntriesByType('mark').filter((m) => "
        "m.name.startsWith('customers:asked:')).pop()"
        "    .name.slice('customers:asked:'.length);"
        "  const t1 = at('customers:ready:' + ticket); const t2 = at('customers:taken:' + ticket);"
        "  window.__benchSplit = [t1 - t0, t2 - t1, t3 - t2, list.length]; })()"));
    ovra::bench::require(wait_for(page, QStringLiteral("!!window.__benchSplit"), 60000, kListFailed),
                         "the list asked for again never came");
    beat.stop();
    {
        QEventLoop loop;
        page->runJavaScript(QStringLiteral("window.__benchSplit"), [&](const QVariant& value) {
            const QVariantList split = value.toList();
            if (split.size() == 4)
                std::printf(
                    "asked again (%.0f customers): built and announced %.0f ms, handed to the page in pieces %.0f ms, "
                    "read %.0f ms\n",
                    split[3].toDouble(), split[0].toDouble(), split[1].toDouble(), split[2].toDouble());
            std::printf("the longest the GUI thread was held meanwhile: %.0f ms (a page switch waits at most that)\n",
                        longest);
            loop.quit();
        });
        loop.exec();
    }

    // The rows sorted the other way round and drawn again.
    QElapsedTimer sorted;
    sorted.start();
    page->runJavaScript(QStringLiteral("document.querySelector('.cu-list-card thead th button').click()"));
    ovra::bench::require(
        wait_for(page,
                 QStringLiteral(
                     "document.querySelector('.cu-list-card thead th').getAttribute('aria-sort') === 'descending'"),
                 60000),
        "the rows were never sorted again");
    std::printf("%d rows sorted again and drawn: %.0f ms\n", customers,
                static_cast<double>(sorted.nsecsElapsed()) / 1e6);

    // A customer chosen in the list: its detail asked for by code and drawn.
    QElapsedTimer chosen;
    chosen.start();
    page->runJavaScript(
        QStringLiteral("document.querySelector('.cu-list-card tbody tr:not(.ovra-table__spacer)').click()"));
    ovra::bench::require(wait_for(page, QStringLiteral("!!document.querySelector('.cu-detail .cu-info')"), 60000),
                         "the chosen customer's detail never showed");
    std::printf("a customer chosen, its detail on screen: %.0f ms\n", static_cast<double>(chosen.nsecsElapsed()) / 1e6);

    // Customers added as the page's form sends them, five times: written, read again and drawn,
    // and the longest the GUI thread was held during each add (the window frozen meanwhile).
    std::vector<double> add_times;
    std::vector<double> add_holds;
    for (int i = 1; i <= 5; ++i) {
        QElapsedTimer added;
        added.start();
        longest = 0;
        tick.restart();
        beat.start();
        page->runJavaScript(QStringLiteral("import(new URL('js/bridge.js', location.href).href).then(m => "
                                           "m.call('addCustomer', {name: '새고객%1'}))")
                                .arg(i));
        ovra::bench::require(wait_for(page, scope_is(customers + i), 60000, kListFailed),
                             "the added customer never reached the list");
        beat.stop();
        add_times.push_back(static_cast<double>(added.nsecsElapsed()) / 1e6);
        add_holds.push_back(longest);
    }
    const auto [least_hold, most_hold] = std::minmax_element(add_holds.begin(), add_holds.end());
    std::printf("a customer added to the list on screen again: %.0f ms, median of 5\n", median(add_times));
    std::printf("the longest the window was held during an add: %.0f ms, median of 5 (%.0f-%.0f) (goal < 50 ms), %s\n",
                median(add_holds), *least_hold, *most_hold, ovra::bench::machine_load().c_str());

    // The page asks for its list; the switch follows while it is fetched.
    wait_for(page, QStringLiteral("(import(new URL('js/customer_book.js', location.href).href).then(m => m.requestCustomers()), true)"));
    const double away = ovra::bench::until_revealed(window, QStringLiteral("dashboard"));
    std::printf("switch to the dashboard while the list is fetched: %.1f ms (goal < 30 ms)\n", away);
    ovra::bench::print_peak_memory();

    // What the add set going lands after the figures above: the list built again, the
    // workspaces and statistics it refreshes. The peak once all of them have answered.
    QElapsedTimer settling;
    settling.start();
    while (!window.bridge()._data_fetch_actions_inflight.empty() && settling.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("the fetches the add and the switch started ended after %.0f ms more; peak memory since the "
                "window opened: program %.0f MB, web engine processes %.0f MB, in all %.0f MB\n",
                static_cast<double>(settling.nsecsElapsed()) / 1e6, ovra::bench::peak_mb(getpid()),
                ovra::bench::descendants_peak_mb(),
                ovra::bench::peak_mb(getpid()) + ovra::bench::descendants_peak_mb());
    return 0;
}
