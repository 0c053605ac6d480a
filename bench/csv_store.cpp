// Reads and writes a 100,000-row record CSV in UTF-8 and in CP949.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/storage/security.h"

namespace fs = std::filesystem;
using ovra::Json;
using namespace ovra::common;
using namespace ovra::storage;

namespace {

constexpr int kRows = 100000;
const std::vector<std::string> kFields = {"진료시작일", "병·의원&약국", "주상병코드", "주상병명", "코드명", "진료내역", "금액"};

const Json& rows() {
    static const Json data = [] {
        Json out = Json::array();
        for (int i = 0; i < kRows; ++i) {
            out.push_back(Json{{"진료시작일", "2024-11-" + std::to_string(10 + i % 20)},
                               {"병·의원&약국", "서울대학교병원 " + std::to_string(i % 97)},
                               {"주상병코드", "J20.9"},
                               {"주상병명", "급성 기관지염, 상세불명"},
                               {"코드명", i % 3 == 0 ? "흉부 단순촬영, \"PA\"" : "진찰료-외래 재진"},
                               {"진료내역", "처방조제"},
                               {"금액", std::to_string(1000 + i)}});
        }
        return out;
    }();
    return data;
}

fs::path bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "ovra-bench-csv";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void write_records(benchmark::State& state, const char* encoding) {
    const fs::path p = bench_dir() / (std::string("w_") + encoding + ".csv");
    for (auto _ : state)
        atomic_write_csv(p, kFields, rows(), encoding);
    state.counters["rows_per_s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void read_store(benchmark::State& state) {
    const fs::path p = bench_dir() / "r_utf8.csv";
    atomic_write_csv(p, kFields, rows(), "utf-8-sig");
    DataLock lock;
    for (auto _ : state)
        benchmark::DoNotOptimize(read_csv(p, kFields, lock));
    state.counters["rows_per_s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void read_external(benchmark::State& state, const char* encoding) {
    const fs::path p = bench_dir() / (std::string("r_") + encoding + ".csv");
    atomic_write_csv(p, kFields, rows(), encoding);
    for (auto _ : state)
        benchmark::DoNotOptimize(ovra::storage::read_external_csv(p));
    state.counters["rows_per_s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(write_records, utf8, "utf-8-sig")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_records, cp949, "cp949")->Unit(benchmark::kMillisecond);
BENCHMARK(read_store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_external, utf8, "utf-8-sig")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_external, cp949, "cp949")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
