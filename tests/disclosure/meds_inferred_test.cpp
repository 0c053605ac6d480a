#include <gtest/gtest.h>

#include "app/common/datetime.h"
#include "app/disclosure/analyzer_inferred.h"
#include "tests/disclosure/meds_fixtures.h"

using namespace ovra;
using namespace ovra::disclosure;
using common::make_date;
using meds_testing::NoMaster;
using meds_testing::SmallMaster;

namespace {

const common::DateTime kRef = make_date(2024, 6, 15);  // cut-off 2024-03-15

MedicationRecord med(std::string drug_name, std::string date, std::string prescriber, long long days = 30,
                     std::string dispensary = "", std::string anchor = "direct") {
    MedicationRecord out;
    out.from_prescription = true;
    out.date = std::move(date);
    out.drug_name = std::move(drug_name);
    out.prescribing_hospital = prescriber;
    out.hospital = std::move(prescriber);
    out.dispensary = std::move(dispensary);
    out.anchor_status = std::move(anchor);
    out.days = days;
    return out;
}

MedicationRecord personal(std::string drug_name, std::string date, std::string prescriber,
                          std::string dispensary = "") {
    MedicationRecord out = med(std::move(drug_name), std::move(date), std::move(prescriber), 30, std::move(dispensary));
    out.source = "심평원투약이력";
    return out;
}

std::vector<std::string> conditions(const std::vector<InferredConditionItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.condition);
    return out;
}

std::vector<InferredConditionItem> build(const std::vector<MedicationRecord>& meds,
                                         drug_master::OfficialDrugMaster& master,
                                         const std::optional<MedicationIds>& judged = MedicationIds{},
                                         const Json& diseases = Json::array(), const RecordVisitKeys& visits = {}) {
    return _build_inferred_medication_conditions(meds, diseases, kRef, judged, visits, master);
}

}  // namespace

TEST(MedsDrugKey, ProductNameAloneWithoutStrength) {
    for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{
             {"메트포정 500밀리그램(metformin)", "메트포정"},
             {"메트포정500mg_xyz", "메트포정"},
             {"메트포정 10MG", "메트포정10mg"},  // capitals are no unit here
             {"Abc Def 2.5 g", "abcdef"},
             {"가나크림 0.1%", "가나크림"},
             {"가나정 ５밀리그람", "가나정"},  // a full-width digit is a digit
             {"가나정 5밀리리터", "가나정리터"},
             {"(가나정)", ""},
             {"", ""},
         })
        EXPECT_EQ(_drug_key(name), key) << name;
}

TEST(MedsInferred, ItemFieldsForOnePrescription) {
    SmallMaster small;
    const auto items =
        build({med("ASPIRIN PROTECT", "2024-03-15", " 가나의원 ", 7), med("혈압안정정", "2024-03-15", "가나의원", 30),
               med("Aspirin", "2024-03-15", "가나의원", 14), med("aspirin", "2024-03-15", "가나의원", 0)},
              small.master());
    ASSERT_EQ(items.size(), 1u);
    const Json entry_hospital = "가나의원";
    EXPECT_EQ(items[0].to_json(),
              (Json{{"condition", "혈전예방 · 고혈압·심장"},
                    {"drugs", {"ASPIRIN PROTECT", "혈압안정정", "Aspirin"}},
                    {"first_date", "2024-03-15"},
                    {"last_date", "2024-03-15"},
                    {"total_days", 30},
                    {"confidence", "estimate"},
                    {"source", "medication"},
                    {"classification", "estimated"},
                    {"estimated_conditions", {"혈전예방", "고혈압·심장"}},
                    {"condition_drugs",
                     {{"혈전예방", {"ASPIRIN PROTECT", "Aspirin", "aspirin"}}, {"고혈압·심장", {"혈압안정정"}}}},
                    {"within_3months", true},
                    {"last_date_3m", "2024-03-15"},
                    {"meds_within_3m", Json::array({
                                           {{"drug_name", "ASPIRIN PROTECT"},
                                            {"ingredient", ""},
                                            {"date", "2024-03-15"},
                                            {"days", 7},
                                            {"hospital", "가나의원"},
                                            {"prescribing_hospital", "가나의원"},
                                            {"dispensary", ""}},
                                           {{"drug_name", "혈압안정정"},
                                            {"ingredient", ""},
                                            {"date", "2024-03-15"},
                                            {"days", 30},
                                            {"hospital", "가나의원"},
                                            {"prescribing_hospital", "가나의원"},
                                            {"dispensary", ""}},
                                           {{"drug_name", "Aspirin"},
                                            {"ingredient", ""},
                                            {"date", "2024-03-15"},
                                            {"days", 14},
                                            {"hospital", "가나의원"},
                                            {"prescribing_hospital", "가나의원"},
                                            {"dispensary", ""}},
                                           {{"drug_name", "aspirin"},
                                            {"ingredient", ""},
                                            {"date", "2024-03-15"},
                                            {"days", 0},
                                            {"hospital", "가나의원"},
                                            {"prescribing_hospital", "가나의원"},
                                            {"dispensary", ""}},
                                       })},
                    {"hospitals", {"가나의원"}},
                    {"last_hospital", "가나의원"},
                    {"prescribing_hospital", "가나의원"},
                    {"dispensary", ""},
                    {"match_status", "unmatched"},
                    {"period_status", "within_3months"}}));
}

TEST(MedsInferred, NonDiseaseDrugsAreDropped) {
    SmallMaster small;
    auto with_class = [](std::string name, std::string drug_class) {
        MedicationRecord out = med(std::move(name), "2024-05-01", "가나의원");
        out.drug_class = std::move(drug_class);
        return out;
    };
    // Each alone: no item at all.
    for (const MedicationRecord& dropped : {
             med("비타씨정", "2024-05-01", "가나의원"),    // master kind "non_disease"
             med("옴니조영주", "2024-05-01", "가나의원"),  // same, label "조영제"
             with_class("무명주사", "조영제주사제"),       // keyword in the efficacy class
             with_class("무명정", "기타 약물"),            // label
             with_class("무명수액", " 생리식염수 "),
         }) {
        EXPECT_TRUE(build({dropped}, small.master()).empty()) << dropped.drug_name;
    }
    // The efficacy class stands in for a missing category; no class leaves it unclassified.
    const auto items =
        build({with_class("무명정", "당뇨병용제"), med("모르는정", "2024-05-02", "가나의원", 3)}, small.master());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].condition, "모르는정");
    EXPECT_EQ(items[0].classification, "unclassified");
    EXPECT_EQ(items[0].estimated_conditions, std::vector<std::string>{});
    EXPECT_EQ(items[1].condition, "당뇨병용제");
    EXPECT_EQ(items[1].classification, "estimated");
    // A Korean category keeps its place ahead of the efficacy class.
    EXPECT_EQ(build({with_class("aspirin", "해열제")}, small.master())[0].condition, "혈전예방");
    // One name with different efficacy classes in one call: each line judged by its own class.
    auto at = [&](MedicationRecord record, std::string hospital) {
        record.prescribing_hospital = record.hospital = std::move(hospital);
        return record;
    };
    EXPECT_EQ(
        conditions(build({at(with_class("무명정", "기타 약물"), "가"), at(with_class("무명정", "당뇨병용제"), "나"),
                          at(with_class("무명정", ""), "다"), at(with_class("무명정", "기타 약물"), "라")},
                         small.master())),
        (std::vector<std::string>{"당뇨병용제", "무명정"}));
}

TEST(MedsInferred, BucketsMatchAndPeriodStatus) {
    NoMaster none;
    MedicationRecord from_detail;
    from_detail.date = "2024-01-10";
    from_detail.hospital = "라마의원";
    from_detail.drug_name = "상세정";
    MedicationRecord detail_no_hospital = from_detail;
    detail_no_hospital.hospital = "";
    const std::vector<MedicationRecord> meds = {
        med("가정", "2024-05-01", "가나의원"),
        med("나정", "2024-05-01", "다라병원"),
        med("다정", "2024-05-01", "", 5, "온누리약국", "ambiguous"),
        med("라정", "2024-05-01", "", 5, "온누리약국", "pharmacy_only"),  // same bucket, keeps "ambiguous"
        med("마정", "2024-05-01", "", 5, "사랑약국", "pharmacy_only"),
        med("바정", "", "가나의원"),
        from_detail,
        detail_no_hospital,
        med("사정", "2024-03-14", "가나의원"),
        med("아정", "2024-13-01", "가나의원"),  // not a date: over three months
    };
    const auto items = build(meds, none.master());
    EXPECT_EQ(conditions(items),
              (std::vector<std::string>{"아정", "가정", "나정", "다정", "마정", "사정", "상세정", "상세정", "바정"}));
    auto at = [&](std::string_view name) {
        return *std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.condition == name; });
    };
    EXPECT_EQ(at("다정").match_status, "ambiguous");
    EXPECT_EQ(at("다정").drugs, (std::vector<std::string>{"다정", "라정"}));
    EXPECT_EQ(at("다정").hospitals, std::vector<std::string>{});
    EXPECT_EQ(at("다정").dispensary, "온누리약국");
    EXPECT_EQ(at("마정").match_status, "pharmacy_only");
    EXPECT_EQ(at("가정").match_status, "unmatched");
    EXPECT_EQ(items[6].match_status, "unmatched");
    EXPECT_EQ(items[6].hospitals, std::vector<std::string>{"라마의원"});
    EXPECT_EQ(items[7].match_status, "institution_unknown");
    EXPECT_EQ(items[7].period_status, "over_3months");
    EXPECT_EQ(at("사정").period_status, "over_3months");
    EXPECT_EQ(at("사정").last_date_3m, "");
    EXPECT_EQ(at("아정").period_status, "over_3months");
    const auto& undated = items.back();
    EXPECT_EQ(undated.period_status, "date_unknown");
    EXPECT_EQ(undated.first_date, "");
    EXPECT_EQ(undated.last_date, "");
    EXPECT_FALSE(undated.within_3months);
}

TEST(MedsInferred, JudgedRecordsByIdentity) {
    NoMaster none;
    const std::vector<MedicationRecord> meds = {
        med("가정", "2024-05-01", "가나의원"), med("가정", "2024-05-01", "가나의원"),
        med("나정", "2024-05-02", "가나의원"), med("", "2024-05-03", "가나의원")};
    const auto items = build(meds, none.master(), MedicationIds{0, 2});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].condition, "가정");
    EXPECT_EQ(items[0].meds_within_3m.size(), 1u);
    EXPECT_TRUE(build({}, none.master()).empty());
}

TEST(MedsInferred, DiseaseSpansWithoutJudgedSet) {
    NoMaster none;
    const Json diseases = Json::array({
        {{"spans", Json::array({{{"start", "2024-05-01"}, {"end", "2024-05-10"}, {"hospital", "가나의원"}},
                                {{"date", "2024-06-01"}, {"hospital", " 다라병원 "}},
                                {{"start", "2024-07-01"}, {"hospital", ""}}})}},
        {{"spans", nullptr}},
        {{"name", "no spans"}},
    });
    const std::vector<MedicationRecord> meds = {
        med("first", "2024-05-01", "서울가나의원"), med("last", "2024-05-10", "가나의원"),
        med("after", "2024-05-11", "가나의원"),     med("other", "2024-05-05", "마바의원"),
        med("dated", "2024-06-01", "다라병원"),     med("nextday", "2024-06-02", "다라병원"),
        med("nohosp", "2024-07-01", "가나의원"),
    };
    EXPECT_EQ(conditions(build(meds, none.master(), std::nullopt, diseases)),
              (std::vector<std::string>{"nohosp", "nextday", "after", "other"}));
    // With a judged set the spans are not consulted.
    EXPECT_EQ(build(meds, none.master(), MedicationIds{}, diseases).size(), 7u);
}

TEST(MedsInferred, PersonalHistoryModeKeepsTheUnmatchedPart) {
    NoMaster none;
    const std::vector<MedicationRecord> meds = {
        med("리피정10밀리그램(아토르바)", "2024-05-01", "가나의원", 30, "온누리약국"),  // recorded
        med("미판정", "2024-05-01", "가나의원"),                       // recorded only: never a candidate here
        personal("리피정 10mg", "2024-05-01", "가나의원"),             // same drug, prescriber
        personal("리피정", "2024-05-01", "온누리약국"),                // prescriber equals recorded pharmacy
        personal("리피정", "2024-05-01", "다른의원", " 온누리약국 "),  // pharmacy matches
        personal("리피정", "2024-05-02", "가나의원"),                  // another date
        personal("리피정", "2024-05-01", "가나 의원"),                 // exact texts only
        personal("방문정", "2024-05-03", "서울마바의원"),              // visited that day
        personal("빈병원정", "2024-05-03", "", "사랑약국"),            // no prescriber: never a visit
        personal("다른날정", "2024-05-04", "서울마바의원"),
    };
    const RecordVisitKeys visits = {{"2024-05-03", {"", "마바의원"}}};
    const auto items = build(meds, none.master(), MedicationIds{}, Json::array(), visits);
    EXPECT_EQ(conditions(items), (std::vector<std::string>{"다른날정", "빈병원정", "리피정", "리피정"}));
    EXPECT_EQ(items[1].match_status, "pharmacy_only");
    EXPECT_EQ(items[2].hospitals, std::vector<std::string>{"가나의원"});
    EXPECT_EQ(items[2].first_date, "2024-05-02");
    EXPECT_EQ(items[3].hospitals, std::vector<std::string>{"가나 의원"});
    // A judged personal line is out as well.
    EXPECT_EQ(build(meds, none.master(), MedicationIds{9}, Json::array(), visits).size(), 3u);
}

TEST(MedsInferred, SortedLatestFirstStableWithUndatedLast) {
    NoMaster none;
    const auto items =
        build({med("a", "", "가나의원"), med("b", "2024-01-01", "가나의원"), med("c", "2024-02-01", "가나의원"),
               med("d", "2024-01-01", "다라의원"), med("e", "", "다라의원"), med("f", "2024-02-01", "다라의원")},
              none.master());
    EXPECT_EQ(conditions(items), (std::vector<std::string>{"c", "f", "b", "d", "a", "e"}));
}

TEST(MedsInferred, CutOffDayAndTheCurrentTime) {
    NoMaster none;
    const common::DateTime today = common::today_local();
    const std::string cutoff_day = common::format_date(common::add_months(today, -3));
    const std::vector<MedicationRecord> meds = {med("가정", cutoff_day, "가나의원")};
    const auto at_midnight =
        _build_inferred_medication_conditions(meds, Json(), today, MedicationIds{}, {}, none.master());
    ASSERT_EQ(at_midnight.size(), 1u);
    EXPECT_TRUE(at_midnight[0].within_3months);
    EXPECT_EQ(at_midnight[0].last_date_3m, cutoff_day);
    const auto now =
        _build_inferred_medication_conditions(meds, Json(), std::nullopt, MedicationIds{}, {}, none.master());
    ASSERT_EQ(now.size(), 1u);
    EXPECT_FALSE(now[0].within_3months);
    EXPECT_EQ(now[0].period_status, "over_3months");
}

TEST(MedsInferred, NonDiseaseLabels) {
    const std::set<std::string> labels = _non_disease_label_set();
    EXPECT_EQ(labels.size(), 15u);
    for (const char* label : {"비타민제", "조영제", "수술용 드레싱", "진단용 방사성의약품", "기타 약물"})
        EXPECT_TRUE(labels.count(label)) << label;
}

TEST(MedsInferred, RepeatedLabelKeepsFirstPlaceInBothForms) {
    InferredConditionItem item;
    item.condition_drugs = {{"혈전예방", {"가정"}}, {"고혈압·심장", {"나정"}}, {"혈전예방", {"다정", "라정"}}};
    const Json expected = {{"혈전예방", {"다정", "라정"}}, {"고혈압·심장", {"나정"}}};
    EXPECT_EQ(item.to_json().at("condition_drugs"), expected);
    const Json moved = InferredConditionItem(item).to_json();
    EXPECT_EQ(moved.at("condition_drugs"), expected);
    EXPECT_EQ(moved, item.to_json());
}
