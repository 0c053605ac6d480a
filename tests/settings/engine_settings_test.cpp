#include "app/features/settings/engine_settings.h"

#include <gtest/gtest.h>

#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/analyzer_surgery_rules.h"
#include "app/features/settings/runtime.h"
#include "tests/settings/settings_fixture.h"

using ovra::Json;
namespace settings = ovra::features::settings;
namespace disclosure = ovra::disclosure;

namespace {

class EngineSettings : public settings::test::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        disclosure::reset_runtime_rule_cache();
    }
    void TearDown() override {
        disclosure::set_app_settings_source(std::nullopt);
        disclosure::reset_runtime_rule_cache();
        SettingsTest::TearDown();
    }
};

}  // namespace

TEST_F(EngineSettings, LoadingTheRuntimeOffersTheSettingsToTheEngine) {
    ASSERT_TRUE(disclosure::has_app_settings_source());
    settings::update_app_settings(Json{{"surgery_exclude_keywords", Json::array({"주사", "관리료"})}});
    EXPECT_EQ(*disclosure::get_surgery_exclude_keywords(), (std::vector<std::string>{"주사", "관리료"}));

    // The same settings snapshot while nothing changed; a save is seen by the next read.
    const disclosure::SettingsSnapshot first = disclosure::_current_app_settings();
    EXPECT_EQ(disclosure::_current_app_settings(), first);
    const std::string stamp = settings::engine_settings_stamp();
    settings::update_app_settings(Json{{"surgery_exclude_keywords", Json::array({"침"})}});
    EXPECT_NE(settings::engine_settings_stamp(), stamp);
    const disclosure::SettingsSnapshot second = disclosure::_current_app_settings();
    EXPECT_NE(second, first);
    EXPECT_EQ((*second)["surgery_exclude_keywords"], Json::array({"침"}));
}

TEST_F(EngineSettings, RuleOverlaysTakePartInTheStamp) {
    settings::get_app_settings();  // the first read stores the defaults file
    Json overrides = Json::array({Json{{"target", "담낭절제술"}, {"action", "promote_surgery"}}});
    std::string overlay_stamp = "1";
    settings::RecordRuleHooks hooks;
    hooks.apply_overrides = [&](const Json& s) {
        Json out = s;
        out["surgery_overrides"] = overrides;
        return out;
    };
    settings::set_record_rule_hooks(hooks);
    EXPECT_EQ(settings::engine_settings_stamp(), "");  // overlays without a stamp: no reuse

    hooks.stamp = [&] { return overlay_stamp; };
    settings::set_record_rule_hooks(hooks);
    const std::string stamp = settings::engine_settings_stamp();
    EXPECT_FALSE(stamp.empty());
    EXPECT_TRUE(disclosure::get_surgery_override("담낭절제술").has_value());
    overrides = Json::array();
    EXPECT_TRUE(disclosure::get_surgery_override("담낭절제술").has_value());  // same stamp, same read
    overlay_stamp = "2";
    EXPECT_NE(settings::engine_settings_stamp(), stamp);
    EXPECT_FALSE(disclosure::get_surgery_override("담낭절제술").has_value());
}
