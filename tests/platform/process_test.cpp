#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/process.h"

namespace ovra::platform {
namespace {

// Resident memory of this process in MB.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

TEST(ReleaseFreeMemory, FreedBlocksBetweenLiveOnesGoBackToTheSystem) {
    // 256 MB of small blocks, written to; every 64th stays, so the freed ones lie between live
    // blocks where the allocator's own trimming of its top never reaches them.
    constexpr size_t kBlock = 4096, kCount = 65536;
    std::vector<std::unique_ptr<char[]>> blocks(kCount);
    for (auto& block : blocks) {
        block.reset(new char[kBlock]);
        std::fill_n(block.get(), kBlock, 'x');
    }
    for (size_t i = 0; i < kCount; ++i)
        if (i % 64 != 0)
            blocks[i].reset();
    const double held = resident_mb();
    release_free_memory();
    const double after = resident_mb();
    EXPECT_LT(after, held - 150) << "held " << held << " MB, after " << after << " MB";
}

}  // namespace
}  // namespace ovra::platform
