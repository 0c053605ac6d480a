// A synthetic drug master of 60,000 products: load and index from JSON, then 200,000
// lookups of product names, ingredient names, longer texts and misses with the memo warm.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "app/drug_master/official_drug_master.h"

namespace fs = std::filesystem;
using ovra::Json;
using namespace ovra::drug_master;

namespace {

constexpr int kProducts = 60000;
constexpr int kIngredients = 5000;
constexpr int kLookups = 200000;

const std::vector<std::string> kSyllables = {"가", "나", "다", "라", "마", "바", "사", "아", "자", "차", "카", "타",
                                             "파", "하", "세", "티", "리", "진", "도", "네", "페", "질", "로", "졸",
                                             "록", "신", "콘", "렌", "프", "틴", "멘", "코", "메", "트", "린", "솔"};
const std::vector<std::string> kForms = {"정", "캡슐", "주", "시럽", "서방정", "연질캡슐"};
const std::vector<std::string> kAtc = {"N05BA01", "N06AB04", "C10AA05", "C09CA01", "A10BA02", "J01CA04", "R06AE07",
                                       "M01AE01", "A02BC01", "B01AC06", "H03AA01", "S01XA20", "V08AB02", "D07AC01"};

std::string word(std::mt19937& rng, int min_len, int max_len) {
    std::uniform_int_distribution<int> len(min_len, max_len);
    std::uniform_int_distribution<size_t> pick(0, kSyllables.size() - 1);
    std::string out;
    for (int i = len(rng); i > 0; --i)
        out += kSyllables[pick(rng)];
    return out;
}

struct Synthetic {
    fs::path file;
    std::vector<std::string> queries;  // distinct texts
};

const Synthetic& synthetic() {
    static const Synthetic data = [] {
        std::mt19937 rng(20261021);
        std::vector<std::string> ingredients;
        for (int i = 0; i < kIngredients; ++i) {
            std::string name = word(rng, 3, 5);
            if (i % 10 == 0)
                name += "염산염";
            else if (i % 10 == 1)
                name = "염산" + name;
            ingredients.push_back(name);
        }
        Json entries = Json::array();
        std::vector<std::string> product_names;
        for (int i = 0; i < kProducts; ++i) {
            const int ingredient = static_cast<int>(rng() % kIngredients);
            const std::string brand = word(rng, 2, 4) + kForms[rng() % kForms.size()];
            const int strength = 5 * static_cast<int>(1 + rng() % 100);
            const std::string name = brand + std::to_string(strength) + "밀리그람(" + ingredients[ingredient] + ")_(" +
                                     std::to_string(strength) + "mg/1정)";
            product_names.push_back(name);
            entries.push_back({{"product_name", name},
                               {"ingredient_name", ingredients[ingredient]},
                               {"ingredient_code", "D" + std::to_string(100000 + ingredient)},
                               {"product_code", std::to_string(640000000 + i)},
                               {"atc_code", kAtc[static_cast<size_t>(ingredient) % kAtc.size()]},
                               {"atc_label", "synthetic"},
                               {"tier", i % 20 == 0 ? "supplement" : (i % 50 == 0 ? "history" : "primary")}});
        }
        Json doc = {{"meta",
                     {{"license", "공공누리 제1유형"},
                      {"source_url", "https://example.invalid/drug-standard-codes"},
                      {"downloaded_at", "2026-10-01 09:00:00"},
                      {"source_sha256", "0"},
                      {"generated_at", "2026-10-02 10:00:00"}}},
                    {"entries", entries}};
        const fs::path dir = fs::temp_directory_path() / "ovra-bench-drug-master";
        fs::create_directories(dir);
        Synthetic out{dir / "hira_drug_master.json", {}};
        std::ofstream(out.file, std::ios::binary) << doc.dump(2, ' ', false);

        for (int i = 0; i < 2000; ++i)
            out.queries.push_back(product_names[rng() % product_names.size()]);
        for (int i = 0; i < 1500; ++i)
            out.queries.push_back(ingredients[rng() % ingredients.size()]);
        for (int i = 0; i < 1500; ++i) {
            const std::string& name = product_names[rng() % product_names.size()];
            out.queries.push_back("처방 " + name.substr(0, name.find('(')) + " 1일 2회");
        }
        for (int i = 0; i < 1000; ++i)
            out.queries.push_back("없는약" + word(rng, 4, 6) + " " + std::to_string(i));
        return out;
    }();
    return data;
}

void BM_LoadAndIndex(benchmark::State& state) {
    const Synthetic& data = synthetic();
    for (auto _ : state) {
        auto master = std::make_unique<OfficialDrugMaster>(data.file.parent_path());
        benchmark::DoNotOptimize(master->load_master());
        state.PauseTiming();  // tearing the master down is not part of loading it
        master.reset();
        state.ResumeTiming();
    }
    state.counters["products"] = kProducts;
}
BENCHMARK(BM_LoadAndIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LookupWarm(benchmark::State& state) {
    const Synthetic& data = synthetic();
    OfficialDrugMaster master(data.file.parent_path());
    size_t hits = 0;
    for (const auto& q : data.queries)
        hits += !master.lookup_drug_text(q).empty();
    std::mt19937 rng(7);
    std::vector<const std::string*> order;
    for (int i = 0; i < kLookups; ++i)
        order.push_back(&data.queries[rng() % data.queries.size()]);
    for (auto _ : state) {
        for (const std::string* q : order)
            benchmark::DoNotOptimize(master.lookup_drug_text(*q));
    }
    state.counters["lookups_per_s"] =
        benchmark::Counter(double(kLookups) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["distinct_hits"] = double(hits);
    state.counters["distinct"] = double(data.queries.size());
}
BENCHMARK(BM_LookupWarm)->Unit(benchmark::kMillisecond);

void BM_LookupCold(benchmark::State& state) {
    const Synthetic& data = synthetic();
    OfficialDrugMaster master(data.file.parent_path());
    master.load_master();
    for (auto _ : state) {
        state.PauseTiming();
        OfficialDrugMaster fresh(data.file.parent_path());
        fresh.load_master();
        state.ResumeTiming();
        for (const auto& q : data.queries)
            benchmark::DoNotOptimize(fresh.lookup_drug_text(q));
    }
    state.counters["lookups_per_s"] =
        benchmark::Counter(double(data.queries.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LookupCold)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
