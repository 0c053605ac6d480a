// The day's exposure store killed while it is being written: a child run of this test binary
// counts banners in a loop and gets SIGKILL; the file then still holds the day's counts.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/common/files.h"
#include "app/features/ads/ad_state.h"
#include "app/storage/storage_paths.h"
#include "tests/support/kill_harness.h"
#include "tests/support/test_env.h"

namespace ovra::features::ads {
namespace {

namespace fs = std::filesystem;

constexpr const char* CHILD_ENV = "OVRA_TEST_AD_STATE_CHILD";

fs::path state_file() {
    return storage::storage_paths().local_data_dir / "ad_state.json";
}

TEST(AdStateChild, CountsBannersUntilKilled) {
    const char* value = std::getenv(CHILD_ENV);
    if (value == nullptr || std::string(value) != "1")
        GTEST_SKIP() << "run by AdStateKill only";
    storage::reload_storage_paths();
    ad_state::init(state_file());
    ad_state::increment("idle_count");
    testing::mark_child_started();
    for (;;)
        ad_state::increment("idle_count");
}

TEST(AdStateKill, AKilledWriteKeepsTheDaysCounts) {
    testing::TempRoot root;
    long long last = 0;
    for (int run = 0; run < 12; ++run) {
        testing::run_child_killed_after("AdStateChild.*", CHILD_ENV, std::chrono::microseconds(300 + run * 900));
        const Json stored = common::json_parse(common::read_text_file(state_file()));
        ASSERT_TRUE(stored.is_object()) << "after run " << run;
        const long long count = stored.value("idle_count", 0LL);
        EXPECT_GT(count, last) << "after run " << run;
        last = count;
    }
}

}  // namespace
}  // namespace ovra::features::ads
