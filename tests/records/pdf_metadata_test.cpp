#include <gtest/gtest.h>

#include "app/features/records/pdf_extraction.h"
#include "tests/records/pdf_test_support.h"

using ovra::Json;
using namespace ovra::features::records;
using namespace ovra::testing;

TEST(PdfMetadataDate, Forms) {
    const std::vector<std::pair<Json, const char*>> cases = {
        {"D:20240503103015+09'00'", "2024-05-03 10:30:15"},
        {"D:20240503", "2024-05-03 00:00:00"},
        {"D:2024050310", "2024-05-03 10:00:00"},
        {"  D:20240503103015Z \n", "2024-05-03 10:30:15"},
        {"D:202405031", "2024-05-03 00:00:00"},
        {"20240503103015", ""},
        {"d:20240503", ""},
        {"D:2024", ""},
        {"D:20241301", ""},
        {"D:2024050325", ""},
        {"D:20240230", ""},
        {nullptr, ""},
        {"", ""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(_parse_pdf_metadata_date(value), expected) << value.dump();
}

TEST(PdfFirstPageDate, Forms) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2024-05-03 10:30", "2024-05-03 10:30:00"},
        {"출력: 2024/05/03 12:10 am", "2024-05-03 00:10:00"},
        {"2024-05-03 12:10 PM", "2024-05-03 12:10:00"},
        {"2024-05-03 13:30 PM", "2024-05-03 13:30:00"},
        {"2024-05-03 10:30PM", "2024-05-03 22:30:00"},
        {"2024. 05. 03 09:07", "2024-05-03 09:07:00"},
        {"2024-05-03 10:30:15", "2024-05-03 10:30:00"},
        {"2024.5.3 2:05 PM", "2024-05-03 14:05:00"},
        {"2024-5-39:05 AM", "2024-05-03 09:05:00"},
        {"2024-05-312:30 PM", "2024-05-03 12:30:00"},
        {"2024-13-01 10:00 then 2024-05-03 11:00", ""},
        {"2024-13-01 10:00 then 2024-5-39:05 AM", "2024-05-03 09:05:00"},
        {"1999-05-03 10:00", ""},
        {"2024-05-03T10:30", ""},
        {"x2024-05-03 10:30", ""},
        {"2024-05-03 25:00", ""},
        {"2024-05-03 10:30 오후", "2024-05-03 10:30:00"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(_parse_first_page_printed_at(std::string(text)), expected) << text;
    EXPECT_EQ(_parse_first_page_printed_at(std::nullopt), "");
}

TEST(RecordPdfPersonName, FromTheNameLine) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"기본진료내역 조회 결과\n출력일시 : 2024-05-03 10:30\n성명 : 김민준    생년월일 : 1985-01-02", "김민준"},
        {"성명:박서윤", "박서윤"},
        {"성 명 ： 남궁민수 님", "남궁민수"},
        {"수진자명 이하은\n", "이하은"},
        {"수진자 : 이하은", "이하은"},
        {"환자명: 김서연", "김서연"},
        {"이름 : 최지우", "최지우"},
        // A header laid out as a table: labels first, the name further on.
        {"성명 생년월일\n성명 정다은", "정다은"},
        {"성명 생년월일 주민등록번호", ""},
        {"성명 : 김", ""},
        {"성명 : 가나다라마바", ""},
        {"기본진료내역 조회 결과\n출력일시 : 2024-05-03 10:30", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(record_pdf_person_name(text), expected) << text;
}

TEST(PdfMetadata, FromTheDocumentAndItsFirstPage) {
    Json meta = extract_record_pdf_metadata(record_pdf("basic_1page.pdf"));
    EXPECT_EQ(meta, (Json{{"pdf_created_at", "2024-05-03 10:30:15"},
                          {"pdf_modified_at", "2024-05-04 09:00:00"},
                          {"pdf_first_page_printed_at", "2024-05-03 10:30:00"},
                          {"data_issued_at", "2024-05-03 10:30:15"},
                          {"data_issued_date", "2024-05-03"},
                          {"data_issued_source", "pdf_metadata"},
                          {"pdf_producer", "NHIS Record Export"},
                          {"pdf_creator", "Ovra fixtures"}}));
    EXPECT_EQ(meta.begin().key(), "pdf_created_at");

    // Protected, without a creation date: the first page's stamp decides.
    for (const std::optional<std::string>& wrong :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("850103")})
        EXPECT_EQ(extract_record_pdf_metadata(record_pdf("basic_protected.pdf"), wrong), Json::object());
    meta = extract_record_pdf_metadata(record_pdf("basic_protected.pdf"), std::string("850102"));
    EXPECT_EQ(meta["pdf_created_at"], "");
    EXPECT_EQ(meta["data_issued_at"], "2024-05-03 14:05:00");
    EXPECT_EQ(meta["data_issued_source"], "pdf_first_page_text");
    EXPECT_EQ(meta.size(), 8u);
    // The first page's name line travels beside the map, which keeps its eight keys.
    const auto named = read_record_pdf_facts(record_pdf("basic_named_protected.pdf"), std::string("19850102"));
    EXPECT_EQ(named.person_name, "김민준");
    EXPECT_EQ(named.metadata.size(), 8u);
    EXPECT_FALSE(named.metadata.contains("person_name"));
    EXPECT_EQ(read_record_pdf_facts(record_pdf("basic_named_protected.pdf"), std::string("1")).person_name, "");

    EXPECT_EQ(extract_record_pdf_metadata(record_pdf("image_only.pdf"))["pdf_first_page_printed_at"], "");
    EXPECT_EQ(extract_record_pdf_metadata(record_pdf("missing.pdf")), Json::object());
    EXPECT_EQ(extract_record_pdf_metadata(record_pdf("basic_1page.expected.json")), Json::object());
}
