// The insurance page's workspace of a book of 200 registered customers, each with the 27-page
// coverage report saved to them (its coverage file in the customer's folder, its entry in the
// index) as the page's link does, with local protection off and on: one build of the workspace
// from the customer list as the program reads it, as every visit of the page and every reload
// after a change asks for it. The report is parsed once and stands for every customer's. Five
// runs of each, the book made once for them; the machine's load beside them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/common/files.h"
#include "app/documents/parse_insurance_pdf.h"
#include "app/features/customers/runtime.h"
#include "app/features/insurance/runtime.h"
#include "bench/machine_load.h"
#include "bench/program_config.h"

namespace fs = std::filesystem;
using ovra::Json;
using ovra::bench::Config;
using ovra::bench::ProgramConfig;
namespace insurance = ovra::features::insurance;

namespace {

constexpr int kCustomers = 200;

const fs::path kPdf = fs::path(OVRA_BENCH_DATA) / "coverage_pdf" / "full_27pages.pdf";

class SavedBook {
public:
    explicit SavedBook(bool protection) : m_config(Config::fresh_install) {
        m_config.root().set_local_encryption(protection);
        ovra::features::settings::load_settings_runtime(ovra::storage::storage_paths());
        const auto report = ovra::documents::parse_insurance_pdf::build_outputs_for_pdf(kPdf);
        insurance::set_insurance_report_parser([report](const fs::path&) { return report; });
        const std::string bytes = ovra::common::read_file_bytes(kPdf);
        const fs::path picked = m_config.root().path() / "picked";
        fs::create_directories(picked);
        // Uploaded and linked in batches, as the page keeps no more unsaved uploads at once.
        for (int first = 1; first <= kCustomers; first += insurance::MAX_TEMP_SESSIONS) {
            Json batch = Json::array();
            for (int i = first; i < first + insurance::MAX_TEMP_SESSIONS && i <= kCustomers; ++i) {
                const std::string code =
                    ovra::features::customers::add_customer(Json{{"name", "고객" + std::to_string(i)}})["code"]
                        .get<std::string>();
                const fs::path copy = picked / (code + ".pdf");
                ovra::common::atomic_write_bytes(copy, bytes + "\n% " + code + "\n");
                batch.push_back(copy.string());
            }
            insurance::stage_temp_insurance_files(batch);
            const Json store = insurance::read_temp_insurance_store();
            for (const Json& session : store["sessions"])
                insurance::save_temp_insurance_session(
                    session["snapshot"]["id"],
                    fs::path(session["files"][0]["file_name"].get<std::string>()).stem().string());
        }
    }
    ~SavedBook() { insurance::set_insurance_report_parser({}); }

private:
    ProgramConfig m_config;
};

// The book of the last run, kept for its repetitions (making it takes a minute and more) and
// given up before the program ends.
std::unique_ptr<SavedBook> g_book;
bool g_protected_book = false;

void make_saved_book(bool protection) {
    if (!g_book || g_protected_book != protection) {
        g_book.reset();  // its root goes before the next one's
        g_book = std::make_unique<SavedBook>(protection);
        g_protected_book = protection;
    }
}

void BM_SavedReportsWorkspace(benchmark::State& state, bool protection) {
    make_saved_book(protection);
    for (auto _ : state) {
        Json workspace = insurance::get_insurance_workspace(false);
        if (workspace["customers"].size() != kCustomers) {
            state.SkipWithError("the workspace lost saved reports");
            break;
        }
        if (workspace["customers"][0].value("report_date", "").empty()) {
            state.SkipWithError("the workspace read no saved report's date");
            break;
        }
        benchmark::DoNotOptimize(workspace);
    }
    state.counters["load"] = ovra::bench::load_average();
}
BENCHMARK_CAPTURE(BM_SavedReportsWorkspace, protection_off, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_SavedReportsWorkspace, protection_on, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_book.reset();
    return 0;
}
