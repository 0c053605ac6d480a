// One heavy person's record set (3,000 basic, 30,000 detail, 8,000 prescription lines) in
// UTF-8 and in CP949: loaded, and every detail code name classified by the evidence tests.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>

#include "app/common/csv.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_evidence.h"
#include "app/disclosure/analyzer_records.h"
#include "bench/program_config.h"

namespace fs = std::filesystem;
using namespace ovra;
using namespace ovra::disclosure;

namespace {

constexpr int kBasicRows = 3000;
constexpr int kDetailRows = 30000;
constexpr int kPrescriptionRows = 8000;

constexpr std::array<const char*, 8> kHospitals = {
    "서울대학교병원", "강남세브란스병원", "온누리약국",   "한빛정형외과의원(강남)",
    "중앙내과의원",   "행복한약국",       "삼성서울병원", "365열린의원",
};

constexpr std::array<const char*, 24> kCodeNames = {
    "진찰료-외래 재진",  "흉부 단순촬영(PA)",  "복부 CT(조영제 사용)",   "뇌 MRI 1.5T",        "상부위장관 내시경검사",
    "일반혈액검사(CBC)", "주사료-정맥내",      "아목시실린캡슐500mg",    "의약품관리료",       "환자관리료-입원",
    "초음파 재료대",     "심전도검사(12채널)", "경피적 관상동맥 중재술", "창상봉합술(단순)",   "수술후처치(중)",
    "인두 이물 제거술",  "polypectomy SNARE",  "biopsy forceps 일회용",  "X-RAY 흉부 2매",     "PET-CT 전신",
    "야간가산",          "물리치료(온열)",     "조직병리검사",           "로수바스타틴정10mg",
};

constexpr std::array<const char*, 8> kDrugs = {
    "노바스크정5mg", "리피토정10mg", "메트포르민정500mg", "아모잘탄정",
    "넥시움정20mg",  "무코스타정",   "타이레놀정500mg",   "졸피뎀정10mg",
};

std::string date_of(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 2019 + i % 7, 1 + i % 12, 1 + i % 28);
    return buf;
}

std::string basic_csv() {
    std::string out;
    common::append_csv_record(out, {"진료시작일", "병·의원&약국", "진단과", "입원/외래", "주상병코드", "주상병명",
                                    "부상병코드", "내원일수", "본인부담금", "자동차보험총진료비"});
    for (int i = 0; i < kBasicRows; ++i) {
        // Half the dates in the eight-digit form of the auto-insurance exports.
        std::string date = date_of(i);
        if (i % 2)
            date = common::replace_all(date, "-", "");
        common::append_csv_record(
            out, {date, kHospitals[i % kHospitals.size()], "내과", i % 17 ? "외래" : "입원", i % 3 ? "AE119" : "BM545",
                  i % 3 ? "2형 당뇨병" : "(한방)요통", "AI10", std::to_string(1 + i % 5),
                  std::to_string(1000 * (i % 40)), i % 50 ? "" : "120000"});
    }
    return out;
}

std::string detail_csv() {
    std::string out;
    common::append_csv_record(out, {"진료시작일", "병·의원&약국", "진료내역", "코드", "코드명", "단가", "횟수",
                                    "투여일수", "총투약일수", "금액"});
    for (int i = 0; i < kDetailRows; ++i) {
        common::append_csv_record(
            out, {date_of(i / 10), kHospitals[(i / 10) % kHospitals.size()], "처치및수술료",
                  "M" + std::to_string(1000 + i % 900), kCodeNames[i % kCodeNames.size()],
                  std::to_string(500 + i % 3000), "1", "1", std::to_string(i % 30), std::to_string(500 + i % 3000)});
    }
    return out;
}

std::string prescription_csv() {
    std::string out;
    common::append_csv_record(out, {"진료시작일", "출처", "처방/조제", "처방기관", "조제기관", "약품명", "성분명",
                                    "1회투약량", "총투약일수", "약효분류"});
    for (int i = 0; i < kPrescriptionRows; ++i) {
        common::append_csv_record(
            out, {date_of(i / 3), "처방조제", "조제", kHospitals[i % kHospitals.size()], "온누리약국",
                  kDrugs[i % kDrugs.size()], "amlodipine besylate", "1", std::to_string(1 + i % 90), "혈압강하제"});
    }
    return out;
}

struct RecordSet {
    fs::path basic;
    fs::path detail;
    fs::path prescription;
};

RecordSet record_set(const std::string& encoding) {
    const fs::path dir = fs::temp_directory_path() / "ovra-bench-stage1" / encoding;
    fs::create_directories(dir);
    RecordSet set{dir / "기본진료내역.csv", dir / "세부진료정보.csv", dir / "처방조제정보.csv"};
    common::atomic_write_bytes(set.basic, common::encode(basic_csv(), encoding));
    common::atomic_write_bytes(set.detail, common::encode(detail_csv(), encoding));
    common::atomic_write_bytes(set.prescription, common::encode(prescription_csv(), encoding));
    return set;
}

int classify_code_names(const RecordTable& detail) {
    const int name_col = detail.column_index("코드명");
    int hits = 0;
    for (const RecordRow& row : detail.rows) {
        const std::string& name = detail.cell(row, name_col);
        hits += is_exam_evidence_name(name);
        hits += is_administrative_evidence(name);
        hits += is_material_cost_evidence(name);
        hits += is_non_surgical_followup_evidence(name);
        hits += is_minor_non_surgical_evidence(name);
    }
    return hits;
}

void load_and_classify(benchmark::State& state, const std::string& encoding) {
    const RecordSet set = record_set(encoding);
    for (auto _ : state) {
        const RecordTable basic = load_basic(set.basic);
        const RecordTable detail = load_detail(set.detail);
        const RecordTable prescription = load_prescription(set.prescription);
        if (basic.size() != kBasicRows || detail.size() != kDetailRows || prescription.size() != kPrescriptionRows)
            state.SkipWithError("record set did not load whole");
        benchmark::DoNotOptimize(classify_code_names(detail));
    }
}

void load_only(benchmark::State& state, const std::string& encoding) {
    const RecordSet set = record_set(encoding);
    for (auto _ : state) {
        benchmark::DoNotOptimize(load_basic(set.basic));
        benchmark::DoNotOptimize(load_detail(set.detail));
        benchmark::DoNotOptimize(load_prescription(set.prescription));
    }
}

void classify_only(benchmark::State& state) {
    const RecordTable detail = load_detail(record_set("utf-8").detail);
    for (auto _ : state)
        benchmark::DoNotOptimize(classify_code_names(detail));
    state.counters["names_per_s"] =
        benchmark::Counter(double(kDetailRows) * state.iterations(), benchmark::Counter::kIsRate);
}

// The same loads with the settings runtime loaded as the program loads it.
void load_only_program(benchmark::State& state, const std::string& encoding) {
    const bench::ProgramConfig program(bench::Config::everything);
    load_only(state, encoding);
}

}  // namespace

BENCHMARK_CAPTURE(load_and_classify, utf8, std::string("utf-8"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_and_classify, cp949, std::string("cp949"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_only, utf8, std::string("utf-8"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_only, cp949, std::string("cp949"))->Unit(benchmark::kMillisecond);
BENCHMARK(classify_only)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_only_program, utf8, std::string("utf-8"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_only_program, cp949, std::string("cp949"))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
