#include "app/features/dashboard/joined_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using ovra::Json;
using ovra::features::dashboard::JoinedRead;

namespace {

// The first read holds until a second caller waits on it, then ends with `finish`.
struct HeldRead {
    std::atomic<int> reads{0};
    std::mutex lock;
    std::condition_variable go;
    bool released = false;

    template <class Finish>
    auto make(Finish finish) {
        return [this, finish]() -> Json {
            const int n = ++reads;
            if (n == 1) {
                std::unique_lock guard(lock);
                go.wait(guard, [this] { return released; });
            }
            return finish(n);
        };
    }
    void release() {
        std::lock_guard guard(lock);
        released = true;
        go.notify_all();
    }
};

// Gives up after a while so that a caller that never joins fails the test, not hangs it.
void wait_for_waiter(const JoinedRead& read) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read.waiting() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
}

TEST(JoinedRead, CallersDuringAReadShareItAndLaterCallersReadAgain) {
    HeldRead held;
    JoinedRead read(held.make([](int n) { return Json::array({n}); }));
    Json first;
    Json second;
    std::thread a([&] { first = read(); });
    while (held.reads == 0)
        std::this_thread::yield();
    std::thread b([&] { second = read(); });
    wait_for_waiter(read);
    held.release();
    a.join();
    b.join();
    EXPECT_EQ(first, Json::array({1}));
    EXPECT_EQ(second, Json::array({1}));
    EXPECT_EQ(held.reads, 1);

    // Nothing under way: the next caller sees what is stored now.
    EXPECT_EQ(read(), Json::array({2}));
    EXPECT_EQ(read.waiting(), 0);
}

TEST(JoinedRead, AFailedReadFailsEveryCallerAndIsNotKept) {
    HeldRead held;
    JoinedRead read(held.make([](int n) -> Json {
        if (n == 1)
            throw std::runtime_error("unreadable");
        return Json::array();
    }));
    std::atomic<int> failures{0};
    const auto call = [&] {
        try {
            read();
        } catch (const std::runtime_error& error) {
            if (std::string(error.what()) == "unreadable")
                ++failures;
        }
    };
    std::thread a(call);
    while (held.reads == 0)
        std::this_thread::yield();
    std::thread b(call);
    wait_for_waiter(read);
    held.release();
    a.join();
    b.join();
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(read(), Json::array());
}

}  // namespace
