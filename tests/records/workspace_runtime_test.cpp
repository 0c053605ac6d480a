#include "app/features/records/workspace_runtime.h"

#include "tests/customers/customers_fixture.h"

namespace ovra::features::records {
namespace {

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

}  // namespace
}  // namespace ovra::features::records
