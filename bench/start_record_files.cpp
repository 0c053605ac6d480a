// The program's start up to its login window (the first page the window shows) with 1,000
// long-kept customers whose record files are protected, against an empty book: the second start,
// once the first has gone through the record files, median of five starts each; the first start
// beside it; between the empty book and that one, the first start of a book of 2,000 and of 10,000
// record files the program stored in an older form (one start each), whose conversion runs beside
// the start. Then that conversion over the kept book alone, in this process: the first pass, which
// reads each file's header, and a later one.
//   OVRA_BENCH_CUSTOMERS sets the book's size (1000), OVRA_BENCH_RUNS the starts (5), and
//   OVRA_BENCH_PROGRAM another build of the program to compare with.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/text.h"
#include "app/features/records/record_files.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/settings/runtime.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/startup/gpu_launcher.h"
#include "bench/machine_load.h"
#include "tests/support/record_book.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace fs = std::filesystem;
using ovra::bench::median;
using Clock = std::chrono::steady_clock;

namespace {

// A long-kept customer's years of records: 400 visits of 25 fee lines, about 0.67 MB.
constexpr int kVisits = 400;
constexpr int kLinesPerVisit = 25;

int number_from(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

fs::path program() {
    const char* other = std::getenv("OVRA_BENCH_PROGRAM");
    return other != nullptr && *other != '\0' ? fs::path(other) : fs::path(OVRA_BINARY_DIR) / "bin" / "Ovra";
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds from the program's start on the current per-user root to the first page of its
// login window, or -1. Each start has a runtime folder of its own for its one-instance lock.
double login_window_ms(const ovra::testing::TempRoot& root, int run) {
    const fs::path runtime = root.path() / ("run" + std::to_string(run));
    fs::create_directories(runtime);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back(*entry);
    for (const std::string& set :
         std::vector<std::string>{"OVRA_APP_CHILD=1", "OVRA_GPU_MODE=off", "QT_QPA_PLATFORM=offscreen",
                                  "QTWEBENGINE_DISABLE_SANDBOX=1", "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "OVRA_PROTECTION_KEY_FILE=" + (root.path() / "protection.key").string()})
        variables.push_back(set);
    std::vector<char*> env;
    for (std::string& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string path = program().string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawn(&pid, path.c_str(), &files, &attributes, argv, env.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    double ms = -1;
    std::string seen;
    while (spawned == 0 && ms < 0 && ms_since(start) < 60000) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(got));
        if (seen.find(ovra::startup::gpu_launcher::WINDOW_SHOWN_LINE) != std::string::npos)
            ms = ms_since(start);
    }
    ::close(out[0]);
    if (spawned == 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (ms < 0)
        std::fprintf(stderr, "the login window never showed: %s\n%s\n", path.c_str(), seen.c_str());
    return ms;
}

std::vector<double> starts(const ovra::testing::TempRoot& root, int runs, int first_run) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i)
        if (const double ms = login_window_ms(root, first_run + i); ms >= 0)
            out.push_back(ms);
    return out;
}

double megabytes_below(const fs::path& folder) {
    double bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".csv")
            bytes += static_cast<double>(entry.file_size());
    return bytes / 1e6;
}

// A book of its own on a fresh per-user root, protected.
void protect_book() {
    ovra::features::settings::update_app_settings({{"local_encryption_enabled", true}});
    ovra::storage::invalidate_encryption_setting_cache();
    ovra::features::settings::start_protection_switch({});
    ovra::features::storage_migrations::stop_record_storage_worker(3600.0);
}

// The first start of a book of `count` record files in the printed form the file import once
// stored, each in a customer folder of its own, in clear: milliseconds to the login window.
double first_start_with_old_files(int count) {
    ovra::testing::TempRoot root;
    ovra::features::settings::load_settings_runtime();
    const fs::path db = ovra::features::settings::current_customer_data_paths().original_data_dir / "db";
    std::string printed = "진료시작일,병·의원&약국,진단과,입원/내원,주상병코드,주상병명,진료일수,청구진료비총금액\r\n";
    for (int visit = 0; visit < 20; ++visit)
        printed += "2024-06-" + std::to_string(10 + visit) + ",서울내과의원,내과,외래,I109,본태성 고혈압,1,15000\r\n";
    const std::string bytes = ovra::common::encode(printed, "cp949");
    for (int i = 1; i <= count; ++i) {
        const std::string code = std::to_string(i);
        ovra::testing::write_bytes(db / code / ("[" + code + "] 기본진료내역.csv"), bytes);
    }
    const std::vector<double> first = starts(root, 1, 0);
    return first.empty() ? -1 : first.front();
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int customers = number_from("OVRA_BENCH_CUSTOMERS", 1000);
    const int runs = number_from("OVRA_BENCH_RUNS", 5);
    ovra::testing::StandinServer server;
    std::printf("program: %s\n", program().c_str());

    double empty_median = -1;
    {
        ovra::testing::TempRoot root;
        ovra::features::settings::load_settings_runtime();
        protect_book();
        starts(root, 1, 0);
        const std::vector<double> second = starts(root, runs, 1);
        empty_median = median(second);
        std::printf("login window, empty book, protected, second start: median %.0f ms of %zu; %s\n", empty_median,
                    second.size(), ovra::bench::machine_load().c_str());
    }

    for (const int count : {2000, 10000})
        std::printf("login window, first start with %d record files in the old form: %.0f ms; %s\n", count,
                    first_start_with_old_files(count), ovra::bench::machine_load().c_str());

    ovra::testing::TempRoot root;
    ovra::features::settings::load_settings_runtime();
    ovra::testing::write_record_book(customers, kVisits, kLinesPerVisit);
    protect_book();
    const fs::path data = ovra::features::settings::current_customer_data_paths().original_data_dir;
    std::printf("book: %d customers, %.0f MB of protected record files\n", customers, megabytes_below(data));

    const std::vector<double> first = starts(root, 1, 0);
    const std::vector<double> second = starts(root, runs, 1);
    std::printf("login window, first start (the record files gone through): %.0f ms\n", median(first));
    std::printf("login window, second start: median %.0f ms of %zu, %+.0f ms over the empty book; %s\n", median(second),
                second.size(), median(second) - empty_median, ovra::bench::machine_load().c_str());

    // The step alone: a folder not yet marked, then marked.
    fs::remove(data / ovra::features::records::kRecordTablesMarkName);
    Clock::time_point start = Clock::now();
    ovra::features::records::convert_printed_record_files(data);
    const double first_pass = ms_since(start);
    std::vector<double> marked;
    for (int i = 0; i < 20; ++i) {
        start = Clock::now();
        ovra::features::records::convert_printed_record_files(data);
        marked.push_back(ms_since(start) * 1000);
    }
    std::printf("the record conversion alone: first pass %.0f ms, a marked folder %.0f us (median of 20)\n",
                first_pass, median(marked));
    return 0;
}
