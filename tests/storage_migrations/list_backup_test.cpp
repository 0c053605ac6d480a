#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/features/storage_migrations/recovery.h"
#include "tests/customers/customers_fixture.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::storage_migrations;
using namespace ovra::features::customers::test;

namespace {

constexpr const char* kPassword = "열두글자비밀번호입니다요";

class ListBackup : public CustomersTest {
protected:
    fs::path backup() const { return m_root.path() / "list.ovrabak"; }
    fs::path prerestore() const { return list_file().parent_path() / "고객리스트.csv.prerestore"; }
};

std::string error_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(ListBackup, RestoreBringsBackTheListAndKeepsTheReplacedOne) {
    m_root.set_local_encryption(true);
    add_customer({{"name", "홍길동"}, {"phone", "010-1111-2222"}});
    EXPECT_EQ(dl::export_customer_recovery_backup(backup().string(), kPassword), (Json{{"status", "ok"}, {"rows", 1}}));
    // The backup is readable elsewhere with the password and holds the plain values.
    const auto [fields, rows] = import_recovery_backup(backup(), kPassword);
    EXPECT_EQ(fields, Json(dl::ORIGINAL_CUSTOMERS_FIELDS));
    EXPECT_EQ(rows[0]["휴대폰 번호"], "010-1111-2222");

    add_customer({{"name", "김철수"}});
    const std::string replaced = ovra::testing::read_bytes(list_file());
    EXPECT_EQ(dl::import_customer_recovery_backup(backup().string(), kPassword), (Json{{"status", "ok"}, {"rows", 1}}));
    EXPECT_EQ(ovra::testing::read_bytes(prerestore()), replaced);
    const Json customers = get_customers_basic();
    ASSERT_EQ(customers.size(), 1u);
    EXPECT_EQ(customers[0]["name"], "홍길동");
    EXPECT_EQ(customers[0]["phone"], "010-1111-2222");
    // Stored protected, as the setting asks.
    EXPECT_NE(list_text().find("enc:v1:"), std::string::npos);

    // A wrong password changes nothing, the earlier copy included.
    const std::string restored = ovra::testing::read_bytes(list_file());
    EXPECT_NE(error_of([&] { dl::import_customer_recovery_backup(backup().string(), "틀린비밀번호틀린비밀번호"); }),
              "no error");
    EXPECT_EQ(ovra::testing::read_bytes(list_file()), restored);
    EXPECT_EQ(ovra::testing::read_bytes(prerestore()), replaced);
}

TEST_F(ListBackup, TheEarlierCopyIsReplacedWholeNeverWrittenOver) {
    add_customer({{"name", "홍길동"}});
    dl::export_customer_recovery_backup(backup().string(), kPassword);
    // The earlier copy shares its bytes with another name: writing it in place would change both.
    const fs::path kept = m_root.path() / "earlier-copy";
    ovra::testing::write_bytes(kept, "an earlier good copy");
    fs::create_hard_link(kept, prerestore());
    const std::string replaced = ovra::testing::read_bytes(list_file());
    EXPECT_EQ(dl::import_customer_recovery_backup(backup().string(), kPassword)["rows"], 1);
    EXPECT_EQ(ovra::testing::read_bytes(prerestore()), replaced);
    EXPECT_EQ(ovra::testing::read_bytes(kept), "an earlier good copy");
}

TEST_F(ListBackup, RestoredRowsTakeTheCurrentColumnsOnly) {
    export_recovery_backup(
        Json{{{"code", "7"}, {"이름", "가나다"}, {"나이", 0}, {"extra", "x"}, {"__pii_decrypt_failed", true}}},
        {"code", "이름", "나이", "extra"}, backup(), kPassword);
    EXPECT_FALSE(fs::exists(list_file()));
    EXPECT_EQ(dl::import_customer_recovery_backup(backup().string(), kPassword)["rows"], 1);
    EXPECT_FALSE(fs::exists(prerestore()));
    const Json rows = dl::_read_original_customers_csv(list_file());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), dl::ORIGINAL_CUSTOMERS_FIELDS.size());
    EXPECT_EQ(rows[0]["code"], "7");
    EXPECT_EQ(rows[0]["이름"], "가나다");
    EXPECT_EQ(rows[0]["나이"], "");
    EXPECT_FALSE(rows[0].contains("extra"));
}

TEST_F(ListBackup, AnUnreadableCellRefusesTheExport) {
    write_list("Unnamed: 0,code,이름\r\n0,1,enc:v1:broken\r\n1,2,홍길동\r\n");
    EXPECT_EQ(error_of([&] { dl::export_customer_recovery_backup(backup().string(), kPassword); }),
              "이 컴퓨터에서 읽을 수 없는 고객 정보가 1명에게 있어 복구 백업을 만들 수 없습니다.");
    EXPECT_FALSE(fs::exists(backup()));
}

}  // namespace
