#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/disclosure/analyzer_hospital.h"
#include "app/disclosure/analyzer_tables.h"

using namespace ovra::disclosure;

namespace {
template <typename List>
bool has(const List& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

// Each table's size, so that a lost or doubled entry shows.
TEST(AnalyzerTables, EntryCounts) {
    EXPECT_EQ(CHRONIC_CODES.size(), 7u);
    EXPECT_EQ(CRITICAL_CODES.size(), 12u);
    EXPECT_EQ(CRITICAL_PREFIXES.size(), 1u);
    EXPECT_EQ(CRITICAL_KEYWORDS.size(), 11u);
    EXPECT_EQ(DISEASE_GROUPS.size(), 3u);
    EXPECT_EQ(DISEASE_GROUPS[0].codes.size(), 10u);
    EXPECT_EQ(DISEASE_GROUPS[0].drugs.size(), 8u);
    EXPECT_EQ(DISEASE_GROUPS[1].codes.size(), 11u);
    EXPECT_EQ(DISEASE_GROUPS[1].drugs.size(), 5u);
    EXPECT_EQ(DISEASE_GROUPS[2].codes.size(), 5u);
    EXPECT_EQ(DISEASE_GROUPS[2].drugs.size(), 3u);
    EXPECT_EQ(SURGERY_EVIDENCE_DRUGS.size(), 5u);
    EXPECT_EQ(EXAM_EVIDENCE_DRUGS.size(), 4u);
    EXPECT_EQ(DRUG_DISEASE_MAP.size(), 43u);
    EXPECT_EQ(SURGERY_KEYWORDS.size(), 29u);
    EXPECT_EQ(EXAM_KEYWORDS.size(), 16u);
    EXPECT_EQ(EXAM_ACRONYM_KEYWORDS.size(), 6u);
    EXPECT_EQ(ADMIN_EVIDENCE_KEYWORDS.size(), 8u);
    EXPECT_EQ(MATERIAL_COST_KEYWORDS.size(), 4u);
    EXPECT_EQ(NON_SURGICAL_FOLLOWUP_KEYWORDS.size(), 2u);
    EXPECT_EQ(PHARMACY_KEYWORDS.size(), 1u);
    EXPECT_EQ(REVIEW_EXAM_TERMS.size(), 10u);
    EXPECT_EQ(_INPATIENT_ROOM.size(), 6u);
    EXPECT_EQ(_INPATIENT_ER_OBS.size(), 4u);
    EXPECT_EQ(_INPATIENT_MGMT.size(), 12u);
    EXPECT_EQ(_SURGERY_CONFIDENCE_RANK.size(), 5u);
    EXPECT_EQ(INFERRED_MEDICATION_CRITERIA_IDS.size(), 3u);
}

TEST(AnalyzerTables, OrderAndEntriesThatOtherStepsRelyOn) {
    EXPECT_EQ(EXAM_KEYWORDS[13], "심전도검사");
    EXPECT_EQ(EXAM_KEYWORDS[14], "결장경검사");
    EXPECT_EQ(EXAM_KEYWORDS[15], "면역조직(세포)화학검사");
    EXPECT_FALSE(has(INFERRED_MEDICATION_CRITERIA_IDS, "dementia_care_3555"));
    EXPECT_EQ(INFERRED_MEDICATION_CRITERIA_IDS[0], "33155_general");
    EXPECT_EQ(_SURGERY_CONFIDENCE_RANK[3].confidence, "unknown");
    EXPECT_EQ(_SURGERY_CONFIDENCE_RANK[3].rank, 0);
    EXPECT_EQ(_SURGERY_CONFIDENCE_RANK[4].confidence, "legacy");
    EXPECT_EQ(_SURGERY_CONFIDENCE_RANK[4].rank, 0);
    EXPECT_TRUE(contains_code(CHRONIC_CODES, "AN185"));
    EXPECT_TRUE(contains_code(CRITICAL_CODES, "AN185"));
    EXPECT_TRUE(contains_code(CRITICAL_CODES, "AI64"));
    EXPECT_FALSE(contains_code(CRITICAL_CODES, "AI640"));
    EXPECT_TRUE(has(DISEASE_GROUPS[0].codes, "AI350"));
    EXPECT_EQ(DISEASE_GROUPS[0].key, "cardiac");
    EXPECT_EQ(DISEASE_GROUPS[1].label, "간질환군");
    EXPECT_EQ(DISEASE_GROUPS[2].label, "화상/외상군");
    for (const auto& group : DISEASE_GROUPS) {
        for (std::string_view drug : group.drugs)
            EXPECT_TRUE(std::none_of(drug.begin(), drug.end(), [](char c) { return std::isupper(c); })) << drug;
    }
    EXPECT_TRUE(has(DISEASE_GROUPS[1].drugs, "biphenyl dimethyl"));
    EXPECT_EQ(DRUG_DISEASE_MAP[11].keyword, "omeprazole");
    EXPECT_EQ(DRUG_DISEASE_MAP[12].keyword, "esomeprazole");
    EXPECT_EQ(DRUG_DISEASE_MAP[17].keyword, "biphenyl dimethyl dicarboxylate");
    EXPECT_EQ(DRUG_DISEASE_MAP[17].label, "간보호(DDB)");
    EXPECT_EQ(DRUG_DISEASE_MAP[42].label, "근이완(근골격통증)");
    EXPECT_EQ(SURGERY_KEYWORDS[28], "가피절제");
    EXPECT_EQ(_INPATIENT_MGMT[11], "관리료 -입원환자");
    EXPECT_EQ(EXAM_SOURCE_PERFORMED, "performed_exam");
    EXPECT_EQ(EXAM_SOURCE_CONTRAST_DRUG, "contrast_drug_inferred");
    EXPECT_EQ(EXAM_SOURCE_NO_SIGNAL, "recommendation_signal_missing");
}

TEST(AnalyzerTables, StartValues) {
    EXPECT_EQ(REFERENCE_DATE_STR, ovra::common::format_date(REFERENCE_DATE));
    EXPECT_LE(REFERENCE_DATE, ovra::common::now_local());
    // The counters start as a fresh record; other tests of this executable may have measured.
    EXPECT_EQ(HospitalMatchShadow{}.to_json().dump(),
              R"({"total":0,"diff":0,"diff_substr_only":0,"diff_exact_only":0,"examples":[]})");
}

TEST(AnalyzerTables, KeywordMatcherAgreesWithPlainSearch) {
    const std::array<std::string_view, 5> keywords = {"관리료", "x", "가산", "재료대", "수술 후 처치"};
    const KeywordMatcher matcher(keywords);
    for (std::string_view text :
         {"환자관리료", "야간 가산", "재료", "max", "수술 후 처치(단순)", "수술후처치", "관", "", "리료"})
        EXPECT_EQ(matcher.found_in(text), contains_any(text, keywords)) << text;
    EXPECT_TRUE(matcher.found_in("max"));
    EXPECT_FALSE(matcher.found_in("리료"));
    const std::array<std::string_view, 1> empty_keyword = {""};
    EXPECT_TRUE(KeywordMatcher(empty_keyword).found_in(""));
    EXPECT_TRUE(contains_any("", empty_keyword));
}
