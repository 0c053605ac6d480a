#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/common/lru_cache.h"

namespace ovra::common {
namespace {

TEST(LruCache, DropsTheLeastRecentlyUsedEntry) {
    LruCache<std::string, int> cache(2);
    cache.put("a", 1);
    cache.put("b", 2);
    EXPECT_EQ(cache.get("a"), 1);  // "b" is now the oldest
    cache.put("c", 3);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get("b"), std::nullopt);
    EXPECT_EQ(cache.get("a"), 1);
    EXPECT_EQ(cache.get("c"), 3);
    cache.put("a", 10);  // replacing refreshes without growing
    cache.put("d", 4);
    EXPECT_EQ(cache.get("c"), std::nullopt);
    EXPECT_EQ(cache.get("a"), 10);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(LruCache, StaysWithinItsSizeUnderConcurrentUse) {
    LruCache<int, int> cache(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 5000; ++i) {
                const int key = (i * 7 + t) % 200;
                if (auto hit = cache.get(key))
                    EXPECT_EQ(*hit, key * 2);
                else
                    cache.put(key, key * 2);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(cache.size(), 64u);
}

}  // namespace
}  // namespace ovra::common
