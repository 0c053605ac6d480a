#include <gtest/gtest.h>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/records/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

namespace ovra::features::records {
namespace {

class TempSessionRuntime : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    void SetUp() override {
        settings::load_settings_runtime();
        ovra::storage::configure_records_temp_root(std::nullopt);
    }
};

TEST_F(TempSessionRuntime, DisplayNamesAndSavingUseTheCustomerRegister) {
    EXPECT_EQ(make_temp_display_name("고객A"), "고객A (임시)");
    customers::add_customer(Json{{"code", "17"}, {"name", "고객A"}});
    EXPECT_EQ(make_temp_display_name("고객A"), "고객A (임시-1)");

    testing::write_bytes(m_root.path() / "in" / "고객A 기본진료내역.csv", "진료일자\r\n2024-01-01\r\n");
    const Json session =
        ovra::features::temp_sessions::stage_temp_session({(m_root.path() / "in" / "고객A 기본진료내역.csv").string()});
    const std::string id = session["session_id"];
    const Json bundle = load_temp_session_record_paths(id);
    EXPECT_EQ(bundle["customer_name"], "고객A (임시-1)");
    EXPECT_EQ(bundle["basic_csv_path"], session["files"][0]["csv_path"]);
    EXPECT_EQ(load_temp_session_records(id)[0]["진료일자"], "2024-01-01");

    const Json workspace = save_temp_record_session(id, "17", [] { return Json{{"customers", "done"}}; });
    EXPECT_EQ(workspace["customers"], "done");
    std::vector<std::string> names;
    for (const auto& child : fs::directory_iterator(customer_register::_test_db_dir() / "17"))
        names.push_back(child.path().filename().string());
    ASSERT_EQ(names, std::vector<std::string>{"[17] 기본진료내역 고객A 기본진료내역.csv"});
    EXPECT_EQ(ovra::storage::read_decrypted_text(customer_register::_test_db_dir() / "17" / names[0]),
              "진료일자\r\n2024-01-01\r\n");
    EXPECT_TRUE(ovra::features::temp_sessions::list_sessions().empty());
}

}  // namespace
}  // namespace ovra::features::records
