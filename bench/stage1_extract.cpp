// One heavy person (3,000 basic rows over five years, 30,000 detail lines, 8,000
// prescription lines, 150 disease codes) through the whole Stage1 extraction, and its
// result recomputed for the three other criteria. The extraction runs in the engine alone
// and in each configuration the program runs it in (settings runtime, overrides, shipped
// rule bundle, surgery master), each figure beside the engine-alone one; a small person
// (a hundredth of the rows) shows the fixed cost per extraction.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/csv.h"
#include "app/common/datetime.h"
#include "app/common/files.h"
#include "app/disclosure/patient_extraction.h"
#include "bench/heavy_person.h"
#include "bench/program_config.h"

namespace fs = std::filesystem;
using namespace ovra;
using namespace ovra::disclosure;

namespace {

using bench::Config;
using bench::PersonFiles;

const PersonFiles& person(int scale = 1) {
    static const PersonFiles heavy =
        bench::write_person(1, fs::temp_directory_path() / "ovra_bench_stage1_extract_1");
    static const PersonFiles small =
        bench::write_person(100, fs::temp_directory_path() / "ovra_bench_stage1_extract_100");
    return scale == 1 ? heavy : small;
}

Json extract(int scale = 1) {
    const PersonFiles& files = person(scale);
    return extract_patient_data("BENCH", "홍길동", files.basic, files.detail, files.rx, "2026-01-01", "33155_general");
}

Json extract_heavy() {
    return extract(1);
}

void BM_ExtractPatientData(benchmark::State& state, Config config, int scale) {
    const bench::ProgramConfig program(config);
    extract(scale);  // warms the drug master and rule caches
    for (auto _ : state)
        benchmark::DoNotOptimize(extract(scale));
}
BENCHMARK_CAPTURE(BM_ExtractPatientData, engine_alone, Config::engine_alone, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, fresh_install, Config::fresh_install, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, overrides_file, Config::overrides_file, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, shipped_bundle, Config::shipped_bundle, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, bundle_and_master_20000, Config::surgery_master, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, everything, Config::everything, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, small_engine_alone, Config::engine_alone, 100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, small_fresh_install, Config::fresh_install, 100)
    ->Unit(benchmark::kMillisecond);

// What the engine pays per visit in each configuration: one check of the settings' change stamp.
void BM_SettingsStampCheck(benchmark::State& state, Config config) {
    const bench::ProgramConfig program(config);
    _current_app_settings();
    for (auto _ : state)
        benchmark::DoNotOptimize(_current_app_settings());
}
BENCHMARK_CAPTURE(BM_SettingsStampCheck, fresh_install, Config::fresh_install)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SettingsStampCheck, shipped_bundle, Config::shipped_bundle)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SettingsStampCheck, everything, Config::everything)->Unit(benchmark::kMicrosecond);

// A caller that keeps its source: the call copies it, and each result is destroyed in the timed part.
void BM_RecomputeForCriteria(benchmark::State& state) {
    const Json stored = Json{{"stage1", Json::array({extract_heavy()})}};
    static constexpr std::array<const char*, 3> kOthers = {"3n5_simple", "impaired_risk_medical", "dementia_care_3555"};
    for (auto _ : state) {
        for (const char* criteria : kOthers)
            benchmark::DoNotOptimize(recompute_stage1_for_criteria(stored, criteria));
    }
    state.counters["per_criteria_ms"] = benchmark::Counter(3.0 * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecomputeForCriteria)->Unit(benchmark::kMillisecond);

// The caller that reads the stored result and hands it over: each source is copied and each
// result destroyed outside the timed part, one criteria at a time so that no more than one
// source and one result are alive; what the call leaves of its source is destroyed inside it.
void BM_RecomputeConsuming(benchmark::State& state) {
    const Json stored = Json{{"stage1", Json::array({extract_heavy()})}};
    static constexpr std::array<const char*, 3> kOthers = {"3n5_simple", "impaired_risk_medical", "dementia_care_3555"};
    for (auto _ : state) {
        for (const char* criteria : kOthers) {
            state.PauseTiming();
            Json source = stored;
            state.ResumeTiming();
            Json result = recompute_stage1_for_criteria(std::move(source), criteria);
            benchmark::DoNotOptimize(result);
            state.PauseTiming();
            result = Json();
            state.ResumeTiming();
        }
    }
    state.counters["per_criteria_ms"] = benchmark::Counter(3.0 * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecomputeConsuming)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
