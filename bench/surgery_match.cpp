// The surgery name matcher over a synthetic master of 20,000 procedure names: index build,
// 100,000 first-time lookups (mixed exact, normalised and partial names) and the same
// lookups answered from the result cache.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "app/rules/surgery_master.h"

using ovra::Json;
namespace sm = ovra::rules::surgery_master;

namespace {

constexpr int kNames = 20000;
constexpr int kLookups = 100000;

const std::vector<std::string> kSites = {"담낭", "충수", "갑상선", "위",   "대장", "슬관절", "고관절",
                                         "척추", "편도", "비중격", "유방", "자궁", "난소",   "전립선",
                                         "신장", "방광", "간",     "췌장", "폐",   "식도"};
const std::vector<std::string> kActs = {"절제술", "성형술", "치환술", "고정술", "봉합술",
                                        "적출술", "재건술", "교정술", "배액술", "이식술"};
const std::vector<std::string> kWays = {"복강경하", "내시경하", "개복",     "경피적",   "관혈적",
                                        "비관혈적", "로봇보조", "현미경하", "흉강경하", "관절경하"};

std::string base_name(int i) {
    // 20 x 10 x 10 = 2,000 forms, times ten numbered variants.
    return kWays[i % 10] + " " + kSites[(i / 10) % 20] + kActs[(i / 200) % 10] + " " + std::to_string(i / 2000 + 1) +
           "형";
}

const Json& master() {
    static const Json data = [] {
        Json items = Json::array();
        for (int i = 0; i < kNames; ++i) {
            Json item{{"name", base_name(i) + (i % 3 == 0 ? "(단순)" : "")}, {"is_surgery", i % 7 != 0}};
            if (i % 2 == 0)
                item["normalized_name"] = sm::normalize_name(item["name"]);
            items.push_back(std::move(item));
        }
        return Json{{"version", "bench"}, {"items", items}};
    }();
    return data;
}

const std::vector<std::string>& lookups() {
    static const std::vector<std::string> names = [] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pick(0, kNames - 1);
        std::vector<std::string> out;
        out.reserve(kLookups);
        for (int i = 0; i < kLookups; ++i) {
            const int n = pick(rng);
            switch (i % 4) {
                case 0:
                    out.push_back(base_name(n) + (n % 3 == 0 ? "(단순)" : ""));
                    break;  // exact
                case 1:
                    out.push_back("  " + base_name(n) + " [1일]");
                    break;  // normalised
                case 2:
                    out.push_back("양측 " + base_name(n) + "-추가");
                    break;  // partial
                default:
                    out.push_back("진찰료 " + std::to_string(n));
                    break;  // no match
            }
        }
        return out;
    }();
    return names;
}

void BM_IndexBuild(benchmark::State& state) {
    auto shared = std::make_shared<const Json>(master());
    for (auto _ : state)
        sm::build_indexes(shared);
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond);

void BM_FirstLookups(benchmark::State& state) {
    sm::build_indexes(std::make_shared<const Json>(master()));
    const auto& names = lookups();
    for (auto _ : state) {
        state.PauseTiming();
        sm::clear_match_cache();
        state.ResumeTiming();
        for (const auto& name : names)
            benchmark::DoNotOptimize(sm::match_surgery_name(std::string_view(name)));
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_FirstLookups)->Unit(benchmark::kMillisecond);

void BM_CachedLookups(benchmark::State& state) {
    sm::build_indexes(std::make_shared<const Json>(master()));
    const auto& names = lookups();
    for (const auto& name : names)
        sm::match_surgery_name(std::string_view(name));
    for (auto _ : state) {
        for (const auto& name : names)
            benchmark::DoNotOptimize(sm::match_surgery_name(std::string_view(name)));
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_CachedLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
