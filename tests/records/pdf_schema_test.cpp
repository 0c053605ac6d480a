#include <gtest/gtest.h>

#include "app/features/records/pdf_parser.h"

using ovra::Json;
using namespace ovra::features::records;

namespace {

struct Failure {
    std::string reason, message, detected, expected;
};

Failure failure(const std::vector<std::string>& header, const std::string& expected = "") {
    try {
        validate_medical_table_schema(header, expected);
    } catch (const MedicalTableSchemaError& e) {
        return {e.reason(), e.what(), e.detected_kind(), e.expected_kind()};
    }
    return {};
}

const std::vector<std::string> kBasic = {"진료개시일", "병·의원&약국", "주상병코드", "주상병명"};
const std::vector<std::string> kPrescription = {"조제일자", "조제기관", "약품명", "처방/조제"};
const char* const kGeneral =
    "지원하는 진료기록 표(기본내역·세부내역·처방내역) 형식이 아닙니다. 각 표에는 다음 열이 필요합니다: "
    "기본내역(「주상병코드」, 「주상병명」) / 세부내역(「진료내역」, 「코드명」) / 처방내역(「약품명」, 「처방/조제」)";

}  // namespace

TEST(SchemaCheck, RecognisesKindsWhateverTheSpacing) {
    EXPECT_EQ(validate_medical_table_schema(kBasic), "basic");
    EXPECT_EQ(validate_medical_table_schema(kBasic, "basic"), "basic");
    EXPECT_EQ(validate_medical_table_schema({"진료 개시일", "병·의원 & 약국", "주 상병 코드", "주상병명"}), "basic");
    EXPECT_EQ(validate_medical_table_schema(
                  {"진료\n개시일", "병·의원\u00a0&\u3000약국", "주 상병\n코드", "주상병명", "주상병명", "비고"}),
              "basic");
    EXPECT_EQ(validate_medical_table_schema({"진료시작일", "병·의원&약국", "진료내역", "코드명"}), "detail");
    EXPECT_EQ(validate_medical_table_schema(kPrescription, "prescription"), "prescription");
}

// The middle-dot forms a Korean text may carry name the provider column as U+00B7 does, in
// the check and in the header a reader keeps; "병의원&약국" without a dot stays unknown.
TEST(SchemaCheck, EveryMiddleDotFormNamesTheProvider) {
    for (const char* dot : {"\u00B7", "\u30FB", "\u318D", "\u2027", "\u2219"}) {
        SCOPED_TRACE(dot);
        const std::string provider = std::string("병") + dot + "의원&약국";
        EXPECT_EQ(validate_medical_table_schema({"진료시작일", provider, "진료내역", "코드명"}), "detail");
        EXPECT_NO_THROW(check_table_reading({"진료시작일", provider, "진료내역", "코드명"}, "detail", false));
        EXPECT_EQ(one_middle_dot(provider), "병·의원&약국");
    }
    EXPECT_EQ(failure({"진료시작일", "병의원&약국", "진료내역", "코드명"}).reason, "missing_provider");
}

TEST(SchemaCheck, FailuresCarryReasonMessageAndKinds) {
    const std::string empty_msg =
        "PDF에서 표의 제목(헤더) 행을 찾지 못했습니다. 표 형식이 아니거나 스캔 이미지로 만들어진 PDF일 수 있습니다.";
    auto f = failure({"", " ", "\n"}, "basic");
    EXPECT_EQ(f.reason, "empty_header");
    EXPECT_EQ(f.message, empty_msg);
    EXPECT_EQ(f.expected, "");

    f = failure({"주상병코드", "주상병명", "병원명"}, "basic");
    EXPECT_EQ(f.reason, "missing_date");
    EXPECT_EQ(f.message, "표에서 진료·처방·조제 날짜 열(진료개시일/처방일자/조제일자 등)을 찾지 못했습니다.");
    f = failure({"진료일자", "주상병코드", "주상병명"});
    EXPECT_EQ(f.reason, "missing_provider");
    EXPECT_EQ(f.message, "표에서 요양기관(병원·약국) 열을 찾지 못했습니다.");

    const std::vector<std::string> only_detail = {"진료일자", "병원명", "진료내역"};
    f = failure(only_detail, "detail");
    EXPECT_EQ(f.reason, "no_match");
    EXPECT_EQ(
        f.message,
        "세부내역 PDF에 「코드명」 열이 없습니다. 공단·심평원에서 받을 때 해당 정보가 포함되도록 다시 받아 주세요.");
    EXPECT_EQ(f.expected, "detail");
    f = failure(only_detail);
    EXPECT_EQ(f.message, kGeneral);
    f = failure(only_detail, "basic_records");
    EXPECT_EQ(f.message, kGeneral);
    EXPECT_EQ(f.expected, "basic_records");

    const std::vector<std::string> both = {"진료일자", "병원명", "주상병코드", "주상병명", "진료내역", "코드명"};
    for (const char* expected : {"", "basic", "detail"}) {
        f = failure(both, expected);
        EXPECT_EQ(f.reason, "ambiguous_match");
        EXPECT_EQ(
            f.message,
            "한 파일에 서로 다른 종류의 표(기본내역·세부내역·처방내역)가 섞여 있습니다. 기본·세부·처방 내역을 각각 "
            "따로 받아 올려 주세요.");
        EXPECT_EQ(f.expected, expected);
    }

    f = failure(kPrescription, "detail");
    EXPECT_EQ(f.reason, "kind_mismatch");
    EXPECT_EQ(f.message, "파일명은 세부내역 PDF로 보이는데 표 내용은 처방내역 형식입니다. 파일을 다시 확인해 주세요.");
    EXPECT_EQ(f.detected, "prescription");
    EXPECT_EQ(f.expected, "detail");
}

TEST(SchemaCheck, KindFromFileName) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2024_처방조제정보.pdf", "prescription"},
        {"세부진료정보.pdf", "detail"},
        {"기본진료내역.pdf", "basic"},
        {"진료 병력.pdf", "basic"},
        {"세부_조제.pdf", "prescription"},
        {"C:\\up\\처 방.pdf", "prescription"},
        {"/tmp/처_방.pdf", ""},
        {"record.pdf", ""},
        {"", ""},
        {"기본.세부.pdf", "detail"},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(expected_kind_from_name(name), kind) << name;
}

TEST(SchemaCheck, LabelsCleaningAndCodes) {
    EXPECT_EQ(_kind_required_label("prescription"), "「약품명」, 「처방/조제」");
    EXPECT_EQ(_kind_required_label("other"), "");
    EXPECT_EQ(_missing_required_groups({"주상병명"}, "basic"), (std::vector<std::string>{"「주상병코드」"}));
    EXPECT_EQ(_clean_header(Json(nullptr)), "");
    EXPECT_EQ(_clean_header(Json(0)), "");
    EXPECT_EQ(_clean_header(Json(false)), "");
    EXPECT_EQ(_clean_header(Json(12)), "12");
    EXPECT_EQ(_clean_header(Json("처방 / 조제")), "처방/조제");
    EXPECT_EQ(SCHEMA_ERROR_CODE_MAP.size(), 6u);
    EXPECT_EQ(SCHEMA_ERROR_CODE_MAP.at("ambiguous_match"), "SCHEMA_MULTI_MATCH");
    EXPECT_EQ(SCHEMA_ERROR_CODE_MAP.at("missing_date"), "MISSING_DATE_HEADER");
}
