// The insurance page's workspace of a book of 200 customers, each with the 27-page coverage
// report saved to them (its coverage file in the customer's folder, its entry in the index) as
// the page's link does, with local protection off and on: one build of the workspace, as every
// visit of the page and every reload after a change asks for it. The report is parsed once and
// stands for every customer's. Five runs of each, the book made once for them; the machine's load
// beside them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/common/files.h"
#include "app/documents/parse_insurance_pdf.h"
#include "app/features/customer_register/data_layer.h"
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
        insurance::set_insurance_customer_source([this] { return m_customers; });
        const std::string bytes = ovra::common::read_file_bytes(kPdf);
        const fs::path picked = m_config.root().path() / "picked";
        fs::create_directories(picked);
        // Uploaded and linked in batches, as the page keeps no more unsaved uploads at once.
        for (int first = 1; first <= kCustomers; first += insurance::MAX_TEMP_SESSIONS) {
            Json batch = Json::array();
            for (int i = first; i < first + insurance::MAX_TEMP_SESSIONS && i <= kCustomers; ++i) {
                const std::string code = std::to_string(i);
                m_customers.push_back(Json{{"code", code}, {"name", "고객" + code}, {"has_insurance", true}});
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
        // The customer list names each one's coverage file, as the customers' file index does.
        for (Json& customer : m_customers) {
            Json items = Json::array();
            const fs::path folder = ovra::features::customer_register::_customer_storage_dir(customer["code"]);
            for (const auto& file : fs::directory_iterator(folder))
                if (file.path().extension() == ".csv")
                    items.push_back(Json{{"file_type", "insurance_csv"},
                                         {"file_name", file.path().filename().string()},
                                         {"file_path", file.path().string()}});
            customer["file_items"] = std::move(items);
        }
    }
    ~SavedBook() {
        insurance::set_insurance_report_parser({});
        insurance::set_insurance_customer_source({});
    }

private:
    ProgramConfig m_config;
    Json m_customers = Json::array();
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
