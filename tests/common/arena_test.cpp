#include "app/common/arena.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ovra::common::arena_figures;
using ovra::common::ArenaFigures;
using ovra::common::ArenaScope;
using ovra::common::FreeBatch;

std::size_t in_use() {
    return arena_figures().chunks_in_use;
}

// Builds with a sanitizer leave the pool off (their allocator must see every block): a block
// made in a scope then takes no chunk.
bool pool_is_on() {
    const ArenaScope scope;
    void* probe = ::operator new(24);
    const bool on = in_use() > 0;
    ::operator delete(probe, 24);
    return on;
}

// Blocks of every small size and some larger ones, each filled with its own byte.
struct Blocks {
    std::vector<std::pair<std::unique_ptr<unsigned char[]>, std::size_t>> held;

    void make(std::size_t rounds) {
        for (std::size_t r = 0; r < rounds; ++r) {
            for (std::size_t size : {0, 1, 15, 16, 17, 48, 100, 255, 512, 1000, 1023, 1024, 1025, 5000}) {
                auto block = std::make_unique<unsigned char[]>(size + 1);
                std::memset(block.get(), static_cast<int>((size + r) & 0xff), size + 1);
                held.emplace_back(std::move(block), size);
            }
        }
    }
    bool intact(std::size_t rounds) const {
        std::size_t at = 0;
        for (std::size_t r = 0; r < rounds; ++r) {
            for (std::size_t size : {0, 1, 15, 16, 17, 48, 100, 255, 512, 1000, 1023, 1024, 1025, 5000}) {
                const auto& [block, kept_size] = held[at++];
                if (kept_size != size || reinterpret_cast<std::uintptr_t>(block.get()) % 16 != 0)
                    return false;
                for (std::size_t i = 0; i <= size; ++i) {
                    if (block[i] != static_cast<unsigned char>((size + r) & 0xff))
                        return false;
                }
            }
        }
        return true;
    }
};

TEST(ArenaScope, BlocksKeepTheirBytesAndOutliveTheScope) {
    if (!pool_is_on())
        GTEST_SKIP() << "the pool is off in this build";
    const std::size_t before = in_use();
    Blocks blocks;
    {
        const ArenaScope scope;
        blocks.make(2000);
        EXPECT_GT(in_use(), before);  // the small ones come from the pool
    }
    std::vector<std::string> later(1000, std::string(40, 'x'));  // outside: the C library's
    EXPECT_TRUE(blocks.intact(2000));
    blocks.held.clear();
    later.clear();
    // Freed after their scope ended, on the thread that made them, the blocks go back to their
    // chunks: none is left strewn for the next scope to build on.
    EXPECT_EQ(in_use(), before);
}

TEST(ArenaScope, TheNextScopeReusesTheMemory) {
    if (!pool_is_on())
        GTEST_SKIP() << "the pool is off in this build";
    const auto round = [] {
        const ArenaScope scope;
        Blocks blocks;
        blocks.make(3000);
        return blocks.intact(3000);
    };
    ASSERT_TRUE(round());
    const ArenaFigures first = arena_figures();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(round());
    const ArenaFigures later = arena_figures();
    EXPECT_EQ(later.chunks_in_use, first.chunks_in_use);
    EXPECT_EQ(later.chunks_free, first.chunks_free);

    // A block freed in a scope is the next one of its size.
    const ArenaScope scope;
    void* freed = ::operator new(72);
    ::operator delete(freed, 72);
    void* again = ::operator new(80);  // the same size: 80 bytes
    EXPECT_EQ(again, freed);
    ::operator delete(again, 80);
}

TEST(ArenaScope, BlocksFreedOnOtherThreadsAndAfterTheirThreadEndsGiveTheirChunksBack) {
    if (!pool_is_on())
        GTEST_SKIP() << "the pool is off in this build";
    const std::size_t before = in_use();
    // One thread makes the blocks and ends; another frees half of them, this one the rest.
    std::vector<std::string*> made;
    std::thread([&] {
        const ArenaScope scope;
        for (int i = 0; i < 20000; ++i)
            made.push_back(new std::string(30 + i % 200, static_cast<char>('a' + i % 26)));
    }).join();
    EXPECT_GT(in_use(), before);
    for (std::size_t i = 0; i < made.size(); ++i)
        ASSERT_EQ(*made[i], std::string(30 + i % 200, static_cast<char>('a' + i % 26)));
    std::thread([&] {
        for (std::size_t i = 0; i < made.size(); i += 2)
            delete made[i];
    }).join();
    for (std::size_t i = 1; i < made.size(); i += 2)
        delete made[i];
    made.clear();
    made.shrink_to_fit();
    EXPECT_EQ(in_use(), before);

    // Threads that make and free each other's blocks at once: every chunk comes back.
    constexpr int kThreads = 4;
    std::vector<std::vector<std::string*>> lists(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const ArenaScope scope;
            for (int i = 0; i < 20000; ++i)
                lists[static_cast<std::size_t>(t)].push_back(new std::string(20 + (i * 7) % 300, 'k'));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const ArenaScope scope;  // frees of other threads' blocks, beside blocks of its own
            std::vector<std::string> own(500, std::string(64, 'o'));
            for (std::string* s : lists[static_cast<std::size_t>((t + 1) % kThreads)])
                delete s;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(in_use(), before);
}

TEST(FreeBatch, GivesEveryChunkBackAtOnce) {
    if (!pool_is_on())
        GTEST_SKIP() << "the pool is off in this build";
    const std::size_t before = in_use();
    // Blocks of a scope that has ended on this thread, of another thread, and larger and
    // outside blocks of the C library.
    std::vector<void*> made;
    const auto make = [&made](int count) {
        for (int i = 0; i < count; ++i)
            made.push_back(::operator new(static_cast<std::size_t>(16 + (i * 13) % 1200)));
    };
    {
        const ArenaScope scope;
        make(20000);
    }
    std::thread([&] {
        const ArenaScope scope;
        make(20000);
    }).join();
    make(100);
    made.push_back(nullptr);
    EXPECT_GT(in_use(), before);
    {
        FreeBatch batch;
        for (void* block : made)
            batch.free(block);
    }
    // Unlike blocks freed one by one on their thread, none waits for the thread's next scope.
    EXPECT_EQ(in_use(), before);

    // In an open scope, its current chunks among them.
    {
        const ArenaScope scope;
        made.clear();
        make(5000);
        FreeBatch batch;
        for (void* block : made)
            batch.free(block);
    }
    EXPECT_EQ(in_use(), before);
}

}  // namespace
