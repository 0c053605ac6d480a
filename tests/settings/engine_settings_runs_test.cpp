// Stage1 runs as the program makes them: the settings runtime loaded with the rule data's
// overlays on a fresh per-user folder (no settings file, no overrides file, no bundle).
#include <gtest/gtest.h>

#include <functional>

#include "app/common/account_state.h"
#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/analyzer_surgery_rules.h"
#include "app/disclosure/patient_extraction.h"
#include "app/features/settings/engine_settings.h"
#include "app/features/settings/rule_data_hooks.h"
#include "app/features/settings/runtime.h"
#include "app/rules/disclosure_bundle.h"
#include "app/rules/local_surgery_filters.h"
#include "app/rules/rules_storage.h"
#include "app/rules/surgery_master.h"
#include "app/rules/user_rule_overrides.h"
#include "tests/disclosure/extract_fixture.h"
#include "tests/settings/settings_fixture.h"

using ovra::Json;
namespace settings = ovra::features::settings;
namespace disclosure = ovra::disclosure;
namespace rules = ovra::rules;
using ovra::disclosure::extract_testing::PersonFiles;

namespace {

constexpr const char* kSurgeryLine = "복강경하 충수절제술";

class EngineRuns : public settings::test::SettingsTest {
protected:
    void SetUp() override {
        ovra::common::clear_account();
        rules::set_shipped_rules_dir(m_root.path() / "shipped");
        settings::set_record_rule_hooks(settings::rule_data_record_rule_hooks());
        load();
        rules::user_rule_overrides::load_overrides(true);
        rules::disclosure_bundle::load_bundle(true);
        rules::local_surgery_filters::load_filters(true);
        rules::surgery_master::load_master(true);
        disclosure::restore_surgery_master_matcher();

        // The program's settings service, counting its reads.
        disclosure::AppSettingsSource source = settings::engine_settings_source();
        source.read_with_stamp = [this, inner = source.read_with_stamp] {
            ++m_reads;
            return inner();
        };
        source.read = [this, inner = source.read] {
            ++m_reads;
            return inner();
        };
        source.change_stamp = [this, inner = source.change_stamp] {
            ++m_stamps;
            return inner();
        };
        disclosure::set_app_settings_source(std::move(source));

        m_person.visits = {{"2025-06-01", "서울병원", "K35", "급성 충수염"},
                           {"2025-06-20", "서울병원", "K35", "급성 충수염"}};
        m_person.detail = {{"2025-06-01", "서울병원", "처치", kSurgeryLine},
                           {"2025-06-20", "서울병원", "처치", "진찰료"}};
        m_person.write();
    }
    void TearDown() override {
        disclosure::set_app_settings_source(std::nullopt);
        disclosure::reset_runtime_rule_cache();
        rules::set_shipped_rules_dir(std::nullopt);
        SettingsTest::TearDown();
    }

    // One run as the analysis feature starts it: the keyword lists are taken afresh.
    bool surgery_found() {
        disclosure::reset_runtime_rule_cache();
        const Json result = disclosure::extract_patient_data("1", "홍길동", m_person.basic_path(),
                                                             m_person.detail_path(), std::nullopt, "2026-01-01");
        return ovra::disclosure::extract_testing::disease(result, "K35").at("surgery").get<bool>();
    }

    // A change between two runs is seen by the second.
    void expect_seen(const std::function<void()>& change, int reads_after) {
        ASSERT_TRUE(surgery_found());
        ASSERT_EQ(m_reads, 1);
        change();
        EXPECT_FALSE(surgery_found());
        EXPECT_EQ(m_reads, reads_after);
    }

    PersonFiles m_person;
    int m_reads = 0;
    int m_stamps = 0;
};

TEST_F(EngineRuns, TwoRunsOnAFreshInstallReadTheSettingsOnce) {
    EXPECT_TRUE(surgery_found());
    EXPECT_TRUE(surgery_found());
    EXPECT_EQ(m_reads, 1);
    // The first read stored the defaults; that file is the one it read.
    EXPECT_TRUE(std::filesystem::exists(settings::settings_file()));
    EXPECT_FALSE(std::filesystem::exists(rules::user_rule_overrides::runtime_overrides_path()));
}

TEST_F(EngineRuns, AnExtractionLooksAtTheSettingsOnceForAllItsVisits) {
    m_person.visits = {{"2025-03-01", "서울병원", "K35", "급성 충수염"},
                       {"2025-04-01", "서울병원", "K35", "급성 충수염"},
                       {"2025-05-01", "한빛의원", "J20", "급성 기관지염"},
                       {"2025-06-01", "서울병원", "K35", "급성 충수염"}};
    m_person.detail = {{"2025-03-01", "서울병원", "처치", kSurgeryLine},
                       {"2025-05-01", "한빛의원", "처치", "봉합술"},
                       {"2025-06-01", "서울병원", "처치", kSurgeryLine}};
    m_person.write();
    ASSERT_TRUE(surgery_found());
    EXPECT_EQ(m_reads, 1);
    EXPECT_EQ(m_stamps, 1);
    ASSERT_TRUE(surgery_found());
    EXPECT_EQ(m_reads, 1);
    EXPECT_EQ(m_stamps, 2);
}

TEST_F(EngineRuns, SettingsFileEditedByHand) {
    expect_seen(
        [] {
            Json stored = Json::parse(ovra::testing::read_bytes(settings::settings_file()));
            stored["surgery_exclude_keywords"] = Json::array({"충수절제"});
            ovra::testing::write_bytes(settings::settings_file(), stored.dump());
        },
        2);
}

TEST_F(EngineRuns, RuleBundleSaved) {
    expect_seen(
        [] {
            rules::disclosure_bundle::save_bundle(
                Json{{"schema_version", 2},
                     {"version", "2026.01"},
                     {"revision", 1},
                     {"record_rules", Json::object()},
                     {"hospital_rules", {{"tertiary_hospital_list", Json::array({"서울대학교병원"})}}},
                     {"surgery_overrides",
                      Json::array(
                          {Json{{"target", kSurgeryLine}, {"match_type", "exact"}, {"action", "exclude_surgery"}}})}});
        },
        2);
}

TEST_F(EngineRuns, UserOverridesSaved) {
    expect_seen(
        [] {
            rules::user_rule_overrides::save_overrides(
                Json{{"record_rules", {{"surgery_exclude_keywords", Json::array({"충수절제"})}}}});
        },
        2);
}

TEST_F(EngineRuns, UserOverridesFileAppears) {
    // Written by something other than the program's own save: the missing file is looked for again.
    expect_seen(
        [] {
            ovra::testing::write_bytes(rules::user_rule_overrides::runtime_overrides_path(),
                                       R"({"record_rules": {"surgery_exclude_keywords": ["충수절제"]}})");
        },
        2);
}

TEST_F(EngineRuns, CustomerDataFolderMoved) {
    ASSERT_TRUE(surgery_found());
    settings::set_customer_data_paths(m_root.path() / "elsewhere");
    EXPECT_TRUE(surgery_found());
    EXPECT_EQ(m_reads, 2);
    EXPECT_TRUE(surgery_found());
    EXPECT_EQ(m_reads, 2);
}

TEST_F(EngineRuns, SurgeryMasterSaved) {
    // The master is no part of the settings: seen without reading them again.
    expect_seen(
        [] {
            rules::surgery_master::save_master(
                Json{{"version", "t1"},
                     {"items",
                      Json::array({Json{{"name", kSurgeryLine}, {"is_surgery", false}, {"confidence", "excluded"}}})}});
        },
        1);
}

TEST_F(EngineRuns, PlannersExclusionSavedInTheSettings) {
    // The records page keeps the planner's exclusions in the settings.
    expect_seen(
        [] {
            settings::update_app_settings(Json{{"surgery_exclude_keywords", Json::array({"충수절제"})}});
        },
        2);
}

}  // namespace
