// The 27-page coverage-analysis report through the whole parse: every page's text and ruled
// tables read once, then the thirteen row sets and views. One core. The same report printed
// by Chromium (its fonts are Type3) and by ReportLab (an embedded TrueType font) too.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/documents/parse_insurance_pdf.h"

namespace fs = std::filesystem;
using namespace ovra::documents::parse_insurance_pdf;

namespace {

const fs::path kPdf = fs::path(OVRA_BENCH_DATA) / "coverage_pdf" / "full_27pages.pdf";

void BM_BuildOutputsForPdf(benchmark::State& state, fs::path pdf) {
    for (auto _ : state) {
        ParseResult result = build_outputs_for_pdf(pdf);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK_CAPTURE(BM_BuildOutputsForPdf, pdfkit, kPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_BuildOutputsForPdf, chromium,
                  fs::path(OVRA_BENCH_DATA) / "coverage_pdf" / "producers" / "chromium_full_27pages.pdf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_BuildOutputsForPdf, reportlab,
                  fs::path(OVRA_BENCH_DATA) / "coverage_pdf" / "producers" / "reportlab_ttf_full_27pages.pdf")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The parse alone, on pages already read: what the PDF reading costs is the difference.
void BM_ParseReadPages(benchmark::State& state) {
    const ReportPages pages = read_report_pages(kPdf);
    for (auto _ : state) {
        ParseResult result = build_outputs(pages, kPdf.string(), "full_27pages");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ParseReadPages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
