#include "app/common/parallel.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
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

// With room in the address space for about one thread's stack, the threads that cannot start
// leave their parts to the others instead of ending the program.
int parts_with_little_room() {
    ovra::testing::limit_address_space_to(12u << 20);
    return each_part_once(64) ? 0 : 1;
}

TEST(RunParallel, ThreadsThatCannotStartLeaveTheirPartsToTheOthers) {
    EXPECT_EXIT(std::exit(parts_with_little_room()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
