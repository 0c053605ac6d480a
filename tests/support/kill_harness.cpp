#include "tests/support/kill_harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/storage/storage_paths.h"
#include "tests/support/child_process.h"

namespace ovra::testing {

namespace fs = std::filesystem;

fs::path child_started_file() {
    return storage::storage_paths().local_data_dir / "test_child_started";
}

void mark_child_started() {
    fs::create_directories(child_started_file().parent_path());
    std::ofstream(child_started_file()) << "1";
}

bool run_child_killed_after(const std::string& child_test, const char* env_name, std::chrono::microseconds after) {
    std::error_code ec;
    fs::remove(child_started_file(), ec);
    ::setenv(env_name, "1", 1);
    const pid_t pid = start_owned_child({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + child_test});
    ::unsetenv(env_name);
    if (pid <= 0)
        return false;
    int status = 0;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && !fs::exists(child_started_file(), ec) && std::chrono::steady_clock::now() < until) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(after);
    if (!ended)
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    fs::remove(child_started_file(), ec);
    return ended;
}

}  // namespace ovra::testing
