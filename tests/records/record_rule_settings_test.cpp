#include <gtest/gtest.h>

#include "app/common/account_state.h"
#include "app/features/records/record_rule_settings.h"
#include "app/rules/disclosure_bundle.h"
#include "app/rules/rules_storage.h"
#include "tests/support/test_env.h"

using ovra::Json;
namespace records = ovra::features::records;
namespace bundle = ovra::rules::disclosure_bundle;

namespace {

class RecordRuleSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ovra::common::clear_account();
        ovra::rules::set_shipped_rules_dir(m_root.path() / "shipped");
    }
    void TearDown() override { ovra::rules::set_shipped_rules_dir(std::nullopt); }
    void write_settings(const std::string& text) const {
        ovra::testing::write_bytes(m_root.local_data() / "app_settings.json", text);
    }
    ovra::testing::TempRoot m_root;
};

TEST_F(RecordRuleSettings, DefaultsFileAndLegacyUpgrade) {
    Json expected = records::default_record_rule_settings();
    expected["surgery_overrides"] = Json::array();
    EXPECT_EQ(records::read_app_settings(), expected);
    EXPECT_EQ(records::read_app_settings()["surgery_keywords"].size(), 194u);
    EXPECT_EQ(records::read_app_settings()["tertiary_hospital_list"].size(), 48u);

    write_settings("{not json");
    EXPECT_EQ(records::read_app_settings(), expected);
    EXPECT_EQ(ovra::testing::read_bytes(m_root.local_data() / "app_settings.json"), "{not json");

    write_settings(
        R"({"surgery_keywords": "  수술\n\n절제\n봉합\n천자\n생검\n마취\n고정술\n개건술 ", "customer_data_dir": "/d"})");
    Json upgraded = records::read_app_settings();
    EXPECT_EQ(upgraded["surgery_keywords"].size(), 194u);
    EXPECT_EQ(upgraded["customer_data_dir"], "/d");
    write_settings(R"({"surgery_keywords": ["절제", "수술", "봉합", "천자", "생검", "마취", "고정술", "개건술"],
                       "procedure_keywords": ["주사"]})");
    Json kept = records::read_app_settings();
    EXPECT_EQ(kept["surgery_keywords"].size(), 8u);
    EXPECT_EQ(kept["procedure_keywords"], Json::array({"주사"}));
    EXPECT_EQ(kept["surgery_exclude_keywords"].size(), 10u);
}

TEST_F(RecordRuleSettings, BundleListsWinOverTheFile) {
    write_settings(R"({"tertiary_hospital_list": ["내 병원"], "car_accident_keywords": ["내 사고"]})");
    bundle::save_bundle(Json::parse(R"({"schema_version": 2, "version": "2026.01", "revision": 1,
        "record_rules": {"surgery_keywords": ["번들 수술"]},
        "hospital_rules": {"tertiary_hospital_list": ["번들 병원"]}})"));
    Json merged = records::read_app_settings();
    EXPECT_EQ(merged["tertiary_hospital_list"], Json::array({"번들 병원"}));
    EXPECT_EQ(merged["surgery_keywords"], Json::array({"번들 수술"}));
    EXPECT_EQ(merged["car_accident_keywords"], Json::array({"내 사고"}));
    write_settings("[1, 2]");  // ignored, yet the bundle still applies
    EXPECT_EQ(records::read_app_settings()["surgery_keywords"], Json::array({"번들 수술"}));
    const records::RecordRules rules = records::get_record_rules();
    EXPECT_EQ(rules.surgery_keywords, std::vector<std::string>({"번들 수술"}));
    EXPECT_EQ(rules.tertiary_hospital_list, std::vector<std::string>({"번들 병원"}));
}

}  // namespace
