#pragma once
// Waiting for the pdf.js warm-ups the program starts detached: nobody's child, so they are
// watched through /proc.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ovra::testing {

// "" when the process is gone: a read of an entry whose process is ending fails (ESRCH), and the
// stream reports that as an exception.
inline std::string proc_text(const std::filesystem::path& file) {
    try {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    } catch (const std::exception&) {
        return {};
    }
}

// Gone once /proc has no live entry for the process.
inline bool process_gone(long long pid) {
    const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    return text.empty() || close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

// The start time (field 22 of stat, in clock ticks since boot) of a live process; 0 when gone.
inline unsigned long long process_start(const std::filesystem::path& proc_dir) {
    const std::string text = proc_text(proc_dir / "stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos || text.compare(close + 2, 1, "Z") == 0)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            return std::stoull(field);
    return 0;
}

// A copy of this process made after it started and not yet another program: a detached start
// returns before its child's exec, so a warm-up just started can still look like us.
inline bool unexeced_fork_of_us(const std::filesystem::path& proc_dir, const std::string& cmdline) {
    static const std::filesystem::path self_dir = "/proc/" + std::to_string(::getpid());
    static const std::string self_cmdline = proc_text(self_dir / "cmdline");
    static const unsigned long long self_start = process_start(self_dir);
    if (cmdline != self_cmdline)
        return false;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc_dir / "exe", ec);
    if (ec || exe != std::filesystem::read_symlink(self_dir / "exe", ec) || ec)
        return false;
    return process_start(proc_dir) > self_start;
}

// Waits (up to a minute) until no warm-up over `cache_dir` runs, nor one still on its way to
// node; false when one still does.
inline bool warm_ups_ended(const std::filesystem::path& cache_dir) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string self = std::to_string(::getpid());
    for (;;) {
        bool running = false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name == self || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string cmdline = proc_text(entry.path() / "cmdline");
            std::istringstream file(cmdline);
            std::vector<std::string> args;
            for (std::string arg; std::getline(file, arg, '\0');)
                args.push_back(arg);
            const bool warm = std::find(args.begin(), args.end(), "--warm") != args.end() &&
                              std::find(args.begin(), args.end(), cache_dir.string()) != args.end();
            if ((warm && !process_gone(std::stoll(name))) || unexeced_fork_of_us(entry.path(), cmdline))
                running = true;
        }
        if (!running)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace ovra::testing
