#include <gtest/gtest.h>

#include "app/common/datetime.h"
#include "app/features/customer_register/service.h"

using ovra::Json;
using ovra::common::DateTime;
using namespace ovra::features::customer_register;

namespace {

struct Case {
    Json value;
    std::string expected;
};

DateTime day(int y, int m, int d) { return DateTime{y, m, d}; }

}  // namespace

TEST(CustomerNormalizers, Names) {
    const std::vector<Case> cases = {
        {"가 *나다", "가 나다"},
        {"가*나*다", "가나다"},
        {" \u3000홍\t  길동 \u3000", "홍 길동"},
        {"** *", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_customer_name_text(c.value), c.expected) << c.value.dump();
}

TEST(CustomerNormalizers, BirthDates) {
    const std::vector<Case> cases = {
        {"1985-01-02", "1985-01-02"}, {"1985.01.02", "1985-01-02"},  {"1985/01/02", "1985-01-02"},
        {"19850102", "1985-01-02"},   {"1985년 01월 02일", "1985-01-02"}, {"１９８５－０１－０２", "1985-01-02"},
        {"1985.1.2", ""},             {"85-01-02", ""},             {"1985-01-02 10:30", ""},
        {"1985-02-29", ""},           {"2000-02-29", "2000-02-29"}, {"0000-01-01", ""},
        {"   ", ""},                  {nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_birth_date_text(c.value), c.expected) << c.value.dump();
}

TEST(CustomerNormalizers, ResidentNumbers) {
    const std::vector<Case> cases = {
        {"850102-1******", "1985-01-02"}, {"850102-6******", "1985-01-02"}, {"050102-3******", "2005-01-02"},
        {"990102-9******", "1899-01-02"}, {"8501021234567", "1985-01-02"},  {"850102", ""},
        {"850102-******", ""},            {"851302-1******", ""},           {"850229-1******", ""},
        {"850102-１******", ""}, {"850102-٣******", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(birth_date_from_resident_number(c.value), c.expected) << c.value.dump();
}

TEST(CustomerNormalizers, AgesCountTheBirthdayAndLeapDays) {
    EXPECT_EQ(calculate_age_from_birth_date_text("1985-01-02", day(2025, 1, 2)), "40");
    EXPECT_EQ(calculate_age_from_birth_date_text("1985-01-02", day(2025, 1, 1)), "39");
    EXPECT_EQ(calculate_age_from_birth_date_text("2000-02-29", day(2021, 2, 28)), "20");
    EXPECT_EQ(calculate_age_from_birth_date_text("2000-02-29", day(2021, 3, 1)), "21");
    EXPECT_EQ(calculate_age_from_birth_date_text("2030-01-01", day(2025, 1, 1)), "0");
    EXPECT_EQ(calculate_customer_age_text("", "850102-1******", day(2025, 6, 1)), "40");
    EXPECT_EQ(calculate_customer_age_text("1985-02-30", "850102-1******", day(2025, 6, 1)), "40");
    EXPECT_EQ(calculate_customer_age_text("1990-06-01", "850102-1******", day(2025, 6, 1)), "35");
    EXPECT_EQ(calculate_customer_age_text("", "", day(2025, 6, 1)), "");
}

TEST(CustomerNormalizers, OptionalDatesAndTags) {
    const std::vector<Case> dates = {
        {"2024.03.05", "2024-03-05"}, {"2024/3/5", "2024/3/5"}, {"2024-02-30", "2024-02-30"},
        {" 내년 봄 ", "내년 봄"},     {"  ", ""},
    };
    for (const Case& c : dates)
        EXPECT_EQ(normalize_optional_date_text(c.value), c.expected) << c.value.dump();
    const std::vector<Case> tags = {
        {"골프, 등산,골프 ,,\n낚시", "골프,등산,낚시"},
        {Json::array({" 골프", "", "골프", "등산"}), "골프,등산"},
        {"Golf,golf", "Golf,golf"},
        {"등산/캠핑;낚시", "등산/캠핑;낚시"},
        {"골프\r\n낚시", "골프,낚시"},
        {nullptr, ""},
    };
    for (const Case& c : tags)
        EXPECT_EQ(normalize_interest_tags_text(c.value), c.expected) << c.value.dump();
}

TEST(CustomerNormalizers, FolderStatus) {
    EXPECT_EQ(normalize_folder_status_value("서류대기", true), "자료대기");
    EXPECT_EQ(normalize_folder_status_value("분석중"), "분석대기");
    EXPECT_EQ(normalize_folder_status_value(" 분석완료 "), "분석완료");
    EXPECT_EQ(normalize_folder_status_value("", true), "분석대기");
    EXPECT_EQ(normalize_folder_status_value(nullptr), "자료대기");
    EXPECT_EQ(normalize_folder_status_value("분석 완료", false), "자료대기");
}

TEST(CustomerNormalizers, DrivingTypesBothWays) {
    const std::string all_off = "{'승용차': False, '승합차': False, '화물차': False, '건설기계': False}";
    const std::vector<Case> to_stored = {
        {"승용차, 화물차", "{'승용차': True, '승합차': False, '화물차': True, '건설기계': False}"},
        {"화물차/승용차", "{'승용차': True, '승합차': False, '화물차': True, '건설기계': False}"},
        {"", all_off},
        {nullptr, all_off},
        {"오토바이", all_off},
        {"  {'승용차': True}  ", "{'승용차': True}"},
    };
    for (const Case& c : to_stored)
        EXPECT_EQ(driving_types_to_original(c.value), c.expected) << c.value.dump();
    const std::vector<Case> to_display = {
        {"{'승용차': True, '승합차': False, '화물차': True, '건설기계': False}", "승용차, 화물차"},
        {"{}", ""},
        {"{'오토바이': True}", "오토바이"},
        {"{\"a\": 1, 'b': 0, 'c': 'x', 'd': [], 'e': [None], 'f': None,}", "a, c, e"},
        {"승용차 / 화물차", "승용차, 화물차"},
        {"{'승용차', '화물차'}", "{'승용차', '화물차'}"},
        {"{승용차}", "{승용차}"},
    };
    for (const Case& c : to_display)
        EXPECT_EQ(driving_types_from_original(c.value), c.expected) << c.value.dump();
    EXPECT_EQ(driving_types_from_original(driving_types_to_original("화물차, 승용차, 오토바이")), "승용차, 화물차");
}

TEST(CustomerNormalizers, AnniversaryFlags) {
    EXPECT_TRUE(_normalize_anniv_bool(true));
    EXPECT_FALSE(_normalize_anniv_bool(false));
    for (const char* yes : {"true", "TRUE", " True "})
        EXPECT_TRUE(_normalize_anniv_bool(yes)) << yes;
    for (Json no : {Json("1"), Json("yes"), Json("y"), Json("false"), Json("  "), Json()})
        EXPECT_FALSE(_normalize_anniv_bool(no)) << no.dump();
}
