#include "app/storage/privacy_cleanup.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

using ovra::Json;
using ovra::testing::read_bytes;
using ovra::testing::write_bytes;
namespace fs = std::filesystem;
namespace common = ovra::common;

namespace {

// A per-user root whose system temporary folder and installation folder lie inside it too.
class PrivacyCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        m_old_tmpdir = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        ::setenv("TMPDIR", (m_root.path() / "tmp").c_str(), 1);
        fs::create_directories(m_root.path() / "tmp");
        m_paths = ovra::storage::storage_paths();
        m_paths.root_dir = m_root.path() / "install";
        ovra::storage::configure_records_temp_root(std::nullopt);
    }
    void TearDown() override {
        ovra::storage::configure_records_temp_root(std::nullopt);
        if (m_old_tmpdir)
            ::setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    const ovra::storage::StoragePaths& paths() const { return ovra::storage::storage_paths(); }
    fs::path auth() const { return m_root.path() / "auth"; }  // beside the cache folder
    void touch(const fs::path& path) const { write_bytes(path, "x"); }

    ovra::testing::TempRoot m_root;
    ovra::storage::StoragePaths m_paths;
    std::optional<std::string> m_old_tmpdir;
};

}  // namespace

TEST_F(PrivacyCleanup, StartupResidueMovesAndRemovesOldLayout) {
    const fs::path install = m_paths.root_dir;
    touch(install / "token.json");
    write_bytes(auth() / "token.json", "kept");
    touch(install / "credentials.json");
    fs::create_directories(install / "app" / "runtime" / "empty_sub");
    touch(install / "app" / "cache" / "a" / "b.bin");
    fs::create_directories(install / "app" / "view_source");
    touch(install / "web_profile");                    // a file where a folder is listed
    fs::create_directories(install / "settings.ini");  // a folder where a file is listed
    touch(install / ".env");
    touch(install / "app" / "data" / "customers.csv");  // not ours to touch

    Json first = ovra::storage::cleanup_legacy_startup_residue(m_paths);
    EXPECT_EQ(first, (Json{{"moved_files", 2}, {"removed_files", 1}, {"removed_dirs", 2}}));
    EXPECT_FALSE(fs::exists(install / "token.json"));
    EXPECT_EQ(read_bytes(auth() / "token.json"), "kept");
    EXPECT_EQ(read_bytes(auth() / "credentials.json"), "x");
    EXPECT_TRUE(fs::exists(install / "app" / "runtime" / "empty_sub"));
    EXPECT_TRUE(fs::is_regular_file(install / "web_profile"));
    EXPECT_TRUE(fs::is_directory(install / "settings.ini"));
    EXPECT_TRUE(fs::exists(install / "app" / "data" / "customers.csv"));

    EXPECT_EQ(ovra::storage::cleanup_legacy_startup_residue(m_paths),
              (Json{{"moved_files", 0}, {"removed_files", 0}, {"removed_dirs", 0}}));
    fs::remove(install / "app" / "runtime" / "empty_sub");
    touch(install / "settings.ini.keep");
    EXPECT_EQ(ovra::storage::cleanup_legacy_startup_residue(m_paths)["removed_dirs"], 1);
}

TEST_F(PrivacyCleanup, LogoutResidueKeepsTemporarySessions) {
    const fs::path web = paths().web_profile_dir;
    touch(web / "app_shell" / "cache" / "f");
    touch(web / "app_shell" / "storage" / "f");
    touch(web / "login_profile" / "cache" / "f");
    touch(paths().browser_debug_dir / "dump.html");
    touch(paths().temp_data_dir / "temp_records_session.json");
    EXPECT_EQ(ovra::storage::clear_logout_residue(), (Json{{"removed_files", 0}, {"removed_dirs", 4}}));
    EXPECT_FALSE(fs::exists(web / "login_profile"));
    EXPECT_TRUE(fs::exists(paths().temp_data_dir / "temp_records_session.json"));
}

TEST_F(PrivacyCleanup, TempSessionsAtBothRoots) {
    const fs::path temp = paths().temp_data_dir;
    touch(temp / "temp_insurance_session.json");
    touch(temp / "temp_records_session.json");
    touch(temp / "uploads" / "records" / "s1" / "a.csv");
    touch(temp / "uploads" / "insurance" / "b.pdf");
    touch(paths().cache_data_dir / "insurance_pending" / "rows.csv");
    EXPECT_EQ(ovra::storage::clear_temp_sessions(), (Json{{"removed_files", 2}, {"removed_dirs", 3}}));
    EXPECT_TRUE(fs::is_directory(temp / "uploads"));

    const fs::path customers = m_root.path() / "customers";
    ovra::storage::configure_records_temp_root(customers);
    const fs::path root = customers / "_temp_sessions";
    touch(root / "temp_records_session.json");
    touch(root / "uploads" / "records" / "s2" / "b.csv");
    touch(root / "uploads" / "insurance" / "keep.pdf");
    touch(root / "other.json");
    EXPECT_EQ(ovra::storage::clear_temp_sessions(), (Json{{"removed_files", 1}, {"removed_dirs", 1}}));
    EXPECT_TRUE(fs::exists(root / "uploads" / "insurance" / "keep.pdf"));
    EXPECT_TRUE(fs::exists(root / "other.json"));
}

TEST_F(PrivacyCleanup, TempSessionsWaitForTheStoreLock) {
    ovra::common::DataLock lock;
    ovra::storage::register_residue_lock(ovra::storage::ResidueStore::TempRecordSessions, lock);
    touch(paths().temp_data_dir / "temp_records_session.json");
    std::unique_lock held(lock);
    std::atomic<bool> done = false;
    std::thread cleaner([&] {
        ovra::storage::clear_temp_sessions();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    EXPECT_TRUE(fs::exists(paths().temp_data_dir / "temp_records_session.json"));
    held.unlock();
    cleaner.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(fs::exists(paths().temp_data_dir / "temp_records_session.json"));
    ovra::storage::unregister_residue_lock(ovra::storage::ResidueStore::TempRecordSessions);
}

TEST_F(PrivacyCleanup, SectionsAsAsked) {
    EXPECT_EQ(ovra::storage::clear_privacy_residue(false, false, false),
              (Json{{"removed_files", 0}, {"removed_dirs", 0}, {"sections", Json::array()}}));

    const fs::path local = paths().local_data_dir;
    for (const char* name : {"token.json", "token.pickle", "schedule_token.pickle", "credentials.json", "other.json"})
        touch(auth() / name);
    for (const char* name :
         {"login_credentials.json", "browser_login_store.json", "login_debug.log", "app_settings.json"})
        touch(local / name);
    touch(m_root.path() / "tmp" / "Ovra" / "QtWebEngineUserData" / "Cookies");
    touch(paths().web_profile_dir / "login_profile" / "x");
    touch(paths().temp_data_dir / "temp_records_session.json");

    EXPECT_EQ(ovra::storage::clear_privacy_residue(false, false, true),
              (Json{{"removed_files", 4}, {"removed_dirs", 0}, {"sections", Json{"google_auth"}}}));
    EXPECT_TRUE(fs::exists(auth() / "other.json"));

    EXPECT_EQ(ovra::storage::clear_privacy_residue(true, true, false),
              (Json{{"removed_files", 4}, {"removed_dirs", 2}, {"sections", Json{"temp_cache", "saved_login"}}}));
    EXPECT_TRUE(fs::exists(local / "app_settings.json"));
    EXPECT_FALSE(fs::exists(m_root.path() / "tmp" / "Ovra" / "QtWebEngineUserData"));

    EXPECT_EQ(ovra::storage::clear_full_privacy_residue()["sections"],
              (Json{"temp_cache", "saved_login", "google_auth"}));
}

TEST_F(PrivacyCleanup, OwnerMarker) {
    const fs::path marker = paths().local_data_dir / ".temp_owner";
    EXPECT_EQ(ovra::storage::read_temp_owner_hash(), "");
    EXPECT_TRUE(ovra::storage::is_same_temp_owner("7|kim"));

    ovra::storage::write_temp_owner_hash("7|kim");
    const std::string digest = read_bytes(marker);
    ASSERT_EQ(digest.size(), 64u);
    // SHA-256 of "7|kim".
    EXPECT_EQ(digest, "dab206d00817c5726ebb76a52b5e9b8706b076ffb17e083eeffdf1c31dd69822");
    EXPECT_TRUE(ovra::storage::is_same_temp_owner(" 7|kim "));
    EXPECT_FALSE(ovra::storage::is_same_temp_owner("7|Kim"));
    EXPECT_TRUE(ovra::storage::is_same_temp_owner("   "));

    ovra::storage::write_temp_owner_hash("  ");
    EXPECT_EQ(read_bytes(marker), digest);
    ovra::storage::write_temp_owner_hash("8|lee");
    EXPECT_NE(read_bytes(marker), digest);
    EXPECT_EQ(read_bytes(marker).size(), 64u);

    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    write_bytes(marker, upper);
    EXPECT_FALSE(ovra::storage::is_same_temp_owner("7|kim"));
    write_bytes(marker, " \n");
    EXPECT_TRUE(ovra::storage::is_same_temp_owner("7|kim"));
    write_bytes(marker, "\xff\xfe");
    EXPECT_EQ(ovra::storage::read_temp_owner_hash(), "");
    fs::remove(marker);
    fs::create_directories(marker);
    EXPECT_EQ(ovra::storage::read_temp_owner_hash(), "");
    ovra::storage::write_temp_owner_hash("7|kim");  // swallowed
}
