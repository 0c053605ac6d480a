// The per-thread pools against the C library's allocator (OVRA_ARENA=off), each in child
// processes of its own: ten extractions of the heavy person one after the other on one thread
// (each timed with freeing its result; run 10 at most 1.05x run 2), and the memory that 1, 4 and
// 8 threads which ran one extraction each keep once their results are freed and they have been
// idle for two seconds (at most what the C library's allocator keeps).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/disclosure/patient_extraction.h"
#include "bench/heavy_person.h"
#include "bench/machine_load.h"
#include "bench/program_config.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace ovra;

namespace {

constexpr int kRuns = 10;
constexpr int kChildren = 3;
constexpr double kGoalRunRatio = 1.05;

disclosure::Stage1Result extract(const bench::PersonFiles& files) {
    return disclosure::extract_stage1("BENCH", "홍길동", files.basic, files.detail, files.rx, "2026-01-01",
                                      "33155_general");
}

bench::PersonFiles person(const std::string& tag) {
    return bench::write_person(1, fs::temp_directory_path() / ("ovra_bench_arena_pools_" + tag), 1);
}

// Milliseconds of each run, on one line.
int child_runs() {
    const bench::ProgramConfig program(bench::Config::everything);
    const bench::PersonFiles files = person(std::to_string(getpid()));
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        {
            const disclosure::Stage1Result result = extract(files);
            if (!result.members.contains("diseases"))
                return 1;
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("%s%.3f", run ? " " : "", took.count());
    }
    std::printf("\n");
    return 0;
}

double resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024;
    }
    return -1;
}

// The resident memory once `threads` threads ran one extraction each, their results were freed
// on this thread and they stayed idle (alive, waiting) for two seconds.
int child_memory(int threads) {
    const bench::ProgramConfig program(bench::Config::everything);
    const bench::PersonFiles files = person(std::to_string(getpid()));
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::optional<disclosure::Stage1Result>> results(static_cast<std::size_t>(threads));
    int done = 0;
    bool finish = false;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            disclosure::Stage1Result result = extract(files);
            std::unique_lock guard(lock);
            results[static_cast<std::size_t>(t)] = std::move(result);
            ++done;
            changed.notify_all();
            changed.wait(guard, [&] { return finish; });
        });
    }
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return done == threads; });
        results.clear();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("%.1f\n", resident_mb());
    {
        const std::lock_guard guard(lock);
        finish = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    return 0;
}

// The first line a child run of this program prints; nullopt when it failed.
std::optional<std::string> run_child(const std::vector<std::string>& arguments, bool pools) {
    const fs::path out = fs::temp_directory_path() / ("ovra_bench_arena_pools_" + std::to_string(getpid()) + ".out");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts;
    for (char** at = environ; *at; ++at) {
        if (!std::string(*at).starts_with("OVRA_ARENA="))
            env_texts.emplace_back(*at);
    }
    if (!pools)
        env_texts.emplace_back("OVRA_ARENA=off");
    std::vector<char*> envp;
    for (std::string& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int status = 0;
    std::optional<std::string> line;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream in(out);
        std::string text;
        if (std::getline(in, text))
            line = text;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::error_code ignored;
    fs::remove(out, ignored);
    return line;
}

// The median over the child runs of each run's milliseconds; empty when a child failed.
std::vector<double> run_times(bool pools) {
    std::vector<std::vector<double>> by_run(kRuns);
    for (int c = 0; c < kChildren; ++c) {
        const std::optional<std::string> line = run_child({"--runs"}, pools);
        if (!line)
            return {};
        std::size_t at = 0;
        for (int run = 0; run < kRuns; ++run) {
            std::size_t used = 0;
            by_run[static_cast<std::size_t>(run)].push_back(std::stod(line->substr(at), &used));
            at += used;
        }
    }
    std::vector<double> medians;
    for (const std::vector<double>& times : by_run)
        medians.push_back(bench::median(times));
    return medians;
}

int report() {
    bool measured = true;
    for (const bool pools : {true, false}) {
        const std::vector<double> times = run_times(pools);
        const char* name = pools ? "pools" : "C allocator";
        if (times.empty()) {
            std::printf("%s: repeated extractions: a child run failed, nothing measured\n", name);
            measured = false;
            continue;
        }
        std::printf("%s: runs 1-10 (ms, median of %d processes):", name, kChildren);
        for (double t : times)
            std::printf(" %.1f", t);
        std::printf("\n%s: run 10 / run 2 = %.3f (goal <= %.2f), runs 8-10 / runs 2-4 = %.3f   [%s]\n", name,
                    times[9] / times[1], kGoalRunRatio,
                    bench::median({times[7], times[8], times[9]}) / bench::median({times[1], times[2], times[3]}),
                    bench::machine_load().c_str());
        std::fflush(stdout);
    }
    for (const int threads : {1, 4, 8}) {
        const std::optional<std::string> pools = run_child({"--memory", std::to_string(threads)}, true);
        const std::optional<std::string> c_library = run_child({"--memory", std::to_string(threads)}, false);
        if (!pools || !c_library) {
            std::printf("memory kept by %d threads: a child run failed, nothing measured\n", threads);
            measured = false;
            continue;
        }
        std::printf(
            "memory kept by %d idle threads after their results were freed: pools %s MB, C allocator %s MB "
            "(goal: pools <= C allocator)   [%s]\n",
            threads, pools->c_str(), c_library->c_str(), bench::machine_load().c_str());
        std::fflush(stdout);
    }
    return measured ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--runs")
        return child_runs();
    if (argc == 3 && std::string(argv[1]) == "--memory")
        return child_memory(std::atoi(argv[2]));
    return report();
}
