#include <gtest/gtest.h>

#include "app/disclosure/analyzer_medications.h"
#include "app/disclosure/analyzer_records.h"
#include "tests/disclosure/meds_fixtures.h"
#include "tests/support/test_env.h"

using namespace ovra;
using namespace ovra::disclosure;
using meds_testing::table;

namespace {

struct ParseCase {
    const char* code_name;
    const char* drug_name;
    const char* ingredient;
};

const std::vector<std::string> kDetailColumns = {"진료시작일", "병·의원&약국", "진료내역", "코드명", "총투약일수"};
const std::vector<std::string> kRxColumns = {"출처",     "처방/조제", "병·의원&약국", "진료시작일",
                                             "약품명",   "성분명",    "총투약일수",   "처방기관",
                                             "조제기관", "약국",      "약효분류"};

// A prescription row by column name; the rest empty.
std::vector<std::string> rx(std::initializer_list<std::pair<std::string, std::string>> cells) {
    std::vector<std::string> row(kRxColumns.size());
    for (const auto& [name, value] : cells) {
        const auto it = std::find(kRxColumns.begin(), kRxColumns.end(), name);
        row[it - kRxColumns.begin()] = value;
    }
    return row;
}

}  // namespace

TEST(MedsParseCodename, SplitsNameAndIngredient) {
    for (const ParseCase& c : {
             ParseCase{"루나팜정(플루니트라제팜)_(1mg/1정)", "루나팜정", "플루니트라제팜"},
             ParseCase{"가나다정", "가나다정", ""},
             ParseCase{"  가나다정 _(10mg) ", "가나다정", ""},
             ParseCase{"가나다정_(10mg)_abc", "가나다정_", "10mg"},  // the group is not at the end
             ParseCase{"[급여] 가나다정 [원외]", "가나다정", ""},
             ParseCase{"[가(나)다] 라마정(성분)", "라마정", "성분"},  // brackets go before the split
             ParseCase{"[열림 가나다정", "[열림 가나다정", ""},
             ParseCase{"라마(가나(다))정", "라마", "가나(다)"},  // first "(" to last ")"
             ParseCase{"라마정)가(", "라마정)가", ""},           // last ")" before the first "("
             ParseCase{"가나(성분)", "가나", "성분"},
             ParseCase{"가나", "", ""},
             ParseCase{"가나다", "가나다", ""},
             ParseCase{"10mg", "", ""},
             ParseCase{"10MG", "", ""},
             ParseCase{"0.5 mL", "", ""},
             ParseCase{"2정", "", ""},
             ParseCase{"\xD9\xA1\xD9\xA2mg", "", ""},  // Arabic-Indic digits are digits too
             ParseCase{"10mg(아세트아미노펜)", "", ""},
             ParseCase{"10mgx", "10mgx", ""},
             ParseCase{"[급여]", "", ""},
             ParseCase{"_(1mg/1정)", "", ""},
             ParseCase{"", "", ""},
         }) {
        EXPECT_EQ(parse_drug_from_codename(c.code_name),
                  std::make_pair(std::string(c.drug_name), std::string(c.ingredient)))
            << c.code_name;
    }
}

TEST(MedsFromDetail, QualifyingRowsInOrder) {
    const RecordTable rows =
        table(RecordKind::detail, kDetailColumns,
              {
                  {"2024-03-01", "가나의원", "내복약투약", "루나팜정(플루니트라제팜)_(1mg/1정)", "30"},
                  {"2024-03-01", "가나의원", "진찰료", "라마정", "30"},
                  {"2024-03-02", "다라약국", "처방전료", "처방전료 본인", "1"},  // no skip word
                  {"2024-03-02", "다라약국", "투약", "약국관리료", "1"},
                  {"2024-03-02", "다라약국", "투약", "조제료(내복)", "1"},
                  {"2024-03-03", "마바의원", "투약", "", "3"},
                  {"2024-03-03", "마바의원", "투약", "10mg", "3"},
                  {"", "", "주사투약", "사아정", ""},
                  {"2024-03-04", "마바의원", "투약", "사아정", "0"},
                  {"2024-03-04", "마바의원", "투약", "사아정", "-3"},
                  {"2024-03-04", "마바의원", "투약", "사아정", "2.5"},
                  {"2024-03-04", "마바의원", "투약", "사아정", "7일"},
                  {"2024-03-04", "마바의원", "투약", "사아정", " 14 "},
              });
    const std::vector<MedicationRecord> meds = extract_medications_from_detail(rows);
    ASSERT_EQ(meds.size(), 8u);
    EXPECT_EQ(meds[0].to_json(), (Json{{"date", "2024-03-01"},
                                       {"hospital", "가나의원"},
                                       {"drug_name", "루나팜정"},
                                       {"ingredient", "플루니트라제팜"},
                                       {"days", 30}}));
    EXPECT_EQ(meds[1].drug_name, "처방전료 본인");
    EXPECT_EQ(meds[1].hospital, "다라약국");
    EXPECT_EQ(meds[2].to_json(),
              (Json{{"date", ""}, {"hospital", ""}, {"drug_name", "사아정"}, {"ingredient", ""}, {"days", 1}}));
    std::vector<long long> days;
    for (size_t i = 3; i < meds.size(); ++i)
        days.push_back(meds[i].days);
    EXPECT_EQ(days, (std::vector<long long>{1, 1, 1, 1, 14}));
    EXPECT_FALSE(meds[0].from_prescription);
}

TEST(MedsFromDetail, MissingColumnsAndEmptyTable) {
    EXPECT_TRUE(extract_medications_from_detail(RecordTable{}).empty());
    const RecordTable rows = table(RecordKind::detail, {"진료내역", "코드명"}, {{"투약", "가나다정"}});
    const auto meds = extract_medications_from_detail(rows);
    ASSERT_EQ(meds.size(), 1u);
    EXPECT_EQ(meds[0].to_json(),
              (Json{{"date", ""}, {"hospital", ""}, {"drug_name", "가나다정"}, {"ingredient", ""}, {"days", 1}}));
}

// A loaded table stores a repeated cell once: each line still gives its own record, with its
// own date, institution and days, and a fee or a line of another kind gives none.
TEST(MedsFromDetail, RepeatedLinesOfALoadedTable) {
    ovra::testing::TempRoot root;
    const auto path = root.path() / "detail.csv";
    ovra::testing::write_bytes(path,
                               "진료시작일,병·의원&약국,진료내역,코드명,총투약일수\n"
                               "2024-03-01,가나의원,투약,노바스크정(amlodipine),30\n"
                               "2024-03-01,가나의원,처치,노바스크정(amlodipine),30\n"
                               "2024-03-01,가나의원,투약,조제료(내복),1\n"
                               "2024-03-02,다라의원,투약,노바스크정(amlodipine),7\n"
                               "2024-03-02,다라의원,투약,조제료(내복),1\n"
                               "2024-03-03,다라의원,내복약투약,노바스크정(amlodipine),\n");
    const std::vector<MedicationRecord> meds = extract_medications_from_detail(load_detail(path));
    std::vector<Json> records;
    for (const MedicationRecord& med : meds)
        records.push_back(med.to_json());
    const auto record = [](const char* date, const char* hospital, int days) {
        return Json{{"date", date},
                    {"hospital", hospital},
                    {"drug_name", "노바스크정"},
                    {"ingredient", "amlodipine"},
                    {"days", days}};
    };
    EXPECT_EQ(records, (std::vector<Json>{record("2024-03-01", "가나의원", 30), record("2024-03-02", "다라의원", 7),
                                          record("2024-03-03", "다라의원", 1)}));
}

TEST(MedsFromPrescription, AnchorsDispensingRowsByDate) {
    const RecordTable rows =
        table(RecordKind::prescription, kRxColumns,
              {
                  // A dispensing row ahead of its date's prescribing rows still finds them.
                  rx({{"처방/조제", "조제"},
                      {"병·의원&약국", "온누리약국"},
                      {"진료시작일", "2024-05-01"},
                      {"약품명", "가나다정"},
                      {"총투약일수", "30"}}),
                  rx({{"처방/조제", "외래"},
                      {"병·의원&약국", "가나 의원"},
                      {"진료시작일", "2024-05-01"},
                      {"약품명", "가나다정"},
                      {"총투약일수", "30"}}),
                  rx({{"처방/조제", "외래"},
                      {"병·의원&약국", "가나의원"},
                      {"진료시작일", "2024-05-01"},
                      {"약품명", "라마정"}}),
                  // Two prescribers on one date.
                  rx({{"처방/조제", "외래"},
                      {"병·의원&약국", "가나의원"},
                      {"진료시작일", "2024-05-02"},
                      {"약품명", "라마정"}}),
                  rx({{"처방/조제", "입원"},
                      {"병·의원&약국", "다라병원"},
                      {"진료시작일", "2024-05-02"},
                      {"약품명", "라마정"}}),
                  rx({{"처방/조제", "처방조제"},
                      {"병·의원&약국", "온누리약국"},
                      {"진료시작일", "2024-05-02"},
                      {"약품명", "라마정"}}),
                  // Only a personal-history row and a prescribing row without institution that day.
                  rx({{"출처", "심평원투약이력"},
                      {"처방/조제", "외래"},
                      {"병·의원&약국", "마바의원"},
                      {"진료시작일", "2024-05-03"},
                      {"약품명", "라마정"}}),
                  rx({{"처방/조제", "외래"}, {"진료시작일", "2024-05-03"}, {"약품명", "라마정"}, {"약국", "사랑약국"}}),
                  rx({{"처방/조제", "조제"},
                      {"병·의원&약국", "온누리약국"},
                      {"진료시작일", "2024-05-03"},
                      {"약품명", "라마정"}}),
              });
    const auto meds = extract_medications_from_prescription(rows);
    ASSERT_EQ(meds.size(), 9u);
    EXPECT_EQ(meds[0].to_json(), (Json{{"date", "2024-05-01"},
                                       {"hospital", "가나 의원"},
                                       {"prescribing_hospital", "가나 의원"},
                                       {"dispensary", "온누리약국"},
                                       {"anchor_status", "date_single_hospital"},
                                       {"drug_name", "가나다정"},
                                       {"ingredient", ""},
                                       {"days", 30},
                                       {"source", ""},
                                       {"drug_class", ""}}));
    EXPECT_EQ(meds[1].anchor_status, "direct");
    EXPECT_EQ(meds[1].dispensary, "");
    EXPECT_EQ(meds[5].anchor_status, "ambiguous");
    EXPECT_EQ(meds[5].hospital, "");
    EXPECT_EQ(meds[5].prescribing_hospital, "");
    EXPECT_EQ(meds[5].dispensary, "온누리약국");
    EXPECT_EQ(meds[6].anchor_status, "direct");
    EXPECT_EQ(meds[6].prescribing_hospital, "마바의원");
    EXPECT_EQ(meds[7].anchor_status, "unknown");
    EXPECT_EQ(meds[7].hospital, "");
    EXPECT_EQ(meds[7].dispensary, "사랑약국");
    EXPECT_EQ(meds[8].anchor_status, "pharmacy_only");
    EXPECT_EQ(meds[8].prescribing_hospital, "");
    EXPECT_EQ(meds[8].dispensary, "온누리약국");
}

TEST(MedsFromPrescription, EmptyDatesMatchEachOther) {
    const RecordTable rows =
        table(RecordKind::prescription, kRxColumns,
              {
                  rx({{"처방/조제", "외래"}, {"병·의원&약국", "가나의원"}, {"약품명", "라마정"}}),
                  rx({{"처방/조제", "조제"}, {"병·의원&약국", "온누리약국"}, {"약품명", "라마정"}}),
              });
    const auto meds = extract_medications_from_prescription(rows);
    ASSERT_EQ(meds.size(), 2u);
    EXPECT_EQ(meds[1].anchor_status, "date_single_hospital");
    EXPECT_EQ(meds[1].prescribing_hospital, "가나의원");
}

TEST(MedsFromPrescription, PersonalHistoryRows) {
    const RecordTable rows = table(
        RecordKind::prescription, kRxColumns,
        {
            rx({{"출처", " 심평원투약이력 "},
                {"처방/조제", "조제"},
                {"병·의원&약국", "가나의원"},
                {"약품명", "라마정"},
                {"조제기관", "온누리약국"},
                {"약국", "사랑약국"}}),
            rx({{"출처", "심평원투약이력"}, {"약품명", "라마정"}, {"처방기관", " 다라병원 "}, {"약국", "사랑약국"}}),
            rx({{"출처", "심평원투약이력"}, {"처방/조제", "조제"}, {"약품명", "라마정"}}),
            // Later dispensing row on the same empty date: personal rows never entered the index.
            rx({{"처방/조제", "조제"}, {"병·의원&약국", "온누리약국"}, {"약품명", "라마정"}}),
        });
    const auto meds = extract_medications_from_prescription(rows);
    ASSERT_EQ(meds.size(), 4u);
    EXPECT_EQ(meds[0].source, "심평원투약이력");
    EXPECT_EQ(meds[0].anchor_status, "direct");
    EXPECT_EQ(meds[0].prescribing_hospital, "가나의원");
    EXPECT_EQ(meds[0].dispensary, "온누리약국");
    EXPECT_EQ(meds[1].prescribing_hospital, "다라병원");
    EXPECT_EQ(meds[1].dispensary, "사랑약국");
    EXPECT_EQ(meds[2].anchor_status, "pharmacy_only");
    EXPECT_EQ(meds[2].prescribing_hospital, "");
    EXPECT_EQ(meds[2].dispensary, "");
    EXPECT_EQ(meds[3].anchor_status, "pharmacy_only");
}

TEST(MedsFromPrescription, MissingColumnsAndShortRows) {
    // No source, ingredient, days, prescriber, dispenser, pharmacy or class column, and two rows
    // shorter than the header: what is missing reads as empty.
    RecordTable rows = table(RecordKind::prescription, {"약품명", "처방/조제", "병·의원&약국", "진료시작일"},
                             {
                                 {"가나다정", "외래", "가나의원", "2024-05-01"},
                                 {"가나다정", "조제", "온누리약국", "2024-05-01"},
                             });
    rows.add_row({"라마정", "외래", "다라병원"});
    rows.add_row({"라마정", "조제", "온누리약국"});
    const auto record = [](const char* date, const char* prescriber, const char* dispensary, const char* anchor,
                           const char* drug) {
        return Json{{"date", date},
                    {"hospital", prescriber},
                    {"prescribing_hospital", prescriber},
                    {"dispensary", dispensary},
                    {"anchor_status", anchor},
                    {"drug_name", drug},
                    {"ingredient", ""},
                    {"days", 1},
                    {"source", ""},
                    {"drug_class", ""}};
    };
    EXPECT_EQ(to_json(extract_medications_from_prescription(rows)),
              Json::array({record("2024-05-01", "가나의원", "", "direct", "가나다정"),
                           record("2024-05-01", "가나의원", "온누리약국", "date_single_hospital", "가나다정"),
                           record("", "다라병원", "", "direct", "라마정"),
                           record("", "다라병원", "온누리약국", "date_single_hospital", "라마정")}));
}

TEST(MedsFromPrescription, NamesIngredientsAndDays) {
    const RecordTable rows =
        table(RecordKind::prescription, kRxColumns,
              {
                  rx({{"약품명", "10mg_(1정)"}, {"총투약일수", "0"}}),
                  rx({{"약품명", "가나"}, {"총투약일수", "-3"}}),
                  rx({{"성분명", "metformin"}, {"총투약일수", "2.5"}, {"약효분류", " 당뇨병용제 "}}),
                  rx({{"약품명", " \n "}, {"성분명", ""}}),
                  rx({{"약품명", "가나다정(다라성분)"}, {"총투약일수", "30"}}),
                  rx({{"약품명", "가나다정\n(다라성분)"}, {"성분명", "마바성분"}}),
              });
    const auto meds = extract_medications_from_prescription(rows);
    ASSERT_EQ(meds.size(), 5u);
    EXPECT_EQ(meds[0].drug_name, "10mg");
    EXPECT_EQ(meds[1].drug_name, "가나");
    EXPECT_EQ(meds[2].drug_name, "");
    EXPECT_EQ(meds[2].ingredient, "metformin");
    EXPECT_EQ(meds[2].drug_class, "당뇨병용제");
    EXPECT_EQ(meds[3].drug_name, "가나다정");
    EXPECT_EQ(meds[3].ingredient, "다라성분");
    EXPECT_EQ(meds[3].days, 30);
    EXPECT_EQ(meds[4].drug_name, "가나다정");
    EXPECT_EQ(meds[4].ingredient, "마바성분");
    for (size_t i : {0, 1, 2, 4})
        EXPECT_EQ(meds[i].days, 1) << i;
    EXPECT_EQ(meds[0].anchor_status, "unknown");
    EXPECT_TRUE(extract_medications_from_prescription(RecordTable{}).empty());
}
