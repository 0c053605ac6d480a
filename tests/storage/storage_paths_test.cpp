#include <gtest/gtest.h>

#include <cstdlib>

#include "app/common/errors.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

using namespace ovra;
using namespace ovra::storage;
namespace fs = std::filesystem;

TEST(StoragePaths, OverridesAndFallbacks) {
    ovra::testing::TempRoot root;
    const fs::path appdata = root.path() / "appdata";
    ::setenv("OVRA_LOG_DIR", "", 1);
    ::setenv("OVRA_CACHE_DIR", "rel/cache", 1);
    ovra::storage::reload_storage_paths();
    const StoragePaths& p = ovra::storage::storage_paths();
    EXPECT_EQ(p.app_user_root, appdata / "Ovra");
    EXPECT_EQ(p.log_data_dir, appdata / "Ovra" / "logs");
    EXPECT_EQ(p.local_data_dir, root.path() / "data");
    EXPECT_EQ(p.cache_data_dir, fs::path("rel/cache"));
    EXPECT_EQ(p.temp_data_dir, fs::path("rel/cache/temp"));
    EXPECT_EQ(p.web_profile_dir, fs::path("rel/cache/web_profile"));
    EXPECT_EQ(p.legacy_records_temp_root, p.temp_data_dir);
    EXPECT_EQ(p.error_reports_queue_file, appdata / "Ovra" / "error_reports_queue.jsonl");
    EXPECT_EQ(p.default_customer_data_dir, root.path() / "customers");
    ::unsetenv("OVRA_CUSTOMER_DATA_ROOT");
    ovra::storage::reload_storage_paths();
    EXPECT_EQ(ovra::storage::storage_paths().default_customer_data_dir,
              root.path() / "home" / "Documents" / "Ovra" / "고객데이터");
}

TEST(StoragePaths, RecordsTempRootFollowsCustomerRoot) {
    ovra::testing::TempRoot root;
    ovra::storage::configure_records_temp_root(fs::path("/d/고객"));
    EXPECT_EQ(ovra::storage::get_records_temp_root(), fs::path("/d/고객/_temp_sessions"));
    ovra::storage::configure_records_temp_root(fs::path());
    EXPECT_EQ(ovra::storage::get_records_temp_root(), ovra::storage::storage_paths().temp_data_dir);
}

TEST(StoragePaths, ResolveRuntimeDirFallsBack) {
    ovra::testing::TempRoot root;
    EXPECT_EQ(ovra::storage::resolve_runtime_dir(root.path() / "a" / "rules"), root.path() / "a" / "rules");
    EXPECT_TRUE(fs::is_directory(root.path() / "a" / "rules"));
    ovra::testing::write_bytes(root.path() / "file", "x");
    EXPECT_EQ(ovra::storage::resolve_runtime_dir(root.path() / "file" / "sub", {root.path() / "ok"}),
              root.path() / "ok");
    const fs::path got = ovra::storage::resolve_runtime_dir(root.path() / "file" / "zz_ovra_test");
    EXPECT_EQ(got, fs::temp_directory_path() / "Ovra" / "zz_ovra_test");
    fs::remove_all(got);
}

TEST(StoragePaths, ResolveRuntimeDirRaisesOsErrorWhenNothingCanBeMade) {
    ovra::testing::TempRoot root;
    // The temporary folder's "Ovra" is a file, so even the last resort cannot be made.
    ovra::testing::write_bytes(root.path() / "tmp" / "Ovra", "x");
    ovra::testing::write_bytes(root.path() / "file", "x");
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", (root.path() / "tmp").c_str(), 1);
    EXPECT_THROW(ovra::storage::resolve_runtime_dir(root.path() / "file" / "rules"), ovra::OSError);
    if (saved)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(StoragePaths, LegacyCustomerDataDir) {
    ovra::testing::TempRoot root;
    EXPECT_TRUE(ovra::storage::is_legacy_customer_data_dir(root.path() / "data"));
    EXPECT_TRUE(ovra::storage::is_legacy_customer_data_dir(fs::path(root.path().string() + "//data/./")));
    EXPECT_TRUE(ovra::storage::is_legacy_customer_data_dir(ovra::storage::storage_paths().root_dir / "app" / "data"));
    EXPECT_FALSE(ovra::storage::is_legacy_customer_data_dir(root.path() / "x" / ".." / "data"));
    EXPECT_FALSE(ovra::storage::is_legacy_customer_data_dir(root.path() / "customers"));
}
