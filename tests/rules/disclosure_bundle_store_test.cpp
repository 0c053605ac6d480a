#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/digest.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/platform/file_lock.h"
#include "app/rules/disclosure_bundle.h"
#include "tests/rules/rules_fixture.h"

namespace ovra::rules::disclosure_bundle {
namespace {

using ovra::testing::read_bytes;
using ovra::testing::write_bytes;
using test::RulesTest;

Json bundle_rev(int revision, const std::string& keyword = "절제술") {
    return Json{{"schema_version", 2},
                {"version", "2026.0" + std::to_string(revision)},
                {"revision", revision},
                {"record_rules", {{"surgery_keywords", Json::array({keyword})}}},
                {"hospital_rules", {{"tertiary_hospital_list", Json::array()}}},
                {"surgery_overrides", Json::array()}};
}

std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class BundleStoreTest : public RulesTest {};

TEST_F(BundleStoreTest, OrganizationScopeFollowsTheProfile) {
    struct Case {
        Json organization;
        const char* folder;
    };
    const std::vector<Case> cases = {
        {nullptr, "global"},
        {0, "global"},
        {-3, "global"},
        {false, "global"},
        {"12a", "global"},
        {"1.5", "global"},
        {Json::array(), "global"},
        {12, "organization_12"},
        {12.9, "organization_12"},
        {" +012 ", "organization_12"},
        {"1_2", "organization_12"},
        {true, "organization_1"},
    };
    EXPECT_EQ(scope_dir(), rules_dir() / "global");
    for (const Case& c : cases) {
        sign_in(c.organization);
        EXPECT_EQ(scope_dir(), rules_dir() / c.folder) << c.organization;
        EXPECT_EQ(bundle_lock_path(), rules_dir() / c.folder / ".disclosure_rule_bundle.lock");
    }
}

TEST_F(BundleStoreTest, LegacyCurrentFileOnlyInTheGlobalScope) {
    write_bytes(rules_dir() / BUNDLE_FILENAME, "{}");
    EXPECT_EQ(runtime_bundle_path(), rules_dir() / BUNDLE_FILENAME);
    EXPECT_EQ(lkg_bundle_path(), rules_dir() / "global" / LKG_BUNDLE_FILENAME);
    EXPECT_EQ(bundle_state_path(), rules_dir() / "global" / "disclosure_rule_bundle_state.json");
    write_bytes(rules_dir() / "global" / BUNDLE_FILENAME, "{}");
    EXPECT_EQ(runtime_bundle_path(), rules_dir() / "global" / BUNDLE_FILENAME);
    sign_in(7);
    EXPECT_EQ(runtime_bundle_path(), rules_dir() / "organization_7" / BUNDLE_FILENAME);
}

TEST_F(BundleStoreTest, NoCopyGivesNoBundleAndRereadsEachTime) {
    EXPECT_EQ(load_bundle(), nullptr);
    EXPECT_EQ(active_metadata(), Json::parse(R"({"source": "none", "fallback": true})"));
    EXPECT_EQ(local_version(), "");
    // The lock file holds the single byte "0".
    EXPECT_EQ(read_bytes(rules_dir() / "global" / ".disclosure_rule_bundle.lock"), "0");
    write_bytes(shipped_dir() / BUNDLE_FILENAME, common::json_pretty(bundle_rev(1)));
    ASSERT_NE(load_bundle(), nullptr);
    Json meta = active_metadata();
    EXPECT_EQ(meta["source"], "bundled");
    EXPECT_EQ(meta["fallback"], true);
    EXPECT_FALSE(meta.contains("organization_id"));
}

TEST_F(BundleStoreTest, SaveKeepsPreviousAsLastKnownGoodAndFallsBackToIt) {
    save_bundle(bundle_rev(1));
    const fs::path current = rules_dir() / "global" / BUNDLE_FILENAME;
    EXPECT_EQ(read_bytes(current), common::json_pretty(bundle_rev(1)));
    Json state = common::json_parse(read_bytes(bundle_state_path()));
    EXPECT_EQ(state["lkg"], Json::object());
    EXPECT_EQ(state["active"]["rules_sha256"], rules_sha256(bundle_rev(1)));

    Json second = bundle_rev(2, "봉합");
    save_bundle(second, Json{{"bundle_id", "srv-2"}, {"engine_version", "e1"}, {"rules_sha256", rules_sha256(second)}});
    EXPECT_EQ(*load_bundle(), second);
    EXPECT_EQ(read_bytes(lkg_bundle_path()), common::json_pretty(bundle_rev(1)));
    EXPECT_FALSE(fs::exists(pending_bundle_path()));
    Json meta = active_metadata();
    EXPECT_EQ(meta["bundle_id"], "srv-2");
    EXPECT_EQ(meta["source"], "current");
    EXPECT_EQ(meta["fallback"], false);

    // A fresh read honours the state entries; an edited current copy is refused by its digest.
    Json reread = *load_bundle(true);
    EXPECT_EQ(reread, second);
    EXPECT_EQ(active_metadata()["engine_version"], "e1");
    Json edited = second;
    edited["revision"] = 3;
    write_bytes(current, common::json_pretty(edited));
    EXPECT_EQ(*load_bundle(true), bundle_rev(1));
    meta = active_metadata();
    EXPECT_EQ(meta["source"], "lkg");
    EXPECT_EQ(meta["fallback"], true);
    EXPECT_EQ(local_version(), "2026.01");

    write_bytes(current, "{broken");
    EXPECT_EQ(*load_bundle(true), bundle_rev(1));
}

TEST_F(BundleStoreTest, SaveGuardsRefuseAndWriteNothing) {
    save_bundle(bundle_rev(6));
    const std::string before = read_bytes(runtime_bundle_path());
    EXPECT_EQ(error_of([] { save_bundle(bundle_rev(5)); }), "disclosure rule bundle revision rollback rejected");
    EXPECT_EQ(error_of([] { save_bundle(bundle_rev(6, "다른")); }),
              "disclosure rule bundle revision content mutation rejected");
    EXPECT_EQ(error_of([] {
                  save_bundle(bundle_rev(7), Json{{"rules_sha256", std::string(63, 'a')}});
              }),
              "disclosure rule bundle hash mismatch");
    EXPECT_EQ(error_of([] {
                  save_bundle(bundle_rev(7), Json{{"rules_sha256", std::string(64, 'a')}});
              }),
              "disclosure rule bundle hash mismatch");
    EXPECT_EQ(read_bytes(runtime_bundle_path()), before);
    EXPECT_FALSE(fs::exists(lkg_bundle_path()));

    // The identical revision passes; an announced digest in upper case with blanks is accepted.
    save_bundle(bundle_rev(6));
    EXPECT_EQ(read_bytes(lkg_bundle_path()), before);
    const std::string upper = "  " + common::upper(rules_sha256(bundle_rev(7))) + " ";
    EXPECT_EQ(error_of([&] { save_bundle(bundle_rev(7), Json{{"rules_sha256", upper}}); }), "no error");

    // Valid only through the metadata: the stored copy would not load again.
    Json no_revision = bundle_rev(8);
    no_revision.erase("revision");
    EXPECT_EQ(error_of([&] {
                  save_bundle(no_revision, Json{{"revision", 8}});
              }),
              "pending disclosure rule bundle validation failed");
    EXPECT_FALSE(fs::exists(pending_bundle_path()));
    EXPECT_EQ((*load_bundle(true))["revision"], 7);
}

TEST_F(BundleStoreTest, DamagedCurrentCopyAcceptsAnyRevision) {
    save_bundle(bundle_rev(4));
    save_bundle(bundle_rev(5));
    write_bytes(runtime_bundle_path(), "[]");
    save_bundle(bundle_rev(2));
    EXPECT_EQ(common::json_parse(read_bytes(bundle_state_path()))["lkg"], Json::object());
    EXPECT_EQ(read_bytes(lkg_bundle_path()), common::json_pretty(bundle_rev(4)));
}

TEST_F(BundleStoreTest, CurrentCopyWithoutStateFallsToShippedBundle) {
    write_bytes(shipped_dir() / BUNDLE_FILENAME, common::json_pretty(bundle_rev(1)));
    write_bytes(rules_dir() / "global" / BUNDLE_FILENAME, common::json_pretty(bundle_rev(3)));
    EXPECT_EQ((*load_bundle())["revision"], 1);
    EXPECT_EQ(active_metadata()["source"], "bundled");
}

TEST_F(BundleStoreTest, OrganizationScopeWritesUnderItsFolderAndSwitchReloads) {
    sign_in(42);
    save_bundle(bundle_rev(3));
    EXPECT_TRUE(fs::is_regular_file(rules_dir() / "organization_42" / BUNDLE_FILENAME));
    EXPECT_TRUE(fs::is_regular_file(rules_dir() / "organization_42" / "disclosure_rule_bundle_state.json"));
    EXPECT_FALSE(fs::exists(rules_dir() / "global"));
    sign_in(43);
    EXPECT_EQ(load_bundle(), nullptr);
    sign_in(42);
    EXPECT_EQ((*load_bundle())["revision"], 3);
}

TEST_F(BundleStoreTest, ByteLockHeldElsewhereFailsAfterTheBoundedWait) {
    EXPECT_EQ(load_bundle(), nullptr);  // creates the lock file
    platform::LockFile other(bundle_lock_path());
    other.lock_first_byte(std::chrono::milliseconds(0));
    set_bundle_lock_wait(std::chrono::milliseconds(100));
    EXPECT_THROW(save_bundle(bundle_rev(1)), TimeoutError);
    EXPECT_FALSE(fs::exists(runtime_bundle_path()));
    // The in-process lock is free again: another thread gets as far as the byte lock.
    std::atomic<bool> timed_out{false};
    std::thread([&] {
        try {
            load_bundle();
        } catch (const TimeoutError&) {
            timed_out = true;
        }
    }).join();
    EXPECT_TRUE(timed_out);
    other.unlock_first_byte();
    set_bundle_lock_wait(std::chrono::milliseconds(10000));
    save_bundle(bundle_rev(1));
    EXPECT_EQ(read_bytes(bundle_lock_path()), "0");
}

TEST_F(BundleStoreTest, ConcurrentSavesOfOneBundleAllSucceed) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            try {
                save_bundle(bundle_rev(2));
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ((*load_bundle(true))["revision"], 2);
    EXPECT_EQ(active_metadata()["source"], "current");
}

TEST_F(BundleStoreTest, OverlayLaysBundleListsOverSettings) {
    const Json settings{{"surgery_keywords", Json::array({"수술", "절제"})},
                        {"procedure_keywords", Json::array()},
                        {"surgery_overrides", "old"},
                        {"customer_data_dir", "/x"}};
    EXPECT_EQ(apply_record_rule_overrides(settings),
              Json::parse(R"({"surgery_keywords": ["수술", "절제"], "procedure_keywords": [],
                              "surgery_overrides": [], "customer_data_dir": "/x"})"));

    Json bundle = bundle_rev(1);
    bundle["record_rules"] = Json{{"procedure_keywords", Json::array({" 주사 ", "", "  ", "주사"})},
                                  {"surgery_keywords", Json::array({"봉합"})},
                                  {"car_accident_keywords", Json::array({" "})},
                                  {"surgery_tier_rules", Json::array({"3종 = 마취"})}};
    bundle["hospital_rules"]["tertiary_hospital_list"] = Json::array({"서울대학교병원"});
    bundle["surgery_overrides"] = Json::array(
        {Json{{"target", "담낭"}, {"match_type", "exact"}, {"action", "mark_review"}, {"normalized_name", "담낭"}}});
    save_bundle(bundle);
    EXPECT_EQ(record_rule_overrides(),
              Json::parse(R"({"procedure_keywords": ["주사", "주사"], "surgery_keywords": ["봉합"],
                              "surgery_tier_rules": ["3종 = 마취"], "tertiary_hospital_list": ["서울대학교병원"]})"));
    EXPECT_EQ(common::json_dense(apply_record_rule_overrides(settings)),
              common::json_dense(Json::parse(R"({"surgery_keywords": ["봉합"], "procedure_keywords": ["주사", "주사"],
                  "surgery_overrides": [{"target": "담낭", "match_type": "exact", "action": "mark_review",
                                         "normalized_name": "담낭"}],
                  "customer_data_dir": "/x", "surgery_tier_rules": ["3종 = 마취"],
                  "tertiary_hospital_list": ["서울대학교병원"]})")));
    Json kept = apply_record_rule_overrides(settings, false);
    EXPECT_EQ(kept["surgery_keywords"], Json::array({"수술", "절제"}));
    EXPECT_EQ(kept["procedure_keywords"], Json::array({"주사", "주사"}));
    EXPECT_EQ(kept["surgery_overrides"].size(), 1u);
    EXPECT_FALSE(kept.contains("car_accident_keywords"));
}

}  // namespace
}  // namespace ovra::rules::disclosure_bundle
