#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/drug_master/salt_notation.h"

namespace ovra::drug_master {
namespace {

TEST(SaltNotation, CounterpartOfOneWrittenForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"세티리진염산염", "염산세티리진"},
        {"염산세티리진", "세티리진염산염"},
        {"아트로핀황산염", "황산아트로핀"},
        {"황산아트로핀", "아트로핀황산염"},
        {"덱스트로메토르판브롬화수소산염", "브롬화수소산덱스트로메토르판"},
        {"브롬화수소산덱스트로메토르판", "덱스트로메토르판브롬화수소산염"},
        {"코데인인산염수화물", "인산코데인수화물"},
        {"인산코데인수화물", "코데인수화물인산염"},
        {" 세티리진염산염\u3000", "염산세티리진"},
        {"세티리진 염산염", ""},
        {"세티리진염산염2", ""},
        {"세티리진염산염a", ""},
        {"(세티리진염산염)", ""},
        {"가염산염", ""},
        {"염산가", ""},
        {"염산염", ""},
        {"초산염", ""},
        {"염산세티리진염산염", "염산염산세티리진"},
        {"아세트아미노펜", ""},
        {"", ""},
    };
    for (const auto& [form, counterpart] : cases)
        EXPECT_EQ(_salt_notation_counterpart(form), counterpart) << form;
}

TEST(SaltNotation, CounterpartsByCodeDoNotDependOnEntryOrder) {
    Json entries = Json::array({
        {{"ingredient_code", "K1"}, {"ingredient_name", "도네페질염산염수화물"}},
        {{"ingredient_code", " K1 "}, {"ingredient_name", "염산도네페질"}},
        {{"ingredient_code", "K2"}, {"ingredient_name", "아세트아미노펜"}},
        {{"ingredient_name", "세티리진염산염"}, {"product_name", "가나정(염산세티리진)"}},
        {{"ingredient_code", "K3"}, {"product_name", "다라정(아트로핀황산염)_(1정)"}},
    });
    const CounterpartsByCode expected = {
        {"K1",
         {{"도네페질염산염수화물", "염산도네페질수화물"},
          {"도네페질염산염", "염산도네페질"},
          {"염산도네페질", "도네페질염산염"}}},
        {"K3", {{"아트로핀황산염", "황산아트로핀"}}},
    };
    EXPECT_EQ(build_salt_notation_counterparts(entries), expected);
    std::swap(entries[0], entries[1]);
    EXPECT_EQ(build_salt_notation_counterparts(entries), expected);
    EXPECT_EQ(build_salt_notation_counterparts(Json()), CounterpartsByCode{});
    EXPECT_THROW(build_salt_notation_counterparts(Json::array({"K1"})), ValueError);
}

TEST(SaltNotation, TextVariantsReplaceOneKeyOnce) {
    const CounterpartMap k1 = {
        {"도네페질염산염수화물", "염산도네페질수화물"},
        {"도네페질염산염", "염산도네페질"},
        {"염산도네페질", "도네페질염산염"},
    };
    EXPECT_EQ(_salt_notation_text_variants("가나정(도네페질염산염수화물)", &k1),
              AliasSet{"가나정(염산도네페질수화물)"});
    EXPECT_EQ(_salt_notation_text_variants("염산도네페질 염산도네페질", &k1), AliasSet{"도네페질염산염 염산도네페질"});
    EXPECT_EQ(_salt_notation_text_variants("아세트아미노펜", &k1), AliasSet{});
    EXPECT_EQ(_salt_notation_text_variants("", &k1), AliasSet{});
    const CounterpartMap empty;
    EXPECT_EQ(_salt_notation_text_variants("염산도네페질", &empty), AliasSet{});
    EXPECT_EQ(_salt_notation_text_variants("염산도네페질", nullptr), AliasSet{});
}

// Entries that each gain the alias "공통명" only through their salt variants.
Json salt_entry(const char* code, const char* atc) {
    return {{"ingredient_code", code}, {"ingredient_name", "가나다염산염"}, {"atc_code", atc}};
}

AliasFunction name_alias() {
    return [](const Json& entry, const CounterpartMap* counterparts) {
        AliasSet aliases{entry.value("ingredient_name", "")};
        if (counterparts && !counterparts->empty())
            aliases.insert("공통명");
        return aliases;
    };
}

std::vector<AliasSet> additions_for(const Json& entries, const std::vector<AliasSet>& baseline) {
    return _collect_salt_notation_additions(entries, build_salt_notation_counterparts(entries), baseline, name_alias());
}

TEST(SaltNotation, FirstEntryFixesTheClassOfANewAlias) {
    const Json x = salt_entry("K1", "N05BA01");
    const Json y = salt_entry("K2", "C10AA05");
    const Json x2 = salt_entry("K3", "N05BA12");
    const std::vector<AliasSet> baseline(3, AliasSet{"가나다염산염"});
    EXPECT_EQ(additions_for(Json::array({x, y, x2}), baseline), (std::vector<AliasSet>{{"공통명"}, {}, {"공통명"}}));
    EXPECT_EQ(additions_for(Json::array({y, x, x2}), baseline), (std::vector<AliasSet>{{"공통명"}, {}, {}}));
}

TEST(SaltNotation, BaselineClassesGuardNewAliases) {
    const Json x = salt_entry("K1", "N05BA01");
    const Json y = salt_entry("K2", "C10AA05");
    const Json holder_y = {{"ingredient_name", "공통명"}, {"atc_code", "C10AA07"}};
    const Json holder_x = {{"ingredient_name", "공통명"}, {"atc_code", "N05BA06"}};
    EXPECT_EQ(additions_for(Json::array({x, y, holder_y}), {{"가나다염산염"}, {"가나다염산염"}, {"공통명"}}),
              (std::vector<AliasSet>{{}, {"공통명"}, {}}));
    EXPECT_EQ(additions_for(Json::array({x, y, holder_y, holder_x}),
                            {{"가나다염산염"}, {"가나다염산염"}, {"공통명"}, {"공통명"}}),
              (std::vector<AliasSet>{{}, {}, {}, {}}));
}

TEST(SaltNotation, UnclassifiedEntriesShareOneClass) {
    const Json a = salt_entry("K1", "");
    const Json b = salt_entry("K2", "none");
    const Json c = salt_entry("K3", "N05BA01");
    const std::vector<AliasSet> baseline(3, AliasSet{"가나다염산염"});
    EXPECT_EQ(additions_for(Json::array({a, b, c}), baseline), (std::vector<AliasSet>{{"공통명"}, {"공통명"}, {}}));
}

}  // namespace
}  // namespace ovra::drug_master
