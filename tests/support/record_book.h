#pragma once
// A book of registered customers with years of record files each, as a long-kept book is
// found on disk: every customer registered, with a basic record CSV of `visits` visits and a
// detail record CSV of `lines_per_visit` fee lines a visit (dates from 2021, six hospitals
// and a pharmacy, ten kinds of fee line).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/features/customers/runtime.h"

namespace ovra::testing {

// The customer's name in a generated book: a family name, a given name and the number.
inline std::string record_book_name(int i) {
    static const char* family[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"};
    static const char* given[] = {"민수", "지영", "서연", "도윤", "하늘", "예린", "현우", "수빈", "태양", "가은"};
    return std::string(family[i % 10]) + given[(i / 10) % 10] + std::to_string(i);
}

// Registers the customers and writes their record files; (code, name) of each, in order.
inline std::vector<std::pair<std::string, std::string>> write_record_book(int customers, int visits,
                                                                          int lines_per_visit) {
    static const char* hospitals[] = {"서울대학교병원", "한국의원", "중앙병원", "동네내과", "바른정형외과", "온누리약국"};
    static const char* departments[] = {"내과", "외과", "정형외과", "이비인후과", "피부과", ""};
    static const char* fees[] = {"진찰료", "위 절제술", "수액제 주입료", "응급의료관리료", "봉합술(추가)",
                                 "혈액검사", "주사료", "내시경 검사", "처치료", "투약료"};
    const auto date_of = [](int visit) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", 2021 + visit / 50, 1 + (visit % 50) / 5,
                      1 + (visit % 5) * 5);
        return std::string(text);
    };
    std::vector<std::pair<std::string, std::string>> people;
    const std::filesystem::path db = features::customers::file_store().test_db_dir();
    for (int i = 0; i < customers; ++i) {
        const std::string name = record_book_name(i);
        const std::string code = features::customers::add_customer(Json{{"name", name}})["code"];
        people.emplace_back(code, name);
        const std::filesystem::path folder = db / code;
        std::filesystem::create_directories(folder);
        std::ofstream basic(folder / ("[" + code + "] 기본진료내역.csv"), std::ios::binary);
        basic << "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분),"
                 "내가낸의료비(진료비)\r\n";
        for (int v = 0; v < visits; ++v)
            basic << date_of(v) << ',' << hospitals[v % 6] << ',' << departments[(v / 6) % 6] << ",외래,K35,충수염,1,"
                  << 10000 + v * 997 << ",3000\r\n";
        std::ofstream detail(folder / ("[" + code + "] 세부진료내역.csv"), std::ios::binary);
        detail << "진료시작일,병·의원&약국,진료내역,코드명,1회투약량,1회투여횟수,총투약일수\r\n";
        for (int v = 0; v < visits; ++v)
            for (int l = 0; l < lines_per_visit; ++l)
                detail << date_of(v) << ',' << hospitals[v % 6] << ",처치 및 수술료," << fees[(v + l) % 10] << ",1,1,"
                       << 1 + l % 3 << "\r\n";
    }
    return people;
}

}  // namespace ovra::testing
