#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/platform/thread_locks.h"

namespace ovra::platform {
namespace {

TEST(ThreadLocks, OnlyTheHoldingThreadHoldsARecursiveLock) {
    std::recursive_mutex lock;
    EXPECT_FALSE(is_held_by_this_thread(lock));
    {
        std::lock_guard outer(lock);
        std::lock_guard inner(lock);
        EXPECT_TRUE(is_held_by_this_thread(lock));
        EXPECT_FALSE(std::async(std::launch::async, [&] { return is_held_by_this_thread(lock); }).get());
    }
    // Still held once after the inner release, free after the last.
    lock.lock();
    lock.lock();
    lock.unlock();
    EXPECT_TRUE(is_held_by_this_thread(lock));
    lock.unlock();
    EXPECT_FALSE(is_held_by_this_thread(lock));

    // Held by another thread: not by this one.
    std::promise<void> taken, done;
    std::thread other([&] {
        std::lock_guard guard(lock);
        taken.set_value();
        done.get_future().wait();
    });
    taken.get_future().wait();
    EXPECT_FALSE(is_held_by_this_thread(lock));
    done.set_value();
    other.join();
}

}  // namespace
}  // namespace ovra::platform
