#include "app/features/records/record_workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/disclosure/analyzer_services.h"
#include "app/features/records/record_groups.h"
#include "app/features/records/record_rows.h"

using ovra::Json;
using ovra::common::make_date;
using namespace ovra::features::records;

namespace {

RecordRules car_rules() {
    RecordRules rules;
    rules.tertiary_hospital_list = {"서울대학교병원"};
    rules.car_accident_keywords = {"교통 사고"};
    rules.car_accident_rules = {{"자동차사고병원", {"교통병원"}}};
    rules.surgery_keywords = {"절제"};
    return rules;
}

}  // namespace

TEST(RecordRows, DateNormalisation) {
    EXPECT_EQ(_normalize_record_date(" 20240105 "), "2024-01-05");
    EXPECT_EQ(_normalize_record_date("2024-01-05"), "2024-01-05");
    EXPECT_EQ(_normalize_record_date("2024.01.05"), "2024.01.05");
    EXPECT_EQ(_normalize_record_date("2024010"), "2024010");
    EXPECT_EQ(_normalize_record_date(nullptr), "");
}

TEST(RecordRows, BasicRowFlagsAndCarInsurance) {
    const RecordRules rules = car_rules();
    const Json line = Json::parse(R"J({"진료시작일": "20240105", "병·의원&약국": "서울대학교병원 본원", "진단과": "내과",
        "입원/외래": "외래", "주상병코드": "K35", "주상병명": "충수염", "내원일수": "1",
        "총진료비(건강보험적용분)": "1,200,000", "내가낸의료비(진료비)": "30,000", "자동차보험총진료비": "0"})J");
    const Json row = build_basic_row(line, "홍길동", 3, "홍길동_기본진료내역", rules);
    EXPECT_EQ(row, Json::parse(R"J({"id": "홍길동-basic-3-홍길동_기본진료내역", "date": "2024-01-05", "year": "2024",
        "hospital_name": "서울대학교병원 본원", "department": "내과", "visit_type": "외래", "disease_code": "K35",
        "disease_name": "충수염", "visit_days": 1, "amount": 1200000, "self_paid": 30000, "amount_group": "100-200만원",
        "is_tertiary": "Y", "tertiary_name": "서울대학교병원 본원", "car_accident": "Y", "car_keyword": "자동차보험",
        "insurance_type": "auto"})J"));

    Json health = line;
    health["자동차보험총진료비"] = "  ";
    health["병·의원&약국"] = "교통병원";
    health["주상병명"] = "교통사고 후유증";
    const Json labelled = build_basic_row(health, "", 1, "s", rules);
    EXPECT_EQ(labelled["car_keyword"], "자동차사고병원");
    EXPECT_EQ(labelled["insurance_type"], "health");
    EXPECT_EQ(labelled["is_tertiary"], "N");
    EXPECT_EQ(labelled["tertiary_name"], "");
    health["병·의원&약국"] = "동네의원";
    EXPECT_EQ(build_basic_row(health, "", 1, "s", rules)["car_keyword"], "교통 사고");
}

TEST(RecordRows, DetailRowCarriesClassification) {
    ovra::disclosure::set_surgery_master_matcher({});
    const Json line = Json::parse(R"J({"진료시작일": "20240105", "병·의원&약국": "병원", "진료내역": "수술료",
        "코드명": "위 절제술", "1회투여횟수": "", "1일투여횟수": "3"})J");
    const Json row = build_detail_row(line, "홍길동", 2, "stem", "홍길동_자동차_세부진료정보.csv", car_rules());
    ovra::disclosure::restore_surgery_master_matcher();
    EXPECT_EQ(row["id"], "홍길동-detail-2-stem");
    EXPECT_EQ(row["daily_count"], "3");
    EXPECT_EQ(row["dose"], "");
    EXPECT_EQ(row["insurance_type"], "auto");
    EXPECT_EQ(row["is_surgery"], "Y");
    EXPECT_EQ(row["surgery_keyword"], "절제");
    EXPECT_EQ(row.size(), 25u);
}

TEST(RecordFiles, CarInsuranceFileNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"고객_자동차_세부진료정보.csv", true},   {"자동차고객_세부진료정보.csv", false},
        {"고객_세부진료정보.csv", false},         {"고객 자동차보험 기본진료내역.csv", true},
        {"_자동차_기본진료내역.csv", true},       {"", false},
        {"자동차.csv", false},                    {"/data/자동차_x/고객_세부.csv", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(_is_auto_record_filename(name), expected) << name;
}

TEST(Prescriptions, PrescribingAndDispensingLinesMerge) {
    const Json lines = Json::parse(R"J([
        {"진료시작일": "20241123", "처방/조제": "조제", "병·의원&약국": "B약국", "약품명": "타이레놀"},
        {"진료시작일": "20241123", "처방/조제": "처방", "병·의원&약국": "A의원", "약품명": "타이레놀", "총투약일수": "3"},
        {"진료시작일": "20241123", "처방/조제": "처방", "병·의원&약국": "C의원", "약품명": "타이레놀", "총투약일수": "9"},
        {"진료시작일": "20241123", "처방/조제": "처방", "병·의원&약국": "A의원", "약품명": "  ", "제품명": "무시"},
        {"조제일자": "20241124", "약품명": "", "제품명": "판콜", "병·의원&약국": "D의원", "약국": "E약국",
         "출처": "심평원투약이력", "약효분류": "해열"},
        {"조제일자": "20241124", "제품명": "판콜", "병·의원&약국": "", "약국": "F약국"}
    ])J");
    const Json rows = _build_prescription_rows(lines, "S");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], Json::parse(R"J({"id": "rx-1-S", "date": "2024-11-23", "year": "2024", "hospital_name": "A의원",
        "pharmacy": "B약국", "drug_name": "타이레놀", "drug_class": "", "ingredient": "", "days": "3", "source": ""})J"));
    EXPECT_EQ(rows[1]["drug_name"], "");
    EXPECT_EQ(rows[1]["pharmacy"], "B약국");
    EXPECT_EQ(rows[2]["id"], "rx-3-S");
    EXPECT_EQ(rows[2]["date"], "2024-11-24");
    EXPECT_EQ(rows[2]["hospital_name"], "D의원");
    EXPECT_EQ(rows[2]["pharmacy"], "F약국");
    EXPECT_EQ(rows[2]["source"], "심평원투약이력");
    EXPECT_TRUE(_build_prescription_rows(Json::array(), "S").empty());
}

TEST(Prescriptions, CutoffClampsToMonthEnd) {
    const std::vector<std::pair<ovra::common::DateTime, std::string>> cases = {
        {make_date(2024, 5, 31), "2024-02-29"}, {make_date(2023, 5, 31), "2023-02-28"},
        {make_date(2024, 7, 31), "2024-04-30"}, {make_date(2024, 1, 15), "2023-10-15"},
        {make_date(2024, 3, 31), "2023-12-31"},
    };
    for (const auto& [base, expected] : cases)
        EXPECT_EQ(_recent_medication_cutoff(base), expected) << expected;
}

TEST(Prescriptions, RecentWorkbookRowsOnly) {
    const auto row = [](const std::string& date, const std::string& pharmacy, const std::string& source) {
        return Json{{"date", date}, {"pharmacy", pharmacy}, {"source", source}};
    };
    const std::string wb = MEDICATION_XLS_SOURCE;
    const Json rows = Json::array({row("2024-02-29", "P", wb), row("2024-02-28", "P", wb), row("2024-06-01", "P", wb),
                                   row("2024-05-31", "P", wb), row("2024-04-01", "Q", wb), row("2024-04-01", "Q", ""),
                                   row("2024-04-01", "Q약국", wb), row("2024-02-30", "P", wb),
                                   row("2024-5-01", "P", wb), row("", "P", wb)});
    const Json kept = _filter_recent_medication(rows, make_date(2024, 5, 31));
    std::vector<std::string> dates;
    for (const Json& r : kept)
        dates.push_back(r["date"].get<std::string>() + "/" + r["pharmacy"].get<std::string>());
    EXPECT_EQ(dates, (std::vector<std::string>{"2024-02-29/P", "2024-05-31/P", "2024-04-01/Q약국"}));
    EXPECT_FALSE(_date_ok("2024-13-01"));
    EXPECT_TRUE(_date_ok("2024-02-29"));
}

TEST(WorkspaceExport, BasicLinesThenDetailLinesUnderAllColumns) {
    const Json workspace = Json::parse(R"J({"customers": [
        {"code": "C1", "name": "홍길동", "basic_rows": [
            {"id": "b1", "date": "2024-01-05", "year": "2024", "hospital_name": "병원", "amount": 1000, "amount_group": "x"},
            {"id": "b2", "date": "2024-01-04", "year": "2024"}],
         "detail_rows": [{"id": "d1", "date": "2024-01-05", "code_name": "절제", "is_surgery": "Y",
                          "surgery_match_type": "keyword"}],
         "prescription_rows": [{"id": "rx-1"}], "surgery_rows": [{"id": "s"}]},
        {"code": "C2", "basic_rows": null, "detail_rows": []}
    ]})J");
    std::vector<std::string> fields;
    Json written;
    WorkspaceExportCollaborators collaborators;
    collaborators.get_record_workspace = [&] { return workspace; };
    collaborators.record_workspace_export_base = [](const Json& customer, const std::string& type, const Json& row) {
        return record_workspace_export_base(customer, type, row, RECORD_WORKSPACE_EXPORT_FIELDS);
    };
    collaborators.atomic_write_csv = [&](const std::filesystem::path& path, const std::vector<std::string>& f,
                                         const Json& rows) {
        EXPECT_EQ(path, std::filesystem::path("/out/records.csv"));
        fields = f;
        written = rows;
    };
    collaborators.export_fields = RECORD_WORKSPACE_EXPORT_FIELDS;
    export_records_workspace_csv("/out/records.csv", collaborators);

    ASSERT_EQ(fields.size(), 33u);
    EXPECT_EQ(fields.front(), "고객코드");
    EXPECT_EQ(fields.back(), "소스ID");
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0]["구분"], "기본");
    EXPECT_EQ(written[0]["총진료비"], 1000);
    EXPECT_EQ(written[0]["코드명"], "");
    EXPECT_EQ(written[0]["소스ID"], "b1");
    EXPECT_EQ(written[1]["병원명"], "");
    EXPECT_EQ(written[2]["구분"], "세부");
    EXPECT_EQ(written[2]["수술여부"], "Y");
    EXPECT_EQ(written[2]["진단과"], "");
    EXPECT_EQ(written[2]["고객명"], "홍길동");
    for (const Json& line : written) {
        EXPECT_EQ(line.size(), 33u);
        size_t i = 0;
        for (const auto& [key, value] : line.items())
            EXPECT_EQ(key, fields[i++]);
    }
}

namespace {

// A workspace over in-memory files: path -> lines, the customer folder name as the code.
RecordWorkspaceCollaborators fake_workspace(const std::map<std::string, Json>& files, const Json& temp_entries) {
    RecordWorkspaceCollaborators c;
    c.get_record_rules = [] { return car_rules(); };
    c.build_customer_maps = [] {
        return std::pair{Json::parse(R"J({"C1": {"code": "C1", "name": "홍길동", "gender": " 남 ", "phone": "010"}})J"),
                         Json::object()};
    };
    c.ensure_customer_code_storage = [](const Json&, const Json&) {};
    c.test_db_dir = std::filesystem::current_path();
    c.iter_customer_file_paths = [files] {
        std::vector<std::filesystem::path> paths;
        for (const auto& [path, lines] : files)
            paths.emplace_back(path);
        return paths;
    };
    c.is_basic_record_name = [](const std::string& name) { return name.find("기본진료내역") != std::string::npos; };
    c.is_detail_record_name = [](const std::string& name) { return name.find("세부진료정보") != std::string::npos; };
    c.is_prescription_record_name = [](const std::string& name) { return name.find("처방조제") != std::string::npos; };
    c.resolve_customer_file_path_identity = [](const std::filesystem::path& path, const Json&, const Json&) {
        const std::string code = path.parent_path().filename().string();
        return Json{{"customer_code", code}, {"customer_name", code == "C1" ? "홍길동" : ""}};
    };
    c.read_external_csv = [files](const std::filesystem::path& path) {
        const Json& lines = files.at(path.string());
        if (lines.is_string())
            throw ovra::ValueError(lines.get<std::string>());
        if (lines.is_number())
            throw std::filesystem::filesystem_error("cannot open", path,
                                                    std::error_code(lines.get<int>(), std::generic_category()));
        return lines;
    };
    c.get_records = [] { return Json::array(); };
    c.resolve_customer_context = [](const Json&, const Json&, const Json&) { return Json::object(); };
    c.build_temp_record_customers = [temp_entries] { return temp_entries; };
    return c;
}

}  // namespace

TEST(RecordWorkspace, EntriesDeduplicatedAndTempSessionsFirstByIdText) {
    ovra::disclosure::set_surgery_master_matcher({});
    const Json visit = Json::parse(R"J({"진료시작일": "20240105", "병·의원&약국": "병원", "총진료비(건강보험적용분)": "1000"})J");
    const Json later = Json::parse(R"J({"진료시작일": "20240301", "병·의원&약국": "병원"})J");
    const std::map<std::string, Json> files = {
        {"db/C1/홍길동_기본진료내역.csv", Json::array({visit, later})},
        {"db/C1/홍길동_기본진료내역_2.csv", Json::array({visit})},
        {"db/C1/홍길동_세부진료정보.csv", Json::array({Json{{"진료시작일", "20240105"}, {"코드명", "위 절제술"}}})},
        {"db/C2/x_기본진료내역.csv", "Unable to decode x_기본진료내역.csv"},
        {"db/C2/x_세부진료정보.csv", EACCES},
        {"db/C3/notes.txt", Json::array()},
    };
    const Json temp = Json::parse(R"J([
        {"name": "임시9", "is_temp_session": true, "temp_session_id": "9", "latest_date": "2025-01-01"},
        {"name": "임시10", "is_temp_session": true, "temp_session_id": "10", "latest_date": ""}
    ])J");
    const Json workspace = get_record_workspace(fake_workspace(files, temp));
    ovra::disclosure::restore_surgery_master_matcher();

    const Json& customers = workspace["customers"];
    ASSERT_EQ(customers.size(), 4u);
    EXPECT_EQ(customers[0]["name"], "임시10");
    EXPECT_EQ(customers[1]["name"], "임시9");
    EXPECT_EQ(workspace["default_tabs"], Json::parse(R"J(["임시10", "임시9"])J"));
    const Json& hong = customers[2];
    EXPECT_EQ(hong["name"], "홍길동");
    EXPECT_EQ(hong["code"], "C1");
    EXPECT_EQ(hong["gender"], "남");
    EXPECT_EQ(hong["latest_date"], "2024-03-01");
    EXPECT_EQ(hong["summary"], Json::parse(R"J({"visit_count": 2, "detail_count": 1, "total_amount": 1000,
        "self_paid": 0, "tertiary_count": 0, "car_count": 0, "surgery_count": 1})J"));
    EXPECT_EQ(hong["basic_rows"][0]["date"], "2024-03-01");
    EXPECT_EQ(hong["basic_rows"][1]["id"], "홍길동-basic-1-홍길동_기본진료내역");
    EXPECT_EQ(hong["dashboard"]["title"], "홍길동 전체요약");
    // A file that cannot be read is reported on its customer's entry.
    const Json& unreadable = customers[3];
    EXPECT_EQ(unreadable["name"], "C2");
    EXPECT_EQ(unreadable["read_errors"][0]["file"], "x_기본진료내역.csv");
    EXPECT_EQ(unreadable["read_errors"][0]["error"], "Unable to decode x_기본진료내역.csv");
    // The file system's failure in Korean, not its English words.
    EXPECT_EQ(unreadable["read_errors"][1],
              (Json{{"file", "x_세부진료정보.csv"},
                    {"error", "파일이나 폴더에 접근할 권한이 없습니다. (x_세부진료정보.csv)"}}));
}

namespace {

// Detail and basic lines that reach every path of the row model: repeats, blanks around
// labels, a surgery taken over by its plain line, a line with no hospital, tertiary and car
// visits, procedure and emergency lines, and a car-insurance file.
const char* kBasicCsv =
    "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분),"
    "내가낸의료비(진료비),자동차보험총진료비\r\n"
    "20240105,서울 대학교병원,외과,입원, K35 ,충수염,3,\"1,200,000\",300000,\r\n"
    "20240105,서울 대학교병원,외과,입원, K35 ,충수염,3,\"1,200,000\",300000,\r\n"
    "20240301,한국의원, 내과 ,외래,J00,감기,1,30000,9000,500\r\n"
    "20240302,교통병원,내과,외래,S00,타박상,1,5000000,0,\r\n"
    " ,한국의원,내과,외래,J00,감기,1,100,0\r\n";
const char* kDetailCsv =
    "진료시작일,병·의원&약국,진료내역,코드명,1회투약량,1회투여횟수,1일투여횟수,총투약일수\r\n"
    "20240105,서울대학교병원,수술료,위 절제술(추가),1,,2,3\r\n"
    "20240105,서울대학교병원,수술료,위 절제술,1,1,,4\r\n"
    "20240105,서울대학교병원,수술료,위 절제술,1,1,,4\r\n"
    "20240105,,수술료,대장 절제술,,,,\r\n"
    "20240301,한국의원,,  주사료 ,1,1,,1\r\n"
    "20240301,한국의원, 처치 ,진찰료,,,,\r\n"
    "20240302,교통병원,응급,응급의료관리료(권역응급의료센터)\r\n";
const char* kAutoDetailCsv =
    "진료시작일,병·의원&약국,진료내역,코드명,총투약일수,코드명\r\n"
    "20240302,교통병원,수술료,위 절제술,2,무릎 절제술\r\n"
    "20240303,교통병원,수술료,위 절제술\r\n"
    "20240304,교통병원,수술료,위 절제술,1,무릎 절제술,덧붙은 칸\r\n"
    "20240304,교통병원,수술료,위 절제술,1,무릎 절제술,덧붙은 칸\r\n";

RecordRules full_rules() {
    RecordRules rules = car_rules();
    rules.procedure_keywords = {"주사", "처치"};
    rules.procedure_category_rules = {{"주사/처치", {"주사", "처치"}}};
    rules.surgery_category_rules = {{"소화기", {"위", "대장"}}};
    rules.surgery_tier_rules = {{"2종", {"절제"}}};
    return rules;
}

// The files as the program reads them: CSV text, as lines or streamed.
std::map<std::string, std::string> record_csv_files() {
    return {{"db/C1/홍길동_기본진료내역.csv", kBasicCsv},
            {"db/C1/홍길동_세부진료정보.csv", kDetailCsv},
            {"db/C1/홍길동_자동차_세부진료정보.csv", kAutoDetailCsv}};
}

Json csv_lines(const std::string& text) {
    const ovra::common::CsvTable table = ovra::common::csv_table_from_records(ovra::common::parse_csv(text));
    Json lines = Json::array();
    for (const auto& row : table.rows)
        lines.push_back(table.row_json(row));
    return lines;
}

Json newest_first(Json rows) {
    std::vector<Json> items(rows.begin(), rows.end());
    std::stable_sort(items.begin(), items.end(),
                     [](const Json& a, const Json& b) { return a["date"].get<std::string>() > b["date"].get<std::string>(); });
    return Json(items);
}

}  // namespace

TEST(RecordWorkspace, TypedAssemblyAgreesWithTheRowFunctions) {
    ovra::disclosure::set_surgery_master_matcher({});
    std::map<std::string, Json> files;
    for (const auto& [path, text] : record_csv_files())
        files[path] = csv_lines(text);
    RecordWorkspaceCollaborators c = fake_workspace(files, Json::array());
    c.get_record_rules = [] { return full_rules(); };
    const Json workspace = get_record_workspace(c);

    // The same entry from the JSON row functions, file by file in the order they are listed.
    const RecordRules rules = full_rules();
    Json basic = Json::array();
    Json detail = Json::array();
    for (const auto& [path, lines] : files) {
        const std::filesystem::path file(path);
        long long n = 0;
        for (const Json& line : lines) {
            if (path.find("기본") != std::string::npos)
                basic.push_back(build_basic_row(line, "홍길동", ++n, file.stem().string(), rules));
            else
                detail.push_back(
                    build_detail_row(line, "홍길동", ++n, file.stem().string(), file.filename().string(), rules));
        }
    }
    basic = dedupe_rows(basic);
    detail = dedupe_rows(detail);
    Json surgery_lines = Json::array();
    for (const Json& row : detail)
        if (row["is_surgery"] == "Y")
            surgery_lines.push_back(row);
    const Json surgery = group_surgery_event_rows(surgery_lines, basic);
    ovra::disclosure::restore_surgery_master_matcher();

    ASSERT_EQ(workspace["customers"].size(), 1u);
    const Json& entry = workspace["customers"][0];
    EXPECT_EQ(entry["basic_rows"], newest_first(basic));
    EXPECT_EQ(entry["detail_rows"], newest_first(detail));
    EXPECT_EQ(entry["surgery_rows"], newest_first(surgery));
    EXPECT_EQ(entry["groups"], build_record_groups(basic, detail, surgery));
    EXPECT_EQ(entry["dashboard"], build_record_dashboard("홍길동", basic, detail, surgery));
    // The fixture reaches what it is for.
    EXPECT_EQ(entry["summary"], Json::parse(R"J({"visit_count": 4, "detail_count": 9, "total_amount": 6230100,
        "self_paid": 309000, "tertiary_count": 0, "car_count": 2, "surgery_count": 4})J"));
    const Json& taken_over = entry["surgery_rows"][2];
    EXPECT_EQ(taken_over["code_name"], "위 절제술");
    EXPECT_EQ(taken_over["surgery_evidence_details"], Json::parse(R"J(["위 절제술(추가)", "위 절제술"])J"));
    EXPECT_EQ(taken_over["disease_code"], "K35");
}

TEST(RecordWorkspace, StreamedRecordsReadAsTheirLines) {
    ovra::disclosure::set_surgery_master_matcher({});
    // Besides the usual files, one of odd shape: a repeated column (its later cell counts, and
    // none when the line stops short of it), a surplus cell, a blank line, a break inside
    // quotes and no final line break.
    std::map<std::string, std::string> texts = record_csv_files();
    texts["db/C3/이상_기본진료내역.csv"] =
        "진료시작일,병·의원&약국,진료시작일,주상병명\r\n"
        "20240101,A의원,20240202,감기,남는칸\r\n"
        "\r\n"
        "20240303,B의원\r\n"
        "20240404,\"C\r\n의원\",20240505,골절";
    std::map<std::string, Json> files;
    for (const auto& [path, text] : texts)
        files[path] = csv_lines(text);
    files["db/C2/x_기본진료내역.csv"] = "Unable to decode x_기본진료내역.csv";
    RecordWorkspaceCollaborators c = fake_workspace(files, Json::array());
    c.get_record_rules = [] { return full_rules(); };
    const Json as_lines = get_record_workspace(c);
    files.erase("db/C2/x_기본진료내역.csv");
    RecordWorkspaceCollaborators readable = fake_workspace(files, Json::array());
    readable.get_record_rules = [] { return full_rules(); };
    const Json summary_of_lines = get_record_status_summary(readable);
    c.stream_record_csv = [texts](const std::filesystem::path& path, const ovra::common::CsvRecordSink& sink) {
        const auto found = texts.find(path.string());
        if (found == texts.end())
            throw ovra::ValueError("Unable to decode " + path.filename().string());
        ovra::common::for_each_csv_record(found->second, sink);
    };
    const Json streamed = get_record_workspace(c);
    readable.stream_record_csv = c.stream_record_csv;
    const Json streamed_summary = get_record_status_summary(readable);
    ovra::disclosure::restore_surgery_master_matcher();
    EXPECT_EQ(streamed, as_lines);
    EXPECT_EQ(streamed_summary, summary_of_lines);
    EXPECT_EQ(streamed_summary["customers"][0]["summary"], Json::parse(R"J({"visit_count": 4, "surgery_count": 5})J"));
    ASSERT_EQ(streamed["customers"].size(), 3u);
    const Json& odd = streamed["customers"][0];
    ASSERT_EQ(odd["name"], "C3");
    std::vector<std::string> seen;
    for (const Json& row : odd["basic_rows"])
        seen.push_back(row["id"].get<std::string>() + "|" + row["date"].get<std::string>() + "|" +
                       row["hospital_name"].get<std::string>() + "|" + row["disease_name"].get<std::string>());
    EXPECT_EQ(seen, (std::vector<std::string>{"C3-basic-3-이상_기본진료내역|2024-05-05|C\r\n의원|골절",
                                              "C3-basic-1-이상_기본진료내역|2024-02-02|A의원|감기",
                                              "C3-basic-2-이상_기본진료내역||B의원|"}));
    EXPECT_EQ(streamed["customers"][2]["read_errors"][0]["error"], "Unable to decode x_기본진료내역.csv");
}

TEST(WorkspaceExport, TypedRowsWriteTheLinesOfTheirJson) {
    ovra::disclosure::set_surgery_master_matcher({});
    std::map<std::string, Json> files;
    for (const auto& [path, text] : record_csv_files())
        files[path] = csv_lines(text);
    const Json temp = Json::parse(R"J([{"code": "__temp_records__:1", "name": "임시", "is_temp_session": true,
        "temp_session_id": "1", "basic_rows": [{"id": "t1", "date": "2024-05-01", "amount": 7}]}])J");
    RecordWorkspaceCollaborators c = fake_workspace(files, temp);
    c.get_record_rules = [] { return full_rules(); };

    WorkspaceExportCollaborators with;
    with.record_workspace_export_base = [](const Json& customer, const std::string& type, const Json& row) {
        return record_workspace_export_base(customer, type, row, RECORD_WORKSPACE_EXPORT_FIELDS);
    };
    with.export_fields = RECORD_WORKSPACE_EXPORT_FIELDS;
    with.get_record_workspace = [&] { return get_record_workspace(c); };
    std::string from_json;
    with.atomic_write_csv = [&](const std::filesystem::path&, const std::vector<std::string>& fields, const Json& rows) {
        ovra::common::append_csv_record(from_json, fields);
        for (const Json& row : rows) {
            std::vector<std::string> cells;
            for (const std::string& field : fields)
                cells.push_back(row.contains(field) ? ovra::common::csv_cell_text(row[field]) : "");
            ovra::common::append_csv_record(from_json, cells);
        }
    };
    export_records_workspace_csv("/out/records.csv", with);

    std::string typed;
    with.build_record_workspace = [&] { return build_record_workspace(c); };
    with.write_csv_text = [&](const std::filesystem::path& path, const std::string& text) {
        EXPECT_EQ(path, std::filesystem::path("/out/records.csv"));
        typed = text;
    };
    export_records_workspace_csv("/out/records.csv", with);
    ovra::disclosure::restore_surgery_master_matcher();

    EXPECT_EQ(typed, from_json);
    // The header, the session's visit, then the customer's 4 visits and 9 fee lines.
    EXPECT_EQ(std::count(typed.begin(), typed.end(), '\n'), 15);
}

TEST(RecordWorkspace, NothingStoredGivesAnEmptyWorkspace) {
    const Json workspace = get_record_workspace(fake_workspace({}, Json::array()));
    EXPECT_EQ(workspace, Json::parse(R"J({"customers": [], "default_tabs": []})J"));
}

TEST(RecordStatusSummary, DistinctVisitsAndSurgeryLinesPerCustomer) {
    ovra::disclosure::set_surgery_master_matcher({});
    const Json visit = Json::parse(R"J({"진료시작일": "20240105", "병·의원&약국": "병원"})J");
    const Json other = Json::parse(R"J({"진료시작일": "20240106", "병·의원&약국": "병원"})J");
    const Json cut = Json::parse(R"J({"진료시작일": "20240105", "코드명": "위 절제술"})J");
    Json cut_later = cut;
    cut_later["진료시작일"] = "20240107";
    const std::map<std::string, Json> files = {
        {"db/C1/a_기본진료내역.csv", Json::array({visit, visit, other})},
        {"db/C1/b_기본진료내역.CSV", Json::array({visit})},
        {"db/C1/c_세부진료정보.csv", Json::array({cut, cut, cut_later, Json{{"코드명", "진찰료"}}})},
        {"db/C1/d_처방조제정보.csv", "never read"},
        {"db/C2/e_기본진료내역.csv", Json::array()},
    };
    const Json summary = get_record_status_summary(fake_workspace(files, Json::array()));
    ovra::disclosure::restore_surgery_master_matcher();
    EXPECT_EQ(summary, Json::parse(R"J({"customers": [
        {"code": "C1", "name": "홍길동", "summary": {"visit_count": 2, "surgery_count": 2}}]})J"));
}

TEST(RecordStatusSummary, LegacyTableOnlyWithoutRecordFiles) {
    RecordWorkspaceCollaborators c = fake_workspace({}, Json::array());
    c.get_records = [] {
        return Json::parse(R"J([
            {"id": "1", "customer_name": "", "record_date": "2024-01-01", "surgery_type": "위 절제술", "category": "입원"},
            {"id": "1", "customer_name": "", "record_date": "2024-01-02", "surgery_type": "위 절제술", "category": "입원"},
            {"id": "2", "customer_name": "김", "record_date": "2024-01-02", "surgery_type": "", "category": ""}
        ])J");
    };
    c.resolve_customer_context = [](const Json& payload, const Json&, const Json&) {
        return Json{{"customer_code", payload["customer_name"] == "김" ? "K1" : ""}};
    };
    ovra::disclosure::set_surgery_master_matcher({});
    const Json summary = get_record_status_summary(c);
    ovra::disclosure::restore_surgery_master_matcher();
    EXPECT_EQ(summary, Json::parse(R"J({"customers": [
        {"code": "", "name": "고객", "summary": {"visit_count": 2, "surgery_count": 1}},
        {"code": "K1", "name": "김", "summary": {"visit_count": 1, "surgery_count": 0}}]})J"));
}
