#include <gtest/gtest.h>

#include "app/common/account_state.h"
#include "app/features/settings/engine_settings.h"
#include "app/features/settings/rule_data_hooks.h"
#include "app/features/settings/runtime.h"
#include "app/rules/disclosure_bundle.h"
#include "app/rules/rules_storage.h"
#include "app/rules/user_rule_overrides.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

using ovra::Json;
namespace settings = ovra::features::settings;
namespace rules = ovra::rules;

namespace {

class RuleDataOverlay : public settings::test::SettingsTest {
protected:
    void SetUp() override {
        ovra::common::clear_account();
        rules::set_shipped_rules_dir(m_root.path() / "shipped");
        SettingsTest::SetUp();
        settings::set_record_rule_hooks(settings::rule_data_record_rule_hooks());
        rules::user_rule_overrides::load_overrides(true);
    }
    void TearDown() override {
        SettingsTest::TearDown();
        rules::set_shipped_rules_dir(std::nullopt);
        ovra::common::clear_account();
    }
};

TEST_F(RuleDataOverlay, ReadLaysBundleThenUserListsOverStoredSettings) {
    ovra::testing::write_bytes(m_root.local_data() / "app_settings.json",
                               R"({"surgery_keywords": ["내 수술"], "procedure_keywords": ["내 처치"],
                                   "tertiary_hospital_list": ["내 병원"], "car_accident_keywords": ["내 사고"]})");
    Json plain = settings::get_app_settings();
    EXPECT_EQ(plain["surgery_keywords"], Json::array({"내 수술"}));
    EXPECT_EQ(plain["surgery_overrides"], Json::array());
    const std::string stamp = settings::engine_settings_stamp();
    ASSERT_FALSE(stamp.empty());

    rules::disclosure_bundle::save_bundle(Json::parse(R"({
        "schema_version": 2, "version": "2026.01", "revision": 1,
        "record_rules": {"surgery_keywords": ["번들 수술"], "procedure_keywords": ["번들 처치"]},
        "hospital_rules": {"tertiary_hospital_list": ["번들 병원"]},
        "surgery_overrides": [{"target": "담낭", "match_type": "exact", "action": "mark_review"}]})"));
    rules::user_rule_overrides::save_overrides(
        Json{{"record_rules", {{"surgery_keywords", {"사용자 수술"}}, {"tertiary_hospital_list", {"무시"}}}}});
    EXPECT_NE(settings::engine_settings_stamp(), stamp);

    Json merged = settings::get_app_settings();
    EXPECT_EQ(merged["surgery_keywords"], Json::array({"사용자 수술"}));  // user over bundle
    EXPECT_EQ(merged["procedure_keywords"], Json::array({"번들 처치"}));  // bundle over the file
    EXPECT_EQ(merged["tertiary_hospital_list"], Json::array({"번들 병원"}));
    EXPECT_EQ(merged["car_accident_keywords"], Json::array({"내 사고"}));  // neither: the file's own
    EXPECT_EQ(merged["surgery_overrides"][0]["target"], "담낭");
}

TEST_F(RuleDataOverlay, RecordRuleChangePushesTheLists) {
    ovra::testing::StandinServer server;
    ovra::common::set_login_account(Json{{"token", "tok-push"}, {"user", {{"login_id", "planner01"}}}});
    settings::update_app_settings(Json{{"theme", "dark"}});
    EXPECT_EQ(server.requests("/api/app/rules/user-overrides").size(), 1u);  // the once-per-login pull
    settings::update_app_settings(Json{{"surgery_keywords", "봉합\n절제"}});
    Json requests = server.requests("/api/app/rules/user-overrides");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["method"], "PUT");
    EXPECT_EQ(requests[1]["json"]["record_rules"]["surgery_keywords"], Json::array({"봉합", "절제"}));
    EXPECT_EQ(settings::get_app_settings()["surgery_keywords"], Json::array({"봉합", "절제"}));
}

}  // namespace
