#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/storage_migrations/recovery.h"
#include "app/features/storage_migrations/storage_encryption.h"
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

// Name, phone and e-mail of each customer a list file holds, as the list reads.
Json contacts_in(const fs::path& file) {
    Json out = Json::array();
    for (const Json& row : dl::_read_original_customers_csv(file))
        out.push_back({row["이름"], row["휴대폰 번호"], row["이메일"], row.contains(dl::kPiiDecryptFailed)});
    return out;
}

// The switch as the settings page starts it once the setting is saved, waited for.
void switch_protection(const ovra::testing::TempRoot& root, bool on) {
    root.set_local_encryption(on);
    ASSERT_TRUE(ovra::features::settings::start_protection_switch({}));
    stop_record_storage_worker(600.0);
    EXPECT_FALSE(ovra::features::settings::protection_switch_pending());
}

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

TEST_F(ListBackup, TheProtectionSwitchTakesThePreRestoreCopyAlong) {
    // The program runs with protection off (its once-per-direction list alignment included).
    dl::_ensure_pii_encryption_migrated();
    add_customer({{"name", "김하늘"}, {"phone", "010-2222-3333"}, {"email", "haneul@example.com"}});
    dl::export_customer_recovery_backup(backup().string(), kPassword);
    add_customer({{"name", "이도윤"}, {"phone", "010-4444-5555"}, {"email", "doyun@example.com"}});
    dl::import_customer_recovery_backup(backup().string(), kPassword);
    const std::string plain_copy = ovra::testing::read_bytes(prerestore());
    const auto copy_text = [&] { return ovra::common::decode(ovra::testing::read_bytes(prerestore()), "cp949"); };
    ASSERT_NE(copy_text().find("010-4444-5555"), std::string::npos);
    const Json contacts = Json::parse(R"([["김하늘", "010-2222-3333", "haneul@example.com", false],
        ["이도윤", "010-4444-5555", "doyun@example.com", false]])");
    EXPECT_EQ(contacts_in(prerestore()), contacts);

    switch_protection(m_root, true);
    for (const char* clear : {"김하늘", "이도윤", "010-2222-3333", "010-4444-5555", "haneul@", "doyun@"})
        EXPECT_EQ(copy_text().find(clear), std::string::npos) << clear;
    EXPECT_NE(copy_text().find("enc:v1:"), std::string::npos);
    EXPECT_EQ(contacts_in(prerestore()), contacts);
    EXPECT_EQ(list_text().find("010-2222-3333"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(list_file().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("bak"), std::string::npos) << entry.path();

    // Off again: the copy is the plain list it was, byte for byte.
    switch_protection(m_root, false);
    EXPECT_EQ(ovra::testing::read_bytes(prerestore()), plain_copy);
    EXPECT_EQ(contacts_in(prerestore()), contacts);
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
