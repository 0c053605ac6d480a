// Page switching in a real main window (offscreen): a switch between two loaded pages and
// the first show of a page, each from the request to the reveal, median of 50; and the
// program's start-up against the stand-in server with the login handed in, from process
// start to the dashboard on screen, median of 5.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include "app/features/settings/runtime.h"
#include "app/main_window/main_window.h"
#include "app/storage/storage_paths.h"
#include "bench/machine_load.h"
#include "bench/window_bench.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace fs = std::filesystem;
using ovra::main_window::MainWindow;

namespace {

using ovra::bench::median;

// A figure that cannot be measured ends the benchmark with the reason.
[[noreturn]] void cannot_measure(const std::string& why) {
    std::fprintf(stderr, "cannot measure: %s\n", why.c_str());
    std::exit(2);
}

// A page folder with the test pages and 50 more pages to show for the first time.
fs::path make_pages(const fs::path& root) {
    const fs::path fixtures = fs::path(OVRA_TEST_FIXTURES) / "main_window";
    const fs::path dir = root / "pages";
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(fixtures))
        fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
    const std::string records = ovra::testing::read_bytes(fixtures / "records.html");
    for (int i = 0; i < 50; ++i) {
        const std::string key = "page" + std::to_string(i);
        std::string html = records;
        for (size_t at = html.find("records"); at != std::string::npos; at = html.find("records", at + key.size()))
            html.replace(at, 7, key);
        ovra::testing::write_bytes(dir / (key + ".html"), html);
    }
    return dir;
}

// Milliseconds from the show request to the reveal of `page`.
double time_show(MainWindow& window, const std::string& page) {
    QSignalSpy revealed(&window, &MainWindow::pageRevealed);
    QElapsedTimer timer;
    timer.start();
    ovra::bench::ask_for_page(window, QString::fromStdString(page));
    // A real event loop: polling with pauses would slow the web engine's own work down.
    if (revealed.count() == 0 && !revealed.wait(30000))
        cannot_measure(page + " was never revealed");
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void window_figures() {
    ovra::testing::TempRoot root;
    ovra::features::settings::load_settings_runtime(ovra::storage::storage_paths());
    MainWindow window(nullptr, make_pages(root.path()));
    window.resize(1366, 768);
    QSignalSpy first(&window, &MainWindow::pageRevealed);
    window.show();
    if (first.count() == 0 && !first.wait(30000))
        cannot_measure("the start page was never revealed");
    time_show(window, "records");

    std::vector<double> switches;
    for (int i = 0; i < 50; ++i)
        switches.push_back(time_show(window, i % 2 ? "records" : "dashboard"));
    std::vector<double> first_shows;
    for (int i = 0; i < 50; ++i)
        first_shows.push_back(time_show(window, "page" + std::to_string(i)));
    std::printf("switch between two loaded pages: median %.2f ms (goal < 30 ms), max %.2f ms; %s\n", median(switches),
                *std::max_element(switches.begin(), switches.end()), ovra::bench::machine_load().c_str());
    std::printf("first show of a page: median %.1f ms (goal < 300 ms), max %.1f ms; %s\n", median(first_shows),
                *std::max_element(first_shows.begin(), first_shows.end()), ovra::bench::machine_load().c_str());
}

void startup_figure() {
    const fs::path program = fs::path(OVRA_BINARY_DIR) / "bin" / "Ovra";
    std::vector<double> runs;
    std::vector<double> program_first_show;
    for (int i = 0; i < 5; ++i) {
        ovra::testing::TempRoot root;
        ovra::testing::StandinServer server;
        setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
        setenv("OVRA_TEST_LOGIN_RESULT", R"({"token": "t", "session_token": "s", "user": {"login_id": "p"}})", 1);
        const fs::path log = root.path() / "logs" / "app.log";
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        pid_t pid = -1;
        const auto start = std::chrono::steady_clock::now();
        if (posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ) != 0)
            cannot_measure("Ovra could not be started: " + path);
        posix_spawnattr_destroy(&attributes);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            std::error_code ec;
            seen = fs::exists(log, ec) &&
                   ovra::testing::read_bytes(log).find("page reveal: dashboard") != std::string::npos;
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        // The program's own figure for its first page: "page reveal: dashboard (<n>ms)".
        if (seen) {
            const std::string text = ovra::testing::read_bytes(log);
            const size_t at = text.find("page reveal: dashboard (");
            program_first_show.push_back(std::atof(text.c_str() + at + 24));
        }
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        unsetenv("OVRA_TEST_LOGIN_RESULT");
        if (seen)
            runs.push_back(elapsed.count());
    }
    if (runs.empty())
        cannot_measure("start-up: the dashboard was never revealed");
    std::printf("start-up to the dashboard revealed: median %.0f ms of %zu runs (goal < 1500 ms); %s\n", median(runs),
                runs.size(), ovra::bench::machine_load().c_str());
    std::printf("the program's first page, request to reveal: median %.0f ms\n", median(program_first_show));
}

}  // namespace

int main(int argc, char** argv) {
    // Each figure shows as it is made, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ovra::page_host::register_page_text_scheme();
    QApplication app(argc, argv);
    // The start-up runs first: its server and runtime folder add variables to the environment,
    // which must not happen once this process's web engine threads read it.
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_runtime_dir = runtime_dir != nullptr ? runtime_dir : "";
    startup_figure();
    if (runtime_dir != nullptr)
        ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    window_figures();
    return 0;
}
