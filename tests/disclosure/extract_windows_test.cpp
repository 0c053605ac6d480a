#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/package.h"
#include "tests/disclosure/extract_fixture.h"

namespace ovra::disclosure {
namespace {

using extract_testing::DetailLine;
using extract_testing::disease;
using extract_testing::drug;
using extract_testing::PersonFiles;

Json extract(const PersonFiles& person) {
    person.write();
    return extract_patient_data("L1", "홍길동", person.basic_path(), person.detail_path(), std::nullopt, "2026-01-01");
}

std::vector<std::string> match_keys(const Json& aggregates) {
    std::vector<std::string> keys;
    for (const Json& a : aggregates)
        keys.push_back(a["match_key"]);
    return keys;
}

TEST(ExtractWindows, CutoffDaysAreInsideTheirWindows) {
    PersonFiles person;
    person.visits = {
        {"2025-10-01", "가나의원", "AM54", "요통"},  // exactly three months back
        {"2025-09-30", "가나의원", "AM79", "근육통"},
        {"2025-01-01", "가나의원", "AJ00", "감기"},  // exactly one year back
        {"2024-01-01", "가나의원", "AJ01", "부비동염", "외래", ""},
        {"2020-12-31", "가나의원", "AJ02", "인두염"},  // a day before the five-year cutoff
    };
    const Json result = extract(person);
    EXPECT_EQ(disease(result, "AM54")["within_3months"], true);
    EXPECT_EQ(disease(result, "AM54")["visit_days_3m"], 1);
    EXPECT_EQ(disease(result, "AM79")["within_3months"], false);
    EXPECT_EQ(disease(result, "AM79")["within_1year"], true);
    EXPECT_EQ(disease(result, "AJ00")["within_1year"], true);
    EXPECT_EQ(disease(result, "AJ01")["within_1year"], false);
    EXPECT_EQ(disease(result, "AJ01")["within_2years"], true);
    EXPECT_EQ(disease(result, "AJ01")["visit_days_2y"], 1);  // an empty visit-day cell counts one
    EXPECT_EQ(disease(result, "AJ02")["within_5years"], false);
    EXPECT_EQ(disease(result, "AJ02")["visit_days_5y"], 0);
}

TEST(ExtractWindows, MedicationDaysAndDateMatching) {
    PersonFiles person;
    person.visits = {
        {"2025-12-01", "가나내과", "AK21", "역류성 식도염"},
        {"2025-12-01", "온누리약국", "AK21", "역류성 식도염"},
        {"2025-11-01", "다라의원", "AJ00", "감기"},
    };
    person.detail = {
        drug("2025-12-01", "온누리약국 본점", "넥시움정(esomeprazole)", "7"),
        drug("2025-12-01", "온누리약국 본점", "무코스타정(rebamipide)", "30"),
        drug("2025-12-01", "가나내과", "가스모틴정(mosapride)", "90"),
        drug("2025-11-01", "다라의원", "타이레놀정(acetaminophen)", "10"),
        drug("2025-11-01", "다라", "코대원정(codeine)", "5"),  // only part of the visit's name
    };
    const Json result = extract(person);
    const Json& reflux = disease(result, "AK21");
    EXPECT_EQ(reflux["med_days_5y"], 30);  // the largest supply of the pharmacy visit, not the sum
    EXPECT_EQ(reflux["medication"], true);
    EXPECT_EQ(match_keys(reflux["matched_medications"]),
              (std::vector<std::string>{"rebamipide", "esomeprazole"}));  // the pharmacy decides the date
    EXPECT_EQ(reflux["hospitals"], Json::array({"가나내과"}));

    const Json& cold = disease(result, "AJ00");
    EXPECT_EQ(cold["med_days_5y"], 10);
    EXPECT_EQ(cold["medication"], true);  // a recent visit with its own institution's medication
    EXPECT_EQ(match_keys(cold["matched_medications"]), (std::vector<std::string>{"acetaminophen"}));
    EXPECT_EQ(result["pharmacy_records"], 1);
}

TEST(ExtractWindows, ADaysLinesFromManyInstitutionsEachMatchByTheirOwnName) {
    PersonFiles person;
    person.visits = {{"2025-12-01", "가나내과", "AK21", "역류성 식도염"}};
    person.detail = {
        drug("2025-12-01", "가나내과", "넥시움정(esomeprazole)", "7"),
        drug("2025-12-01", "다라의원", "타이레놀정(acetaminophen)", "60"),
        drug("2025-12-01", "마바의원", "코대원정(codeine)", "60"),
        drug("2025-12-01", "사아의원", "무코스타정(rebamipide)", "60"),
        drug("2025-12-01", "자차의원", "아스피린정(aspirin)", "60"),
        drug("2025-12-01", "가나내과 2관", "가스모틴정(mosapride)", "14"),  // names the visit's institution
        drug("2025-12-01", "카타의원", "알마겔정(almagate)", "60"),
        drug("2025-12-01", "가나내과", "울트라셋정(tramadol)", "3"),
    };
    const Json result = extract(person);
    const Json& reflux = disease(result, "AK21");
    EXPECT_EQ(reflux["med_days_5y"], 14);
    EXPECT_EQ(reflux["medication"], true);
    EXPECT_EQ(match_keys(reflux["matched_medications"]),
              (std::vector<std::string>{"mosapride", "esomeprazole", "tramadol"}));
}

TEST(ExtractWindows, RowsOutOfDateOrderGiveEachDayOnceWithAllItsInstitutions) {
    PersonFiles person;
    person.visits = {
        {"2025-12-01", "가나내과", "AK21", "역류성 식도염"},
        {"2025-11-01", "다라의원", "AK21", "역류성 식도염"},  // an earlier day after a later one
        {"2025-12-01", "마바의원", "AK21", "역류성 식도염"},  // the first day again, another institution
    };
    person.detail = {
        drug("2025-12-01", "가나내과", "넥시움정(esomeprazole)", "7"),
        drug("2025-11-01", "다라의원", "타이레놀정(acetaminophen)", "10"),
        drug("2025-12-01", "마바의원", "무코스타정(rebamipide)", "20"),  // the first day's lines again
        drug("2025-12-01", "사아의원", "아스피린정(aspirin)", "60"),     // no institution of the disease
    };
    const Json result = extract(person);
    const Json& reflux = disease(result, "AK21");
    EXPECT_EQ(reflux["med_days_5y"], 30);  // 10 on 1 November, the larger 20 on 1 December
    std::vector<std::string> keys = match_keys(reflux["matched_medications"]);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"acetaminophen", "esomeprazole", "rebamipide"}));
}

TEST(ExtractWindows, SurgeryEventsJoinTheirVisitSpan) {
    PersonFiles person;
    person.visits = {
        {"2025-11-01", "가나병원", "AK80", "담석증", "입원", "4"},
        {"2025-11-20", "가나병원", "AK80", "담석증"},
        {"2024-02-01", "가나병원", "AK80", "담석증"},
    };
    person.detail = {
        DetailLine{"2025-11-01", "가나병원", "처치", "복강경 담낭절제술"},
        DetailLine{"2025-11-20", "가나병원", "처치", "복부 초음파"},
    };
    const Json result = extract(person);
    const Json& d = disease(result, "AK80");
    EXPECT_EQ(d["category"], "significant");
    EXPECT_EQ(d["last_date"], "2025-11-20");
    EXPECT_EQ(d["surgery"], true);
    EXPECT_EQ(d["surgery_detail"], "복강경 담낭절제술");
    ASSERT_EQ(d["surgery_events"].size(), 1u);
    std::vector<std::string> keys;
    for (const auto& item : d["surgery_events"][0].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "hospital", "detail", "event_label", "evidence_count",
                                              "evidence_details", "disease_code", "disease_name", "match_confidence",
                                              "match_type"}));
    EXPECT_EQ(d["surgery_3m"], true);
    EXPECT_EQ(d["surgery_date_3m"], "2025-11-01");
    EXPECT_EQ(d["surgery_events_5y"], d["surgery_events"]);
    EXPECT_EQ(d["surgery_evidence_count"], 1);
    EXPECT_EQ(d["exam"], true);
    EXPECT_EQ(d["exam_detail_3m"], "복부 초음파");
    EXPECT_EQ(d["exam_date_1y"], "2025-11-20");
    EXPECT_EQ(d["exam_source_type"], "performed_exam");
    EXPECT_EQ(d["recurrence_count"], 1);

    ASSERT_EQ(d["spans"].size(), 2u);
    EXPECT_FALSE(d["spans"][0].contains("surgery_events"));
    const Json& span = d["spans"][1];
    EXPECT_EQ(span["start"], "2025-11-01");
    EXPECT_EQ(span["end"], "2025-11-20");
    EXPECT_EQ(span["surgery_events"], d["surgery_events"]);
    EXPECT_EQ(span["surgery_evidence_details"], Json::array({"복강경 담낭절제술"}));
    const auto& flags = d["disclosure_flags"];
    EXPECT_EQ(flags, Json::array({"3개월_현증", "1년_추가검사/수술", "5년_입원수술"}));
}

TEST(ExtractWindows, SurgeryUnderGarbledDetailHeadersIsStillFound) {
    PersonFiles person;
    person.visits = {{"2025-11-01", "가나병원", "AK80", "담석증"}};
    person.write();
    const std::string header = std::string(kDateHeaderTwin) + "," + std::string(kHospitalHeaderTwin) + ",진료내역," +
                               std::string(kCodeNameHeaderTwin) + ",총투약일수\n";
    ovra::testing::write_bytes(person.detail_path(), header + "2025-11-01,가나병원,처치,복강경 담낭절제술,1\n");
    const Json result =
        extract_patient_data("L1", "홍길동", person.basic_path(), person.detail_path(), std::nullopt, "2026-01-01");
    EXPECT_EQ(disease(result, "AK80")["surgery"], true);
    EXPECT_EQ(disease(result, "AK80")["surgery_detail"], "복강경 담낭절제술");
}

}  // namespace
}  // namespace ovra::disclosure
