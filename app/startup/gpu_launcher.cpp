#include "app/startup/gpu_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/py_repr.h"
#include "app/common/text.h"
#include "app/storage/storage_paths.h"

extern char** environ;

namespace ovra::startup::gpu_launcher {

namespace {

// The application process while it runs. A signal that ends the launcher (a session's end, a
// service manager's stop) ends it as well: left behind, it would run on without a parent.
std::atomic<pid_t> g_child{0};
std::atomic<bool> g_stopping{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void forward_to_child(int signal) {
    g_stopping = true;
    if (const pid_t child = g_child.load(); child > 0)
        ::kill(child, signal);
}

void forward_ending_signals() {
    struct sigaction action {};
    action.sa_handler = forward_to_child;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

using Clock = std::chrono::steady_clock;

double epoch_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string stamp() {
    return common::now_text("%Y-%m-%d %H:%M:%S");
}

// Appends one dated line; a line that cannot be written is lost.
void append_dated_line(const char* file, const std::string& message) {
    try {
        std::string line = "[";
        line += stamp();
        line += "] ";
        line += message;
        line += '\n';
        std::ofstream out(logs_dir() / file, std::ios::binary | std::ios::app);
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    } catch (const std::exception&) {
    }
}

// The state file's reading of "safe_mode".
bool safe_mode_set(const Json& state) {
    auto it = state.find("safe_mode");
    return it != state.end() && common::json_truthy(*it);
}

// "safe_mode_enabled_at_epoch" as seconds; 0 when no time is recorded or the value is unusable.
double recorded_epoch(const Json& state) {
    auto it = state.find("safe_mode_enabled_at_epoch");
    if (it == state.end() || !common::json_truthy(*it))
        return 0.0;
    double value = 0.0;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        value = common::py_float(it->get<std::string>()).value_or(0.0);
    }
    // A time that is not a finite number counts as none: the record lapses.
    return std::isfinite(value) ? value : 0.0;
}

std::string two_decimals(double value) {
    return common::format_fixed(value, 2);
}

bool is_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    int year = std::stoi(std::string(text.substr(0, 4)));
    int month = std::stoi(std::string(text.substr(5, 2)));
    int day = std::stoi(std::string(text.substr(8, 2)));
    return common::is_valid_date(year, month, day);
}

}  // namespace

fs::path logs_dir() {
    const char* env = std::getenv("OVRA_LOG_DIR");
    fs::path dir = (env && *env) ? fs::path(env) : storage::local_appdata_dir() / "Ovra" / "logs";
    fs::create_directories(dir);
    return dir;
}

fs::path gpu_mode_path() {
    return logs_dir() / GPU_MODE_FILE;
}

Json read_gpu_mode() {
    fs::path path = gpu_mode_path();
    std::error_code ec;
    if (!fs::exists(path, ec))
        return Json::object();
    try {
        Json data = common::json_parse(common::decode(common::read_file_bytes(path), "utf-8"));
        return data.is_object() ? data : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

void write_gpu_mode(const Json& data) {
    try {
        std::string text = common::replace_all(common::json_pretty(data), "\n", "\r\n");
        std::ofstream out(gpu_mode_path(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    } catch (const std::exception&) {
        // The next read sees the old content.
    }
}

void clear_stale_safe_mode(double now_epoch) {
    Json state = read_gpu_mode();
    if (!safe_mode_set(state))
        return;
    double since = recorded_epoch(state);
    if (since != 0.0 && now_epoch - since <= SAFE_MODE_MAX_AGE_SECONDS)
        return;
    write_gpu_mode(
        Json{{"safe_mode", false}, {"reason", "safe_mode_expired"}, {"cleared_at", stamp()}, {"previous", state}});
    append_launcher_log("gpu safe mode expired; next launch will try gpu");
}

bool should_start_in_safe_mode(double now_epoch) {
    auto is_one = [](const char* name) {
        const char* value = std::getenv(name);
        return value && std::string(value) == "1";
    };
    if (is_one("OVRA_FORCE_GPU_OFF"))
        return true;
    if (is_one("OVRA_FORCE_GPU_ON"))
        return false;
    clear_stale_safe_mode(now_epoch);
    return safe_mode_set(read_gpu_mode());
}

void mark_gpu_fallback(std::uint32_t exit_code, double lifetime) {
    std::string attempt_at = stamp();
    std::string fallback_at = stamp();
    double rounded = common::round_half_even(lifetime, 2);
    write_gpu_mode(Json{{"safe_mode", true},
                        {"reason", "gpu_startup_crash"},
                        {"last_gpu_attempt_at", attempt_at},
                        {"last_exit_code", exit_code},
                        {"last_lifetime_sec", rounded},
                        {"fallback_started_at", fallback_at},
                        {"safe_mode_enabled_at_epoch", epoch_now()}});
    append_launcher_log("gpu fallback enabled exit_code=" + std::to_string(exit_code) +
                        " lifetime_sec=" + two_decimals(lifetime));
}

bool is_gpu_startup_crash(std::uint32_t exit_code, double lifetime) {
    return exit_code != 0 && lifetime <= STARTUP_GRACE_SECONDS;
}

void announce_window_shown() {
    static std::atomic<bool> announced{false};
    if (announced.exchange(true))
        return;
    std::fputs(WINDOW_SHOWN_LINE, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::vector<std::string> build_child_env(const std::string& gpu_mode) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string item = *entry;
        if (item.rfind("OVRA_APP_CHILD=", 0) == 0 || item.rfind("OVRA_GPU_MODE=", 0) == 0)
            continue;
        env.push_back(std::move(item));
    }
    env.push_back("OVRA_APP_CHILD=1");
    env.push_back(std::string("OVRA_GPU_MODE=") + (gpu_mode == "off" ? "off" : "on"));
    return env;
}

std::string format_command(const std::vector<std::string>& command) {
    return common::py_repr_list(command);
}

ChildOutcome run_child(const std::string& gpu_mode, const std::vector<std::string>& command) {
    fs::path out_path = logs_dir() / CHILD_STDOUT_FILE;
    std::vector<std::string> env = build_child_env(gpu_mode);
    auto started = Clock::now();
    if (command.empty())
        throw ValueError("no child command");
    fs::path program = fs::path(command[0]).lexically_normal();
    fs::path workdir = program.parent_path();

    append_launcher_log("starting child gpu_mode=" + gpu_mode + " frozen=True cmd=" + format_command(command));

    int out_fd = ::open(out_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out_fd < 0)
        throw_os_error(errno, out_path.string());
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int code = errno;
        ::close(out_fd);
        throw_os_error(code, "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    if (!workdir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    std::vector<char*> argv;
    for (const auto& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& item : env)
        envp.push_back(item.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    std::string program_text = program.string();
    int rc = posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        g_child = pid;
        // A stop that came while the child was being started.
        if (g_stopping)
            ::kill(pid, SIGTERM);
    }
    ::close(out_fd);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(err_pipe[0]);
        throw_os_error(rc, program_text);
    }

    FILE* err = ::fdopen(err_pipe[0], "rb");
    ChildOutcome outcome;
    // The child's last words: a start that a signal cut off says why only there.
    std::deque<std::string> last_lines;
    if (err) {
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t length = 0;
        while ((length = ::getline(&line, &capacity, err)) > 0) {
            const std::string_view text(line, static_cast<size_t>(length));
            if (common::rstrip(std::string(text)) == WINDOW_SHOWN_LINE)
                outcome.window_shown = true;
            write_webengine_stderr(text);
            last_lines.push_back(common::rstrip(std::string(text.substr(0, STDERR_TAIL_LINE_BYTES))));
            if (last_lines.size() > STDERR_TAIL_LINES)
                last_lines.pop_front();
        }
        std::free(line);
        std::fclose(err);
    } else {
        ::close(err_pipe[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    outcome.lifetime = std::chrono::duration<double>(Clock::now() - started).count();
    if (WIFEXITED(status))
        outcome.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        outcome.exit_code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    append_launcher_log("child exited gpu_mode=" + gpu_mode + " exit_code=" + std::to_string(outcome.exit_code) +
                        " lifetime_sec=" + two_decimals(outcome.lifetime));
    // A stop the launcher passed on is no failure to explain.
    if (WIFSIGNALED(status) && !outcome.window_shown && !g_stopping && !last_lines.empty()) {
        append_launcher_log("child stderr, last " + std::to_string(last_lines.size()) + " line(s):");
        for (const std::string& line : last_lines)
            append_launcher_log("  | " + line);
    }
    return outcome;
}

int launch(const std::vector<std::string>& command) {
    g_stopping = false;
    forward_ending_signals();
    prune_launcher_logs();
    if (should_start_in_safe_mode(epoch_now())) {
        append_launcher_log("safe mode active; launching gpu off");
        return static_cast<int>(run_child("off", command).exit_code);
    }
    ChildOutcome first = run_child("on", command);
    // A child ended by the launcher's own stop says nothing about the GPU either.
    if (first.exit_code == 0 || g_stopping)
        return static_cast<int>(first.exit_code);
    if (first.window_shown) {
        // A failure once the window is up (a crash at logout, say) says nothing about the GPU.
        append_launcher_log("child failed after its window showed; gpu mode kept");
        return static_cast<int>(first.exit_code);
    }
    if (!is_gpu_startup_crash(first.exit_code, first.lifetime))
        return static_cast<int>(first.exit_code);
    mark_gpu_fallback(first.exit_code, first.lifetime);
    return static_cast<int>(run_child("off", command).exit_code);
}

// --- launcher logs

void append_launcher_log(const std::string& message) {
    append_dated_line(LAUNCHER_LOG_FILE, message);
}

void write_webengine_stderr(std::string_view raw_line) {
    std::string text = common::rstrip(common::decode_utf8_replace(raw_line));
    std::string lowered = common::lower(text);
    bool keep = false;
    for (const char* marker : GPU_ERROR_MARKERS)
        keep = keep || lowered.find(marker) != std::string::npos;
    for (const char* marker : DIAGNOSTIC_MARKERS)
        keep = keep || lowered.find(marker) != std::string::npos;
    if (keep)
        append_dated_line(WEBENGINE_STDERR_FILE, text);
}

std::string retention_cutoff(std::time_t now) {
    // Wall-clock arithmetic: the same local time of day, LOG_RETENTION_DAYS days earlier.
    std::tm local{};
    localtime_r(&now, &local);
    std::time_t as_utc = timegm(&local) - static_cast<std::time_t>(LOG_RETENTION_DAYS) * 86400;
    std::tm cutoff{};
    gmtime_r(&as_utc, &cutoff);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &cutoff);
    return buffer;
}

void prune_dated_log(const fs::path& path, const std::string& cutoff) {
    if (!fs::exists(path))
        return;
    std::string text;
    try {
        text = common::replace_all(common::decode_utf8_replace(common::read_file_bytes(path)), "\r\n", "\n");
    } catch (const OSError&) {
        return;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    bool keeping = true;
    bool dropped = false;
    std::string kept;
    for (const std::string& line : lines) {
        if (line.size() >= DATED_LINE_PREFIX_LEN && line[0] == '[' && common::cp_len(line) >= DATED_LINE_PREFIX_LEN &&
            is_date(std::string_view(line).substr(1, 10))) {
            keeping = line.substr(1, 10) + " 00:00:00" >= cutoff;
        }
        if (keeping)
            kept += line;
        else
            dropped = true;
    }
    if (!dropped)
        return;
    try {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(kept.data(), static_cast<std::streamsize>(kept.size()));
    } catch (const std::exception&) {
    }
}

void truncate_large_log(const fs::path& path, std::uintmax_t max_bytes) {
    try {
        std::error_code ec;
        if (!fs::exists(path, ec))
            return;
        std::uintmax_t size = fs::file_size(path, ec);
        if (ec || size <= max_bytes)
            return;
        std::string bytes = common::read_file_bytes(path);
        std::string tail = bytes.substr(bytes.size() - static_cast<size_t>(max_bytes / 2));
        if (auto newline = tail.find('\n'); newline != std::string::npos)
            tail.erase(0, newline + 1);
        std::string content = "[log truncated by retention policy]\n" + tail;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    } catch (const std::exception&) {
    }
}

void prune_launcher_logs() {
    try {
        fs::path dir = logs_dir();
        std::string cutoff = retention_cutoff(std::time(nullptr));
        prune_dated_log(dir / LAUNCHER_LOG_FILE, cutoff);
        prune_dated_log(dir / WEBENGINE_STDERR_FILE, cutoff);
        truncate_large_log(dir / CHILD_STDOUT_FILE, CHILD_STDOUT_MAX_BYTES);
    } catch (...) {
        // Retention never stops the launcher.
    }
}

}  // namespace ovra::startup::gpu_launcher
