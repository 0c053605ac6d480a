#include <gtest/gtest.h>

#include <ctime>

#include "app/common/files.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/storage_paths.h"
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

// An id of the form the store makes.
std::string sid(int n) {
    return "20250101_000000_" + std::string(6 - std::to_string(n).size(), '0') + std::to_string(n);
}

Json session(const std::string& id, const std::string& updated_at) {
    return Json{{"session_id", id}, {"updated_at", updated_at}};
}

std::vector<std::string> ids_in_store() {
    std::vector<std::string> ids;
    Json store = ovra::features::temp_sessions::read_store();
    for (const auto& s : store["sessions"])
        ids.push_back(s["session_id"].get<std::string>());
    return ids;
}

TEST(TempSessionPrune, OldSessionsAndThoseBeyondTheNewestTenGo) {
    testing::TempRoot root;
    Json sessions = Json::array();
    sessions.push_back(session(sid(90), days_ago(15)));
    sessions.push_back(session(sid(91), "2025-01-02T03:04:05"));
    for (int i = 0; i < 11; ++i)
        sessions.push_back(session(sid(i), days_ago(13 - i)));
    ovra::features::temp_sessions::write_store(Json{{"sessions", sessions}, {"extra", 1}});
    for (const std::string& id : {sid(90), sid(0), sid(5)})
        fs::create_directories(ovra::features::temp_sessions::temp_records_dir() / id);

    EXPECT_EQ(ovra::features::temp_sessions::prune_old_temp_sessions(), 3);
    EXPECT_FALSE(fs::exists(ovra::features::temp_sessions::temp_records_dir() / sid(90)));
    EXPECT_FALSE(fs::exists(ovra::features::temp_sessions::temp_records_dir() / sid(0)));
    EXPECT_TRUE(fs::exists(ovra::features::temp_sessions::temp_records_dir() / sid(5)));
    std::vector<std::string> expected;
    for (int i = 10; i >= 1; --i)
        expected.push_back(sid(i));
    EXPECT_EQ(ids_in_store(), expected);
    EXPECT_EQ(ovra::features::temp_sessions::read_store()["extra"], 1);
    EXPECT_EQ(ovra::features::temp_sessions::prune_old_temp_sessions(), 0);
}

TEST(TempSessionMigration, LegacySessionsMoveOnceWithTheirFolders) {
    testing::TempRoot root;
    ovra::storage::configure_records_temp_root(root.path() / "customers");
    const std::string l1 = sid(1);
    const std::string c1 = sid(2);
    fs::path legacy = ovra::storage::storage_paths().legacy_records_temp_root;
    fs::create_directories(legacy / "uploads" / "records" / l1);
    testing::write_bytes(legacy / "uploads" / "records" / l1 / "a.csv", "x");
    testing::write_bytes(legacy / "temp_records_session.json",
                         R"({"sessions": [{"session_id": ")" + l1 + R"("}, {"session_id": ")" + c1 +
                             R"("}, {"session_id": ""}, {"session_id": "../x"}]})");
    ovra::features::temp_sessions::write_store(Json{{"sessions", Json::array({session(c1, days_ago(1))})}});
    Json result = ovra::features::temp_sessions::migrate_legacy_temp_sessions();
    EXPECT_EQ(result, Json({{"migrated", 1}, {"skipped", false}, {"reason", ""}}));
    EXPECT_EQ(ids_in_store(), (std::vector<std::string>{c1, l1}));
    EXPECT_EQ(testing::read_bytes(ovra::features::temp_sessions::temp_records_dir() / l1 / "a.csv"), "x");
    EXPECT_TRUE(fs::exists(legacy / "uploads" / "records" / l1 / "a.csv"));

    // Closed after the move: it stays closed although the legacy store is still there.
    ASSERT_TRUE(ovra::features::temp_sessions::clear_session_by_id(l1));
    EXPECT_EQ(ovra::features::temp_sessions::migrate_legacy_temp_sessions(),
              Json({{"migrated", 0}, {"skipped", true}, {"reason", "already"}}));
    EXPECT_EQ(ids_in_store(), (std::vector<std::string>{c1}));
    ovra::storage::configure_records_temp_root(std::nullopt);
}

TEST(TempSessionMigration, SameRootIsSkipped) {
    testing::TempRoot root;
    ovra::storage::configure_records_temp_root(std::nullopt);
    EXPECT_EQ(ovra::features::temp_sessions::migrate_legacy_temp_sessions(),
              Json({{"migrated", 0}, {"skipped", true}, {"reason", "same_root"}}));
}

}  // namespace
}  // namespace ovra
