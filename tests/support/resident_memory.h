#pragma once
// The resident memory of this test's process, and a heap with freed blocks between live ones.

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace ovra::testing {

// Resident memory of this process in MB.
inline double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 256 MB of small blocks, written to, of which every 64th stays: the freed ones lie between live
// blocks, where an allocator's own trimming of its top never reaches them. The blocks that stay.
inline std::vector<std::unique_ptr<char[]>> blocks_with_freed_ones_between() {
    constexpr size_t kBlock = 4096, kCount = 65536;
    std::vector<std::unique_ptr<char[]>> blocks(kCount);
    for (auto& block : blocks) {
        block.reset(new char[kBlock]);
        std::fill_n(block.get(), kBlock, 'x');
    }
    for (size_t i = 0; i < kCount; ++i)
        if (i % 64 != 0)
            blocks[i].reset();
    return blocks;
}

}  // namespace ovra::testing
