#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/common/json_shared_list.h"
#include "app/disclosure/package.h"
#include "tests/disclosure/extract_fixture.h"
#include "tests/disclosure/surgery_fixture.h"

namespace ovra::disclosure {
namespace {

using extract_testing::disease;
using extract_testing::drug;
using extract_testing::PersonFiles;
using extract_testing::Visit;

// Eight prescriptions whose conditions take every match status between them.
const char* const kEightMatchStatusesRx =
    "출처,처방/조제,병·의원&약국,진료시작일,약품명,성분명,총투약일수,처방기관,조제기관,약국\n"
    "처방내역,처방,가나의원,2025-03-02,노바스크정,amlodipine,30,,,\n"
    "처방내역,조제,온누리약국,2025-04-05,리피토정,atorvastatin,30,,,\n"
    "처방내역,처방,다라내과,2025-05-06,다이아벡스정,metformin,30,,,\n"
    "처방내역,처방,마바의원,2025-05-06,넥시움정,esomeprazole,30,,,\n"
    "처방내역,조제,행복한약국,2025-05-06,플라빅스정,clopidogrel,30,,,\n"
    "처방내역,처방,,2025-06-07,스틸녹스정,zolpidem,30,,,\n"
    "처방내역,처방,가나의원,2025-12-20,자낙스정,alprazolam,14,,,\n"
    "처방내역,조제,건강약국,2025-12-21,무코스타정,rebamipide,14,,,\n";

const std::vector<std::string> kResultKeys = {
    "label",
    "name",
    "reference_date",
    "total_records",
    "filtered_records",
    "pharmacy_records",
    "medication_source",
    "medications",
    "disease_groups",
    "excluded_surgery_items",
    "review_candidates",
    "exam_shadow_metrics",
    "diseases",
    "inferred_medication_conditions",
    "unmatched_personal_medications",
    "pharmacy_only_medications",
    "ambiguous_medications",
    "summary",
    "load_status",
};

const std::vector<std::string> kDiseaseKeys = {
    "code",
    "name",
    "category",
    "neoplasm_type",
    "neoplasm_type_label",
    "count",
    "first_date",
    "last_date",
    "days_since_last",
    "within_3months",
    "within_1year",
    "within_2years",
    "within_5years",
    "inpatient",
    "inpatient_days",
    "inpatient_events",
    "visit_days_3m",
    "visit_days_2y",
    "visit_days_5y",
    "med_days_5y",
    "surgery",
    "surgery_detail",
    "surgery_events",
    "surgery_evidence_count",
    "surgery_evidence_details",
    "surgery_3m",
    "surgery_detail_3m",
    "surgery_events_3m",
    "surgery_date_3m",
    "surgery_1y",
    "surgery_detail_1y",
    "surgery_events_1y",
    "surgery_date_1y",
    "surgery_2y",
    "surgery_detail_2y",
    "surgery_events_2y",
    "surgery_date_2y",
    "surgery_5y",
    "surgery_detail_5y",
    "surgery_events_5y",
    "surgery_date_5y",
    "exam",
    "exam_detail",
    "exam_3m",
    "exam_detail_3m",
    "exam_date_3m",
    "exam_1y",
    "exam_detail_1y",
    "exam_date_1y",
    "exam_source_type",
    "inpatient_3m",
    "inpatient_date_3m",
    "inpatient_2y",
    "inpatient_date_2y",
    "inpatient_5y",
    "inpatient_date_5y",
    "medication",
    "cured",
    "recurrence",
    "recurrence_count",
    "is_chronic",
    "is_critical",
    "dental_surgery_needs_review",
    "disclosure_flags",
    "is_auto",
    "hospitals",
    "departments",
    "spans",
    "matched_medications",
};

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

Json extract(const PersonFiles& person, const std::optional<std::filesystem::path>& rx = std::nullopt,
             const Json& criteria = nullptr) {
    person.write();
    return extract_patient_data("L1", "홍길동", person.basic_path(), person.detail_path(), rx, "2026-01-01", criteria);
}

TEST(ExtractResult, MembersInOrderWithLoadStatus) {
    PersonFiles person;
    person.visits = {{"2025-12-01", "가나의원", "AJ00", "급성 비인두염"}};
    const Json result = extract(person);
    EXPECT_EQ(keys_of(result), kResultKeys);
    EXPECT_EQ(result["label"], "L1");
    EXPECT_EQ(result["name"], "홍길동");
    EXPECT_EQ(result["reference_date"], "2026-01-01");
    EXPECT_EQ(keys_of(result["summary"]),
              (std::vector<std::string>{"critical_count", "chronic_count", "significant_count", "surgery_count",
                                        "inpatient_count", "review_candidate_count", "disclosure_required"}));
    EXPECT_EQ(result["load_status"]["basic"]["status"], "ok");
    EXPECT_EQ(result["load_status"]["basic"]["row_count"], 1);
    EXPECT_EQ(result["load_status"]["detail"]["status"], "ok");
    EXPECT_TRUE(result["load_status"]["prescription"].is_null());

    ASSERT_EQ(result["diseases"].size(), 1u);
    const Json& d = result["diseases"][0];
    EXPECT_EQ(keys_of(d), kDiseaseKeys);
    EXPECT_EQ(d["code"], "AJ00");
    EXPECT_EQ(d["category"], "single");
    EXPECT_EQ(d["exam_source_type"], "recommendation_signal_missing");
    EXPECT_EQ(d["disclosure_flags"], Json::array({"3개월_현증"}));
    EXPECT_EQ(result["summary"]["disclosure_required"], Json::array({d}));
}

TEST(ExtractResult, UnreadableBasicTableIsToldApartFromNoRecords) {
    PersonFiles person;
    person.write();
    const Json result = extract_patient_data("L1", "홍길동", person.dir() / "missing.csv", person.detail_path(),
                                             std::nullopt, "2026-01-01");
    EXPECT_EQ(result["total_records"], 0);
    EXPECT_EQ(result["diseases"], Json::array());
    EXPECT_EQ(result["load_status"]["basic"]["status"], "missing");
}

TEST(ExtractResult, MedicationSourceFollowsThePrescriptionFileAlone) {
    PersonFiles person;
    person.visits = {{"2025-12-01", "가나의원", "AJ00", "급성 비인두염"}};
    person.detail = {drug("2025-12-01", "가나의원", "타이레놀정(acetaminophen)", "3")};
    for (const std::optional<std::filesystem::path>& rx :
         {std::optional<std::filesystem::path>(), std::optional<std::filesystem::path>(""),
          std::optional<std::filesystem::path>(person.dir() / "no_such_rx.csv")}) {
        const Json result = extract(person, rx);
        EXPECT_EQ(result["medication_source"], "detail");
        ASSERT_EQ(result["medications"].size(), 1u);
        EXPECT_EQ(result["medications"][0]["match_key"], "acetaminophen");
        EXPECT_TRUE(result["load_status"]["prescription"].is_null());
    }

    const std::filesystem::path rx = person.dir() / "rx.csv";
    ovra::testing::write_bytes(rx, "출처,처방/조제,병·의원&약국,진료시작일,약품명,성분명,총투약일수,처방기관\n");
    const Json result = extract(person, rx);
    EXPECT_EQ(result["medication_source"], "prescription");
    EXPECT_EQ(result["medications"], Json::array());
    EXPECT_EQ(result["load_status"]["prescription"]["row_count"], 0);
}

TEST(ExtractResult, OlderInferredConditionsAreListedAgainByMatchStatus) {
    PersonFiles person;
    person.write();
    const std::filesystem::path rx = person.dir() / "rx.csv";
    ovra::testing::write_bytes(rx, kEightMatchStatusesRx);
    const Json result = extract(person, rx, "dementia_care_3555");

    // Each list holds the very conditions, in their order: (first drug, match status).
    const auto listed = [](const Json& list) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& c : list)
            out.emplace_back(c.at("drugs").at(0).get<std::string>(), c.at("match_status").get<std::string>());
        return out;
    };
    using Listed = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed(result["inferred_medication_conditions"]), (Listed{{"무코스타정", "pharmacy_only"},
                                                                        {"자낙스정", "unmatched"},
                                                                        {"스틸녹스정", "institution_unknown"},
                                                                        {"다이아벡스정", "unmatched"},
                                                                        {"넥시움정", "unmatched"},
                                                                        {"플라빅스정", "ambiguous"},
                                                                        {"리피토정", "pharmacy_only"},
                                                                        {"노바스크정", "unmatched"}}));
    EXPECT_EQ(listed(result["unmatched_personal_medications"]), (Listed{{"스틸녹스정", "institution_unknown"},
                                                                        {"다이아벡스정", "unmatched"},
                                                                        {"넥시움정", "unmatched"},
                                                                        {"노바스크정", "unmatched"}}));
    EXPECT_EQ(listed(result["pharmacy_only_medications"]), (Listed{{"리피토정", "pharmacy_only"}}));
    EXPECT_EQ(listed(result["ambiguous_medications"]), (Listed{{"플라빅스정", "ambiguous"}}));
    const Json& conditions = result["inferred_medication_conditions"];
    EXPECT_EQ(result["unmatched_personal_medications"][1], conditions[3]);
    EXPECT_EQ(result["pharmacy_only_medications"][0], conditions[6]);
    EXPECT_EQ(result["ambiguous_medications"][0], conditions[5]);
}

TEST(ExtractResult, TheEnginesListsHoldPositionsOfTheRecordsTheyShare) {
    PersonFiles person;
    person.write();
    const std::filesystem::path rx = person.dir() / "rx.csv";
    ovra::testing::write_bytes(rx, kEightMatchStatusesRx);
    Stage1Result shared = extract_stage1("L1", "홍길동", person.basic_path(), person.detail_path(), rx, "2026-01-01",
                                         "dementia_care_3555");
    // The conditions' order is 무코스타, 자낙스, 스틸녹스, 다이아벡스, 넥시움, 플라빅스, 리피토, 노바스크.
    EXPECT_EQ(shared.unmatched_personal_medications, (std::vector<std::size_t>{2, 3, 4, 7}));
    EXPECT_EQ(shared.pharmacy_only_medications, (std::vector<std::size_t>{6}));
    EXPECT_EQ(shared.ambiguous_medications, (std::vector<std::size_t>{5}));
    EXPECT_EQ(shared.members["unmatched_personal_medications"], Json::array());
    const Json copies = shared.to_json();
    EXPECT_EQ(copies, extract(person, rx, "dementia_care_3555"));
    const Json written = std::move(shared).to_shared_json();
    EXPECT_TRUE(common::json_is_shared_list(written["ambiguous_medications"]));
    EXPECT_EQ(common::json_pretty(written), common::json_pretty(copies));

    PersonFiles flagged;
    flagged.visits = {{"2025-12-01", "가나의원", "AJ00", "급성 비인두염"},
                      {"2020-02-01", "가나의원", "AJ01", "부비동염"}};
    flagged.write();
    Stage1Result one =
        extract_stage1("L1", "홍길동", flagged.basic_path(), flagged.detail_path(), std::nullopt, "2026-01-01");
    const Json one_copies = one.to_json();
    ASSERT_EQ(one_copies["diseases"].size(), 2u);
    ASSERT_EQ(one.disclosure_required.size(), one_copies["summary"]["disclosure_required"].size());
    for (std::size_t k = 0; k < one.disclosure_required.size(); ++k)
        EXPECT_EQ(one_copies["summary"]["disclosure_required"][k], one_copies["diseases"][one.disclosure_required[k]]);
    EXPECT_EQ(common::json_compact(std::move(one).to_shared_json()), common::json_compact(one_copies));
}

TEST(ExtractResult, MedicationsAreCappedAtThirty) {
    PersonFiles person;
    for (int i = 0; i < 31; ++i) {
        const std::string days = std::to_string(100 - i);
        person.detail.push_back(
            drug("2025-12-01", "가나의원", "약" + std::to_string(i) + "정(drug" + std::to_string(i) + ")", days));
    }
    const Json result = extract(person);
    ASSERT_EQ(result["medications"].size(), 30u);
    EXPECT_EQ(result["medications"][0]["match_key"], "drug0");
    EXPECT_EQ(result["medications"][29]["match_key"], "drug29");
}

TEST(ExtractResult, CodesGroupAfterNormalisingAndSkipDollarAndPharmacyRows) {
    PersonFiles person;
    person.visits = {
        {"2025-06-01", "가나의원", "B12 3", "(양방)가나병"},
        {"2025-07-01", "가나의원", "A123", "다른 이름"},
        {"2025-07-02", "가나의원", "$", "없음"},
        {"2025-07-03", "다라약국", "K21", "역류"},
    };
    const Json result = extract(person);
    EXPECT_EQ(result["total_records"], 4);
    EXPECT_EQ(result["filtered_records"], 2);
    EXPECT_EQ(result["pharmacy_records"], 1);
    ASSERT_EQ(result["diseases"].size(), 1u);
    const Json& d = result["diseases"][0];
    EXPECT_EQ(d["code"], "A123");
    EXPECT_EQ(d["name"], "가나병");
    EXPECT_EQ(d["count"], 2);
    EXPECT_EQ(d["first_date"], "2025-06-01");
    EXPECT_EQ(d["last_date"], "2025-07-01");
}

TEST(ExtractResult, InpatientStayEndsOnItsLastDay) {
    PersonFiles person;
    person.visits = {{"2024-03-01", "가나병원", "AK35", "충수염", "입원", "3"}};
    const Json result = extract(person);
    const Json& d = disease(result, "AK35");
    EXPECT_EQ(d["last_date"], "2024-03-03");
    EXPECT_EQ(d["inpatient"], true);
    EXPECT_EQ(d["inpatient_days"], 3);
    EXPECT_EQ(d["inpatient_events"], Json::parse(R"([{"date":"2024-03-01","hospital":"가나병원","days":3}])"));
    EXPECT_EQ(d["category"], "significant");
    EXPECT_EQ(d["inpatient_2y"], true);
    EXPECT_EQ(d["inpatient_date_2y"], "2024-03-01");
    EXPECT_EQ(d["inpatient_3m"], false);
    EXPECT_EQ(d["visit_days_2y"], 3);
    EXPECT_EQ(d["visit_days_3m"], 0);
    EXPECT_EQ(result["summary"]["inpatient_count"], 1);
    EXPECT_EQ(result["summary"]["significant_count"], 1);
}

TEST(ExtractResult, CureNeedsMoreThanAYearExceptForChronicCodes) {
    PersonFiles person;
    person.visits = {
        {"2025-01-01", "가나의원", "AJ00", "감기"},        // 365 days before the reference date
        {"2024-12-31", "가나의원", "AJ01", "부비동염"},    // 366 days
        {"2024-12-31", "가나의원", "AE11 9", "2형 당뇨"},  // chronic
    };
    const Json result = extract(person);
    EXPECT_EQ(disease(result, "AJ00")["days_since_last"], 365);
    EXPECT_EQ(disease(result, "AJ00")["cured"], false);
    EXPECT_EQ(disease(result, "AJ01")["days_since_last"], 366);
    EXPECT_EQ(disease(result, "AJ01")["cured"], true);
    EXPECT_EQ(disease(result, "AE119")["cured"], false);
    EXPECT_EQ(disease(result, "AE119")["category"], "chronic");
}

TEST(ExtractResult, RecurrenceCountsGapsOfMoreThanAYear) {
    PersonFiles person;
    person.visits = {
        {"2019-01-01", "가나의원", "AM54", "요통"}, {"2021-01-01", "가나의원", "AM54", "요통"},
        {"2023-01-01", "가나의원", "AM54", "요통"}, {"2024-01-01", "가나의원", "AJ00", "감기"},
        {"2024-12-31", "가나의원", "AJ00", "감기"},  // 365 days later
    };
    const Json result = extract(person);
    EXPECT_EQ(disease(result, "AM54")["recurrence"], true);
    EXPECT_EQ(disease(result, "AM54")["recurrence_count"], 2);
    EXPECT_EQ(disease(result, "AJ00")["recurrence"], false);
}

TEST(ExtractResult, FinalOrderIsCategoryThenLastDate) {
    PersonFiles person;
    person.visits = {
        {"2024-05-01", "가나의원", "AJ00", "감기"},
        {"2023-01-01", "가나의원", "AC16", "위암"},
        {"2024-01-01", "가나의원", "AE78 5", "고지혈증"},
        {"2022-06-01", "가나의원", "AC18", "대장암"},
    };
    const Json result = extract(person);
    std::vector<std::string> codes;
    for (const Json& d : result["diseases"])
        codes.push_back(d["code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"AC18", "AC16", "AE785", "AJ00"}));
    EXPECT_EQ(result["summary"]["critical_count"], 2);
    EXPECT_EQ(result["summary"]["chronic_count"], 1);
}

TEST(ExtractResult, CardiacDrugsPromoteToCritical) {
    PersonFiles person;
    person.visits = {{"2025-12-01", "가나내과", "AI11 0", "고혈압성 심장병"}};
    person.detail = {
        drug("2025-12-01", "가나내과", "플라빅스정(clopidogrel)", "30"),
        drug("2025-12-01", "가나내과", "아스피린정(aspirin)", "30"),
    };
    for (const char* criteria : {"33155_general", "impaired_risk_medical"}) {
        const Json result = extract(person, std::nullopt, criteria);
        const Json& d = disease(result, "AI110");
        EXPECT_EQ(d["category"], "critical");
        EXPECT_EQ(d["is_critical"], true);
        EXPECT_EQ(d["drug_evidence"], Json::array({"clopidogrel", "aspirin"}));
        EXPECT_EQ(d["disease_group"], "심장질환군");
        EXPECT_EQ(d["medication"], true);
        EXPECT_EQ(d["med_days_5y"], 30);
        EXPECT_EQ(d["matched_medications"].size(), 2u);
        const auto& flags = d["disclosure_flags"];
        const bool major = std::find(flags.begin(), flags.end(), "5년_중대질병") != flags.end();
        EXPECT_EQ(major, std::string(criteria) == "33155_general") << criteria;
        // The medications were judged for the disease, so they suggest no condition of their own.
        EXPECT_EQ(result["inferred_medication_conditions"], Json::array());
    }
}

TEST(ExtractResult, AnaestheticAndContrastDrugsPromoteSurgeryAndExam) {
    PersonFiles person;
    person.visits = {{"2025-12-01", "가나병원", "AK80", "담석증"}};
    person.detail = {
        drug("2025-12-01", "가나병원", "펜타닐주(fentanyl)"),
        drug("2025-12-01", "가나병원", "프로포폴주(propofol)"),
        drug("2025-12-01", "가나병원", "옴니파크주(iohexol)"),
    };
    const Json result = extract(person);
    const Json& d = disease(result, "AK80");
    EXPECT_EQ(d["surgery"], true);
    EXPECT_EQ(d["surgery_detail"], "마취제(propofol) 처방으로 수술 추정");
    EXPECT_EQ(d["surgery_3m"], true);
    EXPECT_EQ(d["surgery_date_1y"], "2025-12-01");
    EXPECT_EQ(d["surgery_events"], Json::array());
    EXPECT_EQ(d["exam_evidence"], Json::array({"iohexol"}));
    EXPECT_EQ(d["exam_3m"], true);
    EXPECT_EQ(d["exam_detail_1y"], "조영제(iohexol) 처방으로 추가검사 추정");
    EXPECT_EQ(d["exam_source_type"], "contrast_drug_inferred");
    EXPECT_EQ(d["exam"], false);
    EXPECT_EQ(keys_of(d).back(), "exam_evidence");
}

// The signature, anaesthetic and contrast words are found in the lower-cased medication text as
// written: a word a space splits is not there, and a word of two needs its single space.
TEST(ExtractResult, DrugWordsAreFoundOnlyWhole) {
    const struct {
        const char* code;
        const char* name;
        std::vector<const char*> drugs;
        Json drug_evidence;
        bool critical;
    } cases[] = {
        {"AI110", "고혈압성 심장병", {"플라빅스정(clopi dogrel)", "아스피린정(aspirin)"}, nullptr, false},
        {"AI110",
         "고혈압성 심장병",
         {"플라빅스정(clopidogrel)", "아스피린정(aspirin)"},
         {"clopidogrel", "aspirin"},
         true},
        {"AK80", "담석증", {"프로포폴주(propo fol)", "옴니파크주(io hexol)"}, nullptr, false},
        {"AK760", "알코올성 지방간", {"간장약(biphenyl  dimethyl dicarboxylate)", "우루사(udca)"}, nullptr, false},
        {"AK760",
         "알코올성 지방간",
         {"간장약(biphenyl dimethyl dicarboxylate)", "우루사(udca)"},
         {"biphenyl dimethyl", "udca"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drugs.front());
        PersonFiles person;
        person.visits = {{"2025-12-01", "가나병원", c.code, c.name}};
        for (const char* name : c.drugs)
            person.detail.push_back(drug("2025-12-01", "가나병원", name, "30"));
        const Json result = extract(person);
        const Json& d = disease(result, c.code);
        EXPECT_EQ(d["matched_medications"].size(), c.drugs.size());
        EXPECT_EQ(d.value("drug_evidence", Json()), c.drug_evidence);
        EXPECT_EQ(d["is_critical"], c.critical);
        EXPECT_EQ(d["surgery"], false);
        EXPECT_EQ(d["surgery_detail"], "");
        EXPECT_FALSE(d.contains("exam_evidence"));
        EXPECT_EQ(d["exam_detail_1y"], "");
    }
}

class ExtractWithExclusions : public ovra::testing::SurgeryRulesFixture {};

TEST_F(ExtractWithExclusions, AnaestheticInsideAnApprovedExclusionIsPassedOver) {
    set_exclusions(Json::array({"복강경 충수 절제술"}));
    PersonFiles person;
    person.visits = {{"2025-06-01", "가나병원", "AK80", "담석증"}, {"2025-12-10", "가나병원", "AK80", "담석증"}};
    person.detail = {
        {"2025-06-01", "가나병원", "처치", "복강경충수절제술"},
        drug("2025-06-01", "가나병원", "프로포폴주(propofol)"),
        drug("2025-12-10", "가나병원", "펜타닐주(fentanyl)"),
    };
    const Json d = disease(extract(person), "AK80");
    // Propofol, the first drug looked for, lies in the span of the approved exclusion.
    EXPECT_EQ(d["surgery_detail"], "마취제(fentanyl) 처방으로 수술 추정");
    EXPECT_EQ(d["surgery_date_3m"], "2025-12-10");
}

TEST(ExtractResult, RecentInferredConditionBecomesARecordUnderSomeCriteria) {
    PersonFiles person;
    person.visits = {{"2025-06-01", "가나의원", "AJ00", "감기"}};
    person.detail = {drug("2025-12-20", "다라정신과", "스틸녹스정(zolpidem)", "14")};

    const Json general = extract(person, std::nullopt, "33155_general");
    ASSERT_EQ(general["inferred_medication_conditions"].size(), 1u);
    const Json& condition = general["inferred_medication_conditions"][0];
    EXPECT_EQ(condition["within_3months"], true);
    ASSERT_EQ(general["diseases"].size(), 2u);
    const Json& inferred = general["diseases"][1];
    EXPECT_EQ(inferred.size(), 75u);
    std::vector<std::string> keys = keys_of(inferred);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 63),
              std::vector<std::string>(kDiseaseKeys.begin(), kDiseaseKeys.begin() + 63));
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 63, keys.end()),
              (std::vector<std::string>{"is_auto", "hospitals", "departments", "spans", "matched_medications",
                                        "disclosure_flags", "is_inferred_medication", "match_status", "period_status",
                                        "classification", "inferred_drugs", "inferred_total_days"}));
    EXPECT_EQ(inferred["name"], condition["condition"]);
    EXPECT_EQ(inferred["disclosure_flags"], Json::array({"최근3개월_투약"}));
    EXPECT_EQ(inferred["exam_source_type"], "no_exam_signal");
    EXPECT_EQ(inferred["first_date"], "2025-12-20");
    EXPECT_EQ(inferred["last_date"], "2025-12-20");
    EXPECT_EQ(inferred["hospitals"], Json::array({"다라정신과"}));
    EXPECT_EQ(inferred["inferred_total_days"], 14);
    EXPECT_EQ(inferred["match_status"], condition["match_status"]);
    EXPECT_EQ(general["summary"]["disclosure_required"], Json::array({inferred}));
    EXPECT_EQ(general["summary"]["critical_count"], 0);

    const Json dementia = extract(person, std::nullopt, "dementia_care_3555");
    EXPECT_EQ(dementia["inferred_medication_conditions"], general["inferred_medication_conditions"]);
    ASSERT_EQ(dementia["diseases"].size(), 1u);
    EXPECT_EQ(dementia["diseases"][0]["code"], "AJ00");
}

}  // namespace
}  // namespace ovra::disclosure
