// A long record PDF picked in the customers page's file dialog, through the bridge's slots as the
// page calls them: the pick answered, the pages read on the processor's pool, the table stored
// under the customer. For 500 and 5,000 pages (the 120-page detail fixture put together again
// and again by qpdf): the time to "customerFilesImported" and the longest the window's thread was
// held meanwhile (a timer beats every 10 ms; its longest late beat).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QEventLoop>

#include "app/bridge/bridge.h"
#include "app/common/json.h"
#include "app/features/customers/handler.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/page_host/page_bridge.h"
#include "bench/machine_load.h"
#include "bench/window_bench.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using ovra::Json;
using ovra::features::customers::CustomersBridgeHandler;

namespace {

const fs::path kDetail120 = fs::path(OVRA_BENCH_DATA) / "record_pdf" / "detail_120pages.pdf";
constexpr int kFixturePages = 120;

// One more argument of a shell command, quoted.
void add_argument(std::string& command, const std::string& argument) {
    command += " '";
    command += argument;
    command += '\'';
}

// The fixture's pages again and again up to `pages`. Each time from a copy of its own, so that
// qpdf shares nothing between them: every page has its own content, as in a real export (5,000
// pages: about 12 MB).
fs::path long_pdf(const fs::path& folder, int pages) {
    const fs::path out = folder / ("세부진료정보_" + std::to_string(pages) + "쪽.pdf");
    std::string command = "qpdf --empty --pages";
    for (int left = pages, part = 0; left > 0; left -= kFixturePages, ++part) {
        const fs::path copy = folder / ("part_" + std::to_string(part) + ".pdf");
        fs::copy_file(kDetail120, copy, fs::copy_options::overwrite_existing);
        add_argument(command, copy.string());
        add_argument(command, "1-" + std::to_string(std::min(left, kFixturePages)));
    }
    add_argument(command, "--");
    add_argument(command, out.string());
    if (std::system(command.c_str()) != 0 || !fs::exists(out)) {
        std::fprintf(stderr, "the benchmark cannot measure: qpdf did not make the %d-page PDF\n", pages);
        std::exit(1);
    }
    return out;
}

// The bridge with the customers handler alone, as the page's slots reach it; the workspaces
// the import asks for again afterwards answer nothing.
ovra::bridge::HandlerTable customers_only() {
    return {{"_customers_handler", [](ovra::bridge::Bridge& bridge, const ovra::bridge::HandlerExtras&) {
                 return std::make_unique<CustomersBridgeHandler>(bridge);
             }}};
}

class CustomersBridge : public ovra::page_host::PageBridge {
    Q_OBJECT
public:
    CustomersBridge() : ovra::page_host::PageBridge(customers_only()) {}
public slots:
    void getRecords() {}
    void getInsuranceWorkspace() {}
    void getIntegratedAnalysisWorkspace() {}
};

void BM_DialogImportOfALongPdf(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    ovra::testing::TempRoot root;
    ovra::features::settings::load_settings_runtime();
    ovra::features::customers::add_customer(Json{{"name", "김철수"}});
    const fs::path pdf = long_pdf(root.path(), pages);
    CustomersBridge bridge;
    auto& handler = bridge.handler("_customers_handler")->target<CustomersBridgeHandler>();
    handler.set_open_files_dialog([&](const QString&, const QString&, const QString&) {
        return QStringList{QString::fromStdString(pdf.string())};
    });
    bool imported = false;
    QEventLoop until_imported;
    QObject::connect(bridge.native(), &ovra::bridge::NativeEvents::dataReady,
                     [&](const QString& action, const QString&) {
                         if (action != QStringLiteral("customerFilesImported"))
                             return;
                         imported = true;
                         until_imported.quit();
                     });

    ovra::bench::ThreadHoldMeter beat;
    for (auto _ : state) {
        imported = false;
        beat.start();
        bridge.importCustomerFiles(QStringLiteral("1"), QStringLiteral("김철수"));
        bridge.importPickedCustomerFiles(QStringLiteral("1"),
                                         QString::fromStdString(Json::array({pdf.filename().string()}).dump()));
        if (!imported)
            until_imported.exec();
        beat.stop();
    }
    // The table stored: its rows, one line each (the extraction drops line feeds); the fixture's
    // 2,640, as the repeated pages' rows are stored once.
    double stored_rows = -1;
    for (const Json& row : ovra::features::customers::get_customer_files())
        if (row.value("customer_code", "") == "1" && stored_rows < 0) {
            const std::string text = ovra::testing::read_bytes(row.value("file_path", ""));
            stored_rows = static_cast<double>(std::count(text.begin(), text.end(), '\n')) - 1;
        }
    state.counters["pages"] = pages;
    state.counters["stored_rows"] = stored_rows;
    state.counters["longest_hold_ms"] = beat.longest_ms();
    state.counters["load"] = ovra::bench::load_average();
}
BENCHMARK(BM_DialogImportOfALongPdf)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DialogImportOfALongPdf)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "customer_dialog_import.moc"
