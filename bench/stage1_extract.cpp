// One heavy person (3,000 basic rows over five years, 30,000 detail lines, 8,000
// prescription lines, 150 disease codes) through the whole Stage1 extraction, and its
// result recomputed for the three other criteria. The extraction runs in the engine alone
// and in each configuration the program runs it in (settings runtime, overrides, shipped
// rule bundle, surgery master), each figure beside the engine-alone one; a small person
// (a hundredth of the rows) shows the fixed cost per extraction.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/csv.h"
#include "app/common/datetime.h"
#include "app/common/files.h"
#include "app/disclosure/patient_extraction.h"
#include "bench/program_config.h"

namespace fs = std::filesystem;
using namespace ovra;
using namespace ovra::disclosure;

namespace {

constexpr int kBasicRows = 3000;
constexpr int kDetailRows = 30000;
constexpr int kPrescriptionRows = 8000;
constexpr int kCodes = 150;
using bench::Config;

constexpr std::array<const char*, 10> kHospitals = {
    "서울대학교병원", "강남세브란스병원", "중앙내과의원", "한빛정형외과의원(강남)", "삼성서울병원",
    "365열린의원",    "튼튼이비인후과",   "밝은안과의원", "새봄정신건강의학과",     "하나산부인과",
};
constexpr std::array<const char*, 3> kPharmacies = {"온누리약국", "행복한약국", "건강약국"};

// Code names of the detail lines: examinations, procedures, fees and drugs.
constexpr std::array<const char*, 12> kCodeNames = {
    "진찰료-외래 재진",   "흉부 단순촬영(PA)", "복부 CT(조영제 사용)", "상부위장관 내시경검사",
    "일반혈액검사(CBC)",  "주사료-정맥내",     "창상봉합술(단순)",     "수술후처치(중)",
    "심전도검사(12채널)", "물리치료(온열)",    "조직병리검사",         "의약품관리료",
};
constexpr std::array<const char*, 12> kDrugLines = {
    "노바스크정(amlodipine)",  "리피토정(atorvastatin)", "플라빅스정(clopidogrel)", "아스피린정(aspirin)",
    "다이아벡스정(metformin)", "넥시움정(esomeprazole)", "무코스타정(rebamipide)",  "타이레놀정(acetaminophen)",
    "스틸녹스정(zolpidem)",    "자낙스정(alprazolam)",   "우루사정(udca)",          "옴니파크주(iohexol)",
};

std::string code_of(int i) {
    static const std::array<const char*, 8> kGroupCodes = {"AI110", "AI251", "AK760", "AK746",
                                                           "AE119", "AC169", "AD051", "AT310"};
    if (i < static_cast<int>(kGroupCodes.size()))
        return kGroupCodes[static_cast<std::size_t>(i)];
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%c%02d%d", i % 4 == 0 ? 'B' : 'A', "JKLMNR"[i % 6], i % 100, i % 10);
    return buf;
}

std::string day_text(const common::DateTime& start, long long offset) {
    return common::format_date(common::add_days(start, offset));
}

struct PersonFiles {
    fs::path dir;
    fs::path basic;
    fs::path detail;
    fs::path rx;
};

// `scale` divides every row count: 1 is the heavy person.
PersonFiles write_person(int scale) {
    const int basic_rows = kBasicRows / scale;
    const int detail_rows = kDetailRows / scale;
    const int prescription_rows = kPrescriptionRows / scale;
    PersonFiles files;
    files.dir = fs::temp_directory_path() / ("ovra_bench_stage1_extract_" + std::to_string(scale));
    fs::create_directories(files.dir);
    files.basic = files.dir / "basic.csv";
    files.detail = files.dir / "detail.csv";
    files.rx = files.dir / "rx.csv";
    const common::DateTime start = common::make_date(2021, 1, 2);

    std::string basic;
    common::append_csv_record(basic, {"진료시작일", "병·의원&약국", "진단과", "입원/외래", "주상병코드", "주상병명",
                                      "내원일수", "자동차보험총진료비"});
    std::vector<std::pair<std::string, std::string>> visits;  // (date, hospital) of visit rows
    for (int i = 0; i < basic_rows; ++i) {
        const std::string date = day_text(start, i * 1825LL / basic_rows);
        const bool pharmacy = i % 7 == 3;
        const std::string hospital = pharmacy ? kPharmacies[i % kPharmacies.size()] : kHospitals[i % kHospitals.size()];
        const bool inpatient = !pharmacy && i % 41 == 0;
        const std::string code = code_of((i * 37) % kCodes);
        common::append_csv_record(basic, {date, hospital, "내과", inpatient ? "입원" : "외래", code, "질병" + code,
                                          inpatient ? std::to_string(2 + i % 6) : "1", i % 97 == 0 ? "120000" : ""});
        if (!pharmacy)
            visits.emplace_back(date, hospital);
    }
    common::atomic_write_bytes(files.basic, basic);

    std::string detail;
    common::append_csv_record(detail, {"진료시작일", "병·의원&약국", "진료내역", "코드명", "총투약일수"});
    for (int i = 0; i < detail_rows; ++i) {
        const auto& [date, hospital] = visits[static_cast<std::size_t>(i) * visits.size() / detail_rows];
        if (i % 3 == 0)
            common::append_csv_record(
                detail, {date, hospital, "투약", kDrugLines[i % kDrugLines.size()], std::to_string(1 + i % 30)});
        else
            common::append_csv_record(detail, {date, hospital, "처치", kCodeNames[i % kCodeNames.size()], "1"});
    }
    common::atomic_write_bytes(files.detail, detail);

    std::string rx;
    common::append_csv_record(rx, {"출처", "처방/조제", "병·의원&약국", "진료시작일", "약품명", "성분명", "총투약일수",
                                   "처방기관", "조제기관", "약국", "약효분류"});
    for (int i = 0; i < prescription_rows; ++i) {
        const auto& [date, hospital] = visits[static_cast<std::size_t>(i) * visits.size() / prescription_rows];
        const bool dispensed = i % 2 == 1;
        common::append_csv_record(
            rx, {"처방내역", dispensed ? "조제" : "처방", dispensed ? kPharmacies[i % kPharmacies.size()] : hospital,
                 date, kDrugLines[i % kDrugLines.size()], "", std::to_string(3 + i % 28), "", "", "", ""});
    }
    common::atomic_write_bytes(files.rx, rx);
    return files;
}

const PersonFiles& person(int scale = 1) {
    static const PersonFiles heavy = write_person(1);
    static const PersonFiles small = write_person(100);
    return scale == 1 ? heavy : small;
}

Json extract(int scale = 1) {
    const PersonFiles& files = person(scale);
    return extract_patient_data("BENCH", "홍길동", files.basic, files.detail, files.rx, "2026-01-01", "33155_general");
}

Json extract_heavy() {
    return extract(1);
}

void BM_ExtractPatientData(benchmark::State& state, Config config, int scale) {
    const bench::ProgramConfig program(config);
    extract(scale);  // warms the drug master and rule caches
    for (auto _ : state)
        benchmark::DoNotOptimize(extract(scale));
}
BENCHMARK_CAPTURE(BM_ExtractPatientData, engine_alone, Config::engine_alone, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, fresh_install, Config::fresh_install, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, overrides_file, Config::overrides_file, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, shipped_bundle, Config::shipped_bundle, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, bundle_and_master_20000, Config::surgery_master, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, everything, Config::everything, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, small_engine_alone, Config::engine_alone, 100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPatientData, small_fresh_install, Config::fresh_install, 100)
    ->Unit(benchmark::kMillisecond);

// What the engine pays per visit in each configuration: one check of the settings' change stamp.
void BM_SettingsStampCheck(benchmark::State& state, Config config) {
    const bench::ProgramConfig program(config);
    _current_app_settings();
    for (auto _ : state)
        benchmark::DoNotOptimize(_current_app_settings());
}
BENCHMARK_CAPTURE(BM_SettingsStampCheck, fresh_install, Config::fresh_install)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SettingsStampCheck, shipped_bundle, Config::shipped_bundle)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SettingsStampCheck, everything, Config::everything)->Unit(benchmark::kMicrosecond);

// A caller that keeps its source: the call copies it, and each result is destroyed in the timed part.
void BM_RecomputeForCriteria(benchmark::State& state) {
    const Json stored = Json{{"stage1", Json::array({extract_heavy()})}};
    static constexpr std::array<const char*, 3> kOthers = {"3n5_simple", "impaired_risk_medical", "dementia_care_3555"};
    for (auto _ : state) {
        for (const char* criteria : kOthers)
            benchmark::DoNotOptimize(recompute_stage1_for_criteria(stored, criteria));
    }
    state.counters["per_criteria_ms"] = benchmark::Counter(3.0 * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecomputeForCriteria)->Unit(benchmark::kMillisecond);

// The caller that reads the stored result and hands it over: each source is copied and each
// result destroyed outside the timed part, one criteria at a time so that no more than one
// source and one result are alive; what the call leaves of its source is destroyed inside it.
void BM_RecomputeConsuming(benchmark::State& state) {
    const Json stored = Json{{"stage1", Json::array({extract_heavy()})}};
    static constexpr std::array<const char*, 3> kOthers = {"3n5_simple", "impaired_risk_medical", "dementia_care_3555"};
    for (auto _ : state) {
        for (const char* criteria : kOthers) {
            state.PauseTiming();
            Json source = stored;
            state.ResumeTiming();
            Json result = recompute_stage1_for_criteria(std::move(source), criteria);
            benchmark::DoNotOptimize(result);
            state.PauseTiming();
            result = Json();
            state.ResumeTiming();
        }
    }
    state.counters["per_criteria_ms"] = benchmark::Counter(3.0 * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecomputeConsuming)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
