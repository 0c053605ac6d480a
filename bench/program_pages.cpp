// The real program as a planner waits for it, on an X display of its own: signed in against
// the stand-in server, every page of the sidebar visited once, then 57 switches between those
// loaded pages (bench/page_switch_program.mjs clicks the sidebar), each timed from the click to
// the moment the window's pixels show the new page as it looks once settled; and the memory
// the program holds then: the PSS of each of its processes by kind (/proc/<pid>/smaps_rollup).
// Twice: with an empty book, and with a book of 300 customers on disk whose records page shows
// one customer's records. The machine's load is printed beside the medians, as it moves wall
// times.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "bench/machine_load.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/record_book.h"

namespace fs = std::filesystem;
using ovra::bench::median;
using ovra::Json;
using ovra::testing::E2eProgram;

namespace {

// The sidebar's pages of a planner's account (the admin's remote control aside).
constexpr const char* kPages =
    "dashboard,customers,schedules,activities,notifications,records,disclosure_analysis,insurance,"
    "integrated_analysis,ai_analysis,pams,settings";

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    double one = 0;
    file >> one;
    char text[64];
    std::snprintf(text, sizeof text, "load %.1f on %u cores", one, std::thread::hardware_concurrency());
    return text;
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

// The process's kind: the web engine's --type, else the program itself.
std::string kind_of(const std::string& pid) {
    std::string command = read_file("/proc/" + pid + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    const size_t at = command.find("--type=");
    if (at == std::string::npos)
        return command.find("QtWebEngineProcess") != std::string::npos ? "web engine" : "program";
    std::string kind = command.substr(at + 7, command.find(' ', at) - at - 7);
    const size_t sub = command.find("--utility-sub-type=");
    if (sub != std::string::npos)
        kind += " " + command.substr(sub + 19, command.find(' ', sub) - sub - 19);
    return kind;
}

// PSS in MB of each process of the program's group, summed by kind.
struct Memory {
    double total = 0;
    int processes = 0;
    std::map<std::string, std::pair<int, double>> kinds;
};

Memory program_memory(pid_t group) {
    Memory memory;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])))
            continue;
        const std::string stat = read_file(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        int parent = 0, pgrp = 0;
        if (close == std::string::npos || std::sscanf(stat.c_str() + close + 2, "%*c %d %d", &parent, &pgrp) != 2 ||
            pgrp != group)
            continue;
        std::ifstream rollup(entry.path() / "smaps_rollup");
        std::string line;
        double pss = 0;
        while (std::getline(rollup, line))
            if (line.rfind("Pss:", 0) == 0)
                pss = std::atof(line.c_str() + 4) / 1024.0;
        if (pss <= 0)
            continue;  // the launcher's zombie, or gone
        std::string kind = kind_of(pid);
        // The web engine forks its renderers from the zygote, whose command line they keep.
        if (kind == "zygote" && kind_of(std::to_string(parent)) == "zygote")
            kind = "renderer";
        auto& [count, mb] = memory.kinds[kind];
        ++count;
        mb += pss;
        memory.total += pss;
        ++memory.processes;
    }
    return memory;
}

std::string run_driver(const E2eProgram& app, const std::string& arguments) {
    const std::string script = (fs::path(OVRA_SOURCE_DIR) / "bench" / "page_switch_program.mjs").string();
    return ovra::testing::run("node " + ovra::testing::shell_quote(script) + " " + std::to_string(app.port) + " " +
                              arguments);
}

double wall_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Each change of the pixels in `region` of the display's screen: (wall-clock ms, hash), polled
// as fast as the display answers until `stop`.
using PixelChanges = std::vector<std::pair<double, uint64_t>>;

void watch_pixels(const std::string& display_name, const ovra::testing::Geometry& region,
                  const std::atomic<bool>& stop, PixelChanges& changes) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr)
        return;
    const Window root = DefaultRootWindow(display);
    uint64_t last = 0;
    while (!stop) {
        XImage* image = XGetImage(display, root, region.x, region.y, static_cast<unsigned>(region.width),
                                  static_cast<unsigned>(region.height), AllPlanes, ZPixmap);
        if (image == nullptr)
            break;
        const double at = wall_ms();
        uint64_t hash = 1469598103934665603ULL;
        const auto* bytes = reinterpret_cast<const unsigned char*>(image->data);
        for (size_t i = 0, n = static_cast<size_t>(image->bytes_per_line) * region.height; i < n; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ULL;
        XDestroyImage(image);
        if (hash != last)
            changes.emplace_back(at, hash);
        last = hash;
    }
    XCloseDisplay(display);
}

// Milliseconds from each click to the first pixels that equal the page's settled look (the
// last look before the next click); -1 where the look never changed.
std::vector<double> switch_times(const Json& clicks, const PixelChanges& changes, double end) {
    std::vector<double> times;
    for (size_t i = 0; i < clicks.size(); ++i) {
        const double at = clicks[i][1].get<double>();
        const double until = i + 1 < clicks.size() ? clicks[i + 1][1].get<double>() : end;
        std::vector<std::pair<double, uint64_t>> seen;
        for (const auto& change : changes)
            if (change.first >= at && change.first < until)
                seen.push_back(change);
        double shown = -1;
        for (const auto& [time, hash] : seen)
            if (hash == seen.back().second) {
                shown = time - at;
                break;
            }
        times.push_back(shown);
    }
    return times;
}

void figures(const char* title, bool with_records) {
    E2eProgram app;
    app.root.set_local_encryption(false);
    ovra::features::settings::load_settings_runtime();
    if (with_records)
        ovra::testing::write_record_book(300, 250, 40);
    // As planners run it: on a display, with the GPU on (the machine's GL in software), or
    // with OVRA_BENCH_GPU=off as after a GPU failure.
    ovra::testing::ProgramStart start;
    start.own_display = true;
    const char* gpu = std::getenv("OVRA_BENCH_GPU");
    start.without_gpu = gpu != nullptr && std::string(gpu) == "off";
    app.start(start);
    if (!app.started() || !ovra::testing::wait_for_text(app.log, "page reveal: dashboard", 60000)) {
        std::printf("%s: the program never showed its dashboard\n%s\n", title, app.log_text().c_str());
        return;
    }
    run_driver(app, std::string("visit ") + kPages);
    if (with_records &&
        app.evaluate("records.html", "!!document.querySelector('#rec-dashboard-title')", 60000) != "true")
        std::printf("%s: the records page shows no customer's records\n", title);

    // The content beside the sidebar, where the pages differ.
    const ovra::testing::Geometry window = app.geometry_of(app.wait_for_window("오브라"));
    const ovra::testing::Geometry region{window.x + 300, window.y + 40, std::min(800, window.width - 320),
                                         std::min(500, window.height - 80)};
    if (region.width <= 0 || region.height <= 0) {
        std::printf("%s: the main window was not found on the display\n", title);
        return;
    }
    const std::string load = load_average();
    std::atomic<bool> stop{false};
    PixelChanges changes;
    std::thread watcher(watch_pixels, app.display(), region, std::cref(stop), std::ref(changes));
    const Json clicks = ovra::common::json_parse(run_driver(app, std::string("switch ") + kPages + " 57 600"));
    const double end = wall_ms();
    stop = true;
    watcher.join();
    const std::vector<double> switches = switch_times(clicks.is_array() ? clicks : Json::array(), changes, end);
    if (std::getenv("OVRA_BENCH_TRACE"))
        for (size_t i = 0; i < switches.size(); ++i)
            std::fprintf(stderr, "%s %.0f\n", clicks[i][0].get<std::string>().c_str(), switches[i]);
    if (switches.empty() || *std::min_element(switches.begin(), switches.end()) < 0) {
        std::printf("%s: a switch never showed its page (%zu clicks)\n", title, switches.size());
        return;
    }
    std::printf("%s: switch between loaded pages, click to the page on screen: median %.0f ms (goal < 50 ms),"
                " max %.0f ms, %zu switches over 12 pages (%s)\n",
                title, median(switches), *std::max_element(switches.begin(), switches.end()), switches.size(),
                load.c_str());
    // Let the last switch's work, the engine's own clean-ups and the program's return of freed
    // memory (3 s after the pages go quiet) settle.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const Memory memory = program_memory(app.group());
    std::printf("%s: every page visited: %.0f MB PSS over %d processes (goal < 1024 MB)\n", title, memory.total,
                memory.processes);
    for (const auto& [kind, figure] : memory.kinds)
        std::printf("  %-28s %2d processes %6.0f MB\n", kind.c_str(), figure.first, figure.second);
    if (std::getenv("OVRA_BENCH_SMAPS"))
        ovra::testing::run("for p in $(pgrep -g " + std::to_string(app.group()) +
                           "); do echo \"== $p $(tr '\\0' ' ' < /proc/$p/cmdline | cut -c1-60)\"; awk '/^[0-9a-f]+-/"
                           " {n=($6==\"\"?\"[anon]\":$6)} /^Pss:/ {s[n]+=$2} END {for (k in s) if (s[k]>4096) print "
                           "int(s[k]/1024), k}' /proc/$p/smaps | sort -rn | head -6; done >&2");
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    figures("empty book", false);
    figures("one customer's records open (300 on disk)", true);
    return 0;
}
