// Instructions of one Stage1 extraction of the heavy person, counted by callgrind, where the
// shared machine's load makes wall times unreliable. Each figure comes from a child run of this
// program under `valgrind --tool=callgrind`: the child warms the caches with one extraction and
// counts a second one alone. Shown beside its goal: the instructions per extraction (at most
// 130 M, and 100 M beyond that; beside it what the program pays, the result turned into the
// form it stores, and engine alone the result turned into its JSON form, every list holding
// its records, and freed, as the batch path's caller does: at most 1.10x the engine), the stat calls of the extraction
// (the settings' change stamp looked at once), the program's configurations against the engine alone (at most 1.05x),
// and the growth at 1x, 2x and 4x the rows (linear: the instructions per row stay the same). Two floors beside them,
// which no extraction can go under while its result is a JSON tree: the engine's finished result copied (the fewest
// steps that make a tree of the same heap blocks) and the three files read into tables alone.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/patient_extraction.h"
#include "bench/heavy_person.h"
#include "bench/program_config.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace ovra;

namespace {

using bench::Config;

constexpr double kGoalInstructions = 130e6;
constexpr double kBeyondGoalInstructions = 100e6;
constexpr double kGoalProgramRatio = 1.05;
constexpr double kGoalJsonFormRatio = 1.10;

// The rows of the heavy person at 1x.
constexpr double kHeavyRows = 3000 + 30000 + 8000;

// What a child run counts: the engine's result, that result in its JSON form (every list
// holding its records), a copy of the engine's result, the files read alone, and what the
// program pays: the result in the form it stores, its lists sharing their records.
enum class Counting { extraction, result_copy, files_read, json_form, program };

int child(Config config, int times, Counting counting) {
    const bench::ProgramConfig program(config);
    const bench::PersonFiles files = bench::write_person(
        1, fs::temp_directory_path() / ("ovra_bench_stage1_instructions_" + std::to_string(times)), times);
    const auto extract = [&] {
        return disclosure::extract_stage1("BENCH", "홍길동", files.basic, files.detail, files.rx, "2026-01-01",
                                          "33155_general");
    };
    extract();  // the drug master and the rule caches, as after the program's first analysis
    if (counting == Counting::files_read) {
        CALLGRIND_TOGGLE_COLLECT;
        const disclosure::RecordTable basic = disclosure::load_basic(files.basic);
        const disclosure::RecordTable detail = disclosure::load_detail(files.detail);
        const disclosure::RecordTable rx = disclosure::load_prescription(files.rx);
        CALLGRIND_TOGGLE_COLLECT;
        return basic.empty() || detail.empty() || rx.empty() ? 1 : 0;
    }
    if (counting == Counting::result_copy) {
        const disclosure::Stage1Result result = extract();
        CALLGRIND_TOGGLE_COLLECT;
        const disclosure::Stage1Result copy = result;
        CALLGRIND_TOGGLE_COLLECT;
        return copy.members.contains("diseases") ? 0 : 1;
    }
    if (counting == Counting::program) {
        CALLGRIND_TOGGLE_COLLECT;
        const Json result = extract().to_shared_json();
        CALLGRIND_TOGGLE_COLLECT;
        return result.contains("diseases") ? 0 : 1;
    }
    if (counting == Counting::json_form) {
        // Freeing the result is counted with it, with json_free, as the program frees its big
        // results.
        CALLGRIND_TOGGLE_COLLECT;
        bool holds = false;
        {
            Json result = extract().to_json();
            holds = result.contains("diseases");
            common::json_free(result);
        }
        CALLGRIND_TOGGLE_COLLECT;
        return holds ? 0 : 1;
    }
    CALLGRIND_TOGGLE_COLLECT;
    disclosure::Stage1Result result = extract();
    CALLGRIND_TOGGLE_COLLECT;
    return result.members.contains("diseases") ? 0 : 1;
}

struct Counted {
    double instructions = 0;
    double stat_calls = 0;
};

// The totals of a callgrind output file, and the calls into the stat family of the C library
// (stat, lstat and fstat all go through fstatat).
std::optional<Counted> read_callgrind(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    static const std::regex kName(R"(^c?fn=\((\d+)\)(?: (.*))?$)");
    std::map<std::string, std::string> names;
    Counted counted;
    bool have_total = false;
    bool stat_target = false;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.starts_with("summary:") || line.starts_with("totals:")) {
            counted.instructions = std::stod(line.substr(line.find(':') + 1));
            have_total = true;
        } else if ((line.starts_with("fn=") || line.starts_with("cfn=")) && std::regex_match(line, m, kName)) {
            std::string& name = names[m[1].str()];
            if (m[2].matched)
                name = m[2].str();
            stat_target = line.starts_with("cfn=") && (name == "fstatat" || name.starts_with("fstatat64") ||
                                                       name == "statx" || name.starts_with("__GI___fstatat"));
        } else if (stat_target && line.starts_with("calls=")) {
            counted.stat_calls += std::stod(line.substr(6));
            stat_target = false;
        }
    }
    if (!have_total)
        return std::nullopt;
    return counted;
}

// One child run under callgrind; nullopt when valgrind is missing or the run failed.
std::optional<Counted> count(Config config, int times, Counting counting = Counting::extraction) {
    static std::map<std::tuple<int, int, int>, std::optional<Counted>> done;
    const auto key = std::make_tuple(static_cast<int>(config), times, static_cast<int>(counting));
    if (const auto it = done.find(key); it != done.end())
        return it->second;
    const fs::path out =
        fs::temp_directory_path() /
        ("ovra_bench_callgrind_" + std::to_string(getpid()) + "_" + std::to_string(static_cast<int>(config)) + "_" +
         std::to_string(times) + "_" + std::to_string(static_cast<int>(counting)) + ".out");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {"valgrind",
                                     "--tool=callgrind",
                                     "--collect-atstart=no",
                                     "--callgrind-out-file=" + out.string(),
                                     "-q",
                                     self,
                                     "--child",
                                     std::to_string(static_cast<int>(config)),
                                     std::to_string(times),
                                     std::to_string(static_cast<int>(counting))};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    std::optional<Counted> counted;
    int status = 0;
    if (posix_spawnp(&pid, "valgrind", nullptr, nullptr, argv.data(), environ) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        counted = read_callgrind(out);
    std::error_code ignored;
    fs::remove(out, ignored);
    return done[key] = counted;
}

void report(benchmark::State& state, Config config, int times) {
    std::optional<Counted> counted;
    for (auto _ : state)
        counted = count(config, times);
    if (!counted) {
        state.SkipWithError("valgrind (callgrind) is not installed or its run failed");
        return;
    }
    state.counters["M_instructions"] = counted->instructions / 1e6;
    state.counters["stat_calls"] = counted->stat_calls;
    if (times == 1) {
        state.counters["goal_M_instructions"] = kGoalInstructions / 1e6;
        state.counters["beyond_goal_M_instructions"] = kBeyondGoalInstructions / 1e6;
        if (const std::optional<Counted> program = count(config, 1, Counting::program))
            state.counters["program_M_instructions"] = program->instructions / 1e6;
    }
    if (config != Config::engine_alone) {
        if (const std::optional<Counted> alone = count(Config::engine_alone, times)) {
            state.counters["vs_engine_alone"] = counted->instructions / alone->instructions;
            state.counters["goal_vs_engine_alone"] = kGoalProgramRatio;
            state.counters["engine_alone_stat_calls"] = alone->stat_calls;
        }
    } else {
        if (times == 1) {
            if (const std::optional<Counted> json_form = count(Config::engine_alone, 1, Counting::json_form)) {
                state.counters["json_form_M_instructions"] = json_form->instructions / 1e6;
                state.counters["json_form_vs_engine"] = json_form->instructions / counted->instructions;
                state.counters["goal_json_form_vs_engine"] = kGoalJsonFormRatio;
            }
        }
        state.counters["instructions_per_row"] = counted->instructions / (kHeavyRows * times);
        if (times > 1) {
            if (const std::optional<Counted> one = count(Config::engine_alone, 1))
                state.counters["vs_1x_per_row"] = (counted->instructions / times) / one->instructions;
        }
    }
}

void BM_Instructions(benchmark::State& state, Config config, int times) {
    report(state, config, times);
}

BENCHMARK_CAPTURE(BM_Instructions, engine_alone, Config::engine_alone, 1)->Iterations(1);
BENCHMARK_CAPTURE(BM_Instructions, fresh_install, Config::fresh_install, 1)->Iterations(1);
BENCHMARK_CAPTURE(BM_Instructions, shipped_bundle, Config::shipped_bundle, 1)->Iterations(1);
BENCHMARK_CAPTURE(BM_Instructions, everything, Config::everything, 1)->Iterations(1);
// Growth: twice and four times the rows, engine alone.
BENCHMARK_CAPTURE(BM_Instructions, engine_alone_2x_rows, Config::engine_alone, 2)->Iterations(1);
BENCHMARK_CAPTURE(BM_Instructions, engine_alone_4x_rows, Config::engine_alone, 4)->Iterations(1);

// The floors, at 1x rows in the program's configuration, each beside the goal.
void BM_Floor(benchmark::State& state, Counting counting) {
    // As the program runs: its settings, overrides, rule bundle and surgery master loaded.
    std::optional<Counted> counted;
    for (auto _ : state)
        counted = count(Config::everything, 1, counting);
    const std::optional<Counted> other =
        count(Config::everything, 1, counting == Counting::result_copy ? Counting::files_read : Counting::result_copy);
    if (!counted || !other) {
        state.SkipWithError("valgrind (callgrind) is not installed or its run failed");
        return;
    }
    state.counters["M_instructions"] = counted->instructions / 1e6;
    state.counters["both_floors_M_instructions"] = (counted->instructions + other->instructions) / 1e6;
    state.counters["goal_M_instructions"] = kGoalInstructions / 1e6;
}

BENCHMARK_CAPTURE(BM_Floor, result_copied, Counting::result_copy)->Iterations(1);
BENCHMARK_CAPTURE(BM_Floor, files_read, Counting::files_read)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child")
        return child(static_cast<Config>(std::atoi(argv[2])), std::atoi(argv[3]),
                     static_cast<Counting>(std::atoi(argv[4])));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
