#include <gtest/gtest.h>

#include <tuple>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/features/customers/records_filename_migration.h"
#include "tests/support/test_env.h"

using ovra::Json;
using namespace ovra::features::customers;
namespace fs = std::filesystem;

namespace {

bool record_csv(const std::string& name) {
    return name.find("진료") != std::string::npos || name.find("처방조제") != std::string::npos;
}

class FileNameMigration : public ::testing::Test {
protected:
    fs::path db() const { return m_root.path() / "db"; }
    fs::path state() const { return m_root.path() / "data" / "_records_filename_mig_state.json"; }
    void put(const fs::path& relative) const { ovra::testing::write_bytes(db() / relative, "x"); }
    Json run() {
        return run_records_filename_migration(db(), state(), record_csv, [this] {
            ++m_syncs;
            if (m_sync_fails)
                throw std::runtime_error("index locked");
        });
    }
    Json stored_state() const { return ovra::common::json_parse(ovra::testing::read_bytes(state())); }

    ovra::testing::TempRoot m_root;
    int m_syncs = 0;
    bool m_sync_fails = false;
};

}  // namespace

TEST(FileNameRule, NeedsRename) {
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"[1001] 가나다 기본진료내역", true, "[1001] 기본진료내역"},
        {"[1001] 가나다 기본진료내역 가나다_202601", true, "[1001] 기본진료내역"},
        {"[1001] 기본진료내역 가나다", true, "[1001] 기본진료내역"},
        {"[1001] 기본진료내역", false, ""},
        {"[1001] 기본진료내역 2", false, ""},
        {"[1001] 2024 기본진료내역 3", false, ""},
        {"[1001] 가나다", false, ""},
        {"가나다 기본진료내역", false, ""},
        {"[1001]", false, ""},
        {"[ ] 가나다 기본진료내역", false, ""},
        {"[1001] 가나다 세부진료내역", true, "[1001] 세부진료내역"},
        {"[1001] 가나다 처방조제내역 2", true, "[1001] 처방조제내역"},
        {"[1001] 가나다 기본진료내역 자동차", true, "[1001] 기본진료내역 자동차"},
        {"[1001] 기본진료내역 자동차", false, ""},
        {"[1001] 기본진료내역 2 자동차", false, ""},
        {"[1001] 기본진료내역 가나다_자동차보험", true, "[1001] 기본진료내역 자동차"},
        {"[1001] 자동차 기본진료내역", true, "[1001] 기본진료내역"},
        {"[1001] 가나다 자동차 기본진료내역", true, "[1001] 기본진료내역 자동차"},
        {"[1001] 세부진료정보 기본진료내역", true, "[1001] 세부진료정보"},
        {"[1001] 기본진료내역 기본진료내역", true, "[1001] 기본진료내역"},
        {"[1001] 가나다 기본진료내역_2", false, ""},
        {"[1001] 가나다 기본진료내역(1)", false, ""},
        {"[1001] 기본진료내역 (2)", true, "[1001] 기본진료내역"},
        {"[ 1001 ] 가나다 기본진료내역", true, "[1001] 기본진료내역"},
        {"[1001]기본진료내역", false, ""},
        {"[1001]가나다 기본진료내역", true, "[1001] 기본진료내역"},
        {"[1001]  기본진료내역   2", false, ""},
        {"[A-7] 가나다 기본진료내역", true, "[A-7] 기본진료내역"},
        {"[1001] 가나다\u3000기본진료내역", true, "[1001] 기본진료내역"},
        {"[1001] 기본진료내역 ²", false, ""},
    };
    for (const auto& [stem, rename, target] : cases)
        EXPECT_EQ(needs_rename(stem), std::make_pair(rename, target)) << stem;
}

TEST_F(FileNameMigration, NumberedNamesAndTargets) {
    put("1001/[1001] 기본진료내역.csv");
    put("1001/[1001] 기본진료내역 2.csv");
    fs::create_directories(db() / "1001" / "[1001] 세부진료정보.csv");
    EXPECT_EQ(_unique_path(db() / "1001" / "[1001] 기본진료내역.csv"), db() / "1001" / "[1001] 기본진료내역 3.csv");
    EXPECT_EQ(_unique_path(db() / "1001" / "[1001] 세부진료정보.csv"), db() / "1001" / "[1001] 세부진료정보 2.csv");
    EXPECT_EQ(_unique_path(db() / "1001" / "x.CSV"), db() / "1001" / "x.CSV");
    int asked = 0;
    auto counting = [&](const std::string&) { return ++asked > 0; };
    EXPECT_FALSE(_is_rename_target("customer_files.csv", counting));
    EXPECT_FALSE(_is_rename_target("[1001] 가나다 기본진료내역.pdf", counting));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(_is_rename_target("[1001] 가나다 기본진료내역.CSV", counting));
}

TEST_F(FileNameMigration, RenamesOnceThenTheGuardSkips) {
    put("1001/[1001] 가나다 기본진료내역.csv");
    put("1001/[1001] 가나다 기본진료내역 자동차.CSV");
    put("1001/[1001] 다른 기본진료내역.csv");
    put("1001/[1001] 기본진료내역 2.csv");
    put("1001/sub/[1001] 가나다 기본진료내역.csv");
    put("[1001] 가나다 기본진료내역.csv");
    put("1001/[1001] 가나다 보고서.pdf");
    const Json first = run();
    EXPECT_EQ(first["overall_status"], "completed");
    EXPECT_EQ(first["renamed_this_run"], 3);
    EXPECT_EQ(first["skipped_already_done"], 1);
    EXPECT_EQ(first["skipped_guard"], false);
    EXPECT_EQ(m_syncs, 1);
    EXPECT_TRUE(fs::exists(db() / "1001" / "[1001] 기본진료내역.csv"));
    EXPECT_TRUE(fs::exists(db() / "1001" / "[1001] 기본진료내역 3.csv"));
    EXPECT_TRUE(fs::exists(db() / "1001" / "[1001] 기본진료내역 자동차.CSV"));
    EXPECT_TRUE(fs::exists(db() / "1001" / "sub" / "[1001] 가나다 기본진료내역.csv"));
    EXPECT_TRUE(fs::exists(db() / "[1001] 가나다 기본진료내역.csv"));
    const Json saved = stored_state();
    EXPECT_EQ(saved["schema_version"], 1);
    EXPECT_EQ(saved["overall_status"], "completed");
    EXPECT_EQ(saved["renamed"], 3);
    EXPECT_EQ(saved["failed"], 0);
    EXPECT_EQ(saved["index_sync_pending"], false);
    EXPECT_EQ(saved["completed_at"].get<std::string>().find('T'), 10u);

    const std::string bytes = ovra::testing::read_bytes(state());
    const Json second = run();
    EXPECT_EQ(second, (Json{{"overall_status", "completed"}, {"renamed_this_run", 0}, {"renamed", 3}, {"failed", 0},
                            {"skipped_already_done", 0}, {"skipped_guard", true}}));
    EXPECT_EQ(ovra::testing::read_bytes(state()), bytes);
    EXPECT_EQ(m_syncs, 1);

    // A file stored later in the old form reopens the batch.
    put("1001/[1001] 가나다 처방조제정보.csv");
    const Json third = run();
    EXPECT_EQ(third["renamed_this_run"], 1);
    EXPECT_EQ(third["renamed"], 4);
}

TEST_F(FileNameMigration, AFailedRebuildIsOwedToTheNextStart) {
    put("7/[7] 가나다 세부진료정보.csv");
    m_sync_fails = true;
    EXPECT_EQ(run()["overall_status"], "partial");
    EXPECT_EQ(stored_state()["index_sync_pending"], true);
    m_sync_fails = false;
    const Json retry = run();
    EXPECT_EQ(retry["overall_status"], "completed");
    EXPECT_EQ(retry["renamed_this_run"], 0);
    EXPECT_EQ(m_syncs, 2);
    EXPECT_EQ(stored_state()["index_sync_pending"], false);
}

TEST_F(FileNameMigration, StateFilesThatCannotBeUsedGiveTheDefaults) {
    ovra::testing::write_bytes(state(), "[1, 2]");
    EXPECT_EQ(_load_state(state()), _default_state());
    ovra::testing::write_bytes(state(), "  \n");
    EXPECT_EQ(_load_state(state()), _default_state());
    ovra::testing::write_bytes(state(), "{\"overall_status\": ");
    EXPECT_EQ(_load_state(state()), _default_state());
    ovra::testing::write_bytes(state(), "{\"extra\": 5, \"renamed\": 2}");
    const Json loaded = _load_state(state());
    EXPECT_EQ(loaded["renamed"], 2);
    EXPECT_EQ(loaded.items().begin().key(), "schema_version");
    EXPECT_EQ((--loaded.end()).key(), "extra");
    // No db folder: nothing to do, completed.
    const Json summary = run();
    EXPECT_EQ(summary["overall_status"], "completed");
    EXPECT_EQ(stored_state()["extra"], 5);
    EXPECT_EQ(m_syncs, 0);
}
