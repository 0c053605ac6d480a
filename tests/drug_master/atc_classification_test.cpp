#include <gtest/gtest.h>

#include <map>

#include "app/drug_master/atc_classification.h"

namespace ovra::drug_master {
namespace {

TEST(AtcClassification, TablesAreComplete) {
    EXPECT_EQ(ATC_CLASS_RULES.size(), 35u);
    ASSERT_EQ(ATC_L2_KO.size(), 94u);
    EXPECT_EQ(ATC_L1_KO.size(), 14u);
    std::map<std::string_view, int> kinds;
    for (const auto& [code, group] : ATC_L2_KO)
        ++kinds[group.kind];
    EXPECT_EQ(kinds, (std::map<std::string_view, int>{{"disease", 61}, {"mixed", 19}, {"non_disease", 14}}));
    EXPECT_EQ(ATC_L2_KO.at("V08").name, "조영제");
    EXPECT_EQ(ATC_L1_KO.at("V"), "기타 약물");
    EXPECT_EQ(ATC_CLASS_RULES[34].prefix, "A06");
}

TEST(AtcClassification, NormalisesToFirstToken) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"", ""},
        {Json(), ""},
        {12345, ""},
        {"N5BA", ""},
        {"n05ba01", "N05BA01"},
        {" N05 BA01\t\n", "N05BA01"},
        {"ATC: N05BA01", "N05BA01"},
        {"N05BA012", "N05BA01"},
        {"C10AA05/C09AA02", "C10AA05"},
        {"N05\u3000BA\u00A001", "N05BA01"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(_normalize_atc(input), expected) << input.dump();
}

TEST(AtcClassification, FallsBackLevelByLevel) {
    struct Case {
        const char* code;
        const char* drug_class;
        const char* source;
        const char* significance;
        bool signal;
        const char* kind;  // nullptr: no "atc_kind"
    };
    const std::vector<Case> cases = {
        {"N05BA01", "벤조디아제핀계 항불안제", "exact_rule", "high", true, nullptr},
        {"N05C", "정신신경용제(진정·수면)", "exact_rule", "high", true, nullptr},
        {"B01AC06", "항혈소판제", "exact_rule", "medium", true, nullptr},
        {"A10BA02", "당뇨병용제", "exact_rule", "medium", true, nullptr},
        {"C10AA05/C09AA02", "스타틴", "exact_rule", "medium", true, nullptr},
        {"A06AB02", "완하·장처치제", "exact_rule", "low", true, nullptr},
        {"A11CC05", "비타민제", "atc_l2", "low", false, "non_disease"},
        {"S01XA", "안과용제", "atc_l2", "low", false, "mixed"},
        {"C08CA01", "칼슘채널차단제", "atc_l2", "low", true, "disease"},
        {"D12", "피부과용제", "atc_l1", "low", false, nullptr},
        {"V99", "기타 약물", "atc_l1", "low", false, nullptr},
        {"E01", "기타 약물", "fallback", "low", false, nullptr},
        {"Q01", "기타 약물", "fallback", "low", false, nullptr},
    };
    for (const auto& c : cases) {
        const Json record = classify_atc(c.code, "Some English label");
        ASSERT_FALSE(record.empty()) << c.code;
        EXPECT_EQ(record["drug_class"], c.drug_class) << c.code;
        EXPECT_EQ(record["classification_source"], c.source) << c.code;
        EXPECT_EQ(record["clinical_significance"], c.significance) << c.code;
        EXPECT_EQ(record["condition_signal"], c.signal) << c.code;
        EXPECT_EQ(record["atc_label"], "") << c.code;
        if (c.kind) {
            EXPECT_EQ(record["atc_kind"], c.kind) << c.code;
        } else {
            EXPECT_FALSE(record.contains("atc_kind")) << c.code;
        }
    }
}

TEST(AtcClassification, RecordShape) {
    const Json rule = classify_atc(" n05 ba01 ");
    EXPECT_EQ(rule, (Json{{"estimated_condition", "불안·공황(진정제)"},
                          {"atc_code", "N05BA01"},
                          {"drug_class", "벤조디아제핀계 항불안제"},
                          {"clinical_significance", "high"},
                          {"atc_label", ""},
                          {"classification_source", "exact_rule"},
                          {"condition_signal", true}}));
    EXPECT_EQ(rule.begin().key(), "estimated_condition");
    const Json group = classify_atc("A11CC05");
    EXPECT_EQ(group["estimated_condition"], "비타민제");
    EXPECT_EQ(std::prev(group.end()).key(), "atc_kind");
    for (const Json& none : {Json(""), Json(), Json(12345), Json("N5BA")})
        EXPECT_EQ(classify_atc(none), Json::object());
}

TEST(AtcClassification, EntryDrugClass) {
    EXPECT_EQ(_entry_drug_class(Json{{"atc_code", "C10AA05"}}), "스타틴");
    EXPECT_EQ(_entry_drug_class(Json{{"atc_code", "xx"}, {"atc_label", "Statin"}}), "");
    EXPECT_EQ(_entry_drug_class(Json::object()), "");
}

}  // namespace
}  // namespace ovra::drug_master
