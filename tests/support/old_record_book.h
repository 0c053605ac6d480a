#pragma once
// A customer-data folder as an update finds it: record files the program stored in its older
// forms (printed names, a picked prescription table without the fill columns), and beside them
// files the conversion must leave byte for byte: the planner's own record-named tables, an import
// copy of a picked CSV, tables in the forms the roads store today, a file not in one encoding,
// and an old form in a place or under a name the program never stored it.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/common/text.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

namespace ovra::testing {

struct OldRecordBook {
    // Each file with the bytes it holds once the book is converted (for a protected file, its
    // plain content).
    std::map<std::filesystem::path, std::string> converted;
    std::map<std::filesystem::path, std::string> kept;
    std::map<std::filesystem::path, std::string> sealed;
};

inline std::string cp949(const std::string& text) {
    return common::encode(text, "cp949");
}

// Writes the book into the customer-data folder `root`; with `temp_session`, the tables of a
// temporary session too (a start sweeps a session folder no stored session lists).
inline OldRecordBook write_old_record_book(const std::filesystem::path& root, bool temp_session = true) {
    namespace fs = std::filesystem;
    OldRecordBook book;
    const fs::path db = root / "db";
    const fs::path processed = root / "_temp_sessions" / "uploads" / "records" / "20250314_101500_000001" / "processed";
    const std::string printed = cp949(
        "진료시작일,병·의원&약국,진단과,입원/내원,주상병코드,주상병명,진료일수,청구진료비총금액\r\n"
        "2024-06-21,서울내과의원,내과,외래,I109,본태성(일차성) 고혈압,3,59502\r\n");
    const std::string stored = cp949(
        "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분)\r\n"
        "2024-06-21,서울내과의원,내과,외래,I109,본태성(일차성) 고혈압,3,59502\r\n");
    const std::string picked_rx =
        "진료시작일,처방/조제,처방기관,조제기관,약품명,성분명,1회투약량,총투약일수\r\n"
        "2024-06-21,처방,서울내과의원,온누리약국,타이레놀정500밀리그램,아세트아미노펜,1,3\r\n";
    const auto convert = [&](const fs::path& file, const std::string& old_bytes, const std::string& new_bytes) {
        write_bytes(file, old_bytes);
        book.converted[file] = new_bytes;
    };
    convert(db / "1" / "[1] 기본진료내역.csv", printed, stored);
    convert(db / "1" / "[1] 처방조제정보.csv", cp949(picked_rx),
            cp949("진료시작일,처방/조제,처방기관,조제기관,약품명,성분명,1회투약량,총투약일수,주상병명,주상병코드\r\n"
                  "2024-06-21,처방,서울내과의원,온누리약국,타이레놀정500밀리그램,아세트아미노펜,1,3,,\r\n"));
    // A name wrapped in its cell, and a fill column the header holds with a blank before it.
    convert(db / "2" / "[2] 기본진료내역 자동차.csv",
            cp949("진료시작일,\"입원/\n내원\", 주상병명,주상병코드,진료일수\r\n2024-02-01,입원,요통,M545,4\r\n"),
            cp949("진료시작일,입원/외래, 주상병명,주상병코드,내원일수\r\n2024-02-01,입원,요통,M545,4\r\n"));
    if (temp_session)
        convert(processed / "박서윤 기본진료내역_20250314.csv", printed, stored);
    const fs::path sealed = db / "2" / "[2] 처방조제정보.csv";
    write_bytes(sealed, storage::protect_file_bytes(cp949(picked_rx)));
    book.sealed[sealed] = cp949(
        "진료시작일,처방/조제,처방기관,조제기관,약품명,성분명,1회투약량,총투약일수,주상병명,주상병코드\r\n"
        "2024-06-21,처방,서울내과의원,온누리약국,타이레놀정500밀리그램,아세트아미노펜,1,3,,\r\n");

    const auto keep = [&](const fs::path& file, const std::string& bytes) {
        write_bytes(file, bytes);
        book.kept[file] = bytes;
    };
    // The planner's own tables beside the program's.
    keep(root / "내 파일" / "세부진료정보_메모.csv", cp949("날짜,메모\r\n2024-01-05,병원 예약\r\n"));
    keep(root / "처방조제정보 정리.csv", cp949("조제일자,약품명\r\n2024-01-05,타이레놀\r\n"));
    keep(root / "내 파일" / "기본진료내역 백업.csv", printed);
    keep(db / "1" / "기본진료내역 사본.csv", printed);
    // A CSV the planner picked, copied as it was under the name the import gives it.
    keep(db / "3" / "[3] 기본진료내역.csv",
         cp949("진료일자,병원,진료일수,본인부담금\r\n2024-03-02,가나의원,1,4500\r\n"));
    // The prescription table staged from a medication workbook, as that road writes it.
    const std::string workbook =
        "\xEF\xBB\xBF"
        "진료시작일,병·의원&약국,처방기관,조제기관,약국,약품명,성분명,1회투약량,총투약일수,약효분류,약품코드,출처\r\n"
        "2024-03-02,가나약국,가나의원,가나약국,가나약국,타이레놀정500밀리그램,아세트아미노펜,1,3,해열진통제,"
        "A123,심평원투약이력\r\n";
    keep(db / "3" / "[3] 처방조제정보_5.csv", workbook);
    if (temp_session)
        keep(processed / "박서윤 처방조제정보.csv", workbook);
    // Printed names over rows of which the last holds a byte no encoding reads; its start alone
    // decodes (the header is read from the first part of a file).
    std::string undecodable = cp949("진료시작일,입원/내원,진료일수\r\n");
    while (undecodable.size() < 20'000)
        undecodable += cp949("2024-01-05,외래,1\r\n");
    undecodable += "2024-01-06,\xFF\xFE,1\r\n";
    keep(db / "4" / "[4] 기본진료내역.csv", undecodable);
    return book;
}

// Whether each file of the book holds what it should once the book is converted.
inline void expect_book(const OldRecordBook& book) {
    for (const auto& [file, bytes] : book.kept)
        EXPECT_EQ(read_bytes(file), bytes) << "changed: " << file;
    for (const auto& [file, bytes] : book.converted)
        EXPECT_EQ(read_bytes(file), bytes) << "not converted: " << file;
    for (const auto& [file, bytes] : book.sealed) {
        EXPECT_TRUE(storage::is_file_encrypted(file)) << file;
        EXPECT_EQ(storage::read_decrypted_bytes(file), bytes) << "not converted: " << file;
    }
}

}  // namespace ovra::testing
