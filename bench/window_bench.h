#pragma once
// What the benchmarks of pages in the real main window share: waiting for a page to show
// something, the peak memory of the program and its web engine processes, and waiting for a
// page to be revealed.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QString>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/common/json.h"
#include "app/features/settings/runtime.h"
#include "app/main_window/main_window.h"
#include "app/page_host/page_bridge.h"
#include "app/page_host/page_text_scheme.h"
#include "app/startup/app_startup.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

namespace ovra::bench {

// The environment of the program is set before its application exists: offscreen, with the
// web engine's flags the program starts with.
inline int& offscreen(int& argc) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    startup::configure_webengine_environment();
    page_host::register_page_text_scheme();
    return argc;
}

// A window benchmark's program: offscreen, a fresh per-user root with the settings loaded and
// the book size from OVRA_BENCH_CUSTOMERS.
struct WindowBench {
    WindowBench(int& argc, char** argv, int default_size) : app(offscreen(argc), argv) {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        // As the program completes them once its application exists.
        const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        ::setenv(
            "QTWEBENGINE_CHROMIUM_FLAGS",
            startup::with_compositing_for_platform(flags ? flags : "", QGuiApplication::platformName().toStdString())
                .c_str(),
            1);
        const char* size = std::getenv("OVRA_BENCH_CUSTOMERS");
        customers = size ? std::atoi(size) : default_size;
        features::settings::load_settings_runtime(storage::storage_paths());
    }
    // The main window at 1366x768 on screen with its start page.
    static void show(main_window::MainWindow& window) {
        window.resize(1366, 768);
        QSignalSpy first(&window, &main_window::MainWindow::pageRevealed);
        window.show();
        if (first.count() == 0 && !first.wait(60000))
            std::fprintf(stderr, "the start page was never revealed\n");
    }

    QApplication app;
    testing::TempRoot root;
    int customers = 0;
};

// Runs `script` in the page until it gives true; milliseconds waited, or -1 after the timeout,
// or at once when `failed` gives true (a page that shows its failure will not recover).
inline double wait_for(QWebEnginePage* page, const QString& script, int timeout_ms = 120000,
                       const QString& failed = {}) {
    QElapsedTimer timer;
    timer.start();
    const QString probe = failed.isEmpty() ? script : QStringLiteral("(%1) ? 'failed' : !!(%2)").arg(failed, script);
    bool done = false;
    while (!done && timer.elapsed() < timeout_ms) {
        QEventLoop loop;
        bool gave_up = false;
        page->runJavaScript(probe, [&](const QVariant& value) {
            gave_up = value.toString() == QStringLiteral("failed");
            done = !gave_up && value.toBool();
            loop.quit();
        });
        loop.exec();
        if (gave_up)
            return -1;
        if (!done) {
            QEventLoop pause;
            QTimer::singleShot(2, &pause, &QEventLoop::quit);
            pause.exec();
        }
    }
    return done ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1;
}

// A benchmark that cannot measure stops with the reason instead of timing what never came.
inline double require(double waited_ms, const char* what) {
    if (waited_ms < 0) {
        std::fprintf(stderr, "the benchmark cannot measure: %s\n", what);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return waited_ms;
}

// VmHWM in MB of a process.
inline double peak_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The peaks of this process's descendants (the web engine's processes), summed.
inline double descendants_peak_mb() {
    std::vector<pid_t> family{getpid()};
    double total = 0;
    for (size_t i = 0; i < family.size(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const size_t close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            int parent = 0;
            std::sscanf(text.c_str() + close + 2, "%*c %d", &parent);
            if (parent == family[i]) {
                family.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
                total += peak_mb(family.back());
            }
        }
    }
    return total;
}

// Starts the program's peak again from what it holds now (the web engine's processes keep
// theirs): what a benchmark did before the part it measures is not counted in that part's peak.
inline void restart_peak_memory() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline void print_peak_memory() {
    const double program = peak_mb(getpid());
    const double engine = descendants_peak_mb();
    std::printf("peak memory: program %.0f MB, web engine processes %.0f MB, together %.0f MB (goal < 1024 MB)\n",
                program, engine, program + engine);
}

inline QString quoted(const std::string& text) {
    return QString::fromStdString(Json(text).dump());
}

// Asks the window for `page` as a click in the sidebar does (the slot navigateTo): the window
// and every page hear of the move, so the page left knows it is off screen.
inline void ask_for_page(main_window::MainWindow& window, const QString& page) {
    emit window.bridge().showPage(page);
}

// Milliseconds from now until the window reveals `page` (-1 after the timeout).
inline double until_revealed(main_window::MainWindow& window, const QString& page, int timeout_ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    bool revealed = false;
    const auto connection = QObject::connect(&window, &main_window::MainWindow::pageRevealed,
                                             [&](const QString& shown) { revealed = revealed || shown == page; });
    ask_for_page(window, page);
    while (!revealed && timer.elapsed() < timeout_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QObject::disconnect(connection);
    return revealed ? static_cast<double>(timer.nsecsElapsed()) / 1e6 : -1;
}

// The window's web view of `page` once it exists (null after a minute).
inline QWebEnginePage* page_of(main_window::MainWindow& window, const QString& page) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        if (auto* view = window.html_view_registry().get_view(page.toStdString()))
            return view->page();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return nullptr;
}

// The longest the window's thread was held while the meter runs: a timer beats every 10 ms,
// and its latest beat counts. `on_beat` runs on every beat.
class ThreadHoldMeter {
public:
    explicit ThreadHoldMeter(std::function<void()> on_beat = {}) {
        m_beat.setInterval(10);
        QObject::connect(&m_beat, &QTimer::timeout, [this, on_beat = std::move(on_beat)] {
            m_longest = std::max(m_longest, static_cast<double>(m_clock.nsecsElapsed()) / 1e6 - 10);
            m_clock.restart();
            if (on_beat)
                on_beat();
        });
    }
    void start() {
        m_clock.start();
        m_beat.start();
    }
    void stop() { m_beat.stop(); }
    // Milliseconds, over every run of the meter; 0 when no beat was late.
    double longest_ms() const { return std::max(0.0, m_longest); }

private:
    QTimer m_beat;
    QElapsedTimer m_clock;
    double m_longest = 0;
};

}  // namespace ovra::bench
