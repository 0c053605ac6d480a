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

// Whether the C library's allocator serves this build: AddressSanitizer brings its own, which
// keeps freed blocks in quarantine and has no trimming to ask for.
constexpr bool c_library_allocator() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

TEST(ReleaseFreeMemory, FreedBlocksBetweenLiveOnesGoBackToTheSystem) {
    if (!c_library_allocator())
        GTEST_SKIP() << "the sanitizer's allocator serves this build";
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
