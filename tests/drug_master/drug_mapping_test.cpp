#include <gtest/gtest.h>

#include "app/drug_master/drug_mapping.h"
#include "app/drug_master/official_drug_master.h"
#include "tests/drug_master/master_files.h"

namespace ovra::drug_master {
namespace {

using testing::TempDir;
using testing::write_master;

TEST(DrugMapping, HoldsEveryRowAndKeyword) {
    ASSERT_EQ(DRUG_MAPPING.size(), 20u);
    size_t keywords = 0;
    for (const auto& row : DRUG_MAPPING) {
        keywords += row.keywords.size();
        EXPECT_EQ(row.skip, &row == &DRUG_MAPPING.back());
    }
    EXPECT_EQ(keywords, 144u);
    EXPECT_EQ(DRUG_MAPPING[15].estimated_condition, "공황/사회불안(β차단제)");
    EXPECT_FALSE(DRUG_MAPPING.back().atc_code.has_value());
}

Json labels(const Json& condition, const Json& atc, const Json& drug_class, const Json& significance) {
    return {{"estimated_condition", condition},
            {"atc_code", atc},
            {"drug_class", drug_class},
            {"clinical_significance", significance}};
}

class DrugMappingLookup : public ::testing::Test {
protected:
    TempDir m_dir;  // no master file: the master answers nothing
    OfficialDrugMaster m_master{m_dir.path()};
};

TEST_F(DrugMappingLookup, LayersAnswerInOrder) {
    const Json none = labels(nullptr, nullptr, nullptr, nullptr);
    Json skip = {{"skip", true}};
    skip.update(none);
    const std::vector<std::pair<Json, Json>> cases = {
        {Json(), none},
        {"", none},
        {" \t\u3000", none},
        {"옴니파크주", skip},
        {"이오헥솔주사", skip},
        {"Omnipaque", none},
        {"아토르바스타틴", labels("고지혈증", "C10AA", "스타틴", "medium")},
        {"리피토정(아토르바스타틴칼슘)", labels("고지혈증", "C10AA", "스타틴", "medium")},
        {"Atorvastatin", labels("이상지질혈증·동맥경화", "C10AA", "스타틴", "medium")},
        {"암로디핀", labels("고혈압", "C09", "항고혈압제", "medium")},
        {"amlodipine", none},
        {"졸피뎀(스틸녹스)", labels("불면증", "N05CF", "수면제", "high")},
        {"리튬 졸피뎀", labels("양극성장애/기분안정", "N03AX", "기분안정제", "high")},
        {"세로켈정", labels("정신증/조울증(비정형)", "N05AX", "비정형항정신병약", "high")},
        {"쎄로켈", none},
        {"아토르 바스타틴", none},
        {"  인데랄정 ", labels("공황/사회불안(β차단제)", "C07AB", "베타차단제", "medium")},
        {"에티졸람정 0.5mg", labels("불안/공황장애(벤조)", "N05BA", "벤조디아제핀", "high")},
        {"tamoxifen", labels("암 치료(호르몬 요법)", "L02", "호르몬 항암제", "high")},
    };
    for (const auto& [name, expected] : cases) {
        const Json result = lookup_drug(name, m_master);
        EXPECT_EQ(result, expected) << name.dump();
        EXPECT_EQ(result.begin().key(), expected.begin().key()) << name.dump();
    }
}

TEST_F(DrugMappingLookup, MasterMatchWinsEvenOverSkipRow) {
    write_master(m_dir.path(), Json::array({{{"product_name", "옴니파크주300"},
                                             {"ingredient_name", "이오헥솔"},
                                             {"atc_code", "V08AB02"},
                                             {"product_code", "643900010"}}}));
    OfficialDrugMaster master(m_dir.path());
    const Json result = lookup_drug(" 옴니파크주300 ", master);
    EXPECT_EQ(result, (Json{{"estimated_condition", "조영제"},
                            {"atc_code", "V08AB02"},
                            {"drug_class", "조영제"},
                            {"clinical_significance", "low"},
                            {"source", "official_drug_master"},
                            {"matched_keyword", "옴니파크주300"}}));
    // Names the master does not know fall through to the table.
    EXPECT_EQ(lookup_drug("옴니파크", master)["skip"], true);
}

TEST(DrugMappingDefault, UsesTheProgramsMaster) {
    EXPECT_EQ(lookup_drug("아토르바스타틴")["estimated_condition"], "고지혈증");
}

}  // namespace
}  // namespace ovra::drug_master
