#include <gtest/gtest.h>

#include <ctime>

#include "app/common/files.h"
#include "app/record_temp_session.h"
#include "app/storage_paths.h"
#include "tests/support/test_env.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

std::string days_ago(int days) {
    std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 86400 - 60;
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

Json session(const std::string& id, const std::string& updated_at) {
    return Json{{"session_id", id}, {"updated_at", updated_at}};
}

std::vector<std::string> ids_in_store() {
    std::vector<std::string> ids;
    Json store = read_temp_records_store();
    for (const auto& s : store["sessions"])
        ids.push_back(s["session_id"].get<std::string>());
    return ids;
}

TEST(TempSessionPrune, OldSessionsAndThoseBeyondTheNewestTenGo) {
    testing::TempRoot root;
    Json sessions = Json::array();
    sessions.push_back(session("old", days_ago(15)));
    sessions.push_back(session("bad_time", "2025-01-02T03:04:05"));
    for (int i = 0; i < 11; ++i)
        sessions.push_back(session("s" + std::to_string(i), days_ago(13 - i)));
    write_temp_records_store(Json{{"sessions", sessions}, {"extra", 1}});
    for (const char* id : {"old", "s0", "s5"})
        fs::create_directories(temp_records_dir() / id);

    EXPECT_EQ(prune_old_temp_sessions(), 3);
    EXPECT_FALSE(fs::exists(temp_records_dir() / "old"));
    EXPECT_FALSE(fs::exists(temp_records_dir() / "s0"));
    EXPECT_TRUE(fs::exists(temp_records_dir() / "s5"));
    std::vector<std::string> expected;
    for (int i = 10; i >= 1; --i)
        expected.push_back("s" + std::to_string(i));
    EXPECT_EQ(ids_in_store(), expected);
    EXPECT_EQ(read_temp_records_store()["extra"], 1);
    EXPECT_EQ(prune_old_temp_sessions(), 0);
}

TEST(TempSessionMigration, LegacySessionsMoveOnceWithTheirFolders) {
    testing::TempRoot root;
    configure_records_temp_root(root.path() / "customers");
    EXPECT_EQ(migrate_legacy_temp_sessions()["reason"], "");  // nothing to take over, marker written
    EXPECT_EQ(migrate_legacy_temp_sessions(), Json({{"migrated", 0}, {"skipped", true}, {"reason", "already"}}));

    fs::path legacy = storage_paths().legacy_records_temp_root;
    fs::create_directories(legacy / "uploads" / "records" / "L1");
    testing::write_bytes(legacy / "uploads" / "records" / "L1" / "a.csv", "x");
    testing::write_bytes(legacy / "temp_records_session.json",
                         R"({"sessions": [{"session_id": "L1"}, {"session_id": "C1"}, {"session_id": ""}]})");
    write_temp_records_store(Json{{"sessions", Json::array({session("C1", days_ago(1))})}});
    Json result = migrate_legacy_temp_sessions();
    EXPECT_EQ(result, Json({{"migrated", 1}, {"skipped", false}, {"reason", ""}}));
    EXPECT_EQ(ids_in_store(), (std::vector<std::string>{"C1", "L1"}));
    EXPECT_EQ(testing::read_bytes(temp_records_dir() / "L1" / "a.csv"), "x");
    EXPECT_TRUE(fs::exists(legacy / "uploads" / "records" / "L1" / "a.csv"));
    configure_records_temp_root(std::nullopt);
}

TEST(TempSessionMigration, SameRootIsSkipped) {
    testing::TempRoot root;
    configure_records_temp_root(std::nullopt);
    EXPECT_EQ(migrate_legacy_temp_sessions(), Json({{"migrated", 0}, {"skipped", true}, {"reason", "same_root"}}));
}

}  // namespace
}  // namespace ovra
