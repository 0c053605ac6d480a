// The customers page as a planner meets it with a book of 5,000 customers: the real main
// window (offscreen) with the program's own pages and bridge. Times: the page's first show
// request to the whole list on screen (from disk, through the slot, to the page), one customer
// added from the page to the list on screen again, and a switch to the dashboard while the
// page's list is being fetched. OVRA_BENCH_CUSTOMERS sets the book size (5,000 by default).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QSignalSpy>

#include "app/features/customers/runtime.h"
#include "app/features/customers/service.h"
#include "app/features/dashboard/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/main_window/main_window.h"
#include "app/storage/storage_paths.h"
#include "bench/window_bench.h"
#include "tests/support/test_env.h"

using ovra::Json;
using ovra::bench::wait_for;
using ovra::main_window::MainWindow;
namespace dl = ovra::features::dashboard;

namespace {

// The register written at once, as a long-kept list is found on disk.
void write_register(int count) {
    Json rows = Json::array();
    Json meta = Json::array();
    for (int i = 1; i <= count; ++i) {
        const std::string code = std::to_string(i);
        Json row = Json::object();
        for (const std::string& field : dl::ORIGINAL_CUSTOMERS_FIELDS)
            row[field] = "";
        row["Unnamed: 0"] = std::to_string(i - 1);
        row["code"] = code;
        row["이름"] = "고객" + code;
        row["성별"] = i % 2 ? "남" : "여";
        row["생년월일"] = "1985-01-02";
        row["휴대폰 번호"] = "010-1234-" + std::to_string(1000 + i % 9000);
        row["주소"] = "서울특별시 중구 세종대로 " + code;
        rows.push_back(std::move(row));
        meta.push_back(ovra::features::customers::make_default_meta(code, "2025-01-01 09:00:00"));
    }
    ovra::features::customers::normalize_original_customer_rows(rows);
    dl::_write_original_customers_csv(dl::_customers_file(), rows);
    dl::_write_customer_meta(meta);
}

QString scope_is(int count) {
    return QStringLiteral("document.querySelector('.ovra-page-header__scope')?.textContent === '전체 %1명'"
                          " && document.querySelectorAll('.cu-list-card tbody tr').length > 0")
        .arg(QLocale(QLocale::English).toString(count));
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* size = std::getenv("OVRA_BENCH_CUSTOMERS");
    const int customers = size ? std::atoi(size) : 5000;

    ovra::testing::TempRoot root;
    ovra::features::settings::load_settings_runtime(ovra::storage::storage_paths());
    write_register(customers);
    // What the slot's worker spends of it: the register read and the list built.
    QElapsedTimer built;
    built.start();
    const size_t listed = ovra::features::customers::get_customers().size();
    std::printf("%zu customers read from disk into the list: %.0f ms\n", listed,
                static_cast<double>(built.nsecsElapsed()) / 1e6);

    MainWindow window(nullptr, std::filesystem::path(OVRA_SOURCE_DIR) / "app" / "assets");
    window.resize(1366, 768);
    QSignalSpy first(&window, &MainWindow::pageRevealed);
    window.show();
    if (first.count() == 0 && !first.wait(60000))
        std::fprintf(stderr, "the start page was never revealed\n");

    QElapsedTimer timer;
    timer.start();
    window._on_show_page(QStringLiteral("customers"));
    QWebEnginePage* page = ovra::bench::page_of(window, QStringLiteral("customers"));
    if (!page) {
        std::printf("the customers page never opened\n");
        return 1;
    }
    const double shown = wait_for(page, scope_is(customers));
    std::printf("%d customers: show request to the list on screen: %.0f ms (goal < 400 ms)\n", customers,
                shown < 0 ? -1 : static_cast<double>(timer.nsecsElapsed()) / 1e6);

    // One customer added as the page's form sends it: written, read again and drawn.
    QElapsedTimer added;
    added.start();
    page->runJavaScript(QStringLiteral("import(new URL('js/bridge.js', location.href).href).then(m => m.call('addCustomer', {name: '새고객'}))"));
    const double again = wait_for(page, scope_is(customers + 1));
    std::printf("a customer added to the list on screen again: %.0f ms\n",
                again < 0 ? -1 : static_cast<double>(added.nsecsElapsed()) / 1e6);

    // The page asks for its list; the switch follows while it is fetched.
    wait_for(page, QStringLiteral("(import(new URL('js/bridge.js', location.href).href).then(m => m.call('getCustomers')), true)"));
    const double away = ovra::bench::until_revealed(window, QStringLiteral("dashboard"));
    std::printf("switch to the dashboard while the list is fetched: %.1f ms (goal < 30 ms)\n", away);
    ovra::bench::print_peak_memory();
    return 0;
}
