// A register of 5,000 customers with local protection on: read the list, update one
// customer, rebuild the file index over 20,000 stored files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/platform/data_protection.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/support/record_book.h"

namespace fs = std::filesystem;
using ovra::Json;
namespace customers = ovra::features::customers;
namespace dl = ovra::features::customer_register;

namespace {

constexpr int kCustomers = 5000;
constexpr int kFilesPerCustomer = 4;

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh per-user root with protection on, the list, the metadata and the stored files.
void set_up_register() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // The register is large (about a gigabyte of small files): removed when the benchmark ends.
    struct Root {
        fs::path path;
        ~Root() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    std::random_device rd;
    static const Root kept{fs::temp_directory_path() / ("ovra-bench-register-" + std::to_string(rd()))};
    const fs::path& root = kept.path;
    fs::create_directories(root);
    ::setenv("LOCALAPPDATA", (root / "appdata").c_str(), 1);
    ::setenv("OVRA_LOG_DIR", (root / "logs").c_str(), 1);
    ::setenv("OVRA_LOCAL_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("OVRA_CACHE_DIR", (root / "cache").c_str(), 1);
    ::setenv("OVRA_CUSTOMER_DATA_ROOT", (root / "customers").c_str(), 1);
    ovra::storage::reload_storage_paths();
    ovra::platform::set_protection_key_file(root / "protection.key");
    write_file(root / "data" / "app_settings.json", "{\"local_encryption_enabled\": true}");
    ovra::storage::invalidate_encryption_setting_cache();
    ovra::features::settings::load_settings_runtime();

    ovra::testing::write_register(kCustomers);
    const fs::path db = dl::_test_db_dir();
    const char* labels[] = {"기본진료내역", "세부진료정보", "처방조제정보", "기본진료내역 자동차"};
    for (int i = 1; i <= kCustomers; ++i) {
        for (int k = 0; k < kFilesPerCustomer; ++k)
            write_file(db / std::to_string(i) / ("[" + std::to_string(i) + "] " + labels[k] + ".csv"), "a,b\r\n1,2\r\n");
    }
}

void read_list(benchmark::State& state) {
    set_up_register();
    const fs::path list = dl::_customers_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(dl::_read_original_customers_csv(list));
}

// The same read when the file changed since it was last read or written (every cell opened).
void read_list_cold(benchmark::State& state) {
    set_up_register();
    const fs::path list = dl::_customers_file();
    for (auto _ : state) {
        state.PauseTiming();
        fs::last_write_time(list, fs::last_write_time(list) + std::chrono::seconds(1));
        state.ResumeTiming();
        benchmark::DoNotOptimize(dl::_read_original_customers_csv(list));
    }
}

void update_one(benchmark::State& state) {
    set_up_register();
    long long n = 0;
    for (auto _ : state)
        customers::update_customer(std::to_string(1 + n % kCustomers), Json{{"memo", "수정 " + std::to_string(n++)}});
}

void rebuild_index(benchmark::State& state) {
    set_up_register();
    for (auto _ : state)
        benchmark::DoNotOptimize(customers::sync_customer_files_index());
}

}  // namespace

BENCHMARK(read_list)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(read_list_cold)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(update_one)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(rebuild_index)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_MAIN();
