// The disclosure analysis as the page starts it: the bridge slot runDisclosureAnalysis until the
// page's "disclosure_analysis" event, for the heavy person stored as a customer, in the
// program's configuration (settings runtime, shipped rule bundle) with local protection on and
// off. It covers the rule syncs (no server answers), record loading, Stage1, the AI payload and
// the commit (save and read back), not the AI call. Then a criteria switch: the slot
// getDisclosureResultForCriteria recomputing the stored result and storing it (warm, first after
// a start, and first after the page opened), a switch back to the stored criteria, and the
// page's opening read: five runs each, their median beside the goal (under 50 ms with
// protection on and off) and the machine's load. Last the check of the stored result against
// the record files (goal: under 20 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QEventLoop>

#include "app/bridge/bridge.h"
#include "app/common/json.h"
#include "app/common/server_base.h"
#include "app/disclosure/result_store.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/disclosure/handler.h"
#include "app/page_host/page_bridge.h"
#include "app/storage/security.h"
#include "bench/heavy_person.h"
#include "bench/machine_load.h"
#include "bench/program_config.h"

namespace fs = std::filesystem;
using namespace ovra;

namespace {

constexpr const char* kCode = "12";

struct Session {
    explicit Session(bool protection) : program(bench::Config::shipped_bundle) {
        common::atomic_write_bytes(
            ovra::storage::storage_paths().local_data_dir / "app_settings.json",
            std::string("{\"local_encryption_enabled\": ") + (protection ? "true" : "false") + "}");
        ovra::storage::invalidate_encryption_setting_cache();
        const fs::path folder = features::customer_register::_test_db_dir() / kCode;
        const bench::PersonFiles files =
            bench::write_person(1, fs::temp_directory_path() / "ovra_bench_disclosure_run");
        fs::create_directories(folder);
        fs::copy_file(files.basic, folder / "[12] 기본진료내역.csv", fs::copy_options::overwrite_existing);
        fs::copy_file(files.detail, folder / "[12] 세부진료내역.csv", fs::copy_options::overwrite_existing);
        fs::copy_file(files.rx, folder / "[12] 처방조제내역.csv", fs::copy_options::overwrite_existing);
        extras = ovra::bridge::bridge_handler_extras();
        extras.ai_disclosure_url = "";  // the AI phase fails at once: no AI call is measured
        table.push_back({"_disclosure_handler", [](ovra::bridge::Bridge& b, const ovra::bridge::HandlerExtras& e) {
                             return std::make_unique<features::disclosure::DisclosureBridgeHandler>(
                                 b, e.root_dir, e.ai_disclosure_url, e.data_fetch_worker_cls);
                         }});
        bridge = std::make_unique<ovra::page_host::PageBridge>(table, extras);
    }

    // Runs the analysis; returns once "disclosure_analysis" arrived, the AI phase's event too
    // when `settle` (outside the timed part).
    void run(const char* criteria) {
        QEventLoop loop;
        bool shown = false;
        bool failed = false;
        const auto connection = QObject::connect(bridge->native(), &ovra::bridge::NativeEvents::dataReady, &loop,
                                                 [&](const QString& action, const QString&) {
                                                     if (action == QStringLiteral("disclosure_analysis"))
                                                         shown = true;
                                                     else if (action == QStringLiteral("disclosure_analysis_failed"))
                                                         failed = true;
                                                     else
                                                         return;
                                                     loop.quit();
                                                 });
        bridge->runDisclosureAnalysis(QString::fromUtf8(kCode), QString::fromUtf8(criteria));
        if (!shown && !failed)
            loop.exec();
        QObject::disconnect(connection);
        if (failed)
            std::abort();
    }
    // The slot the page calls on a criteria switch; an empty answer ends the benchmark.
    void switch_to(const char* criteria) {
        const QString text =
            bridge->getDisclosureResultForCriteria(QString::fromUtf8(kCode), QString::fromUtf8(criteria));
        if (text.isEmpty())
            std::abort();
    }
    // A new program's bridge: nothing this process wrote is kept in memory.
    void restart() {
        bridge.reset();
        bridge = std::make_unique<ovra::page_host::PageBridge>(table, extras);
    }
    void settle() {
        while (!bridge->_data_fetch_threads.empty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    }

    bench::ProgramConfig program;
    ovra::bridge::HandlerExtras extras;
    ovra::bridge::HandlerTable table;
    std::unique_ptr<ovra::page_host::PageBridge> bridge;
};

void BM_AnalysisRun(benchmark::State& state, bool protection) {
    Session session(protection);
    session.run("33155");  // warms the rule and drug caches
    session.settle();
    for (auto _ : state) {
        session.run("33155");
        state.PauseTiming();
        session.settle();
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_AnalysisRun, protection_off, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalysisRun, protection_on, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five runs of wall time in milliseconds, their median beside the goal.
void five_runs(benchmark::internal::Benchmark* bench) {
    bench->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

// How a switch finds the program: warm (this process wrote the stored result), cold (the first
// request after a start, so the result is read from its file), or as a planner meets it: the
// page shows the stored result when it opens, and only then can the criteria be switched.
enum class Before { warm, cold, page_opened };

// A criteria switch: nothing stored for the criteria, so the newest stored result is
// recomputed and stored; the derived result is removed again outside the timed part.
void BM_CriteriaSwitch(benchmark::State& state, bool protection, Before before) {
    Session session(protection);
    session.run("33155");
    session.settle();
    const fs::path root = features::customer_register::_test_db_dir();
    for (auto _ : state) {
        if (before != Before::warm) {
            state.PauseTiming();
            session.restart();
            if (before == Before::page_opened)
                session.switch_to("33155");
            state.ResumeTiming();
        }
        session.switch_to("3n5");
        state.PauseTiming();
        disclosure::delete_disclosure_result(root, kCode, "3n5_simple");
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_CriteriaSwitch, protection_off, false, Before::warm)->Apply(five_runs);
BENCHMARK_CAPTURE(BM_CriteriaSwitch, protection_on, true, Before::warm)->Apply(five_runs);
BENCHMARK_CAPTURE(BM_CriteriaSwitch, first_protection_off, false, Before::cold)->Apply(five_runs);
BENCHMARK_CAPTURE(BM_CriteriaSwitch, first_protection_on, true, Before::cold)->Apply(five_runs);
BENCHMARK_CAPTURE(BM_CriteriaSwitch, first_after_page_open_protection_off, false, Before::page_opened)
    ->Apply(five_runs);
BENCHMARK_CAPTURE(BM_CriteriaSwitch, first_after_page_open_protection_on, true, Before::page_opened)->Apply(five_runs);

// What the page waits for as it opens after a start: the stored result read from its file.
void BM_PageOpenRead(benchmark::State& state, bool protection) {
    Session session(protection);
    session.run("33155");
    session.settle();
    for (auto _ : state) {
        state.PauseTiming();
        session.restart();
        state.ResumeTiming();
        session.switch_to("33155");
    }
}
BENCHMARK_CAPTURE(BM_PageOpenRead, protection_off, false)->Apply(five_runs);
BENCHMARK_CAPTURE(BM_PageOpenRead, protection_on, true)->Apply(five_runs);

// A switch back to a criteria stored already: the stored result of the analysis is served
// (it was written by this process and is unchanged since).
void BM_CriteriaSwitchBack(benchmark::State& state, bool protection) {
    Session session(protection);
    session.run("33155");
    session.settle();
    session.switch_to("3n5");
    for (auto _ : state)
        session.switch_to("33155");
}
BENCHMARK_CAPTURE(BM_CriteriaSwitchBack, protection_off, false)->Apply(five_runs);
BENCHMARK_CAPTURE(BM_CriteriaSwitchBack, protection_on, true)->Apply(five_runs);

// The disclosure page's check of a stored result against the customer's record files, on the
// window thread after every change of the files or the result: by the content the result kept
// (every file read and its digest taken), and by the file times of a result stored without it.
void BM_RecordFilesCheck(benchmark::State& state, bool protection, bool kept_sources) {
    Session session(protection);
    // With protection on, the record files are stored protected as well.
    if (protection)
        for (const fs::directory_entry& entry :
             fs::directory_iterator(features::customer_register::_test_db_dir() / kCode))
            if (entry.is_regular_file())
                ovra::storage::encrypt_file_in_place(entry.path());
    session.run("33155");
    session.settle();
    if (!kept_sources)
        fs::remove(features::customer_register::_test_db_dir() / kCode / "disclosure" / "33155_general" /
                   disclosure::SOURCES_FILENAME);
    for (auto _ : state) {
        const QString change =
            session.bridge->getDisclosureResultFilesChanged(QString::fromUtf8(kCode), QStringLiteral("33155"));
        if (!change.isEmpty())
            std::abort();
    }
}
BENCHMARK_CAPTURE(BM_RecordFilesCheck, by_content_protection_off, false, true)->Apply(five_runs);
BENCHMARK_CAPTURE(BM_RecordFilesCheck, by_content_protection_on, true, true)->Apply(five_runs);
BENCHMARK_CAPTURE(BM_RecordFilesCheck, by_file_times_protection_off, false, false)->Apply(five_runs);
BENCHMARK_CAPTURE(BM_RecordFilesCheck, by_file_times_protection_on, true, false)->Apply(five_runs);

}  // namespace

int main(int argc, char** argv) {
    // No server answers the rule syncs: a closed local port refuses them at once.
    ::setenv("OVRA_SERVER_BASE", "http://127.0.0.1:9", 1);
    common::reload_server_base();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("criteria switch goal", "median < 50 ms, protection on and off");
    benchmark::AddCustomContext("record files check goal", "median < 20 ms, protection on and off");
    benchmark::AddCustomContext("machine at start", bench::machine_load());
    benchmark::RunSpecifiedBenchmarks();
    std::printf("machine at the end: %s\n", bench::machine_load().c_str());
    benchmark::Shutdown();
    fs::remove_all(fs::temp_directory_path() / "ovra_bench_disclosure_run");
    return 0;
}
