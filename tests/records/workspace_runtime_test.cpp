#include "app/features/records/workspace_runtime.h"

#include <algorithm>

#include "app/features/dashboard/runtime.h"
#include "app/features/exports/runtime.h"
#include "tests/customers/customers_fixture.h"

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

TEST_F(WorkspaceRuntime, TheOlderRecordTableJoinsItsCustomer) {
    const std::string code = customers::add_customer({{"name", "홍길동"}})["code"];
    testing::write_bytes(dashboard::records_file(),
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
    const Json entry = Json::parse(record_workspace_entry_text("code:" + first));
    EXPECT_EQ(entry["code"], first);
    EXPECT_EQ(entry["name"], "홍길동");
    ASSERT_EQ(entry["basic_rows"].size(), 2u);
    EXPECT_EQ(entry["basic_rows"][1]["amount"], 12000);
    EXPECT_EQ(entry["prescription_total"], 0);
    EXPECT_FALSE(entry.contains("read_errors"));
    // The same entry as the whole workspace gives, plus the count of all its prescriptions.
    Json whole = get_record_workspace()["customers"];
    const auto same = std::find_if(whole.begin(), whole.end(), [&](const Json& e) { return e["code"] == first; });
    ASSERT_NE(same, whole.end());
    Json without_total = entry;
    without_total.erase("prescription_total");
    EXPECT_EQ(without_total, *same);

    const std::string third = customers::add_customer({{"name", "박민수"}})["code"];
    std::string error;
    try {
        record_workspace_entry_text("code:" + third);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "이 고객의 진료기록 파일이 없습니다.");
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
