#include <gtest/gtest.h>

#include <tuple>

#include "app/common/json.h"
#include "app/disclosure/criteria.h"

namespace ovra::disclosure {
namespace {

std::vector<std::string> texts(std::span<const std::string_view> list) {
    return {list.begin(), list.end()};
}

TEST(CriteriaDiseaseSets, ListsHoldTheirEntries) {
    using V = std::vector<std::string>;
    EXPECT_EQ(texts(MALIGNANT_NEOPLASM_KEYWORDS), (V{"암", "악성", "악성신생물", "악성 신생물"}));
    EXPECT_EQ(texts(IN_SITU_NEOPLASM_KEYWORDS), (V{"제자리암", "상피내암", "제자리 신생물", "상피내 신생물"}));
    EXPECT_EQ(texts(BENIGN_NEOPLASM_KEYWORDS), (V{"양성신생물", "양성 신생물", "양성종양", "양성 종양"}));
    EXPECT_EQ(texts(UNCERTAIN_NEOPLASM_KEYWORDS),
              (V{"행동양식 불명", "행동양식 미상", "경계성", "상세불명의 신생물", "상세불명 신생물"}));
    EXPECT_EQ(texts(IN_SITU_CODE_PREFIXES),
              (V{"AD00", "AD01", "AD02", "AD03", "AD04", "AD05", "AD06", "AD07", "AD09"}));

    ASSERT_EQ(DISEASE_SETS.size(), 7u);
    const std::vector<std::tuple<std::string, std::string, V, V>> expected = {
        {"six_major",
         "6대질병",
         {"암", "악성", "악성신생물", "악성 신생물", "협심증", "심근경색", "심장판막증", "간경화", "간경화증", "뇌졸중",
          "뇌출혈", "뇌경색"},
         {"AC"}},
        {"cancer_only", "암", {"암", "악성", "악성신생물", "악성 신생물"}, {"AC"}},
        {"in_situ_neoplasm", "제자리암/상피내암", texts(IN_SITU_NEOPLASM_KEYWORDS), texts(IN_SITU_CODE_PREFIXES)},
        {"dementia_care_major",
         "치매간병 특정질병",
         {"암", "악성", "악성신생물", "악성 신생물", "협심증", "심근경색", "심장판막증", "뇌졸중", "뇌출혈", "뇌경색"},
         {"AC"}},
        {"cognitive_neuro",
         "치매/인지장애/파킨슨",
         {"치매", "알츠하이머", "파킨슨", "경도인지장애", "인지기능장애", "인지장애"},
         {}},
        {"ten_major", "10대질병", {}, {}},
        {"eleven_major", "11대질병", {}, {}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [id, label, keywords, prefixes] = expected[i];
        EXPECT_EQ(DISEASE_SETS[i].id, id);
        EXPECT_EQ(DISEASE_SETS[i].label, label) << id;
        EXPECT_EQ(texts(DISEASE_SETS[i].keywords), keywords) << id;
        EXPECT_EQ(texts(DISEASE_SETS[i].code_prefixes), prefixes) << id;
    }
}

TEST(CriteriaDiseaseSets, NeoplasmTypeByCodeThenName) {
    const std::vector<std::tuple<Json, Json, std::string>> cases = {
        // the catalog's code ranges decide first
        {"AC739", "", "malignant"},
        {"AD48", "양성 신생물", "uncertain"},
        {"AD10", "위암", "benign"},
        // codes the catalog does not place
        {" AD05 ", "", "in_situ"},
        {"ADX", "제자리암", "in_situ"},
        {"ADX", "위의 상피내 신생물", "in_situ"},
        {"AD08", "", "in_situ"},  // the catalog's range holds D08 although the prefix list has no AD08
        {"ACX", "", "malignant"},
        {"AZ99", "양성 신생물", "benign"},
        {"AZ99", "상세불명의 신생물", "uncertain"},
        {"AZ99", "행동양식 불명 경계성", "uncertain"},
        {"AZ99", "양성종양, 행동양식 미상", "benign"},
        {"AZ99", "위암", "malignant"},
        {"AZ99", "악성 신생물", "malignant"},
        {"AZ99", "당뇨병", ""},
        {"ac739", "", "malignant"},  // the catalog normalises case itself
        {"", "", ""},
        {nullptr, nullptr, ""},
    };
    for (const auto& [code, name, expected] : cases)
        EXPECT_EQ(classify_neoplasm_type(code, name), expected)
            << common::json_compact(code) << " " << common::json_compact(name);
    EXPECT_EQ(classify_neoplasm_type(), "");
}

TEST(CriteriaDiseaseSets, MembershipByCatalogPrefixAndKeyword) {
    const std::vector<std::tuple<Json, Json, std::string, bool>> cases = {
        {"AC50", "", "six_major", true},
        {"AI219", "", "six_major", true},
        {"AK740", "", "six_major", true},
        {"AK740", "", "dementia_care_major", false},
        {"AZ99", "간경화증", "six_major", true},
        {"AZ99", "간경화", "dementia_care_major", false},
        {"AZ99", "뇌경색", "dementia_care_major", true},
        {"AZ99", "알츠하이머병", "cognitive_neuro", true},
        {"AF03", "", "cognitive_neuro", true},
        {"AZ99", "요통", "cognitive_neuro", false},
        {"AC50", "유방암", "cancer_only", true},
        {"AI219", "협심증", "cancer_only", false},
        // benign, uncertain and in-situ neoplasms pass only by a non-cancer keyword
        {"AZ99", "양성 신생물", "six_major", false},
        {"AZ99", "양성 신생물, 협심증", "six_major", true},
        {"AD10", "양성 신생물", "six_major", false},
        {"AD48", "", "dementia_care_major", false},
        {"AD48", "간경화", "dementia_care_major", false},
        {"AD48", "간경화", "six_major", true},
        {"AZ99", "위의 제자리암", "cancer_only", false},
        {"AZ99", "위의 제자리암, 협심증", "cancer_only", false},
        {"AZ99", "위의 제자리암", "in_situ_neoplasm", true},
        {"AD05", "", "in_situ_neoplasm", true},
        {"AC50", "", "in_situ_neoplasm", false},
        // sets with no lists of their own, and ids in neither table, rest on the catalog
        {"AI509", "", "ten_major", true},
        {"AF20", "", "eleven_major", true},
        {"AE11", "당뇨병", "ten_major", false},
        {"AE11", "", "diabetes", true},
        {"AB20", "", "hiv", true},
        {"AB20", "", " hiv ", true},
        {"AB20", "", "HIV", false},
        {"AZ99", "암", "unknown_set", false},
        {"", "", "six_major", false},
        {nullptr, nullptr, "ten_major", false},
    };
    for (const auto& [code, name, set_id, expected] : cases)
        EXPECT_EQ(is_disease_in_set(code, name, set_id), expected)
            << common::json_compact(code) << " " << common::json_compact(name) << " " << set_id;
}

}  // namespace
}  // namespace ovra::disclosure
