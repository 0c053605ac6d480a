#include "app/features/records/workspace_runtime.h"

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
