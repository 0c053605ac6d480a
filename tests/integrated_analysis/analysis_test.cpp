// Medical record rows, coverage rows, recommendations and the analysis run.

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/common/errors.h"
#include "app/disclosure/analyzer_services.h"
#include "app/features/integrated_analysis/runtime.h"
#include "app/features/records/classification.h"
#include "tests/integrated_analysis/integrated_fixture.h"
#include "tests/support/test_env.h"

namespace ovra::features::integrated_analysis::test {
namespace {

using testing::read_bytes;

const char* const BASIC_HEADER =
    "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,총진료비(건강보험적용분),내가낸의료비(진료비)\r\n";
const char* const DETAIL_HEADER = "진료시작일,병·의원&약국,코드명,진료내역\r\n";

// Keyword lists only: no surgery master answers.
class AnalysisTest : public IntegratedTest {
protected:
    void SetUp() override {
        IntegratedTest::SetUp();
        disclosure::set_surgery_master_matcher({});
    }
    void TearDown() override { disclosure::restore_surgery_master_matcher(); }

    static records::RecordRules rules() {
        records::RecordRules r;
        r.tertiary_hospital_list = {"서울대학교병원"};
        r.car_accident_keywords = {"교통사고"};
        r.car_accident_rules = {{"자동차사고", {"자보"}}};
        r.surgery_keywords = {"절제술"};
        return r;
    }
    std::string staged_id() const { return store()["sessions"][0]["id"]; }
};

std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    return keys;
}

// --- medical record rows

TEST_F(AnalysisTest, BasicRowsFollowFilesAndLines) {
    const fs::path first =
        source("기본진료내역.csv", std::string("\xEF\xBB\xBF") + BASIC_HEADER +
                                       "2024-03-01,서울대학교병원 본원,내과,외래,I63,뇌경색 "
                                       "교통사고 자보,\"12,345\",3000\r\n"
                                       " 2024-01-05,동네의원,정형외과,외래,S33,요추 염좌 교통사고,,\r\n"
                                       ",,,,,,,\r\n");
    // No disease-code column, and a short line.
    const fs::path second = source("other.csv",
                                   "진료시작일,병·의원&약국,주상병명,총진료비(건강보험적용분)\r\n"
                                   "2023-12-01,의원,감기,100\r\n2023-12-02,의원\r\n");
    const Json rows = parse_integrated_basic_rows({first, second}, rules());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], Json::parse(R"({"id": "basic-1-기본진료내역", "date": "2024-03-01",
        "hospital_name": "서울대학교병원 본원", "department": "내과", "visit_type": "외래",
        "disease_name": "뇌경색 교통사고 자보", "amount": 12345, "self_paid": 3000, "is_tertiary": "Y",
        "car_accident": "Y", "car_keyword": "자동차사고"})"));
    EXPECT_EQ(rows[1]["date"], " 2024-01-05");
    EXPECT_EQ(rows[1]["car_keyword"], "교통사고");
    EXPECT_EQ(rows[1]["amount"], 0);
    EXPECT_EQ(rows[1]["is_tertiary"], "N");
    EXPECT_EQ(rows[2], Json::parse(R"({"id": "basic-3-기본진료내역", "date": "", "hospital_name": "",
        "department": "", "visit_type": "", "disease_name": "", "amount": 0, "self_paid": 0, "is_tertiary": "N",
        "car_accident": "N", "car_keyword": ""})"));
    EXPECT_EQ(rows[3]["id"], "basic-1-other");
    EXPECT_EQ(rows[3]["amount"], 100);
    EXPECT_EQ(rows[4]["id"], "basic-2-other");
    EXPECT_EQ(rows[4]["disease_name"], "");

    EXPECT_EQ(parse_integrated_basic_rows({}, rules()), Json::array());
    EXPECT_EQ(parse_integrated_basic_rows({source("header.csv", BASIC_HEADER)}, rules()), Json::array());
}

// A basic file of the older form, its printed names as the earlier file pick stored them: each
// visit's kind and amount as the file holds them.
TEST_F(AnalysisTest, BasicRowsOfAnOlderFormReadUnderThePrintedNames) {
    const fs::path old_form = source(
        "기본진료내역.csv", read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_printed_names_cp949.csv"));
    const Json rows = parse_integrated_basic_rows({old_form}, rules());
    std::vector<std::string> visits;
    long long amount = 0;
    for (const Json& row : rows) {
        visits.push_back(row["date"].get<std::string>() + " " + row["visit_type"].get<std::string>());
        amount += row["amount"].get<long long>();
    }
    EXPECT_EQ(visits,
              (std::vector<std::string>{"2024-01-09 외래", "2024-01-12 외래", "2024-03-04 외래", "2024-06-22 입원",
                                        "2024-07-08 외래", "2024-08-25 입원", "2024-10-22 외래", "2024-11-23 외래"}));
    EXPECT_EQ(amount, 5641130);
}

TEST_F(AnalysisTest, DetailRowsCarryTheClassification) {
    const fs::path file = source("세부.csv", std::string(DETAIL_HEADER) +
                                                 "2024-03-02,서울대학교병원,위 부분절제술,수술료\r\n"
                                                 "2024-03-03,의원,진찰료,기본진료료\r\n");
    const Json rows = parse_integrated_detail_rows({file}, rules());
    ASSERT_EQ(rows.size(), 2u);
    const Json& surgery = rows[0];
    std::vector<std::string> expected = {"id", "date", "hospital_name", "treatment_detail", "code_name"};
    for (const std::string& key : keys_of(records::classify_record_detail("", "", rules())))
        expected.push_back(key);
    EXPECT_EQ(keys_of(surgery), expected);
    EXPECT_EQ(expected.size(), 20u);
    EXPECT_EQ(surgery["id"], "detail-1-세부");
    EXPECT_EQ(surgery["treatment_detail"], "수술료");
    EXPECT_EQ(surgery["code_name"], "위 부분절제술");
    EXPECT_EQ(surgery["is_surgery"], "Y");
    EXPECT_EQ(surgery["surgery_keyword"], "절제술");
    EXPECT_EQ(rows[1]["id"], "detail-2-세부");
    EXPECT_EQ(rows[1]["is_surgery"], "N");
}

TEST_F(AnalysisTest, AFileThatIsNoCsvFailsTheWholeRead) {
    const fs::path good = source("good.csv", std::string(BASIC_HEADER) + "2024-01-01,의원,,,,,1,1\r\n");
    const fs::path pdf = source("기본.pdf", "%PDF-1.4\n\xFF\xFF\xFE\xFF");
    EXPECT_THROW(parse_integrated_basic_rows({good, pdf}, rules()), DecodeError);
    EXPECT_THROW(parse_integrated_detail_rows({pdf}, rules()), DecodeError);
    const fs::path bad_amount = source("bad.csv", std::string(BASIC_HEADER) + "2024-01-01,의원,,,,,1-2,0\r\n");
    EXPECT_THROW(parse_integrated_basic_rows({bad_amount}, rules()), ValueError);
}

// --- recommendations

TEST(Recommendations, KeywordChecksAgainstGapRows) {
    const auto gap = [](const char* category, const char* name, const char* status) {
        return Json{{"category", category}, {"coverage_name", name}, {"diagnosis_status", status}};
    };
    const Json surgery = Json::array({Json{{"is_surgery", " Y "}}});
    const Json no_surgery = Json::array({Json{{"is_surgery", "N"}}});
    const auto diseases = [](std::initializer_list<const char*> names) {
        Json rows = Json::array();
        for (const char* name : names)
            rows.push_back(Json{{"disease_name", name}});
        return rows;
    };
    struct Case {
        const char* what;
        Json basic;
        Json detail;
        Json summary;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"brain diagnosis, brain coverage short", diseases({"감기", "뇌경색증"}), no_surgery,
         Json::array({gap("뇌", "뇌혈관질환진단비", "부족")}),
         Json::parse(R"([{"type": "disease_gap", "title": "뇌·심장 관련 보장 점검 필요",
                          "detail": "뇌혈관질환진단비 항목이 부족 상태입니다."}])")},
        {"one row named by surgery and cancer", diseases({"위암"}), surgery,
         Json::array({gap("암", "암수술비", "미가입")}),
         Json::parse(R"([{"type": "medical_gap", "title": "수술 관련 보장 점검 필요",
                          "detail": "암수술비 항목이 미가입 상태입니다."},
                         {"type": "disease_gap", "title": "암 진단비 점검 필요",
                          "detail": "암수술비 항목이 미가입 상태입니다."}])")},
        {"no surgery row, no surgery check", diseases({"감기"}), no_surgery,
         Json::array({gap("수술", "질병수술비", "미가입")}), Json::array()},
        {"a sufficient row is never named", diseases({"협심증"}), surgery,
         Json::array({gap("심장", "허혈성심장질환", "충분"), gap("질병", "입원일당", "충분")}), Json::array()},
        {"status with blanks is a gap and shown as written", diseases({"협심증"}), no_surgery,
         Json::array({gap("기타", "협심증진단", "부족"), gap("심장", "허혈성심장질환", " 부족 ")}),
         Json::parse(R"([{"type": "disease_gap", "title": "뇌·심장 관련 보장 점검 필요",
                          "detail": "허혈성심장질환 항목이  부족  상태입니다."}])")},
        {"category alone matches; first of two gap rows", diseases({"갑상선암"}), surgery,
         Json::array(
             {gap("질병", "입원일당", "부족"), gap("암", "일반암진단", "미가입"), gap("암", "유사암진단", "미가입")}),
         Json::parse(R"([{"type": "medical_gap", "title": "수술 관련 보장 점검 필요",
                          "detail": "입원일당 항목이 부족 상태입니다."},
                         {"type": "disease_gap", "title": "암 진단비 점검 필요",
                          "detail": "일반암진단 항목이 미가입 상태입니다."}])")},
        {"all three in order", diseases({"위암", "심근경색"}), surgery,
         Json::array({gap("심장", "급성심근경색진단", "미가입"), gap("암", "고액암진단", "부족"),
                      gap("상해", "상해수술비", "미가입")}),
         Json::parse(R"([{"type": "medical_gap", "title": "수술 관련 보장 점검 필요",
                          "detail": "상해수술비 항목이 미가입 상태입니다."},
                         {"type": "disease_gap", "title": "암 진단비 점검 필요",
                          "detail": "고액암진단 항목이 부족 상태입니다."},
                         {"type": "disease_gap", "title": "뇌·심장 관련 보장 점검 필요",
                          "detail": "급성심근경색진단 항목이 미가입 상태입니다."}])")},
        {"no coverage rows", diseases({"위암", "뇌출혈"}), surgery, Json::array(), Json::array()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_integrated_recommendations(c.basic, c.detail, c.summary), c.expected) << c.what;
}

// --- the analysis run

// A parsed report of the given summary-view rows; every other table is empty.
ovra::documents::parse_insurance_pdf::ParseResult fake_report(const Json& summary_row, const Json& summary_rows,
                                                              size_t detail_rows) {
    ovra::documents::parse_insurance_pdf::ParseResult result;
    result.stem = "report";
    for (const char* suffix :
         {"_00_summary.csv", "_01_overall_coverage.csv", "_02_contract_list.csv", "_03_product_index.csv",
          "_04_product_subscription.csv", "_05_product_coverage_details.csv", "_06_inactive_contracts.csv",
          "_07_diagnosis_overview.csv", "_08_product_diagnosis.csv", "_09_diagnosis_cards.csv", "_10_consolidated.csv",
          "_11_summary_view.csv", "_12_detail_view.csv"}) {
        ovra::documents::parse_insurance_pdf::Output output{std::string("report") + suffix, {"note"}, Json::array()};
        if (std::string(suffix) == "_00_summary.csv") {
            output.fieldnames = keys_of(summary_row);
            output.rows.push_back(summary_row);
        } else if (std::string(suffix) == "_11_summary_view.csv") {
            output.fieldnames = keys_of(summary_rows[0]);
            output.rows = summary_rows;
        } else if (std::string(suffix) == "_12_detail_view.csv") {
            output.fieldnames = {"record_type", "note"};
            for (size_t i = 0; i < detail_rows; ++i)
                output.rows.push_back(Json{{"record_type", "coverage_detail"}, {"note", std::to_string(i)}});
        }
        result.outputs.push_back(std::move(output));
    }
    return result;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST_F(AnalysisTest, MissingUploadsAreRefusedAndNothingIsWritten) {
    EXPECT_EQ(error_of([] { analyze_integrated_analysis_session(""); }), "보장정보 PDF를 먼저 업로드해 주세요.");
    EXPECT_EQ(store()["sessions"], Json::array());  // the session made for the call is not kept

    stage_integrated_analysis_files("", "insurance_pdf", Json::array({source("보장.pdf", "%PDF").string()}));
    const std::string before = read_bytes(store_file());
    EXPECT_EQ(error_of([] { analyze_integrated_analysis_session(""); }),
              "심평원 기본 또는 세부 파일을 먼저 업로드해 주세요.");
    EXPECT_EQ(read_bytes(store_file()), before);

    // A staged report deleted from disk no longer counts.
    stage_integrated_analysis_files("", "detail_records", Json::array({source("세부.csv", DETAIL_HEADER).string()}));
    fs::remove(dir() / staged_id() / "uploads" / "insurance_pdf" / "보장.pdf");
    EXPECT_EQ(error_of([] { analyze_integrated_analysis_session(""); }), "보장정보 PDF를 먼저 업로드해 주세요.");
}

TEST_F(AnalysisTest, AFullAnalysisStoresSummariesCardsGapsAndTables) {
    Json summary_rows = Json::array();
    const auto add = [&](const char* category, const std::string& name, const char* status) {
        summary_rows.push_back(Json{{"category", category},
                                    {"coverage_name", name},
                                    {"recommended_amount", " 1,000만원 "},
                                    {"joined_amount", "0원"},
                                    {"gap_amount", "1,000만원"},
                                    {"diagnosis_status", status}});
    };
    add("뇌", "뇌혈관질환진단비", "부족");
    for (int i = 1; i <= 23; ++i)
        add("기타", "담보" + std::to_string(i), "미가입");
    add("기타", "담보24", " 미가입 ");
    add("심장", "급성심근경색진단", "충분");
    const Json summary_row{{"customer_name", " 김철수 "},
                           {"report_date", "2025-01-02"},
                           {"monthly_premium", ""},
                           {"active_contract_count", ""}};
    IntegratedContext ctx = integrated_context();
    std::vector<fs::path> parsed;
    ctx.build_outputs_for_pdf = [&](const fs::path& path, const std::optional<std::string>&) {
        parsed.push_back(path);
        return fake_report(summary_row, summary_rows, 3);
    };

    std::string basic = BASIC_HEADER;
    basic +=
        "2024-03-01,서울대학교병원,신경과,입원,I63,뇌경색증,\"300,000\",30000\r\n"
        "2024-02-01,의원,내과,외래,C16,위암,200000,0\r\n"
        "2023-01-01,의원,내과,외래,J00,감기 교통사고,100,0\r\n";
    std::string detail = DETAIL_HEADER;
    detail += "2024-04-01,서울대학교병원,충수절제술,수술료\r\n2024-03-01,서울대학교병원,충수절제술,수술료\r\n";
    for (int i = 0; i < 10; ++i)
        detail += "2024-02-01,의원,진찰료,기본진료료\r\n";
    stage_integrated_analysis_files("", "basic_records", Json::array({source("기본진료내역.csv", basic).string()}));
    const std::string id = staged_id();
    stage_integrated_analysis_files(id, "detail_records", Json::array({source("세부진료정보.csv", detail).string()}));
    stage_integrated_analysis_files(
        id, "insurance_pdf",
        Json::array({source("a/보장분석.pdf", "%PDF").string(), source("b/두번째.pdf", "%PDF").string()}));

    const Json workspace = analyze_integrated_analysis_session(ctx, id);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].filename(), "보장분석.pdf");

    const Json stored = store()["sessions"][0];
    EXPECT_EQ(stored["status"], "analyzed");
    const Json& analysis = stored["analysis"];
    EXPECT_EQ(keys_of(analysis), (std::vector<std::string>{"medical_summary", "insurance_summary", "dashboard_cards",
                                                           "gaps", "recommendations", "uploaded_summary"}));
    EXPECT_EQ(analysis["medical_summary"], Json::parse(R"({"basic_file_count": 1, "detail_file_count": 1,
        "visit_count": 3, "detail_count": 12, "surgery_count": 2, "tertiary_count": 1, "car_accident_count": 1,
        "latest_record_date": "2024-04-01", "total_amount": 500100, "top_diseases": ["뇌경색증", "위암", "감기 교통사고"]})"));
    EXPECT_EQ(analysis["insurance_summary"], Json::parse(R"({"customer_name": "김철수", "report_date": "2025-01-02",
        "monthly_premium": "", "active_contract_count": "", "coverage_count": 26, "detail_count": 3,
        "sufficient_count": 1, "gap_count": 25, "missing_count": 24})"));
    EXPECT_EQ(analysis["dashboard_cards"], Json::parse(R"([
        {"label": "진료건수", "value": 3, "sub": "최신 2024-04-01"},
        {"label": "수술의심", "value": 2, "sub": "세부 12건"},
        {"label": "월보험료", "value": "-", "sub": "정상계약 -건"},
        {"label": "보장공백", "value": 25, "sub": "미가입 24건"}])"));
    ASSERT_EQ(analysis["gaps"].size(), 20u);
    EXPECT_EQ(analysis["gaps"][0], Json::parse(R"({"category": "뇌", "coverage_name": "뇌혈관질환진단비",
        "recommended_amount": "1,000만원", "joined_amount": "0원", "gap_amount": "1,000만원", "diagnosis_status": "부족"})"));
    EXPECT_EQ(analysis["gaps"][19]["coverage_name"], "담보19");
    EXPECT_EQ(analysis["recommendations"], Json::parse(R"([{"type": "disease_gap",
        "title": "뇌·심장 관련 보장 점검 필요", "detail": "뇌혈관질환진단비 항목이 부족 상태입니다."}])"));
    EXPECT_EQ(analysis["uploaded_summary"],
              Json::parse(R"({"basic_records": 1, "detail_records": 1, "insurance_pdf": 2})"));
    EXPECT_EQ(workspace["active_session"]["analysis"], analysis);

    const fs::path tables = dir() / id / "analysis";
    const std::set<std::string> expected = {"insurance_00_summary.csv",
                                            "insurance_01_overall_coverage.csv",
                                            "insurance_02_contract_list.csv",
                                            "insurance_03_product_index.csv",
                                            "insurance_04_product_subscription.csv",
                                            "insurance_05_product_coverage_details.csv",
                                            "insurance_06_inactive_contracts.csv",
                                            "insurance_07_diagnosis_overview.csv",
                                            "insurance_08_product_diagnosis.csv",
                                            "insurance_09_diagnosis_cards.csv",
                                            "insurance_10_consolidated.csv",
                                            "insurance_11_summary_view.csv",
                                            "insurance_12_detail_view.csv"};
    EXPECT_EQ(names_in(tables), expected);
    EXPECT_EQ(read_bytes(tables / "insurance_00_summary.csv"),
              "\xEF\xBB\xBF"
              "customer_name,report_date,monthly_premium,active_contract_count\r\n"
              " 김철수 ,2025-01-02,,\r\n");

    // A second run replaces the first; a failing one keeps it.
    const std::string first_updated = stored["updated_at"];
    analyze_integrated_analysis_session(ctx, id);
    EXPECT_EQ(names_in(tables), expected);
    EXPECT_EQ(store()["sessions"][0]["analysis"], analysis);
    ctx.build_outputs_for_pdf =
        [](const fs::path&, const std::optional<std::string>&) -> ovra::documents::parse_insurance_pdf::ParseResult {
        throw ValueError("unreadable report");
    };
    const std::string before = read_bytes(store_file());
    EXPECT_EQ(error_of([&] { analyze_integrated_analysis_session(ctx, id); }), "unreadable report");
    EXPECT_EQ(read_bytes(store_file()), before);
}

TEST_F(AnalysisTest, ASessionCreatedDuringAnAnalysisIsKept) {
    stage_integrated_analysis_files("", "detail_records", Json::array({source("세부.csv", DETAIL_HEADER).string()}));
    const std::string id = staged_id();
    stage_integrated_analysis_files(id, "insurance_pdf", Json::array({source("보장.pdf", "%PDF").string()}));
    IntegratedContext ctx = integrated_context();
    std::future<Json> creation;
    ctx.build_outputs_for_pdf = [&](const fs::path&, const std::optional<std::string>&) {
        // Another thread's change of the store while the analysis is still running.
        creation = std::async(std::launch::async, [] { return create_integrated_analysis_session(); });
        creation.wait_for(std::chrono::milliseconds(300));
        return fake_report(Json{{"customer_name", "A"}}, Json::array({Json{{"diagnosis_status", "부족"}}}), 0);
    };
    analyze_integrated_analysis_session(ctx, id);
    creation.get();
    const Json stored = store();
    ASSERT_EQ(stored["sessions"].size(), 2u);
    EXPECT_EQ(stored["sessions"][0]["status"], "draft");
    EXPECT_EQ(stored["sessions"][1]["id"], id);
    EXPECT_EQ(stored["sessions"][1]["status"], "analyzed");
    EXPECT_EQ(stored["sessions"][1]["analysis"]["insurance_summary"]["gap_count"], 1);
}

// The report as printed, and the same report with its tables' headings printed as rows (drawn
// by ReportLab, printed by Chromium): the parser's tables keep those rows, and the analysis
// counts the report's 9 coverages, 5 normal contracts and every one of its 15 detail rows (six
// contracts, two lapsed or cancelled, seven coverage lines) alike.
TEST_F(AnalysisTest, ARealReportWithDetailRecordsOnly) {
    const fs::path data = fs::path(OVRA_TEST_DATA) / "coverage_pdf";
    for (const fs::path& report :
         {data / "full_27pages.pdf", data / "producers" / "reportlab_ttf_headers_full_27pages.pdf",
          data / "producers" / "chromium_headers_full_27pages.pdf"}) {
        SCOPED_TRACE(report.filename().string());
        delete_all_integrated_analysis_sessions();
        stage_integrated_analysis_files("", "insurance_pdf", Json::array({report.string()}));
        stage_integrated_analysis_files(
            "", "detail_records",
            Json::array(
                {source("세부.csv", std::string(DETAIL_HEADER) + "20240105,의원,진찰료,기본진료료\r\n").string()}));
        const Json workspace = analyze_integrated_analysis_session(" " + staged_id() + " ");
        const Json& analysis = workspace["active_session"]["analysis"];
        EXPECT_EQ(analysis["insurance_summary"], Json::parse(R"({"customer_name": "홍길동",
            "report_date": "2025-03-01 10:20:30", "monthly_premium": "289,900", "active_contract_count": "5",
            "coverage_count": 9, "detail_count": 15, "sufficient_count": 2, "gap_count": 2, "missing_count": 1})"));
        EXPECT_EQ(analysis["dashboard_cards"], Json::parse(R"([
            {"label": "진료건수", "value": 0, "sub": "최신 20240105"},
            {"label": "수술의심", "value": 0, "sub": "세부 1건"},
            {"label": "월보험료", "value": "289,900", "sub": "정상계약 5건"},
            {"label": "보장공백", "value": 2, "sub": "미가입 1건"}])"));
        // The report's diagnosis table: its summary view carries neither status.
        EXPECT_EQ(analysis["gaps"], Json::parse(R"([
            {"category": "암", "coverage_name": "유사암진단", "recommended_amount": "2,000만원",
             "joined_amount": "1,000만원", "gap_amount": "1,000만원", "diagnosis_status": "부족"},
            {"category": "수술", "coverage_name": "질병수술비", "recommended_amount": "100만원",
             "joined_amount": "0원", "gap_amount": "100만원", "diagnosis_status": "미가입"}])"));
        EXPECT_EQ(analysis["medical_summary"]["visit_count"], 0);
        EXPECT_EQ(analysis["medical_summary"]["top_diseases"], Json::array());
        EXPECT_EQ(names_in(dir() / staged_id() / "analysis").size(), 13u);
        EXPECT_TRUE(fs::exists(dir() / staged_id() / "analysis" / "insurance_11_summary_view.csv"));
    }
}

}  // namespace
}  // namespace ovra::features::integrated_analysis::test
