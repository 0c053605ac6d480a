#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/arena.h"

namespace {

using ovra::common::arena_figures;
using ovra::common::ArenaScope;

// Strings of many sizes, made and freed within one scope, as an extraction's work is.
void work_in_a_scope() {
    const ArenaScope scope;
    std::vector<std::string*> made;
    for (int i = 0; i < 30000; ++i)
        made.push_back(new std::string(20 + (i * 13) % 400, 'w'));
    for (std::string* text : made)
        delete text;
}

// The blocks a thread freed within its scope go back to their chunks when the scope ends, and
// the free chunks then give their memory back once no pool has taken a chunk for a while.
TEST(ArenaIdle, AScopeEndGivesTheChunksBackAndIdleChunksTheirPages) {
    const std::size_t before = arena_figures().chunks_in_use;
    work_in_a_scope();
    EXPECT_EQ(arena_figures().chunks_in_use, before);
    std::thread(work_in_a_scope).join();
    EXPECT_EQ(arena_figures().chunks_in_use, before);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arena_figures().chunks_free_with_pages > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(arena_figures().chunks_free_with_pages, 0u);

    // Work after that takes the chunks again, and the next scope starts on them.
    work_in_a_scope();
    EXPECT_EQ(arena_figures().chunks_in_use, before);
}

}  // namespace
