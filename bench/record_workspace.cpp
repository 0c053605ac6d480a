// A book of customers with five years of records each and ten temporary sessions: assemble
// the whole workspace as typed values, turn it into the page's JSON, and build one customer's
// dashboard and groups; also the CSV export and the record status summary of the whole book.
// OVRA_BENCH_CUSTOMERS sets the book size (300 by default) and
// OVRA_BENCH_JSON_CUSTOMERS the book whose page JSON is measured (30 by default: the JSON of
// 300 customers takes about 13 GB). A quarter of the fee lines name procedures from a
// schedule of 20,000 names, a different thousand for each of ten groups of customers, so
// that classification meets many distinct names. The record files are CSV text held in
// memory and scanned by the program's CSV reader at every build (no disk, no decoding);
// BM_ReadRecordCsv measures what a real file adds. The workspace is built with the engine
// alone and in the configurations the program runs in.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/common/csv.h"
#include "app/common/files.h"
#include "app/storage/security.h"

#include "app/disclosure/analyzer_services.h"
#include "app/features/records/classification.h"
#include "app/features/records/record_groups.h"
#include "app/features/records/record_rows.h"
#include "app/features/records/record_rule_settings.h"
#include "app/features/records/record_workspace.h"
#include "bench/program_config.h"

using ovra::Json;
using ovra::bench::Config;
namespace records = ovra::features::records;

namespace {

constexpr int kVisitsPerCustomer = 250;   // about 50 visits a year
constexpr int kLinesPerVisit = 40;        // 10,000 fee lines a customer: 3 million for 300
constexpr int kNameGroups = 10;           // customers share fee names within a group only
constexpr int kNamesPerGroup = 1000;

int env_count(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

int customer_count() {
    return env_count("OVRA_BENCH_CUSTOMERS", 300);
}

const char* kCodeNames[] = {"진찰료", "위 절제술", "수액제 주입료", "응급의료관리료", "봉합술(추가)", "혈액검사",
                            "주사료", "내시경 검사", "처치료", "투약료"};
const char* kHospitals[] = {"서울대학교병원", "한국의원", "중앙병원", "동네내과", "바른정형외과"};

std::string date_of(int visit) {
    const int year = 2020 + visit / 50;
    const int month = 1 + (visit % 50) / 5;
    const int day = 1 + (visit % 5) * 5;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
    return buf;
}

Json basic_lines() {
    Json lines = Json::array();
    for (int v = 0; v < kVisitsPerCustomer; ++v)
        lines.push_back({{"진료시작일", date_of(v)}, {"병·의원&약국", kHospitals[v % 5]}, {"진단과", "내과"},
                         {"입원/외래", "외래"}, {"주상병코드", "K35"}, {"주상병명", "충수염"}, {"내원일수", "1"},
                         {"총진료비(건강보험적용분)", std::to_string(10000 + v * 997)},
                         {"내가낸의료비(진료비)", "3,000"}});
    return lines;
}

Json detail_lines(int name_group = 0) {
    static const Json schedule = ovra::bench::synthetic_surgery_master()["items"];
    Json lines = Json::array();
    for (int v = 0; v < kVisitsPerCustomer; ++v)
        for (int l = 0; l < kLinesPerVisit; ++l) {
            const int line = v * kLinesPerVisit + l;
            const std::string code_name =
                l % 4 == 3 ? schedule[name_group * kNamesPerGroup + (line / 4) % kNamesPerGroup]["name"].get<std::string>()
                           : kCodeNames[l % 10];
            lines.push_back({{"진료시작일", date_of(v)}, {"병·의원&약국", kHospitals[v % 5]},
                             {"진료내역", "처치 및 수술료 " + std::to_string(l % 7)}, {"코드명", code_name},
                             {"1회투약량", "1"}, {"1회투여횟수", "3"}, {"총투약일수", std::to_string(l % 5)}});
        }
    return lines;
}

records::RecordRules bench_rules() {
    records::RecordRules rules;
    rules.tertiary_hospital_list = records::DEFAULT_TERTIARY_HOSPITAL_LIST;
    rules.surgery_keywords = records::DEFAULT_SURGERY_KEYWORDS;
    rules.surgery_exclude_keywords = {"단순처치"};
    rules.procedure_keywords = {"주사", "처치", "수액"};
    rules.car_accident_keywords = {"교통사고"};
    rules.surgery_category_rules = {{"소화기", {"위"}}};
    rules.surgery_tier_rules = {{"2종", {"절제"}}};
    rules.procedure_category_rules = {{"주사/수액", {"주사", "수액"}}};
    return rules;
}

// The lines as the CSV text a record file holds.
std::string csv_text(const Json& lines) {
    std::string text;
    std::vector<std::string> cells;
    for (const auto& [column, value] : lines[0].items())
        cells.push_back(column);
    ovra::common::append_csv_record(text, cells);
    for (const Json& line : lines) {
        cells.clear();
        for (const auto& [column, value] : line.items())
            cells.push_back(value.get<std::string>());
        ovra::common::append_csv_record(text, cells);
    }
    return text;
}

records::RecordWorkspaceCollaborators collaborators(int customers, bool program_rules) {
    static const std::string basic = csv_text(basic_lines());
    static const std::vector<std::string> details = [] {
        std::vector<std::string> groups;
        for (int g = 0; g < kNameGroups; ++g)
            groups.push_back(csv_text(detail_lines(g)));
        return groups;
    }();
    records::RecordWorkspaceCollaborators c;
    if (program_rules)
        c.get_record_rules = [] { return ovra::features::records::get_record_rules(); };
    else
        c.get_record_rules = [] { return bench_rules(); };
    c.build_customer_maps = [] { return std::pair{Json::object(), Json::object()}; };
    c.ensure_customer_code_storage = [](const Json&, const Json&) {};
    c.test_db_dir = std::filesystem::current_path();
    c.iter_customer_file_paths = [customers] {
        std::vector<std::filesystem::path> paths;
        for (int i = 0; i < customers; ++i) {
            paths.emplace_back("db/C" + std::to_string(i) + "/C" + std::to_string(i) + "_기본진료내역.csv");
            paths.emplace_back("db/C" + std::to_string(i) + "/C" + std::to_string(i) + "_세부진료정보.csv");
        }
        return paths;
    };
    c.is_basic_record_name = [](const std::string& n) { return n.find("기본진료내역") != std::string::npos; };
    c.is_detail_record_name = [](const std::string& n) { return n.find("세부진료정보") != std::string::npos; };
    c.is_prescription_record_name = [](const std::string&) { return false; };
    c.resolve_customer_file_path_identity = [](const std::filesystem::path& path, const Json&, const Json&) {
        const std::string code = path.parent_path().filename().string();
        return Json{{"customer_code", code}, {"customer_name", code}};
    };
    const auto text_of = [](const std::filesystem::path& path) -> const std::string& {
        if (path.filename().string().find("기본") != std::string::npos)
            return basic;
        return details[std::stoi(path.parent_path().filename().string().substr(1)) % kNameGroups];
    };
    c.read_external_csv = [text_of](const std::filesystem::path& path) {
        const ovra::common::CsvTable table = ovra::common::csv_table_from_records(ovra::common::parse_csv(text_of(path)));
        Json lines = Json::array();
        for (const auto& row : table.rows)
            lines.push_back(table.row_json(row));
        return lines;
    };
    c.stream_record_csv = [text_of](const std::filesystem::path& path, const ovra::common::CsvRecordSink& sink) {
        ovra::common::for_each_csv_record(text_of(path), sink);
    };
    c.get_records = [] { return Json::array(); };
    c.resolve_customer_context = [](const Json&, const Json&, const Json&) { return Json::object(); };
    c.build_temp_record_customers = [] {
        Json entries = Json::array();
        for (int s = 0; s < 10; ++s)
            entries.push_back({{"name", "임시" + std::to_string(s)}, {"is_temp_session", true},
                               {"temp_session_id", std::to_string(s)}, {"latest_date", ""}});
        return entries;
    };
    return c;
}

// Engine alone: no settings service, no surgery master, the bench's own rules. The other
// configurations read the record rules from the settings and match names against the
// program's surgery master, as a planner's workspace does.
void use_surgery_master_of(Config config) {
    if (config == Config::engine_alone)
        ovra::disclosure::set_surgery_master_matcher({});
    else
        ovra::disclosure::restore_surgery_master_matcher();
}

void BM_Workspace(benchmark::State& state, Config config) {
    const ovra::bench::ProgramConfig program(config);
    use_surgery_master_of(config);
    const int customers = customer_count();
    const auto c = collaborators(customers, config != Config::engine_alone);
    for (auto _ : state) {
        records::RecordWorkspace workspace = records::build_record_workspace(c);
        benchmark::DoNotOptimize(workspace);
        state.PauseTiming();  // freeing the rows is not building them
        workspace = {};
        state.ResumeTiming();
    }
    state.counters["customers"] = customers;
    state.counters["detail_lines"] = double(customers) * kVisitsPerCustomer * kLinesPerVisit;
}
BENCHMARK_CAPTURE(BM_Workspace, engine_alone, Config::engine_alone)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Workspace, fresh_install, Config::fresh_install)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Workspace, bundle_and_master_20000, Config::surgery_master)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The page's JSON of a whole typed workspace (the records page asks for it whole).
void BM_WorkspacePageJson(benchmark::State& state) {
    const ovra::bench::ProgramConfig program(Config::fresh_install);
    use_surgery_master_of(Config::fresh_install);
    const int customers = env_count("OVRA_BENCH_JSON_CUSTOMERS", 30);
    const records::RecordWorkspace workspace = records::build_record_workspace(collaborators(customers, true));
    for (auto _ : state) {
        Json page = records::record_workspace_json(workspace);
        benchmark::DoNotOptimize(page);
        state.PauseTiming();
        page = nullptr;
        state.ResumeTiming();
    }
    state.counters["customers"] = customers;
}
BENCHMARK(BM_WorkspacePageJson)->Unit(benchmark::kMillisecond)->Iterations(1);

// The records CSV export of the whole book: the typed workspace built and every row written
// as a CSV line (the file itself is not written).
void BM_WorkspaceCsvExport(benchmark::State& state) {
    const ovra::bench::ProgramConfig program(Config::fresh_install);
    use_surgery_master_of(Config::fresh_install);
    const auto c = collaborators(customer_count(), true);
    records::WorkspaceExportCollaborators with;
    with.export_fields = records::RECORD_WORKSPACE_EXPORT_FIELDS;
    with.record_workspace_export_base = [](const Json& customer, const std::string& type, const Json& row) {
        return records::record_workspace_export_base(customer, type, row, records::RECORD_WORKSPACE_EXPORT_FIELDS);
    };
    with.build_record_workspace = [&c] { return records::build_record_workspace(c); };
    size_t bytes = 0;
    with.write_csv_text = [&bytes](const std::filesystem::path&, const std::string& text) { bytes = text.size(); };
    for (auto _ : state)
        records::export_records_workspace_csv("records.csv", with);
    state.counters["csv_mb"] = double(bytes) / 1e6;
}
BENCHMARK(BM_WorkspaceCsvExport)->Unit(benchmark::kMillisecond)->Iterations(1);

// The dashboard's record status summary of the whole book: distinct visits and surgery lines.
void BM_RecordStatusSummary(benchmark::State& state) {
    const ovra::bench::ProgramConfig program(Config::fresh_install);
    use_surgery_master_of(Config::fresh_install);
    const auto c = collaborators(customer_count(), true);
    for (auto _ : state) {
        Json summary = records::get_record_status_summary(c);
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(BM_RecordStatusSummary)->Unit(benchmark::kMillisecond)->Iterations(1);

// What reading one customer's detail file from disk adds per line: the program's reader
// (read, decode, scan) over a 10,000-line file, and the cells handed on.
void BM_ReadRecordCsv(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ovra_bench_records_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "C0_세부진료정보.csv";
    std::ofstream(file, std::ios::binary) << csv_text(detail_lines());
    size_t lines = 0;
    for (auto _ : state) {
        lines = 0;
        ovra::storage::for_each_external_csv_record(
            file, [&](std::span<const std::string_view> cells) { lines += !cells.empty(); });
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(lines));
}
BENCHMARK(BM_ReadRecordCsv)->Unit(benchmark::kMillisecond);

// One customer's rows as the program classifies them: its rule settings and surgery master.
void BM_CustomerDashboardAndGroups(benchmark::State& state) {
    const ovra::bench::ProgramConfig program(Config::fresh_install);
    use_surgery_master_of(Config::fresh_install);
    auto c = collaborators(1, true);
    c.build_temp_record_customers = [] { return Json::array(); };
    const records::RecordWorkspace workspace = records::build_record_workspace(c);
    const auto& entry = std::get<records::RecordEntry>(workspace.customers.at(0));
    for (auto _ : state) {
        Json dashboard = records::build_record_dashboard("C", entry.basic_rows, entry.detail_rows,
                                                         entry.surgery_rows, *workspace.tables);
        Json groups =
            records::build_record_groups(entry.basic_rows, entry.detail_rows, entry.surgery_rows, *workspace.tables);
        benchmark::DoNotOptimize(dashboard);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_CustomerDashboardAndGroups)->Unit(benchmark::kMillisecond);

// The same over the JSON rows a page holds.
void BM_CustomerDashboardAndGroupsFromJson(benchmark::State& state) {
    const ovra::bench::ProgramConfig program(Config::fresh_install);
    use_surgery_master_of(Config::fresh_install);
    auto c = collaborators(1, true);
    c.build_temp_record_customers = [] { return Json::array(); };
    const Json entry = records::get_record_workspace(c)["customers"][0];
    for (auto _ : state) {
        Json dashboard = records::build_record_dashboard("C", entry["basic_rows"], entry["detail_rows"],
                                                         entry["surgery_rows"]);
        Json groups = records::build_record_groups(entry["basic_rows"], entry["detail_rows"], entry["surgery_rows"]);
        benchmark::DoNotOptimize(dashboard);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_CustomerDashboardAndGroupsFromJson)->Unit(benchmark::kMillisecond);

void BM_ClassifyFeeLines(benchmark::State& state, Config config) {
    const ovra::bench::ProgramConfig program(config);
    use_surgery_master_of(config);
    const records::RecordRules rules =
        config == Config::engine_alone ? bench_rules() : ovra::features::records::get_record_rules();
    for (auto _ : state)
        for (const char* name : kCodeNames)
            benchmark::DoNotOptimize(records::classify_record_detail(name, "처치 및 수술료", rules));
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK_CAPTURE(BM_ClassifyFeeLines, engine_alone, Config::engine_alone);
BENCHMARK_CAPTURE(BM_ClassifyFeeLines, fresh_install, Config::fresh_install);
BENCHMARK_CAPTURE(BM_ClassifyFeeLines, bundle_and_master_20000, Config::surgery_master);

}  // namespace

BENCHMARK_MAIN();
