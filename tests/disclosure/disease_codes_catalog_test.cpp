#include <gtest/gtest.h>

#include <tuple>

#include "app/common/json.h"
#include "app/disclosure/disease_codes.h"

namespace ovra::disclosure {
namespace {

TEST(DiseaseCodesCatalog, SummaryListsTheThirteenSets) {
    const Json expected = common::json_parse(R"json([
      {"set_id": "malignant_neoplasm", "ranges": ["C00-C97"], "prefixes": []},
      {"set_id": "in_situ_neoplasm", "ranges": ["D00-D09"], "prefixes": []},
      {"set_id": "uncertain_neoplasm", "ranges": ["D37-D48"], "prefixes": []},
      {"set_id": "cardiac_major", "ranges": ["I05-I09", "I20-I25", "I34-I37"], "prefixes": []},
      {"set_id": "heart_failure", "ranges": [], "prefixes": ["I50"]},
      {"set_id": "cerebrovascular", "ranges": ["I60-I69"], "prefixes": []},
      {"set_id": "liver_major", "ranges": [], "prefixes": ["K703", "K74"]},
      {"set_id": "kidney_major", "ranges": [], "prefixes": ["N18"]},
      {"set_id": "hiv", "ranges": [], "prefixes": ["B20", "B21", "B22", "B23", "B24"]},
      {"set_id": "diabetes", "ranges": [], "prefixes": ["E10", "E11", "E12", "E13", "E14"]},
      {"set_id": "hypertension", "ranges": ["I10-I15"], "prefixes": []},
      {"set_id": "mental_health", "ranges": ["F00-F99"], "prefixes": []},
      {"set_id": "cognitive_neuro", "ranges": ["F00-F03"], "prefixes": ["G30", "G20", "G3184", "F067"]}
    ])json");
    const Json summary = catalog_summary();
    EXPECT_EQ(summary.size(), 13u);
    EXPECT_EQ(common::json_compact(summary), common::json_compact(expected));
    EXPECT_EQ(DISCLOSURE_SETS.size(), 13u);
}

TEST(DiseaseCodesCatalog, GroupTablesOutsideTheListing) {
    ASSERT_EQ(BENIGN_NEOPLASM_RANGES.size(), 1u);
    EXPECT_EQ(BENIGN_NEOPLASM_RANGES[0], (CodeRange{"D10", "D36"}));
    EXPECT_TRUE(CARDIAC_MAJOR_PREFIXES.empty());
    EXPECT_EQ(CARDIAC_MAJOR_RANGES.size(), 3u);
}

TEST(DiseaseCodesCatalog, NormalForm) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {" c 73.9 ", "AC739"},
        {"AC73", "AC73"},
        {"BC73", "AC73"},
        {"C73", "AC73"},
        {"C73.9", "AC739"},
        {"bc73.9", "AC739"},
        {"A", "AA"},
        {"B", "AB"},
        {"AB20", "AB20"},
        {"B20", "A20"},
        {"c\u00a07\u30003", "AC73"},
        {"..", ""},
        {"", ""},
        {" \t ", ""},
        {nullptr, ""},
        {false, ""},
        {0, ""},
        {73, "A73"},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(normalize_disclosure_code(code), expected) << common::json_compact(code);
        EXPECT_EQ(normalize_disclosure_code(expected), expected) << "normal form is stable";
    }
}

TEST(DiseaseCodesCatalog, NeoplasmTypeByCode) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AC739", "malignant"},
        {"AC00", "malignant"},
        {"AC97", "malignant"},
        {"AC98", ""},
        {"AC99", ""},
        {"AD48", "uncertain"},
        {"AD37", "uncertain"},
        {"AD49", ""},
        {"AD10", "benign"},
        {"AD36", "benign"},
        {"AD09", "in_situ"},
        {"AD3", "in_situ"},
        {"AD1", "in_situ"},
        {"AC7", "malignant"},
        {"AC7A", "malignant"},
        {"C73.9", "malignant"},
        {"C\uff17\uff13", "malignant"},  // full-width digits count as digits
        {"D\uff10\uff19", "in_situ"},
        {"ACX", ""},
        {"AI21", ""},
        {"", ""},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(classify_neoplasm_type_by_code(code), expected) << code;
}

TEST(DiseaseCodesCatalog, SetMembership) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"AI509", "heart_failure", true},
        {"AI500", "heart_failure", true},
        {"AI509", "ten_major", true},
        {"AI509", "six_major", false},
        {"AI219", "cardiac_major", true},
        {"AI219", "six_major", true},
        {"AI219", "dementia_care_major", true},
        {"AI219", "ten_major", true},
        {"AI07", "cardiac_major", true},
        {"AI30", "cardiac_major", false},
        {"AI37", "cardiac_major", true},
        {"AI649", "cerebrovascular", true},
        {"AK7030", "liver_major", true},
        {"AK7030", "six_major", true},
        {"AK7030", "dementia_care_major", false},
        {"AK740", "liver_major", true},
        {"AK740", "six_major", true},
        {"AK740", "dementia_care_major", false},
        {"AK709", "liver_major", false},
        {"AK709", "six_major", false},
        {"AK70", "liver_major", false},
        {"AN189", "kidney_major", true},
        {"AN189", "eleven_major", true},
        {"AB20", "hiv", true},
        {"AB24", "ten_major", true},
        {"AB20", "eleven_major", true},
        {"AA20", "hiv", false},
        {"AA20", "ten_major", false},
        {"B20", "hiv", false},
        {"B20", "eleven_major", false},
        {"AE11", "diabetes", true},
        {"AE11", "ten_major", false},
        {"AI10", "hypertension", true},
        {"AI10", "ten_major", false},
        {"AF03", "cognitive_neuro", true},
        {"AF03", "mental_health", true},
        {"AF04", "cognitive_neuro", false},
        {"AG3184", "cognitive_neuro", true},
        {"AG318", "cognitive_neuro", false},
        {"AF067", "cognitive_neuro", true},
        {"AG20", "cognitive_neuro", true},
        {"AF32", "ten_major", true},
        {"AC50", "cancer_only", true},
        {"AC50", "malignant_neoplasm", true},
        {"AD05", "in_situ_neoplasm", true},
        {"AD40", "uncertain_neoplasm", true},
        {"AD10", "malignant_neoplasm", false},
        {"AD10", "in_situ_neoplasm", false},
        {"AD10", "uncertain_neoplasm", false},
        {"AD10", "benign_neoplasm", false},
        {"AB20", " hiv\t", true},
        {"AB20", "HIV", false},
        {"AB20", "", false},
        {"", "six_major", false},
        {"AC50", "unknown", false},
    };
    for (const auto& [code, set_id, expected] : cases)
        EXPECT_EQ(is_in_disclosure_set(code, set_id), expected) << code << " in " << set_id;
    EXPECT_FALSE(is_in_disclosure_set("AB20", nullptr));
    EXPECT_FALSE(is_in_disclosure_set(nullptr, "hiv"));
}

TEST(DiseaseCodesCatalog, TenAndElevenMajorAgreeForEveryCode) {
    for (char chapter = 'A'; chapter <= 'Z'; ++chapter)
        for (int number = 0; number < 100; ++number) {
            const std::string code = "A" + std::string(1, chapter) + (number < 10 ? "0" : "") + std::to_string(number);
            EXPECT_EQ(is_in_disclosure_set(code, "ten_major"), is_in_disclosure_set(code, "eleven_major")) << code;
        }
}

TEST(DiseaseCodesCatalog, RangeAndDigitSteps) {
    EXPECT_EQ(_numeric_text("AC739", U'C'), "739");
    EXPECT_EQ(_numeric_text("AC7A9", U'C'), "7");
    EXPECT_EQ(_numeric_text("AD739", U'C'), "");
    EXPECT_EQ(_numeric_text("ACX", U'C'), "");

    // Ends in different chapters never match.
    EXPECT_FALSE(_in_range("AC50", CodeRange{"C00", "D99"}));
    // Ends with different digit counts compare on the shorter count: 7 to 8.
    EXPECT_TRUE(_in_range("AC89", CodeRange{"C7", "C80"}));
    EXPECT_TRUE(_in_range("AC7", CodeRange{"C7", "C80"}));
    EXPECT_FALSE(_in_range("AC90", CodeRange{"C7", "C80"}));
    EXPECT_FALSE(_in_range("AC69", CodeRange{"C7", "C80"}));
    // An end too short to hold a chapter and a digit never matches.
    EXPECT_FALSE(_in_range("AC5", CodeRange{"C", "C9"}));
    EXPECT_FALSE(_in_range("", CodeRange{"C00", "C97"}));
    EXPECT_TRUE(_in_range("c 50.1", CodeRange{"C00", "C97"}));

    const std::array<CodeRange, 1> ranges{{{"I10", "I15"}}};
    const std::array<std::string_view, 1> prefixes{"X"};
    EXPECT_TRUE(_matches_any("AX123", ranges, prefixes));
    EXPECT_TRUE(_matches_any("AI12", ranges));
    EXPECT_FALSE(_matches_any("AI16", ranges, prefixes));
    EXPECT_FALSE(_matches_any("AI12", {}, {}));
}

}  // namespace
}  // namespace ovra::disclosure
