#include "app/features/records/record_rules.h"

#include <set>

#include <gtest/gtest.h>

#include "app/common/errors.h"

using ovra::Json;
using ovra::KeyError;
using ovra::ValueError;
using namespace ovra::features::records;

namespace {

// The message a failing validation carries, or "" when it passes.
std::string validation_message(const std::string& key, const Json& value, const Json& default_value = Json::array()) {
    try {
        validate_rule_setting_lines(key, value, default_value);
    } catch (const ValueError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(SurgeryKeywords, DefaultListHas194DistinctTermsInOrder) {
    ASSERT_EQ(DEFAULT_SURGERY_KEYWORDS.size(), 194u);
    EXPECT_EQ(std::set<std::string>(DEFAULT_SURGERY_KEYWORDS.begin(), DEFAULT_SURGERY_KEYWORDS.end()).size(), 194u);
    EXPECT_EQ(DEFAULT_SURGERY_KEYWORDS.front(), "천자");
    EXPECT_EQ(DEFAULT_SURGERY_KEYWORDS[151], "고주파");
    EXPECT_EQ(DEFAULT_SURGERY_KEYWORDS[152], "절골술");
    EXPECT_EQ(DEFAULT_SURGERY_KEYWORDS.back(), "내시경 수술");
    EXPECT_EQ(DEFAULT_SURGERY_KEYWORDS[35], "뇌혈관 수술");
    EXPECT_EQ(DEFAULT_TERTIARY_HOSPITAL_LIST.size(), 48u);
    EXPECT_EQ(DEFAULT_TERTIARY_HOSPITAL_LIST.back(), "학교법인성균관대학삼성창원병원");
}

TEST(SurgeryKeywords, LegacyDefaultIsUpgraded) {
    const Json legacy = {"수술", "절제", "봉합", "천자", "생검", "마취", "고정술", "개건술"};
    const Json settings = {{"theme", "dark"}, {"surgery_keywords", legacy}};
    Json upgraded = upgrade_legacy_surgery_keyword_settings(settings);
    EXPECT_EQ(upgraded["surgery_keywords"], Json(DEFAULT_SURGERY_KEYWORDS));
    EXPECT_EQ(upgraded["theme"], "dark");
    EXPECT_EQ(settings["surgery_keywords"], legacy);  // the caller's object is untouched

    EXPECT_EQ(upgrade_legacy_surgery_keyword_settings(settings, Json{"a"})["surgery_keywords"], Json{"a"});
    EXPECT_EQ(upgrade_legacy_surgery_keyword_settings(settings, Json::array())["surgery_keywords"],
              Json(DEFAULT_SURGERY_KEYWORDS));

    const Json as_text = {{"surgery_keywords", " 수술\r\n절제\r\n\r\n 봉합 \r\n천자\n생검\n마취\n고정술\n개건술\n"}};
    EXPECT_EQ(upgrade_legacy_surgery_keyword_settings(as_text)["surgery_keywords"], Json(DEFAULT_SURGERY_KEYWORDS));
}

TEST(SurgeryKeywords, OtherValuesStayAsTheyAre) {
    const std::vector<Json> kept = {
        Json{"절제", "수술", "봉합", "천자", "생검", "마취", "고정술", "개건술"},
        Json{"수술", "절제", "봉합", "천자", "생검", "마취", "고정술", "개건술", "개건술"},
        Json{"수술", "절제", "봉합", "천자", "생검", "마취", "고정술"},
        Json::array(),
        Json(""),
    };
    for (const Json& value : kept) {
        const Json settings = {{"surgery_keywords", value}};
        EXPECT_EQ(upgrade_legacy_surgery_keyword_settings(settings), settings) << value.dump();
    }
    EXPECT_EQ(upgrade_legacy_surgery_keyword_settings(Json{{"a", 1}}), (Json{{"a", 1}}));
    EXPECT_EQ(upgrade_legacy_surgery_keyword_settings(nullptr), Json::object());
}

TEST(RuleLines, LenientReading) {
    const Json none = Json::array();
    EXPECT_EQ(parse_rule_lines("상해:봉합,고정", none), (std::vector<LabelRule>{{"상해", {"봉합", "고정"}}}));
    EXPECT_EQ(parse_rule_lines(Json{"a = b = c"}, none), (std::vector<LabelRule>{{"a", {"b = c"}}}));
    EXPECT_EQ(parse_rule_lines(Json{"x: y = z"}, none), (std::vector<LabelRule>{{"x: y", {"z"}}}));
    EXPECT_EQ(parse_rule_lines(Json{"수술"}, none), (std::vector<LabelRule>{{"수술", {"수술"}}}));
    EXPECT_EQ(parse_rule_lines(Json{"봉합, 고정"}, none), (std::vector<LabelRule>{{"봉합, 고정", {"봉합", "고정"}}}));
    EXPECT_TRUE(parse_rule_lines(Json{"= 봉합", "상해 ="}, Json{"x = y"}).empty());
    EXPECT_EQ(parse_rule_lines(Json{" ", ""}, Json{"x = y"}), (std::vector<LabelRule>{{"x", {"y"}}}));
    // Labels may repeat.
    EXPECT_EQ(parse_rule_lines("a = 1\na = 2", none).size(), 2u);
}

TEST(RuleLines, StringListReading) {
    EXPECT_EQ(normalize_string_list(Json{" 자동차, 교통사고 ", "", 5}, Json::array()),
              (std::vector<std::string>{"자동차, 교통사고", "5"}));
    EXPECT_EQ(normalize_string_list(nullptr, Json{" a "}), (std::vector<std::string>{" a "}));
    EXPECT_EQ(normalize_string_list(Json{{"k", 1}}, Json{"d"}), (std::vector<std::string>{"d"}));
    EXPECT_EQ(normalize_string_list("A\r\n\r\na\n", Json{"d"}), (std::vector<std::string>{"A", "a"}));
}

TEST(RuleLines, ValidationStoresCleanLines) {
    EXPECT_EQ(validate_rule_setting_lines("surgery_category_rules", "상해:봉합,고정", Json::array()),
              Json{"상해 = 봉합, 고정"});
    EXPECT_EQ(validate_rule_setting_lines("surgery_tier_rules", Json::array(), Json{"3종=마취 ,재건"}),
              Json{"3종 = 마취, 재건"});
    EXPECT_EQ(validate_rule_setting_lines("car_accident_keywords", "", Json{"자동차", "자보"}),
              (Json{"자동차", "자보"}));
    EXPECT_EQ(validate_rule_setting_lines("car_accident_keywords", Json{" 자동차, 교통사고 "}, Json::array()),
              Json{"자동차, 교통사고"});
    EXPECT_EQ(validate_rule_setting_lines("surgery_tier_rules", Json{"a = x", "a = x"}, Json::array()),
              (Json{"a = x", "a = x"}));
}

TEST(RuleLines, ValidationMessages) {
    struct Case {
        std::string key;
        Json value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"surgery_tier_rules", Json{"3종 마취"}, "1번째 줄은 '라벨 = 키워드1, 키워드2' 형식이어야 합니다."},
        {"surgery_tier_rules", "a = b\n\n수술", "2번째 줄은 '라벨 = 키워드1, 키워드2' 형식이어야 합니다."},
        {"car_accident_rules", Json{"= 봉합"}, "1번째 줄의 라벨이 비어 있습니다."},
        {"car_accident_rules", Json{"a = b", "상해 = , "}, "2번째 줄에 키워드가 없습니다."},
        {"surgery_keywords", Json{"A", "a", "b", "B", "A"}, "중복 항목이 있습니다: a, B, A"},
        {"procedure_keywords", Json{"x", "X", "x", "y", "Y"}, "중복 항목이 있습니다: X, x, Y"},
        {"tertiary_hospital_list", Json{"Straße", "STRASSE"}, "중복 항목이 있습니다: STRASSE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validation_message(c.key, c.value), c.message) << c.value.dump();
    EXPECT_EQ(validation_message("surgery_keywords", Json::array(), Json{"a", ""}), "2번째 줄이 비어 있습니다.");
}

TEST(RecordRules, BuiltFromSettingsOverDefaults) {
    const Json defaults = default_record_rule_settings();
    const Json stored = {{"car_accident_keywords", Json{" ", ""}},
                         {"surgery_keywords", Json{"절제"}},
                         {"surgery_tier_rules", Json{"y =", "= x"}},
                         {"car_accident_rules", "사고 = 자보"}};
    int calls = 0;
    const RecordRules rules = get_record_rules(
        [&] {
            ++calls;
            return stored;
        },
        defaults);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rules.car_accident_keywords, (std::vector<std::string>{"자동차", "교통사고", "자보", "대인"}));
    EXPECT_EQ(rules.surgery_keywords, (std::vector<std::string>{"절제"}));
    EXPECT_TRUE(rules.surgery_tier_rules.empty());
    EXPECT_EQ(rules.car_accident_rules, (std::vector<LabelRule>{{"사고", {"자보"}}}));
    EXPECT_EQ(rules.tertiary_hospital_list.size(), 48u);
    EXPECT_EQ(rules.surgery_category_rules.size(), 2u);
    const Json as_json = rules.to_json();
    EXPECT_EQ(as_json.size(), 9u);
    EXPECT_EQ(as_json.begin().key(), "tertiary_hospital_list");
    EXPECT_EQ(as_json["car_accident_rules"], Json::parse(R"([["사고", ["자보"]]])"));

    Json incomplete = defaults;
    incomplete.erase("procedure_category_rules");
    EXPECT_THROW(get_record_rules([] { return Json::object(); }, incomplete), KeyError);
}

TEST(SafeInt, LenientNumberCells) {
    const std::vector<std::pair<Json, long long>> cases = {
        {"12,345", 12345},
        {"-1,234", -1234},
        {"", 0},
        {"-", 0},
        {nullptr, 0},
        {"원", 0},
        {"1,234.5", 12345},
        {0, 0},
        {false, 0},
        {true, 0},
        {7, 7},
        {" 3 000 원", 3000},
        {"٣٤", 34},
        {12.5, 125},
        {"-0", 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(safe_int(value), expected) << value.dump();
    EXPECT_THROW(safe_int("1-2"), ValueError);
    EXPECT_THROW(safe_int("--1"), ValueError);
}
