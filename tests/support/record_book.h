#pragma once
// Books of customers as long-kept books are found on disk: a register written at once, and
// registered customers with years of record files each (a basic record CSV of `visits` visits
// and a detail record CSV of `lines_per_visit` fee lines a visit; dates from 2021, six
// hospitals and a pharmacy, ten kinds of fee line).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customer_register/service.h"
#include "app/features/customers/runtime.h"

namespace ovra::testing {

// A register of `count` customers (codes 1 to count) written at once, with their working
// fields, as a long-kept list is found on disk.
inline void write_register(int count) {
    namespace dl = features::customer_register;
    Json rows = Json::array();
    Json meta = Json::array();
    for (int i = 1; i <= count; ++i) {
        const std::string code = std::to_string(i);
        Json row = Json::object();
        for (const std::string& field : dl::ORIGINAL_CUSTOMERS_FIELDS)
            row[field] = "";
        row["Unnamed: 0"] = std::to_string(i - 1);
        row["code"] = code;
        row["이름"] = "고객" + code;
        row["성별"] = i % 2 ? "남" : "여";
        row["생년월일"] = "1985-01-02";
        row["휴대폰 번호"] = "010-1234-" + std::to_string(1000 + i % 9000);
        row["이메일"] = "c" + code + "@example.com";
        row["주소"] = "서울특별시 중구 세종대로 " + code;
        row["세부주소"] = code + "호";
        row["주민번호"] = "850102-1******";
        row["계좌번호"] = "110-" + code;
        row["특이사항"] = "메모 " + code;
        row["운전 여부"] = "{'승용차': True, '승합차': False, '화물차': False, '건설기계': False}";
        rows.push_back(std::move(row));
        meta.push_back(features::customer_register::make_default_meta(code, "2025-01-01 09:00:00"));
    }
    features::customer_register::normalize_original_customer_rows(rows);
    dl::_write_original_customers_csv(dl::_customers_file(), rows);
    dl::_write_customer_meta(meta);
}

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
