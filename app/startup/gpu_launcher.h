#pragma once
// The supervising launcher: runs the program again as the application process with the web
// engine's GPU use on, and falls back to a recorded safe mode (GPU off) when that process
// fails early. Also the launcher's own logs ("launcher.log", the filtered
// "webengine-stderr.log") and their retention. Loads nothing of the application.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::startup::gpu_launcher {

namespace fs = std::filesystem;

inline constexpr double STARTUP_GRACE_SECONDS = 20.0;
inline constexpr double SAFE_MODE_MAX_AGE_SECONDS = 604800.0;
inline constexpr const char* GPU_MODE_FILE = "gpu-mode.json";
inline constexpr const char* LAUNCHER_LOG_FILE = "launcher.log";
inline constexpr const char* WEBENGINE_STDERR_FILE = "webengine-stderr.log";
inline constexpr const char* CHILD_STDOUT_FILE = "launcher-child.out.log";
inline constexpr int LOG_RETENTION_DAYS = 30;
inline constexpr std::uintmax_t CHILD_STDOUT_MAX_BYTES = 5242880;
inline constexpr size_t DATED_LINE_PREFIX_LEN = 11;
inline constexpr const char* GPU_ERROR_MARKERS[] = {"qtwebengine",   "chromium",      "gpu",       "gles",
                                                    "contextresult", "gpuinfo",       "sandbox",   "failed to create",
                                                    "fatal",         "access_denied", "traceback", "runtimeerror"};
inline constexpr const char* DIAGNOSTIC_MARKERS[] = {"[js-console]",     "[ui-click]",  "[res-error]",   "[js-error]",
                                                     "[promise-reject]", "[bootstrap]", "[render-crash]"};

// The line the application process writes on its error output once its first window shows
// a page: a failure after it is no GPU start-up failure.
inline constexpr const char* WINDOW_SHOWN_LINE = "[bootstrap] first window shown";
// What "launcher.log" keeps of the error output of a child that a signal ended before its window.
inline constexpr size_t STDERR_TAIL_LINES = 20;
inline constexpr size_t STDERR_TAIL_LINE_BYTES = 400;

struct ChildOutcome {
    std::uint32_t exit_code = 0;  // a child ended by a signal: 128 + the signal number
    double lifetime = 0.0;        // seconds, until its error output closed and it ended
    bool window_shown = false;    // it wrote WINDOW_SHOWN_LINE
};

// The log folder (OVRA_LOG_DIR, else <local app data>/Ovra/logs), created; raises OSError.
fs::path logs_dir();
fs::path gpu_mode_path();

// --- safe-mode state
Json read_gpu_mode();
void write_gpu_mode(const Json& data);
void clear_stale_safe_mode(double now_epoch);
bool should_start_in_safe_mode(double now_epoch);
void mark_gpu_fallback(std::uint32_t exit_code, double lifetime);
// A GPU-on child that failed within the grace period.
bool is_gpu_startup_crash(std::uint32_t exit_code, double lifetime);

// In the application process: writes WINDOW_SHOWN_LINE, once per process.
void announce_window_shown();

// --- the child
// The launcher's environment plus OVRA_APP_CHILD=1 and OVRA_GPU_MODE ("off" or "on"), as "NAME=value".
std::vector<std::string> build_child_env(const std::string& gpu_mode);
// ['a', 'b'] with backslashes doubled; an element holding ' and no " in double quotes.
std::string format_command(const std::vector<std::string>& command);
// Starts `command` (its first element an absolute path; working folder: that path's folder)
// with standard output appended to the child log and standard error filtered into
// "webengine-stderr.log", and waits for its end.
ChildOutcome run_child(const std::string& gpu_mode, const std::vector<std::string>& command);
// The whole launcher run; returns the exit status. `command` starts the application process.
int launch(const std::vector<std::string>& command);

// --- launcher logs
void append_launcher_log(const std::string& message);
void write_webengine_stderr(std::string_view raw_line);
void prune_launcher_logs();
// Local wall-clock time LOG_RETENTION_DAYS days before `now`, as "YYYY-MM-DD HH:MM:SS".
std::string retention_cutoff(std::time_t now);
// Drops dated lines ("[YYYY-MM-DD...") older than `cutoff` and the undated lines that follow them.
void prune_dated_log(const fs::path& path, const std::string& cutoff);
// Above `max_bytes`, keeps the newer half from its first line start, after a marker line.
void truncate_large_log(const fs::path& path, std::uintmax_t max_bytes);

}  // namespace ovra::startup::gpu_launcher
