#include "app/common/parallel.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/address_space.h"

namespace {

using ovra::common::run_parallel;

// Every part is run once, whoever runs it.
bool each_part_once(size_t count) {
    std::vector<std::atomic<int>> runs(count);
    run_parallel(count, [&](size_t i) { ++runs[i]; });
    for (const auto& r : runs)
        if (r != 1)
            return false;
    return true;
}

TEST(RunParallel, RunsEveryPartOnceAndHandsOnTheFirstError) {
    for (size_t count : {0u, 1u, 7u, 1000u})
        EXPECT_TRUE(each_part_once(count)) << count;

    std::atomic<int> ran{0};
    EXPECT_THROW(run_parallel(50,
                              [&](size_t i) {
                                  ++ran;
                                  if (i == 20)
                                      throw std::runtime_error("part 20");
                              }),
                 std::runtime_error);
    EXPECT_EQ(ran, 50);  // the other parts still ran
}

// A thread counts itself the first time it runs a part.
std::atomic<int> g_threads_seen{0};
struct SeenThread {
    SeenThread() { ++g_threads_seen; }
};
thread_local SeenThread t_seen;

TEST(RunParallel, CallsReuseTheSameThreads) {
    for (int call = 0; call < 30; ++call)
        run_parallel(64, [](size_t) {
            [[maybe_unused]] const SeenThread& seen = t_seen;
            std::this_thread::yield();
        });
    EXPECT_GE(g_threads_seen, 1);
    EXPECT_LE(g_threads_seen, 8);  // this thread and at most seven workers, not seven per call
}

// Parts that call run_parallel again, from several callers at once, keep every worker busy in
// outer parts: each inner call must then finish without the workers it asked for.
TEST(RunParallel, NestedCallsAndCallersAtOnceFinish) {
    constexpr size_t kOuter = 16, kInner = 40;
    auto nested = [&](std::vector<std::atomic<int>>& runs) {
        run_parallel(kOuter, [&](size_t i) {
            run_parallel(kInner,
                         [&](size_t j) { run_parallel(3, [&](size_t k) { ++runs[(i * kInner + j) * 3 + k]; }); });
        });
    };
    std::vector<std::vector<std::atomic<int>>> runs;
    for (int c = 0; c < 4; ++c)
        runs.emplace_back(kOuter * kInner * 3);
    {
        std::vector<std::jthread> callers;
        for (int c = 0; c < 4; ++c)
            callers.emplace_back([&, c] {
                for (int round = 0; round < 5; ++round)
                    nested(runs[c]);
            });
    }
    for (const auto& caller_runs : runs)
        for (const auto& r : caller_runs)
            ASSERT_EQ(r, 5);
}

// The death tests' children start afresh (threadsafe style): a child forked from this process
// would inherit the pool's bookkeeping without its threads.
class RunParallelChild : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// With room in the address space for about one thread's stack, the threads that cannot start
// leave their parts to the others instead of ending the program.
int parts_with_little_room() {
    ovra::testing::limit_address_space_to(12u << 20);
    return each_part_once(64) && each_part_once(64) ? 0 : 1;
}

TEST_F(RunParallelChild, ThreadsThatCannotStartLeaveTheirPartsToTheOthers) {
    EXPECT_EXIT(std::exit(parts_with_little_room()), ::testing::ExitedWithCode(0), "");
}

// The workers end at exit, whether idle or still running parts of a caller on another thread.
int exit_with_workers_about() {
    if (!each_part_once(64))
        return 1;
    static std::atomic<bool> started{false};
    std::thread([] { run_parallel(1000000, [](size_t) { started = true; }); }).detach();
    while (!started)
        std::this_thread::yield();
    return 0;
}

TEST_F(RunParallelChild, WorkersEndCleanlyAtExit) {
    EXPECT_EXIT(std::exit(exit_with_workers_about()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
