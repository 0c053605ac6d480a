// A medication history workbook of 5,000 dispensing lines, protected as issued (agile
// encryption, 100,000 SHA-512 spins): the whole parse, the decryption alone (key derivation
// included) and the row loading of the decrypted package.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "app/disclosure/medication_xls.h"

namespace fs = std::filesystem;
using namespace ovra::disclosure;

namespace {

// The workbook sits with the reader's test fixtures, beside the benchmarks' data folder.
const fs::path kWorkbook = fs::path(OVRA_BENCH_DATA) / ".." / "fixtures" / "medication_xls" / "bench_5000_agile.xlsx";
constexpr const char* kPassword = "19800521";

void BM_ParseProtectedWorkbook(benchmark::State& state) {
    size_t rows = 0;
    for (auto _ : state) {
        const ovra::Json result = parse_medication_xls(kWorkbook, kPassword);
        if (result["ok"] != true)
            state.SkipWithError("workbook did not open");
        rows = result["rows"].size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ParseProtectedWorkbook)->Unit(benchmark::kMillisecond);

void BM_DecryptOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(_decrypt_to_xlsx_bytes(kWorkbook, std::string_view(kPassword)));
}
BENCHMARK(BM_DecryptOnly)->Unit(benchmark::kMillisecond);

void BM_LoadRows(benchmark::State& state) {
    const std::string bytes = *_decrypt_to_xlsx_bytes(kWorkbook, std::string_view(kPassword)).bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(_load_rows(bytes));
}
BENCHMARK(BM_LoadRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
