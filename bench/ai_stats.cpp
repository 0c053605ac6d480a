// One heavy person (3,000 basic rows over five years with 150 disease codes, 30,000 detail
// lines of which a third are medicines) through the AI analysis statistics, with the real
// drug lookup bound by the runtime, in the program's configuration (own per-user root, settings
// runtime and shipped rule data loaded as the program loads them).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/features/ai_analysis/runtime.h"
#include "bench/program_config.h"

using namespace ovra;

namespace {

constexpr int kBasicRows = 3000;
constexpr int kDetailRows = 30000;
constexpr int kCodes = 150;

constexpr std::array<const char*, 6> kHospitals = {"서울대학교병원", "중앙내과의원",       "한빛정형외과의원",
                                                   "경희한의원",     "새봄정신건강의학과", "삼성서울병원"};
constexpr std::array<const char*, 8> kFeeLines = {"진찰료-외래 재진",  "흉부 단순촬영(PA)", "일반혈액검사(CBC)",
                                                  "주사료-정맥내",     "창상봉합술(단순)",  "물리치료(온열)",
                                                  "[혈액검사] 간기능", "혈액투석"};
constexpr std::array<const char*, 12> kDrugLines = {
    "노바스크정5mg",   "리피토정10mg",    "플라빅스정75mg", "아스피린장용정100MG", "다이아벡스정500mg", "넥시움정20mg",
    "무코스타정100mg", "타이레놀정500mg", "스틸녹스정10mg", "자낙스정0.25mg",      "우루사정100mg",     "옴니파크주"};

std::string code_of(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%c%02d%d", i % 4 == 0 ? 'F' : 'A', "IJKMNE"[i % 6], i % 100, i % 10);
    return buf;
}

const Json& basic_rows() {
    static const Json rows = [] {
        Json out = Json::array();
        const common::DateTime start = common::make_date(2021, 1, 2);
        for (int i = 0; i < kBasicRows; ++i) {
            const std::string code = i % 500 == 0 ? "AN185" : code_of((i * 37) % kCodes);
            out.push_back({{"date", common::format_date(common::add_days(start, i * 1825LL / kBasicRows))},
                           {"disease_code", code},
                           {"disease_name", "질병" + code},
                           {"hospital_name", kHospitals[i % kHospitals.size()]},
                           {"department", "내과"},
                           {"visit_type", i % 41 == 0 ? "입원" : "외래"},
                           {"amount", 12000 + i % 50 * 1000},
                           {"visit_days", i % 41 == 0 ? 3 : 1},
                           {"self_paid", 3000 + i % 7 * 500},
                           {"is_tertiary", i % 6 == 0 ? "Y" : "N"}});
        }
        return out;
    }();
    return rows;
}

const Json& detail_rows() {
    static const Json rows = [] {
        Json out = Json::array();
        const common::DateTime start = common::make_date(2021, 1, 2);
        for (int i = 0; i < kDetailRows; ++i) {
            const std::string date = common::format_date(common::add_days(start, i * 1825LL / kDetailRows));
            if (i % 3 == 0)
                out.push_back({{"date", date},
                               {"code_name", kDrugLines[i % kDrugLines.size()]},
                               {"dose", "1"},
                               {"days", std::to_string(1 + i % 30)},
                               {"is_surgery", "N"},
                               {"is_procedure", "N"}});
            else
                out.push_back({{"date", date},
                               {"code_name", kFeeLines[i % kFeeLines.size()]},
                               {"dose", ""},
                               {"days", "1"},
                               {"treatment_detail", "처치"},
                               {"is_surgery", i % 997 == 0 ? "Y" : "N"},
                               {"is_procedure", i % 101 == 0 ? "Y" : "N"},
                               {"procedure_category", "내시경"}});
        }
        return out;
    }();
    return rows;
}

void BM_MedicalAiStatsHeavyPerson(benchmark::State& state) {
    bench::ProgramConfig program(bench::Config::everything);
    const Json& basic = basic_rows();
    const Json& detail = detail_rows();
    features::ai_analysis::compute_medical_ai_stats(basic, detail, std::string("2026-01-01"));  // loads the drug master
    for (auto _ : state)
        benchmark::DoNotOptimize(
            features::ai_analysis::compute_medical_ai_stats(basic, detail, std::string("2026-01-01")));
}
BENCHMARK(BM_MedicalAiStatsHeavyPerson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
