#include <gtest/gtest.h>

#include "app/disclosure/analyzer_codes.h"

using namespace ovra::disclosure;

TEST(NormalizeCode, WhiteSpaceGoesAndBBecomesA) {
    struct Case {
        const char* code;
        const char* want;
    } cases[] = {
        {" B C 73.9 ", "AC73.9"},
        {"AC73.9", "AC73.9"},
        {"BM545", "AM545"},
        {"bM545", "bM545"},
        {"I10", "I10"},
        {"", ""},
        {" \u3000\t", ""},
        {"\u00a0A E 119\u2003", "AE119"},
        {"B", "A"},
        {"A\x1c"
         "E11",
         "AE11"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_code(c.code), c.want) << c.code;
}

TEST(CleanDiseaseName, OnePrefixAtMost) {
    EXPECT_EQ(clean_disease_name("(한방) 요통"), " 요통");
    EXPECT_EQ(clean_disease_name("(양방)요통"), "요통");
    EXPECT_EQ(clean_disease_name("(양방)(한방)요통"), "(한방)요통");
    EXPECT_EQ(clean_disease_name("요통(양방)"), "요통(양방)");
    EXPECT_EQ(clean_disease_name(" (양방)요통"), " (양방)요통");
    EXPECT_EQ(clean_disease_name(""), "");
}

TEST(IsChronic, ExactCodesAfterTrimming) {
    EXPECT_TRUE(is_chronic(" AE119\u3000"));
    EXPECT_TRUE(is_chronic("AN189"));
    EXPECT_FALSE(is_chronic("AE11.9"));
    EXPECT_FALSE(is_chronic("AI10"));
    EXPECT_FALSE(is_chronic("ae119"));
}

TEST(IsCritical, Cases) {
    struct Case {
        const char* code;
        const char* name;
        bool want;
    } cases[] = {
        {"AI489", "심방세동", true},
        {"AI219", "", true},
        {"AC73", "", true},
        {"AD24", "유방의 양성 종양", false},
        {"AX999", "양성 종양 (암 의심)", false},
        {"AD05", "유방의 제자리암", false},
        {"AD059", "상피내암", false},
        {"AD151", "심장의 양성 신생물, 판막", true},
        {"AX999", "양성종양 및 협심증", true},
        {"AN189", "만성 콩팥병", true},
        {"AI10", "고혈압", false},
        {" AI489 ", "", true},
        {"AK746", "", true},
        {"AZ000", "위암", true},
        {"AZ000", "판막 질환", true},
        {"AJ00", "급성 비인두염", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_critical(c.code, c.name), c.want) << c.code << " " << c.name;
    EXPECT_TRUE(is_chronic("AN189") && is_critical("AN189", "만성 콩팥병"));
}

TEST(NeoplasmTypeLabel, FixedLabels) {
    EXPECT_EQ(neoplasm_type_label("malignant"), "악성신생물");
    EXPECT_EQ(neoplasm_type_label("in_situ"), "제자리암/상피내암");
    EXPECT_EQ(neoplasm_type_label("benign"), "양성 신생물");
    EXPECT_EQ(neoplasm_type_label("uncertain"), "경계성/불명 신생물");
    EXPECT_EQ(neoplasm_type_label("In_situ"), "");
    EXPECT_EQ(neoplasm_type_label(""), "");
}
