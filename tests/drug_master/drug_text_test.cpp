#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/drug_master/drug_text.h"

namespace ovra::drug_master {
namespace {

TEST(DrugText, NormalizeText) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json(), ""},
        {false, ""},
        {0, ""},
        {"", ""},
        {"·()[]/-", ""},
        {"ＡＢＣ", ""},
        {"ㄱㄴㄷ", ""},
        {"ＡＢＣ정", "정"},
        {"  ABC-123 미리그람 ", "abc 123 밀리그램"},
        {"밀리그람 미리그램", "밀리그램 밀리그램"},
        {"마이크로그람", "마이크로그램"},
        {"12,5mg/1정", "12 5mg 1정"},
        {"a\tb\n\nc   d", "a b c d"},
        {"Straße", "strasse"},
        {"5㎎ 10µg", "5 10 g"},
        {123, "123"},
        {true, "true"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalize_text(input), expected) << input.dump();
}

// A name read from a wrapped cell and the name printed on one line are one medication.
TEST(DrugText, NameKeysHoldNoWhiteSpace) {
    EXPECT_EQ(drug_name_key(" 세파클러캡슐250밀리그 램\n"), "세파클러캡슐250밀리그램");
    EXPECT_EQ(drug_name_key("아스피린\u3000장용정"), "아스피린장용정");
}

TEST(DrugText, ProductNameForms) {
    struct Case {
        const char* name;
        const char* compact;
        const char* stem;
        const char* parenthetical;
    };
    const std::vector<Case> cases = {
        {"가나정10밀리그람(다라마산염)_(10mg/1정)", "가나정10밀리그람(다라마산염)", "가나정10밀리그람", "다라마산염"},
        {"  가나정  ", "가나정", "가나정", ""},
        {"가나정_(1정)   ", "가나정", "가나정", ""},
        {"A_B_(x)", "A", "A", "x"},
        {"가나정()", "가나정()", "가나정", ""},
        {"가나정(1정)", "가나정(1정)", "가나정", ""},
        {"가나정(10mg)(라마)", "가나정(10mg)(라마)", "가나정", ""},
        {"a(b(d))", "a(b(d))", "a", "d"},
        {"가나[주]정_500", "가나[주]정", "가나", ""},
        {"가나정( 라마 )", "가나정( 라마 )", "가나정", "라마"},
        {"가나정(٣정)", "가나정(٣정)", "가나정", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_compact_product_name(c.name), c.compact) << c.name;
        EXPECT_EQ(_product_stem(c.name), c.stem) << c.name;
        EXPECT_EQ(_extract_parenthetical_ingredient(c.name), c.parenthetical) << c.name;
    }
}

TEST(DrugText, CompactNameOnlyCutsTheLastLine) {
    EXPECT_EQ(_compact_product_name("가_나\n다"), "가_나\n다");
    EXPECT_EQ(_compact_product_name("가\n나_다"), "가\n나");
    EXPECT_EQ(_compact_product_name("가_나\n"), "가");
    EXPECT_EQ(_compact_product_name("가_(나)\n\t"), "가");
}

TEST(DrugText, AliasesOfTheWorkedExample) {
    const Json entry = {{"product_name", "가나정10밀리그람(다라마산염)_(10mg/1정)"},
                        {"ingredient_name", "다라마산염"},
                        {"ingredient_code", "K123AB"},
                        {"product_code", "641234567"}};
    EXPECT_EQ(aliases_for_entry(entry), (AliasSet{"가나정10밀리그램 다라마산염 10mg 1정", "가나정10밀리그램 다라마산염",
                                                  "가나정10밀리그램", "다라마산염", "k123ab", "641234567"}));
    EXPECT_EQ(searchable_aliases_for_entry(entry),
              (AliasSet{"가나정10밀리그램 다라마산염 10mg 1정", "가나정10밀리그램 다라마산염", "가나정10밀리그램"}));
    const CounterpartMap none;
    EXPECT_EQ(aliases_for_entry(entry, &none), aliases_for_entry(entry));
}

TEST(DrugText, AliasLengthThresholds) {
    // "가나" (2) is dropped, "가나다" (3) is exact only, digits are never searchable.
    EXPECT_EQ(aliases_for_entry(Json{{"product_name", "가나"}, {"ingredient_name", "가나다"}}), AliasSet{"가나다"});
    EXPECT_EQ(searchable_aliases_for_entry(Json{{"product_name", "가나다"}}), AliasSet{});
    EXPECT_EQ(searchable_aliases_for_entry(Json{{"product_name", "가나다라"}}), AliasSet{"가나다라"});
    EXPECT_EQ(searchable_aliases_for_entry(Json{{"product_name", "1234 5678"}}), AliasSet{});
    EXPECT_EQ(aliases_for_entry(Json{{"product_name", "1234 5678"}}), AliasSet{"1234 5678"});
    EXPECT_EQ(aliases_for_entry(Json{{"product_name", nullptr}, {"product_code", 0}, {"ingredient_code", false}}),
              AliasSet{});
    EXPECT_EQ(aliases_for_entry(Json{{"product_code", 641234567}}), AliasSet{"641234567"});
    EXPECT_EQ(aliases_for_entry(Json::object()), AliasSet{});
    EXPECT_THROW(aliases_for_entry(Json::array()), ValueError);
    EXPECT_THROW(searchable_aliases_for_entry("가나다라"), ValueError);
}

TEST(DrugText, AliasesTakeSaltVariants) {
    const CounterpartMap counterparts = {{"도네페질염산염", "염산도네페질"}};
    const Json entry = {{"product_name", "가나정(도네페질염산염)"}, {"ingredient_name", "도네페질염산염"}};
    EXPECT_EQ(aliases_for_entry(entry, &counterparts),
              (AliasSet{"가나정 도네페질염산염", "가나정 염산도네페질", "가나정", "도네페질염산염", "염산도네페질"}));
    EXPECT_EQ(searchable_aliases_for_entry(entry, &counterparts),
              (AliasSet{"가나정 도네페질염산염", "가나정 염산도네페질"}));
}

}  // namespace
}  // namespace ovra::drug_master
