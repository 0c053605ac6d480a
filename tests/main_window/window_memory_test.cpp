// The programs with a window allocate through mimalloc: what they free goes back to the system
// as the C library's allocator gives it back when asked, or a large book's lists, built one after
// another, stay counted against the program.

#include <gtest/gtest.h>

#include "app/platform/process.h"
#include "tests/support/resident_memory.h"

namespace ovra::main_window {
namespace {

TEST(WindowProgramMemory, FreedBlocksBetweenLiveOnesGoBackToTheSystem) {
    const double before = testing::resident_mb();
    const auto blocks = testing::blocks_with_freed_ones_between();
    platform::release_free_memory();
    const double kept = testing::resident_mb() - before;
    // A quarter of the 256 MB: every 64th block holds on to the page it lies in.
    EXPECT_LT(kept, 100) << "kept " << kept << " MB of 256 MB, 4 MB of it in use";
}

}  // namespace
}  // namespace ovra::main_window
