#include <gtest/gtest.h>

#include "app/drug_master/drug_atc_catalog.h"

namespace ovra::drug_master::catalog {
namespace {

TEST(DrugAtcCatalog, HoldsEveryRowAndKeyword) {
    ASSERT_EQ(DRUG_CLASS_RULES.size(), 22u);
    size_t keywords = 0;
    for (const auto& rule : DRUG_CLASS_RULES)
        keywords += rule.keywords.size();
    EXPECT_EQ(keywords, 400u);
    EXPECT_EQ(DRUG_CLASS_RULES.front().atc_code, "N05BA");
    EXPECT_EQ(DRUG_CLASS_RULES.back().atc_code, "C10AA");
    EXPECT_EQ(DRUG_CLASS_RULES[14].estimated_condition, "호르몬 억제 치료(적응증 확인 필요)");
    // Keywords are stored in their normalised form.
    for (const auto& rule : DRUG_CLASS_RULES) {
        for (auto keyword : rule.keywords)
            EXPECT_EQ(_normalize_text(Json(keyword)), keyword);
    }
}

TEST(DrugAtcCatalog, SummaryCountsKeywordsPerRule) {
    const Json summary = catalog_summary();
    ASSERT_EQ(summary.size(), 22u);
    EXPECT_EQ(summary[11], (Json{{"atc_code", "L01"},
                                 {"drug_class", "항종양제(항암제)"},
                                 {"clinical_significance", "high"},
                                 {"keyword_count", 79}}));
    EXPECT_EQ(summary[14]["atc_code"], "L02AE");
    EXPECT_EQ(summary[14]["keyword_count"], 6);
    const std::vector<int> expected = {21, 10, 7,  25, 12, 10, 18, 21, 10, 8,  22,
                                       79, 29, 16, 6,  12, 18, 12, 14, 22, 16, 12};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(summary[i]["keyword_count"], expected[i]) << summary[i]["atc_code"];
}

TEST(DrugAtcCatalog, Normalisation) {
    EXPECT_EQ(_normalize_text(Json()), "");
    EXPECT_EQ(_normalize_text("Alprazolam 0.5mg"), "alprazolam 0 5mg");
    EXPECT_EQ(_normalize_text("졸피뎀(스틸녹스)"), "졸피뎀 스틸녹스");
    EXPECT_EQ(_normalize_text("  Valproic-Acid\t_x "), "valproic acid x");
    EXPECT_EQ(_normalize_text("Straße ſ \u212A"), "strasse s k");
    EXPECT_EQ(_normalize_text("ＡＢＣ·ㄱ漢"), "");
    // The catalog keeps old unit spellings as they are.
    EXPECT_EQ(_normalize_text("미리그람"), "미리그람");
}

struct CatalogCase {
    const char* text;
    const char* atc_code;  // nullptr: no match
    const char* condition;
    const char* keyword;
};

void PrintTo(const CatalogCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class CatalogLookup : public ::testing::TestWithParam<CatalogCase> {};

TEST_P(CatalogLookup, FindsFirstRuleAndKeyword) {
    const CatalogCase& c = GetParam();
    const Json result = lookup_drug_text(c.text);
    if (c.atc_code == nullptr) {
        EXPECT_EQ(result, Json::object());
        return;
    }
    ASSERT_FALSE(result.empty()) << c.text;
    EXPECT_EQ(result["atc_code"], c.atc_code);
    EXPECT_EQ(result["matched_keyword"], c.keyword);
    if (c.condition != nullptr) {
        EXPECT_EQ(result["estimated_condition"], c.condition);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogLookup,
    ::testing::Values(CatalogCase{"", nullptr, nullptr, nullptr}, CatalogCase{"···", nullptr, nullptr, nullptr},
                      CatalogCase{"-", nullptr, nullptr, nullptr},
                      CatalogCase{"Alprazolam 0.5mg", "N05BA", "불안·공황(진정제)", "alprazolam"},
                      CatalogCase{"ZOLPIDEM", "N05CF", "수면·진정", "zolpidem"},
                      CatalogCase{"졸피뎀(스틸녹스)", "N05CF", nullptr, "졸피뎀"},
                      CatalogCase{"로라제팜 쿠에티아핀", "N05BA", "불안·공황(진정제)", "로라제팜"},
                      CatalogCase{"duloxetine pregabalin", "N06AX", nullptr, "duloxetine"},
                      CatalogCase{"sitagliptin metformin", "A10", "당뇨병", "metformin"},
                      CatalogCase{"clopidogrel aspirin", "B01AC", nullptr, "aspirin"},
                      CatalogCase{"명인브로마제팜정", "N05BA", nullptr, "브로마제팜"},
                      CatalogCase{"eszopiclone", "N05CF", nullptr, "zopiclone"},
                      CatalogCase{"desvenlafaxine", "N06AX", nullptr, "venlafaxine"},
                      CatalogCase{"dihydrocodeine", "N02A", "마약성 진통", "codeine"},
                      CatalogCase{"Valproic-Acid", "N03A", nullptr, "valproic acid"},
                      CatalogCase{"valproic_acid", "N03A", nullptr, "valproic acid"},
                      CatalogCase{"valproicacid", nullptr, nullptr, nullptr},
                      CatalogCase{"escitalo pram", nullptr, nullptr, nullptr},
                      CatalogCase{"ＳＥＲＴＲＡＬＩＮＥ", nullptr, nullptr, nullptr},
                      CatalogCase{"SERTRALINE", "N06AB", nullptr, "sertraline"},
                      CatalogCase{"\u017Fertraline", "N06AB", "우울·불안", "sertraline"},
                      CatalogCase{"amlodipine", nullptr, nullptr, nullptr},
                      CatalogCase{"ascorbic acid", nullptr, nullptr, nullptr},
                      CatalogCase{"류프로렐린 주사", "L02AE", "호르몬 억제 치료(적응증 확인 필요)", "류프로렐린"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(DrugAtcCatalog, MatchHasExactlyTheFiveKeys) {
    const Json result = lookup_drug_text("Atorvastatin 10mg");
    EXPECT_EQ(result, (Json{{"estimated_condition", "이상지질혈증·동맥경화"},
                            {"atc_code", "C10AA"},
                            {"drug_class", "스타틴"},
                            {"clinical_significance", "medium"},
                            {"matched_keyword", "atorvastatin"}}));
    EXPECT_EQ(result.begin().key(), "estimated_condition");
    EXPECT_EQ(lookup_drug_text(Json()), Json::object());
}

}  // namespace
}  // namespace ovra::drug_master::catalog
