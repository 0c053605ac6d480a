// First draw of a page in a real web view: from the load request to the page's
// pageRenderReady, through the real bridge object. The dashboard, and a table page that asks
// for 5,000 customers and draws them with the kit's table. Each iteration loads the page into
// a fresh view on one shared profile, as the window does for a page's first show.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/bridge/bridge.h"
#include "app/bridge/page_desk.h"
#include "app/common/json.h"
#include "app/features/app_shell/handler.h"
#include "app/page_host/page_bridge.h"
#include "bench/gui_main.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The real bridge with only the page-shell handler (pageRenderReady -> pageReady), plus the
// rows a customer list would fetch.
class BenchBridge : public ovra::page_host::PageBridge {
    Q_OBJECT
public:
    BenchBridge()
        : ovra::page_host::PageBridge(
              ovra::bridge::HandlerTable{{"_app_shell_handler",
                                          [](ovra::bridge::Bridge& bridge, const ovra::bridge::HandlerExtras&) {
                                              return std::make_unique<ovra::features::app_shell::AppShellBridgeHandler>(
                                                  bridge, "bench");
                                          }}},
              ovra::bridge::HandlerExtras{}) {
        ovra::Json rows = ovra::Json::array();
        static const char* const kFamily[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
        static const char* const kGiven[] = {"민준", "서연", "도윤", "하은", "시우", "지우", "예준", "수아"};
        for (int i = 0; i < 5000; ++i) {
            char birth[16];
            std::snprintf(birth, sizeof birth, "19%02d-%02d-%02d", 50 + i % 50, 1 + i % 12, 1 + i % 28);
            rows.push_back({{"code", std::to_string(i + 1)},
                            {"name", std::string(kFamily[i % 10]) + kGiven[(i / 10) % 8]},
                            {"birth_date", birth},
                            {"phone", "010-" + std::to_string(1000 + i % 9000) + "-" + std::to_string(1000 + i)},
                            {"premium", 10000 * (i % 300)},
                            {"last_contact", "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10)}});
        }
        m_rows = rows.dump();
    }

public slots:
    void getBenchRows() { emit_data_ready("benchRows", m_rows); }

private:
    std::string m_rows;
};

// The program's assets with the benchmark's own page beside them.
const fs::path& assets() {
    static QTemporaryDir dir;
    static const fs::path path = [] {
        const fs::path source = fs::path(OVRA_SOURCE_DIR);
        const fs::path target = fs::path(dir.path().toStdString()) / "assets";
        fs::copy(source / "app" / "assets", target, fs::copy_options::recursive);
        fs::copy(source / "bench" / "pages", target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return target;
    }();
    return path;
}

// Milliseconds from the load request to pageReady for `page`, or -1 when it never came.
double first_draw_ms(QWebEngineProfile& profile, BenchBridge& bridge, const std::string& file, const QString& key) {
    QWebEngineView view;
    auto* page = new QWebEnginePage(&profile, &view);
    view.setPage(page);
    QWebChannel channel;
    ovra::bridge::register_page_objects(channel, bridge);
    page->setWebChannel(&channel);
    view.resize(1126, 768);
    view.show();
    bool ready = false;
    Clock::time_point done;
    QEventLoop loop;
    auto connection = QObject::connect(&bridge, &ovra::bridge::Bridge::pageReady, &view, [&](const QString& reported) {
        if (reported == key && !ready) {
            done = Clock::now();
            ready = true;
            loop.quit();
        }
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    QUrl url = QUrl::fromLocalFile(QString::fromStdString((assets() / file).string()));
    url.setQuery(QStringLiteral("embed=1"));
    const Clock::time_point start = Clock::now();
    view.load(url);
    loop.exec();
    QObject::disconnect(connection);
    return ready ? std::chrono::duration<double, std::milli>(done - start).count() : -1;
}

void run(benchmark::State& state, const std::string& file, const QString& key) {
    QWebEngineProfile profile;
    BenchBridge bridge;
    first_draw_ms(profile, bridge, file, key);  // starts the web engine's processes
    std::vector<double> times;
    for (auto _ : state) {
        const double ms = first_draw_ms(profile, bridge, file, key);
        if (ms < 0) {
            state.SkipWithError("the page never reported ready");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["max_ms"] = times.back();
    }
    bridge.shutdown();
}

void BM_DashboardFirstDraw(benchmark::State& state) {
    run(state, "dashboard.html", QStringLiteral("dashboard"));
}
BENCHMARK(BM_DashboardFirstDraw)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_TablePage5000RowsFirstDraw(benchmark::State& state) {
    run(state, "table_page.html", QStringLiteral("table_bench"));
}
BENCHMARK(BM_TablePage5000RowsFirstDraw)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return ovra::bench::run_gui_benchmarks(argc, argv);
}

#include "page_first_draw.moc"
