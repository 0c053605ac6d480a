#pragma once
// Waiting for the pdf.js warm-ups the program starts detached: nobody's child, so they are
// watched through /proc.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace ovra::testing {

// Gone once /proc has no live entry for the process.
inline bool process_gone(long long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    return text.empty() || close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

// Waits (up to a minute) until no warm-up over `cache_dir` runs; false when one still does.
inline bool warm_ups_ended(const std::filesystem::path& cache_dir) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool running = false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream file(entry.path() / "cmdline");
            std::vector<std::string> args;
            for (std::string arg; std::getline(file, arg, '\0');)
                args.push_back(arg);
            const bool warm = std::find(args.begin(), args.end(), "--warm") != args.end() &&
                              std::find(args.begin(), args.end(), cache_dir.string()) != args.end();
            if (warm && !process_gone(std::stoll(name)))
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
