// Surgery verdicts of detail lines against 5,000 overrides, with the settings reused while
// their stamp holds, and read afresh for every lookup as a baseline; then the same names with
// the program's own settings service, looked up one at a time (as a caller outside an
// extraction does) and within one visit (as the extraction does).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/common/json.h"
#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/analyzer_surgery_rules.h"
#include "bench/program_config.h"

namespace fs = std::filesystem;
using ovra::Json;
using namespace ovra::disclosure;

namespace {

constexpr int kOverrides = 5000;
constexpr int kNames = 1000;

fs::path settings_path() {
    static const fs::path path = [] {
        Json overrides = Json::array();
        static const char* kTypes[] = {"exact", "normalized", "starts_with", "contains"};
        for (int i = 0; i < kOverrides; ++i) {
            overrides.push_back(Json{{"target", "처치항목 " + std::to_string(i) + "번"},
                                     {"match_type", kTypes[i % 4]},
                                     {"action", i % 2 ? "exclude_surgery" : "mark_review"}});
        }
        Json settings = Json{{"surgery_keywords", Json::array({"절제", "절개", "봉합", "수술"})},
                             {"surgery_exclude_keywords", Json::array({"주사", "카테터", "관리료"})},
                             {"surgery_overrides", overrides}};
        const fs::path p = fs::temp_directory_path() / "ovra-bench-surgery-settings.json";
        std::ofstream(p) << settings.dump();
        return p;
    }();
    return path;
}

Json read_settings() {
    std::ifstream in(settings_path());
    return Json::parse(in);
}

std::string file_stamp() {
    struct stat st {};
    ::stat(settings_path().c_str(), &st);
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_ino);
}

const std::vector<std::string>& names() {
    static const std::vector<std::string> data = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kNames; ++i) {
            switch (i % 4) {
                case 0:
                    out.push_back("복강경 담낭 절제술 " + std::to_string(i));
                    break;
                case 1:
                    out.push_back("진찰료-외래 재진 " + std::to_string(i));
                    break;
                case 2:
                    out.push_back("처치항목 " + std::to_string(i * 3) + "번");
                    break;
                default:
                    out.push_back("정맥내 주사 " + std::to_string(i));
                    break;
            }
        }
        return out;
    }();
    return data;
}

void run(benchmark::State& state, bool stamped) {
    AppSettingsSource source;
    source.read = read_settings;
    if (stamped)
        source.change_stamp = file_stamp;
    set_app_settings_source(std::move(source));
    set_surgery_master_matcher({});
    reset_runtime_rule_cache();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(_resolve_surgery_verdict(names()[i++ % names().size()]));
    }
    state.SetItemsProcessed(state.iterations());
    set_app_settings_source(std::nullopt);
    restore_surgery_master_matcher();
}

void BM_VerdictSettingsReusedByStamp(benchmark::State& state) {
    run(state, true);
}
BENCHMARK(BM_VerdictSettingsReusedByStamp);

void BM_VerdictSettingsReadEveryLookup(benchmark::State& state) {
    run(state, false);
}
BENCHMARK(BM_VerdictSettingsReadEveryLookup)->Iterations(200);

void BM_VerdictProgramSettings(benchmark::State& state, ovra::bench::Config config, bool one_visit) {
    const ovra::bench::ProgramConfig program(config);
    std::optional<SettingsVisit> visit;
    if (one_visit)
        visit.emplace();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(_resolve_surgery_verdict(names()[i++ % names().size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_VerdictProgramSettings, fresh_install, ovra::bench::Config::fresh_install, false);
BENCHMARK_CAPTURE(BM_VerdictProgramSettings, everything, ovra::bench::Config::everything, false);
BENCHMARK_CAPTURE(BM_VerdictProgramSettings, everything_one_visit, ovra::bench::Config::everything, true);

}  // namespace

BENCHMARK_MAIN();
