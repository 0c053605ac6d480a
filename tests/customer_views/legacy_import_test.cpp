#include <gtest/gtest.h>

#include <set>

#include "app/common/errors.h"
#include "app/features/customer_views/legacy_import.h"
#include "tests/customers/customers_fixture.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::customer_views;
using namespace ovra::features::customers::test;

namespace {

class LegacyImport : public CustomersTest {
protected:
    fs::path legacy() const { return m_root.local_data(); }
    void write_legacy_list(const std::string& text, const char* encoding = "cp949") const {
        ovra::testing::write_bytes(legacy() / "고객리스트.csv", ovra::common::encode(text, encoding));
    }
};

const std::string kLegacyHeader = "Unnamed: 0,code,이름,생년월일,나이,휴대폰 번호,주민번호\r\n";

TEST(LegacyReader, IdentityKeysUseTheNormalisedNameAndThePhonesDigits) {
    EXPECT_EQ(customer_identity_key({{"이름", " 홍*길동 "}, {"휴대폰 번호", "010-1234-5678"}}), "홍길동|01012345678");
    EXPECT_EQ(customer_identity_key({{"이름", "홍길동"}}), "홍길동|");
    EXPECT_EQ(customer_identity_key({{"휴대폰 번호", "01012345678"}}), "");
}

TEST_F(LegacyImport, RowsAreReadWithPositionsFolderNamesAndBirthDates) {
    write_legacy_list(
        "Unnamed: 0,code,이름,생년월일,나이,휴대폰번호\r\n"
        ",7,  홍  길동* ,1990.01.02,,010\r\n"
        "5,,,,,\r\n"
        "9,8,,bad,41,\r\n");
    const Json rows = read_legacy_original_customers_csv(legacy() / "고객리스트.csv", dl::ORIGINAL_CUSTOMERS_FIELDS);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["Unnamed: 0"], "0");
    EXPECT_EQ(rows[0]["이름"], "홍 길동");
    EXPECT_EQ(rows[0]["__legacy_folder_name"], "홍  길동*");
    EXPECT_EQ(rows[0]["생년월일"], "1990-01-02");
    EXPECT_EQ(rows[0]["휴대폰 번호"], "");
    EXPECT_EQ(rows[1]["Unnamed: 0"], "9");
    EXPECT_EQ(rows[1]["나이"], "41");
    // Bytes no encoding reads name the file.
    ovra::testing::write_bytes(legacy() / "고객리스트.csv", "a,b\r\n\xff\xfe\xfa\r\n");
    try {
        read_legacy_original_customers_csv(legacy() / "고객리스트.csv", dl::ORIGINAL_CUSTOMERS_FIELDS);
        ADD_FAILURE() << "no error";
    } catch (const ovra::DecodeError& error) {
        EXPECT_NE(std::string(error.what()).find("Unable to decode 고객리스트.csv"), std::string::npos);
    }
}

TEST_F(LegacyImport, CopiesTheLegacyCustomersAndFoldersAndReportsWhatItSkipped) {
    EXPECT_EQ(migrate_legacy_customer_data()["status"], "no_source");
    const Json current = add_customer({{"name", "김철수"}, {"phone", "010-1111-2222"}});
    const std::string taken = current["code"];
    write_legacy_list(kLegacyHeader + "0,1,김철수,,,01011112222,\r\n" +  // already in the list
                      "1," + taken + ",이영희,,,010-3333-4444,\r\n" +    // its code is taken
                      "2,50,박민수,,,,\r\n" +                            // keeps its code
                      "3,51,,,,,\r\n");                                  // no name
    ovra::testing::write_bytes(legacy() / "김철수" / "a.csv", "old");
    ovra::testing::write_bytes(legacy() / "이영희" / "sub" / "b.pdf", "pdf");
    ovra::testing::write_bytes(dl::_customers_file().parent_path() / "김철수" / "a.csv", "current");
    const Json info = get_legacy_customer_data_migration_info();
    EXPECT_EQ(info["customer_count"], 4);
    EXPECT_EQ(info["customer_folder_count"], 2);
    EXPECT_EQ(info["source_exists"], true);

    const Json result = migrate_legacy_customer_data();
    EXPECT_EQ(result["status"], "migrated");
    EXPECT_EQ(result["source_customers"], 4);
    EXPECT_EQ(result["imported_customers"], 2);
    EXPECT_EQ(result["skipped_customers"], 2);
    EXPECT_EQ(result["copied_folders"], 2);
    EXPECT_EQ(result["copied_files"], 2);
    EXPECT_EQ(result["code_conflicts"],
              Json::array({Json{{"source_code", taken}, {"assigned_code", "2"}, {"name", "이영희"}}}));
    EXPECT_NE(result["backup_path"].get<std::string>().find("고객리스트.before_legacy_migration_"), std::string::npos);
    EXPECT_TRUE(fs::exists(result["backup_path"].get<std::string>()));
    const fs::path root = dl::_customers_file().parent_path();
    EXPECT_EQ(ovra::testing::read_bytes(root / "김철수" / "a.csv"), "current");
    EXPECT_EQ(ovra::testing::read_bytes(root / "김철수" / "a_2.csv"), "old");
    EXPECT_EQ(ovra::testing::read_bytes(root / "이영희" / "sub" / "b.pdf"), "pdf");
    const Json customers = get_customers_basic();
    ASSERT_EQ(customers.size(), 3u);
    std::set<std::string> codes;
    for (const Json& customer : customers)
        codes.insert(customer["code"].get<std::string>());
    EXPECT_EQ(codes, (std::set<std::string>{taken, "2", "50"}));
    EXPECT_EQ(dl::_load_customer_meta().size(), 3u);
    // The legacy data stays, and a second run only merges the folders again.
    EXPECT_TRUE(fs::exists(legacy() / "고객리스트.csv"));
    const Json again = migrate_legacy_customer_data();
    EXPECT_EQ(again["imported_customers"], 0);
    EXPECT_EQ(again["skipped_customers"], 4);
    EXPECT_EQ(again["backup_path"], "");
    EXPECT_TRUE(fs::exists(root / "김철수" / "a_3.csv"));
}

TEST_F(LegacyImport, TheSameFolderIsRefused) {
    write_legacy_list(kLegacyHeader + "0,1,김철수,,,,\r\n");
    LegacyImportStores stores;
    stores.source_dir = legacy();
    stores.target_dir = legacy() / "sub" / "..";
    stores.customers_file = legacy() / "고객리스트.csv";
    stores.original_customer_fields = dl::ORIGINAL_CUSTOMERS_FIELDS;
    fs::create_directories(legacy() / "sub");
    EXPECT_THROW(migrate_legacy_customer_data(stores), ovra::ValueError);
}

}  // namespace
