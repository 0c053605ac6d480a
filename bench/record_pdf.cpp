// A 120-page detail-records PDF read three ways: the in-process fallback reader (one core),
// the pdf.js runner (node, started once per PDF) and, as a peer, pdfminer's text layout
// (`pdf2txt`, Debian's python3-pdfminer). The runner's start-up is the time of a one-page
// PDF; its per-page cost is the difference to the 120-page run. A 3-page PDF as an upload
// reads it, and the password check a drop asks for before it (below).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "app/common/base64.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_parser.h"
#include "app/features/records/record_file_items.h"
#include "app/storage/storage_paths.h"
#include "bench/machine_load.h"
#include "tests/support/warm_ups.h"

namespace fs = std::filesystem;
using namespace ovra::features::records;
using ovra::testing::process_gone;
using ovra::testing::warm_ups_ended;

namespace {

const fs::path kData = fs::path(OVRA_BENCH_DATA) / "record_pdf";
const fs::path kPdf120 = kData / "detail_120pages.pdf";
const fs::path kPdf1 = kData / "basic_1page.pdf";
constexpr int kPages = 120;

// The reader's progress lines go to standard output; keep them out of the figures.
class QuietStdout {
public:
    QuietStdout() : m_old(std::cout.rdbuf(m_sink.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf(m_old); }

private:
    std::ostringstream m_sink;
    std::streambuf* m_old;
};

void BM_FallbackReader(benchmark::State& state) {
    QuietStdout quiet;
    for (auto _ : state) {
        FallbackTally tally;
        auto table = read_fallback_table(kPdf120, std::nullopt, {}, nullptr, tally);
        benchmark::DoNotOptimize(table);
    }
    state.counters["pages_per_s"] = benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FallbackReader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PdfJsRunner(benchmark::State& state, fs::path pdf, int pages) {
    for (auto _ : state) {
        auto result = extract_with_pdfjs(pdf);
        benchmark::DoNotOptimize(result);
    }
    state.counters["pages"] = pages;
}
BENCHMARK_CAPTURE(BM_PdfJsRunner, one_page, kPdf1, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_PdfJsRunner, pages_120, kPdf120, kPages)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A 3-page prescription PDF through the pdf.js route: a runner started for it alone (a PDF
// read outside an upload), the first PDF of an upload (the session's runner starts for it:
// start-up plus the pages) and every later PDF of the upload (the runner already up). The
// start-up is the difference of the last two; the per-page cost is the last over its pages.
// The machine's load varies: each is run several times and reported as the median.
const fs::path kPdf3 = kData / "prescription_continued.pdf";
constexpr int kPages3 = 3;

// The per-user cache folder moved into a folder of the benchmark's own for its lifetime.
class OwnCacheFolder {
public:
    OwnCacheFolder() : m_before(std::getenv("OVRA_CACHE_DIR")), m_kept(m_before ? m_before : "") {
        ::setenv("OVRA_CACHE_DIR", m_path.c_str(), 1);
        ovra::storage::reload_storage_paths();
    }
    ~OwnCacheFolder() {
        (void)warm_ups_ended(m_path);
        fs::remove_all(m_path);
        if (m_before)
            ::setenv("OVRA_CACHE_DIR", m_kept.c_str(), 1);
        else
            ::unsetenv("OVRA_CACHE_DIR");
        ovra::storage::reload_storage_paths();
    }
    void clear() const { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path = fs::temp_directory_path() / ("ovra-bench-pdfjs-" + std::to_string(::getpid()));
    const char* m_before;
    std::string m_kept;
};

void BM_PdfJsRunnerPerPdf(benchmark::State& state) {
    for (auto _ : state) {
        auto result = extract_with_pdfjs(kPdf3);
        benchmark::DoNotOptimize(result);
    }
    state.counters["pages"] = kPages3;
}
BENCHMARK(BM_PdfJsRunnerPerPdf)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_PdfJsSessionFirstPdf(benchmark::State& state) {
    for (auto _ : state) {
        PdfJsSession session;
        auto result = extract_with_pdfjs(kPdf3);
        benchmark::DoNotOptimize(result);
    }
    state.counters["pages"] = kPages3;
    state.counters["load"] = ovra::bench::load_average();
}
BENCHMARK(BM_PdfJsSessionFirstPdf)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The first PDF of an upload before pdf.js's compiled code is in the cache folder: the first
// PDF after an install or an update of node or pdf.js. Without the start-up's warm-up the
// runner starts from the build's snapshot of pdf.js (app/assets/pdf_parser/pdfjs.snapshot),
// else compiles pdf.js: what a planner's first upload pays; goal: under 350 ms at the median.
// With it the program's start filled the cache from its sample PDF (another PDF than this one)
// before the upload; goal: BM_PdfJsSessionFirstPdf (the cache an earlier upload kept) within
// 10%.
void BM_PdfJsSessionFirstPdfAfterInstall(benchmark::State& state, bool warm_at_start) {
    OwnCacheFolder cache;
    for (auto _ : state) {
        state.PauseTiming();
        // The warm-up the last session left keeps its code meanwhile: not into this run.
        if (!warm_ups_ended(cache.path())) {
            state.SkipWithError("a warm-up did not end");
            break;
        }
        cache.clear();
        if (warm_at_start) {
            const std::optional<long long> pid = warm_pdfjs_code_cache();
            if (!pid) {
                state.SkipWithError("the warm-up did not start");
                break;
            }
            while (!process_gone(*pid))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.ResumeTiming();
        PdfJsSession session;
        auto result = extract_with_pdfjs(kPdf3);
        benchmark::DoNotOptimize(result);
    }
    state.counters["pages"] = kPages3;
    state.counters["load"] = ovra::bench::load_average();
    const bool snapshot = !_assets().snapshot.empty();
    if (warm_at_start)
        state.SetLabel("goal: BM_PdfJsSessionFirstPdf + 10%");
    else
        state.SetLabel(snapshot ? "goal: < 350 ms, from the build's snapshot"
                                : "goal: < 350 ms; no snapshot: pdf.js compiled (the build makes it)");
}
BENCHMARK_CAPTURE(BM_PdfJsSessionFirstPdfAfterInstall, without_code_cache, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PdfJsSessionFirstPdfAfterInstall, after_start_warm_up, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_PdfJsRunnerInSession(benchmark::State& state, fs::path pdf, int pages) {
    PdfJsSession session;
    (void)extract_with_pdfjs(pdf);  // the session's runner starts here, outside the timing
    for (auto _ : state) {
        auto result = extract_with_pdfjs(pdf);
        benchmark::DoNotOptimize(result);
    }
    state.counters["pages_per_s"] = benchmark::Counter(pages, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_PdfJsRunnerInSession, pages_3, kPdf3, kPages3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PdfJsRunnerInSession, reportlab_4_pages, kData / "producers" / "reportlab_ttf_detail.pdf", 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The records page's drop of four PDFs through the pdf.js route, as an upload reads them: one
// runner reading them one after the other (a session that is not told the files), or a runner
// for each started as the upload begins, the answers taken in the files' order.
void BM_PdfJsUploadOfFourPdfs(benchmark::State& state, bool side_by_side) {
    const std::vector<fs::path> pdfs = {kData / "basic_1page.pdf", kData / "detail_9pages.pdf",
                                        kData / "prescription_continued.pdf", kData / "detail_with_surgery.pdf"};
    for (auto _ : state) {
        std::optional<PdfJsSession> session;
        if (side_by_side)
            session.emplace(pdfs, "");
        else
            session.emplace();
        for (const fs::path& pdf : pdfs) {
            auto result = extract_with_pdfjs(pdf);
            benchmark::DoNotOptimize(result);
        }
    }
    state.counters["load"] = ovra::bench::load_average();
}
BENCHMARK_CAPTURE(BM_PdfJsUploadOfFourPdfs, one_after_the_other, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PdfJsUploadOfFourPdfs, side_by_side, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The password check of the records page's drop of four PDFs, before the upload begins.
void BM_PasswordCheckOfFourPdfs(benchmark::State& state) {
    ovra::Json items = ovra::Json::array();
    for (const char* name :
         {"basic_1page.pdf", "detail_9pages.pdf", "prescription_continued.pdf", "detail_with_surgery.pdf"}) {
        std::ifstream in(kData / name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        items.push_back(ovra::Json{{"name", name}, {"content_base64", ovra::common::base64_encode(bytes.str())}});
    }
    for (auto _ : state) {
        const ovra::Json answer = verify_record_file_passwords(items, "");
        if (!answer.value("ok", false)) {
            state.SkipWithError(("the check refused the files: " + answer.dump()).c_str());
            break;
        }
    }
}
BENCHMARK(BM_PasswordCheckOfFourPdfs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_FallbackReaderProducers(benchmark::State& state, fs::path pdf, int pages) {
    QuietStdout quiet;
    for (auto _ : state) {
        FallbackTally tally;
        auto table = read_fallback_table(pdf, std::nullopt, {}, nullptr, tally);
        benchmark::DoNotOptimize(table);
    }
    state.counters["pages_per_s"] = benchmark::Counter(pages, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_FallbackReaderProducers, chromium, kData / "producers" / "chromium_detail.pdf", 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_FallbackReaderProducers, reportlab, kData / "producers" / "reportlab_ttf_detail.pdf", 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_PdfminerPeer(benchmark::State& state) {
    const std::string command = "pdf2txt '" + kPdf120.string() + "' > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("pdf2txt failed (python3-pdfminer missing?)");
            break;
        }
    }
    state.counters["pages_per_s"] = benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PdfminerPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
