#include <gtest/gtest.h>

#include <cstdlib>

#include "app/common/errors.h"
#include "tests/customers/customers_fixture.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::customers::test;

namespace {

class DataLayer : public CustomersTest {
protected:
    fs::path settings_file() const { return m_root.local_data() / "app_settings.json"; }
};

const std::string kListHeader =
    "Unnamed: 0,code,이름,성별,생년월일,나이,휴대폰 번호,이메일,주소,세부주소,직업,주민번호,통신사,계좌번호,특이사항,"
    "운전 여부,결혼기념일,자녀1 생년월일,자녀2 생년월일,증권 갱신예정일\r\n";

std::string list_line(int pos, const std::string& code, const std::string& name) {
    return std::to_string(pos) + "," + code + "," + name + ",,,,010-1234-567" + std::to_string(pos) +
           ",,,,,,,,,,,,,\r\n";
}

TEST_F(DataLayer, TheListFollowsTheSettingsFolderWithoutARestart) {
    const fs::path root = m_root.path() / "customers";
    EXPECT_EQ(std::string(std::getenv("OVRA_CUSTOMER_DATA_ROOT")), root.string());
    EXPECT_EQ(dl::_customers_file(), root / "고객리스트.csv");
    const fs::path chosen = m_root.path() / "elsewhere";
    ovra::testing::write_bytes(settings_file(), Json{{"customer_data_dir", " " + chosen.string() + " "}}.dump());
    EXPECT_EQ(dl::_customers_file(), chosen / "고객리스트.csv");
    EXPECT_EQ(dl::_customer_anniversaries_file(), chosen / "customer_anniversaries.csv");
    EXPECT_EQ(dl::_test_db_dir(), chosen / "db");
    EXPECT_TRUE(fs::is_directory(chosen / "db"));
    // A blank, legacy or undecodable setting falls back to the default root.
    for (const std::string& text :
         {Json{{"customer_data_dir", "   "}}.dump(),
          Json{{"customer_data_dir", m_root.local_data().string() + "/"}}.dump(), std::string("{not json")}) {
        ovra::testing::write_bytes(settings_file(), text);
        EXPECT_EQ(dl::_customers_file(), root / "고객리스트.csv") << text;
        EXPECT_EQ(ovra::testing::read_bytes(settings_file()), text);
    }
}

TEST_F(DataLayer, TheLegacyIniIsReadWithAByteOrderMarkAndIgnoredWhenItDoesNotParse) {
    const fs::path ini = m_root.path() / "settings.ini";
    const fs::path fallback = m_root.path() / "default";
    const fs::path none = m_root.path() / "no-settings.json";
    auto root = [&] {
        return ovra::common::resolve_original_save_path(none, ini, fallback,
                                                        ovra::storage::is_legacy_customer_data_dir);
    };
    ovra::testing::write_bytes(ini, "\xEF\xBB\xBF[Settings]\r\nsave_path = /data/고객\r\n");
    EXPECT_EQ(root(), fs::path("/data/고객"));
    ovra::testing::write_bytes(ini, "save_path = /data/고객\r\n");
    EXPECT_EQ(root(), fallback);
    ovra::testing::write_bytes(ini, ovra::common::encode("[Settings]\r\nsave_path = /자료\r\n", "cp949"));
    EXPECT_EQ(root(), fs::path("/자료"));
}

TEST_F(DataLayer, AMissingSideTableIsCreatedWithItsHeader) {
    const fs::path meta = m_root.local_data() / "customer_meta.csv";
    EXPECT_EQ(dl::_read_csv(meta, dl::CUSTOMER_META_FIELDS), Json::array());
    EXPECT_EQ(ovra::testing::read_bytes(meta),
              "\xEF\xBB\xBF"
              "code,grade,consent_status,folder_status,last_contact,created_at,updated_at,interest_tags\r\n");
    // A row key outside the columns fails the write and keeps the table.
    EXPECT_ANY_THROW(dl::_write_csv(meta, dl::CUSTOMER_META_FIELDS, Json::array({Json{{"nope", "1"}}})));
    EXPECT_EQ(dl::_read_csv(meta, dl::CUSTOMER_META_FIELDS), Json::array());
    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator(meta.parent_path()))
        leftovers += entry.path().extension() == ".tmp";
    EXPECT_EQ(leftovers, 0);
}

TEST_F(DataLayer, ImportsAreNamedIndexedAndMarkedPending) {
    write_list(kListHeader + list_line(0, "1001", "고객1"));
    const fs::path source = m_root.path() / "in" / "고객1 기본진료내역.csv";
    ovra::testing::write_bytes(source, "진료일자,주상병명\r\n2024-01-01,감기\r\n");
    EXPECT_EQ(copy_customer_import_file("1001", "고객1", source), db() / "1001" / "[1001] 기본진료내역.csv");
    EXPECT_EQ(copy_customer_import_file("1001", "고객1", source), db() / "1001" / "[1001] 기본진료내역_2.csv");
    const Json index = get_customer_files(false);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0]["id"], "1");
    EXPECT_EQ(index[1]["id"], "2");
    EXPECT_EQ(index[1]["file_name"], "[1001] 기본진료내역_2.csv");
    const Json meta = dl::_load_customer_meta();
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0]["folder_status"], "분석대기");
}

TEST_F(DataLayer, ALooseDetailFileMovesToItsCustomerAtIndexSync) {
    write_list(kListHeader + list_line(0, "1001", "고객1"));
    put("고객1 세부진료내역.csv", "진료내역,코드명\r\n");
    const Json index = sync_customer_files_index();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0]["file_path"], (db() / "1001" / "고객1 세부진료내역.csv").string());
    EXPECT_EQ(index[0]["file_type"], "detail_records_csv");
    EXPECT_EQ(index[0]["customer_code"], "1001");
    EXPECT_FALSE(fs::exists(db() / "고객1 세부진료내역.csv"));
}

TEST_F(DataLayer, TheFirstReadUnderProtectionSealsAPlainListOnce) {
    // A read with protection off first, so that the switch on counts as a new direction.
    m_root.set_local_encryption(false);
    get_customers_basic();
    write_list(kListHeader + list_line(0, "1", "가") + list_line(1, "2", "나") + list_line(2, "3", "다"));
    m_root.set_local_encryption(true);
    ::testing::internal::CaptureStdout();
    const Json first = get_customers_basic();
    const Json second = get_customers_basic();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[PII] customer list encrypted: rows=3\n");
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(list_text().find("010-1234-5670"), std::string::npos);
}

}  // namespace
