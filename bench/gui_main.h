#pragma once
// The main of a benchmark that opens windows: headless, and without the web engine's sandbox,
// which cannot start as root.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QApplication>

#include "app/page_host/page_text_scheme.h"

namespace ovra::bench {

inline int run_gui_benchmarks(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    page_host::register_page_text_scheme();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace ovra::bench
