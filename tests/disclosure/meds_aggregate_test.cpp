#include <gtest/gtest.h>

#include "app/disclosure/analyzer_medications.h"
#include "tests/disclosure/meds_fixtures.h"

using namespace ovra;
using namespace ovra::disclosure;
using meds_testing::NoMaster;
using meds_testing::SmallMaster;

namespace {

MedicationRecord rx_med(std::string drug_name, std::string prescriber, std::string dispensary, long long days,
                        std::string date = "2024-05-01", std::string ingredient = "가나성분") {
    MedicationRecord med;
    med.from_prescription = true;
    med.date = std::move(date);
    med.drug_name = std::move(drug_name);
    med.ingredient = std::move(ingredient);
    med.prescribing_hospital = prescriber;
    med.hospital = std::move(prescriber);
    med.dispensary = std::move(dispensary);
    med.days = days;
    return med;
}

MedicationRecord detail_med(std::string drug_name, std::string ingredient, long long days, std::string date) {
    MedicationRecord med;
    med.date = std::move(date);
    med.hospital = "가나의원";
    med.drug_name = std::move(drug_name);
    med.ingredient = std::move(ingredient);
    med.days = days;
    return med;
}

std::pair<long long, long long> count_and_days(const std::vector<DrugSummary>& summaries) {
    EXPECT_EQ(summaries.size(), 1u);
    return summaries.empty() ? std::make_pair(-1LL, -1LL) : std::make_pair(summaries[0].count, summaries[0].total_days);
}

}  // namespace

TEST(MedsAggregate, IssuedLineRepeatedByDispensedLineCountsOnce) {
    NoMaster none;
    const auto issued = rx_med("가나 다정", "가나의원", "", 30);
    const auto dispensed = rx_med("가나다정", "가 나의원", "온누리약국", 30);
    const auto kept = aggregate_medications({issued, dispensed}, none.master());
    EXPECT_EQ(count_and_days(kept), std::make_pair(1LL, 30LL));
    EXPECT_EQ(kept[0].name, "가나다정 (가나성분)");  // the dispensed line's name: the issued one was dropped
    EXPECT_EQ(count_and_days(aggregate_medications({dispensed, issued}, none.master())), std::make_pair(1LL, 30LL));
    // Different days: both count.
    EXPECT_EQ(count_and_days(
                  aggregate_medications({issued, rx_med("가나다정", "가나의원", "온누리약국", 28)}, none.master())),
              std::make_pair(2LL, 58LL));
    // One dispensed line drops one issued line, the earlier one.
    auto second = rx_med("가나다정", "가나의원", "", 30);
    second.date = "2024-05-01";
    EXPECT_EQ(count_and_days(aggregate_medications({issued, second, dispensed}, none.master())),
              std::make_pair(2LL, 60LL));
    // Letter case is part of the signature.
    EXPECT_EQ(count_and_days(aggregate_medications({rx_med("ABC정", "가나의원", "", 30, "2024-05-01", "x"),
                                                    rx_med("abc정", "가나의원", "약국", 30, "2024-05-01", "x")},
                                                   none.master())),
              std::make_pair(2LL, 60LL));
}

TEST(MedsAggregate, RecordsOutsideTheDuplicateTestAreNeverDropped) {
    NoMaster none;
    const auto issued = rx_med("가나다정", "가나의원", "", 30);
    const auto dispensed = rx_med("가나다정", "가나의원", "온누리약국", 30);
    auto personal_issued = issued;
    personal_issued.source = "심평원투약이력";
    auto personal_dispensed = dispensed;
    personal_dispensed.source = "심평원투약이력";
    auto no_prescriber = rx_med("가나다정", "", "", 30);
    auto pharmacy_no_prescriber = rx_med("가나다정", "", "온누리약국", 30);
    auto blank_name = rx_med("  ", "가나의원", "", 30);
    auto blank_name_dispensed = rx_med("  ", "가나의원", "온누리약국", 30);
    auto from_detail = detail_med("가나다정", "가나성분", 30, "2024-05-01");
    for (const auto& pair : std::vector<std::pair<MedicationRecord, MedicationRecord>>{
             {personal_issued, dispensed},
             {issued, personal_dispensed},
             {no_prescriber, dispensed},
             {issued, pharmacy_no_prescriber},
             {blank_name, blank_name_dispensed},
             {from_detail, dispensed},
         }) {
        EXPECT_EQ(count_and_days(aggregate_medications({pair.first, pair.second}, none.master())),
                  std::make_pair(2LL, 60LL))
            << pair.first.to_json().dump() << pair.second.to_json().dump();
    }
}

TEST(MedsAggregate, GroupsByIngredientThenNameAndOrdersByTotalDays) {
    NoMaster none;
    const std::vector<MedicationRecord> meds = {
        detail_med("", "", 99, "2024-01-01"),        // neither name: ignored
        detail_med("라마정", "", 10, "2024-03-05"),  // by drug name
        detail_med("가나정", "공통성분", 5, ""),     // empty date counts, moves no date
        detail_med("다라정", "공통성분", 5, "2024-02-01"),
        detail_med("", "공통성분", 0, "2024-01-15"),
        detail_med("마바정", "", 10, "2024-04-01"),  // ties with 라마정, met later
        detail_med("사아정", "", 3, ""),
    };
    const auto summaries = aggregate_medications(meds, none.master());
    ASSERT_EQ(summaries.size(), 4u);
    EXPECT_EQ(summaries[0].to_json(), (Json{{"name", "라마정"},
                                            {"match_key", "라마정"},
                                            {"count", 1},
                                            {"total_days", 10},
                                            {"first_date", "2024-03-05"},
                                            {"last_date", "2024-03-05"},
                                            {"category", ""},
                                            {"atc_code", ""},
                                            {"drug_class", ""},
                                            {"clinical_significance", ""},
                                            {"drug_match_source", ""},
                                            {"product_name", ""},
                                            {"ingredient_name", ""},
                                            {"ingredient_code", ""},
                                            {"product_code", ""}}));
    // Equal totals keep the order in which the keys were first met.
    EXPECT_EQ(summaries[1].name, "가나정 (공통성분)");
    EXPECT_EQ(summaries[1].count, 3);
    EXPECT_EQ(summaries[1].total_days, 10);
    EXPECT_EQ(summaries[1].first_date, "2024-01-15");
    EXPECT_EQ(summaries[1].last_date, "2024-02-01");
    EXPECT_EQ(summaries[2].match_key, "마바정");
    EXPECT_EQ(summaries[3].name, "사아정");
    EXPECT_EQ(summaries[3].first_date, "");
    EXPECT_EQ(summaries[3].last_date, "");
    EXPECT_TRUE(aggregate_medications(std::vector<MedicationRecord>{}, none.master()).empty());

    // Names of one size alike at both ends are still two drugs.
    const auto strengths = aggregate_medications({detail_med("노바스크정 5밀리그램(amlodipine)", "", 3, "2024-01-01"),
                                                  detail_med("노바스크정 2밀리그램(amlodipine)", "", 2, "2024-01-02")},
                                                 none.master());
    ASSERT_EQ(strengths.size(), 2u);
    EXPECT_EQ(strengths[0].name, "노바스크정 5밀리그램(amlodipine)");
    EXPECT_EQ(strengths[1].name, "노바스크정 2밀리그램(amlodipine)");

    const auto only_ingredient = aggregate_medications({detail_med("", "공통성분", 1, "")}, none.master());
    ASSERT_EQ(only_ingredient.size(), 1u);
    EXPECT_EQ(only_ingredient[0].name, "공통성분");
}

TEST(MedsAggregate, ClassificationAndAtcIdentity) {
    SmallMaster small;
    const std::vector<MedicationRecord> meds = {
        detail_med("무명정", "무명성분", 1, "2024-01-01"),  // known to no source yet
        detail_med("혈압안정정", "무명성분", 1, "2024-01-02"), detail_med("명인브로마제팜정", "", 2, "2024-01-03"),
        detail_med("ASPIRIN PROTECT", "", 3, "2024-01-04"),    detail_med("아무도모르는정", "", 4, "2024-01-05"),
    };
    const auto summaries = aggregate_medications(meds, small.master());
    ASSERT_EQ(summaries.size(), 4u);
    EXPECT_EQ(summaries[0].match_key, "아무도모르는정");
    EXPECT_EQ(summaries[0].category, "");
    EXPECT_EQ(summaries[0].drug_match_source, "");

    const DrugSummary& aspirin = summaries[1];
    EXPECT_EQ(aspirin.category, "혈전예방");
    EXPECT_EQ(aspirin.atc_code, "B01AC");
    EXPECT_EQ(aspirin.drug_class, "항혈소판제");
    EXPECT_EQ(aspirin.clinical_significance, "medium");
    EXPECT_EQ(aspirin.drug_match_source, "drug_atc_catalog");
    EXPECT_EQ(aspirin.product_name, "");

    // The second record's product name supplies what the first could not.
    const DrugSummary& later = summaries[2];
    EXPECT_EQ(later.name, "무명정 (무명성분)");
    EXPECT_EQ(later.category, "고혈압·심장");
    EXPECT_EQ(later.atc_code, "C09CA01");
    EXPECT_EQ(later.drug_class, "RAAS차단 항고혈압제");
    EXPECT_EQ(later.drug_match_source, "official_drug_master");
    EXPECT_EQ(later.product_name, "혈압안정정");
    EXPECT_EQ(later.ingredient_name, "혈압성분");
    EXPECT_EQ(later.ingredient_code, "H200");
    EXPECT_EQ(later.product_code, "600000002");

    EXPECT_EQ(summaries[3].category, "불안·공황(진정제)");
    EXPECT_EQ(summaries[3].atc_code, "N05BA");
}

TEST(MedsAggregate, PointerListHoldsRecordsByIdentity) {
    NoMaster none;
    const std::vector<MedicationRecord> all = {rx_med("가나다정", "가나의원", "", 30),
                                               rx_med("가나다정", "가나의원", "", 30),
                                               rx_med("가나다정", "가나의원", "온누리약국", 30)};
    const auto summaries =
        aggregate_medications(std::vector<const MedicationRecord*>{&all[0], &all[1], &all[2]}, none.master());
    EXPECT_EQ(count_and_days(summaries), std::make_pair(2LL, 60LL));
    EXPECT_EQ(_rx_sig(rx_med("가 나\t다정", "가나 의원", "", 1, "2024-05-01", " 성 분 ")),
              (std::array<std::string, 4>{"2024-05-01", "가나다정", "성분", "가나의원"}));
}

TEST(MedsAggregate, AggregatorGivesEachPartWhatTheFunctionGivesIt) {
    SmallMaster small;
    auto personal = rx_med("가나다정", "가나의원", "", 30);
    personal.source = "심평원투약이력";
    const std::vector<MedicationRecord> all = {
        rx_med("가 나다정", "가나의원", "", 30),
        rx_med("가나다정", "가나 의원", "온누리약국", 30),
        rx_med("가나다정", "가나의원", "", 30),
        rx_med("가나다정", "가나의원", "온누리약국", 28),
        personal,
        rx_med("혈압안정정", "다라의원", "", 7, "2024-05-02", "무명성분"),
        detail_med("무명정", "무명성분", 1, "2024-01-01"),
        detail_med("ASPIRIN PROTECT", "", 3, ""),
        rx_med("가나다정", "가나의원", "행복약국", 30, "2024-05-01 ", "가나성분"),
    };
    MedicationAggregator aggregator(all, small.master());
    const std::vector<std::vector<std::size_t>> parts = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8},
        {1, 0},
        {0, 1},
        {2, 0, 1},
        {0, 0, 1},
        {0, 8},
        {6, 5},
        {5, 6, 7},
        {3},
        {},
        {8, 2, 1},
    };
    for (const auto& part : parts) {
        std::vector<const MedicationRecord*> records;
        for (std::size_t position : part)
            records.push_back(&all[position]);
        const std::vector<DrugSummary> expected = aggregate_medications(records, small.master());
        EXPECT_EQ(aggregator.aggregate(part), expected) << part.size();
        EXPECT_EQ(aggregator.aggregate_json(part), to_json(expected)) << part.size();
    }
    EXPECT_EQ(aggregator.aggregate_all(), aggregate_medications(all, small.master()));
    EXPECT_EQ(count_and_days(aggregator.aggregate({0, 0, 1})), std::make_pair(1LL, 30LL));
}
