#include "app/features/records/workspace_runtime.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/text_form.h"
#include "app/disclosure/medication_xls.h"
#include "app/disclosure/patient_extraction.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/disclosure/runtime.h"
#include "app/features/exports/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "tests/customers/customers_fixture.h"
#include "tests/support/medication_counts.h"

namespace ovra::features::records {
namespace {

namespace fs = std::filesystem;

class WorkspaceRuntime : public customers::test::CustomersTest {};

TEST_F(WorkspaceRuntime, StoredRecordCsvReachesTheWorkspaceAndTheSummary) {
    put("C1/홍길동_기본진료내역.csv", "진료시작일,병·의원&약국,총진료비(건강보험적용분)\n20240105,A의원,\"12,000\"\n");
    const Json workspace = get_record_workspace();
    ASSERT_EQ(workspace["customers"].size(), 1u);
    const Json& entry = workspace["customers"][0];
    ASSERT_EQ(entry["basic_rows"].size(), 1u);
    EXPECT_EQ(entry["basic_rows"][0]["date"], "2024-01-05");
    EXPECT_EQ(entry["basic_rows"][0]["amount"], 12000);
    EXPECT_EQ(workspace["default_tabs"], Json::array({entry["name"]}));

    const Json summary = get_record_status_summary();
    ASSERT_EQ(summary["customers"].size(), 1u);
    EXPECT_EQ(summary["customers"][0]["summary"]["visit_count"], 1);
}

// The summary names each file's owner from the register: a loose file named for a person gets
// that person's code, a file in a code's folder that names nobody gets that customer's name.
TEST_F(WorkspaceRuntime, TheSummaryNamesEachFilesOwnerFromTheRegister) {
    const std::string first = customers::add_customer({{"name", "홍길동"}, {"phone", "010-1111-2222"}})["code"];
    const std::string second = customers::add_customer({{"name", "김영희"}})["code"];
    put("홍길동 기본진료내역.csv", "진료시작일,병·의원&약국\n20240105,A의원\n20240106,A의원\n");
    put(second + "/[" + second + "] 기본진료내역.csv", "진료시작일,병·의원&약국\n20240301,B의원\n");
    const Json summary = get_record_status_summary();
    ASSERT_EQ(summary["customers"].size(), 2u);
    const auto of = [&](const std::string& code) {
        for (const Json& customer : summary["customers"])
            if (customer["code"] == code)
                return customer;
        return Json();
    };
    EXPECT_EQ(of(first),
              (Json{{"code", first}, {"name", "홍길동"}, {"summary", {{"visit_count", 2}, {"surgery_count", 0}}}}));
    EXPECT_EQ(of(second),
              (Json{{"code", second}, {"name", "김영희"}, {"summary", {{"visit_count", 1}, {"surgery_count", 0}}}}));
}

TEST_F(WorkspaceRuntime, TheOlderRecordTableJoinsItsCustomer) {
    const std::string code = customers::add_customer({{"name", "홍길동"}})["code"];
    testing::write_bytes(customer_register::records_file(),
                         "\xEF\xBB\xBFid,customer_name,record_date,hospital_name,department,disease_name,category,"
                         "amount,is_tertiary,car_accident,surgery_type,created_at\r\n"
                         "1,홍길동,2024-02-03,B병원,내과,감기,외래,5000,,,,\r\n"
                         "2,홍길동,2024-02-03,B병원,내과,감기,외래,5000,,,,\r\n");
    const Json workspace = get_record_workspace();
    ASSERT_EQ(workspace["customers"].size(), 1u);
    EXPECT_EQ(workspace["customers"][0]["code"], code);
    EXPECT_EQ(workspace["customers"][0]["latest_date"], "2024-02-03");
    const Json summary = get_record_status_summary();
    ASSERT_EQ(summary["customers"].size(), 1u);
    EXPECT_EQ(summary["customers"][0]["code"], code);
    EXPECT_EQ(summary["customers"][0]["summary"]["visit_count"], 2);
}

// One tab's workspace reads that person's files alone: another person's unreadable file is not
// even opened, and a person without records is said to have none.
TEST_F(WorkspaceRuntime, OneTabsWorkspaceReadsOnlyThatPersonsFiles) {
    const std::string first = customers::add_customer({{"name", "홍길동"}})["code"];
    const std::string second = customers::add_customer({{"name", "김영희"}})["code"];
    put(first + "/[" + first + "] 홍길동 기본진료내역.csv",
        "진료시작일,병·의원&약국,총진료비(건강보험적용분)\n20240105,A의원,\"12,000\"\n");
    put(second + "/[" + second + "] 김영희 기본진료내역.csv", "\xff\xfe\x00broken");
    // A loose file beside the folders, named for the person, is theirs.
    put("홍길동 기본진료내역.csv", "진료시작일,병·의원&약국,총진료비(건강보험적용분)\n20240301,B의원,\"3,000\"\n");
    const Json entry =
        Json::parse(record_workspace_entry_text("code:" + first, record_part_of(Json{{"part", "rows"}})));
    EXPECT_EQ(entry.size(), 2u);
    ASSERT_EQ(entry["basic_rows"].size(), 2u);
    EXPECT_EQ(entry["basic_rows"][1]["amount"], 12000);
    const Json view = Json::parse(record_workspace_entry_text("code:" + first));
    EXPECT_EQ(view["code"], first);
    EXPECT_EQ(view["name"], "홍길동");
    EXPECT_EQ(view["basic_rows"], entry["basic_rows"]);
    EXPECT_EQ(view["prescription_total"], 0);
    EXPECT_FALSE(view.contains("read_errors"));
    // The same entry as the whole workspace gives, cut to the first view, plus the count of
    // all its prescriptions.
    Json whole = get_record_workspace()["customers"];
    const auto same = std::find_if(whole.begin(), whole.end(), [&](const Json& e) { return e["code"] == first; });
    ASSERT_NE(same, whole.end());
    Json without_total = view;
    without_total.erase("prescription_total");
    EXPECT_EQ(without_total, record_entry_part(*same, {}));

    const std::string third = customers::add_customer({{"name", "박민수"}})["code"];
    std::string error;
    try {
        record_workspace_entry_text("code:" + third);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "이 고객의 진료기록 파일이 없습니다.");
}

// A tab's first view carries what the page shows at once: no fee lines and the first twenty
// surgeries with their count; the fee lines of one visit group, further surgeries and the rows
// whole come when asked, under the same keys.
TEST_F(WorkspaceRuntime, ATabsWorkspaceComesInThePartsThePageShows) {
    const std::string code = customers::add_customer({{"name", "홍길동"}})["code"];
    std::string basic = "진료시작일,병·의원&약국,진료과,총진료비(건강보험적용분)\n";
    std::string detail = "진료시작일,병·의원&약국,진료내역,코드명,1회투약량,1회투여횟수,총투약일수\n";
    for (int day = 1; day <= 25; ++day) {
        const std::string date = "202401" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        const std::string hospital = day % 2 ? "A의원" : "B병원";
        basic += date + "," + hospital + ",외과,1000\n";
        detail += date + "," + hospital + ",처치 및 수술료,충수 절제술,1,1,1\n";
        detail += date + "," + hospital + ",검사료,일반혈액검사,1,1,1\n";
    }
    put(code + "/[" + code + "] 홍길동 기본진료내역.csv", basic);
    put(code + "/[" + code + "] 홍길동 세부진료내역.csv", detail);
    const std::string key = "code:" + code;
    const Json whole = Json::parse(record_workspace_entry_text(key, record_part_of(Json{{"part", "rows"}})));
    ASSERT_EQ(whole["detail_rows"].size(), 50u);

    const Json view = Json::parse(record_workspace_entry_text(key));
    EXPECT_FALSE(view.contains("detail_rows"));
    EXPECT_EQ(view["basic_rows"], whole["basic_rows"]);
    EXPECT_EQ(view["surgery_total"], 25);
    ASSERT_EQ(view["surgery_rows"].size(), 20u);
    EXPECT_EQ(view["surgery_rows"][0]["date"], "2024-01-25");

    const Json more = Json::parse(record_workspace_entry_text(
        key, record_part_of(Json::parse(R"({"part": "surgeries", "offset": 20, "limit": 20})"))));
    ASSERT_EQ(more.size(), 1u);
    ASSERT_EQ(more["surgery_rows"].size(), 5u);
    EXPECT_EQ(more["surgery_rows"][0]["date"], "2024-01-05");
    EXPECT_EQ(more["surgery_rows"][4]["date"], "2024-01-01");

    const Json fees = Json::parse(record_workspace_entry_text(
        key, record_part_of(Json::parse(
                 R"({"part": "fees", "hospital": "B병원", "dates": ["2024-01-02", "2024-01-04", "2024-01-05"]})"))));
    ASSERT_EQ(fees.size(), 1u);
    std::vector<std::string> lines;
    for (const Json& row : fees["detail_rows"])
        lines.push_back(row["date"].get<std::string>() + " " + row["code_name"].get<std::string>());
    EXPECT_EQ(lines, (std::vector<std::string>{"2024-01-04 충수 절제술", "2024-01-04 일반혈액검사",
                                               "2024-01-02 충수 절제술", "2024-01-02 일반혈액검사"}));

    EXPECT_THROW(record_part_of(Json{{"part", "all"}}), ValueError);
}

TEST_F(WorkspaceRuntime, TheRecordsExportReadsTheStoredRecords) {
    const std::string code = customers::add_customer({{"name", "홍길동"}})["code"];
    put(code + "/[" + code + "] 홍길동 기본진료내역.csv",
        "진료시작일,병·의원&약국,총진료비(건강보험적용분)\n20240105,A의원,\"12,000\"\n");
    const fs::path dest = m_root.path() / "out.csv";
    exports::export_csv("records", dest.string());
    const std::string text = testing::read_bytes(dest);
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF고객코드,고객명,구분,진료시작일,", 0), 0u);
    const size_t line = text.find("\r\n") + 2;
    EXPECT_EQ(text.substr(line, text.find(',', text.find("2024-01-05", line)) - line),
              code + ",홍길동,기본,2024-01-05");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
}  // namespace ovra::features::records

namespace ovra::features::records {
namespace {

std::string csv_text(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::string out = "\xEF\xBB\xBF";
    common::append_csv_record(out, header);
    for (const auto& row : rows)
        common::append_csv_record(out, row);
    return out;
}

// A medication that both the prescription PDF and the medication workbook print counts once,
// also where the PDF wrapped its name ("...밀리그" / "램"): in a session whose two files were
// merged at staging, in one that keeps them apart, and for the customer who holds both.
TEST_F(WorkspaceRuntime, AMedicationOfBothFilesCountsOnceOnEveryPath) {
    const std::string pdf =
        csv_text({"진료시작일", "처방/조제", "병·의원&약국", "약품명", "성분명", "총투약일수"},
                 {{"2024-06-03", "처방", "서울내과의원", "세파클러캡슐250밀리그 램", "cefaclor", "7"},
                  {"2024-06-03", "조제", "온누리약국", "세파클러캡슐250밀리그 램", "cefaclor", "7"},
                  {"2024-06-17", "처방", "바른정형외과의원", "아스피린 장용정100mg", "aspirin", "60"}});
    Json lines = Json::array();
    for (const auto& [date, hospital, product, ingredient] :
         std::vector<std::array<const char*, 4>>{{"2024-06-03", "서울내과의원", "세파클러캡슐250밀리그램", "cefaclor"},
                                                 {"2024-06-17", "바른정형외과의원", "아스피린 장용정100mg", "aspirin"},
                                                 {"2024-07-01", "바른정형외과의원", "무코스타정", "rebamipide"}})
        lines.push_back(Json{{"date", date},
                             {"product", product},
                             {"ingredient", ingredient},
                             {"days", 7},
                             {"hospital", hospital},
                             {"dispensary", "온누리약국"}});
    std::vector<std::vector<std::string>> workbook_rows;
    for (const Json& row : ovra::disclosure::to_prescription_csv_rows(lines)) {
        workbook_rows.emplace_back();
        for (const std::string& column : ovra::disclosure::PRESCRIPTION_CSV_HEADERS)
            workbook_rows.back().push_back(common::text_form(row[column]));
    }
    const std::string workbook = csv_text(ovra::disclosure::PRESCRIPTION_CSV_HEADERS, workbook_rows);

    const std::string basic = "진료시작일,병·의원&약국\n20240603,서울내과의원\n";
    const std::string code = customers::add_customer({{"name", "홍길동"}})["code"];
    put(code + "/[" + code + "] 홍길동 기본진료내역.csv", basic);
    put(code + "/[" + code + "] 홍길동 처방조제정보.csv", pdf);
    put(code + "/[" + code + "] 홍길동 처방조제정보_투약이력.csv", workbook);

    const fs::path sessions = m_root.path() / "sessions";
    const auto staged = [&](const std::string& id) {
        const fs::path basic_csv = sessions / id / "기본진료내역.csv";
        testing::write_bytes(basic_csv, basic);
        Json files = Json::array({Json{{"file_name", "기본진료내역.csv"},
                                       {"csv_path", basic_csv.string()},
                                       {"source_ext", ".csv"},
                                       {"record_kind", temp_sessions::BASIC_RECORD_KIND}}});
        for (const auto& [name, text, ext] :
             {std::tuple{"처방조제정보.pdf", &pdf, ".pdf"}, std::tuple{"개인투약이력.xlsx", &workbook, ".xlsx"}}) {
            const fs::path csv = sessions / id / (std::string(name) + ".csv");
            testing::write_bytes(csv, *text);
            files.push_back(Json{{"file_name", name},
                                 {"csv_path", csv.string()},
                                 {"source_ext", ext},
                                 {"record_kind", temp_sessions::PRESCRIPTION_RECORD_KIND}});
        }
        return files;
    };
    Json merged = staged("20240701_101010_000001");
    temp_sessions::_merge_prescription_records(merged, sessions);
    ASSERT_EQ(merged.size(), 2u);
    const Json apart = staged("20240701_101010_000002");
    temp_sessions::write_store(
        Json{{"sessions", Json::array({
                              Json{{"session_id", "20240701_101010_000001"}, {"name", "홍길동"}, {"files", merged}},
                              Json{{"session_id", "20240701_101010_000002"}, {"name", "홍길동"}, {"files", apart}},
                          })}});

    std::map<std::string, Json> totals;
    const Json workspace = get_record_workspace();
    for (const Json& entry : workspace["customers"])
        if (entry.contains("is_temp_session"))
            totals[entry["code"].get<std::string>()] = entry["prescription_total"];
    totals[code] = Json::parse(record_workspace_entry_text("code:" + code))["prescription_total"];
    EXPECT_EQ(totals, (std::map<std::string, Json>{{code, 3},
                                                   {"__temp_records__:20240701_101010_000001", 3},
                                                   {"__temp_records__:20240701_101010_000002", 3}}));
}

// A prescription PDF's drop stored once when the pdf.js reader put a blank at every line break of
// a wrapped drug name ("세파클러캡슐250밀리그 램"), and a copy of the same PDF stored now with the
// names as printed: the disclosure lists each drug once, with the count and days the file holds,
// and the records page counts each medication once.
TEST_F(WorkspaceRuntime, AnOldCopyOfAWrappedPrescriptionBesideANewOneCountsOnce) {
    const std::vector<std::string> header = {"진료시작일", "처방/조제", "처방기관",  "조제기관",
                                             "약품명",     "성분명",    "1회투약량", "총투약일수"};
    const auto rows = [](const char* cefaclor, const char* atorvastatin) {
        return std::vector<std::vector<std::string>>{
            {"2024-06-03", "처방", "서울내과의원", "온누리약국", cefaclor, "cefaclor", "1", "7"},
            {"2024-06-03", "조제", "서울내과의원", "온누리약국", atorvastatin, "atorvastatin", "1", "30"},
            {"2024-06-17", "처방", "바른정형외과의원", "행복한약국", "아스피린 장용정100mg", "aspirin", "1", "60"},
            {"2024-06-17", "조제", "바른정형외과의원", "행복한약국", "무코스타정", "rebamipide", "3", "5"}};
    };
    const std::string code = customers::add_customer({{"name", "홍길동"}})["code"];
    const std::string at = code + "/[" + code + "] ";
    put(at + "기본진료내역.csv",
        "진료시작일,병·의원&약국,주상병코드,주상병명\n2024-06-03,서울내과의원,J209,급성 기관지염\n");
    put(at + "세부진료정보.csv", "진료시작일,병·의원&약국,진료내역,코드명,총투약일수\n");
    put(at + "처방조제정보.csv", csv_text(header, rows("세파클러캡슐250밀리그 램", "아토르바스타틴칼슘삼수 화물")));
    put(at + "처방조제정보_1.csv", csv_text(header, rows("세파클러캡슐250밀리그램", "아토르바스타틴칼슘삼수화물")));

    const Json records = features::disclosure::load_customer_records(code);
    const Json stage1 = ovra::disclosure::extract_patient_data(
        code, "홍길동", records["basic_csv_path"].get<std::string>(), records["detail_csv_path"].get<std::string>(),
        fs::path(records["rx_csv_path"].get<std::string>()), Json("2024-12-31"));
    EXPECT_EQ(testing::medication_counts(stage1["medications"]), (testing::MedicationCounts{
                         {"세파클러캡슐250밀리그램 (cefaclor)", {1, 7}},
                         {"아토르바스타틴칼슘삼수화물 (atorvastatin)", {1, 30}},
                         {"아스피린 장용정100mg (aspirin)", {1, 60}},
                         {"무코스타정 (rebamipide)", {1, 5}}}));

    EXPECT_EQ(Json::parse(record_workspace_entry_text("code:" + code))["prescription_total"], 4);
}

}  // namespace
}  // namespace ovra::features::records
