#include <gtest/gtest.h>

#include "app/platform/process.h"
#include "tests/support/resident_memory.h"

namespace ovra::platform {
namespace {

TEST(ReleaseFreeMemory, FreedBlocksBetweenLiveOnesGoBackToTheSystem) {
    const auto blocks = testing::blocks_with_freed_ones_between();
    const double held = testing::resident_mb();
    release_free_memory();
    const double after = testing::resident_mb();
    EXPECT_LT(after, held - 150) << "held " << held << " MB, after " << after << " MB";
}

}  // namespace
}  // namespace ovra::platform
