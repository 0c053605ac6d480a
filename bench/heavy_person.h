#pragma once
// The benchmarks' heavy person: 3,000 basic rows over five years, 30,000 detail lines, 8,000
// prescription lines and 150 disease codes, written once as the three record CSVs.

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/common/csv.h"
#include "app/common/datetime.h"
#include "app/common/files.h"

namespace ovra::bench {

namespace person_detail {
namespace fs = std::filesystem;

constexpr int kBasicRows = 3000;
constexpr int kDetailRows = 30000;
constexpr int kPrescriptionRows = 8000;
constexpr int kCodes = 150;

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

inline std::string code_of(int i) {
    static const std::array<const char*, 8> kGroupCodes = {"AI110", "AI251", "AK760", "AK746",
                                                           "AE119", "AC169", "AD051", "AT310"};
    if (i < static_cast<int>(kGroupCodes.size()))
        return kGroupCodes[static_cast<std::size_t>(i)];
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%c%02d%d", i % 4 == 0 ? 'B' : 'A', "JKLMNR"[i % 6], i % 100, i % 10);
    return buf;
}

inline std::string day_text(const common::DateTime& start, long long offset) {
    return common::format_date(common::add_days(start, offset));
}

struct PersonFiles {
    fs::path dir;
    fs::path basic;
    fs::path detail;
    fs::path rx;
};

// The person's files in `dir`; `scale` divides every row count and `times` multiplies it (1
// and 1 is the heavy person). More rows are a longer history, five years earlier for each
// time, so that a day holds as many visits and lines as before.
inline PersonFiles write_person(int scale, const fs::path& dir, int times = 1) {
    const int basic_rows = kBasicRows * times / scale;
    const int detail_rows = kDetailRows * times / scale;
    const int prescription_rows = kPrescriptionRows * times / scale;
    PersonFiles files;
    files.dir = dir;
    fs::create_directories(files.dir);
    files.basic = files.dir / "basic.csv";
    files.detail = files.dir / "detail.csv";
    files.rx = files.dir / "rx.csv";
    const common::DateTime start = common::add_days(common::make_date(2021, 1, 2), -1825LL * (times - 1));

    std::string basic;
    common::append_csv_record(basic, {"진료시작일", "병·의원&약국", "진단과", "입원/외래", "주상병코드", "주상병명",
                                      "내원일수", "자동차보험총진료비"});
    std::vector<std::pair<std::string, std::string>> visits;  // (date, hospital) of visit rows
    for (int i = 0; i < basic_rows; ++i) {
        const std::string date = day_text(start, i * 1825LL * times / basic_rows);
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

}  // namespace person_detail

using person_detail::PersonFiles;
using person_detail::write_person;

}  // namespace ovra::bench
