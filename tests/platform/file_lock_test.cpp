#include <gtest/gtest.h>

#include <chrono>

#include "app/common/errors.h"
#include "app/platform/file_lock.h"
#include "tests/support/test_env.h"

namespace ovra::platform {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, CreatesOnceAndExcludesOtherHolders) {
    testing::TempRoot root;
    const auto path = root.path() / "x.lock";
    create_lock_file(path);
    EXPECT_EQ(testing::read_bytes(path), "0");
    testing::write_bytes(path, "");
    create_lock_file(path);  // an existing file is used as it is
    EXPECT_EQ(testing::read_bytes(path), "");
    EXPECT_THROW(LockFile(root.path() / "missing.lock"), FileNotFoundError);

    LockFile first(path);
    LockFile second(path);
    first.lock_first_byte(0ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(second.lock_first_byte(150ms), TimeoutError);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    first.unlock_first_byte();
    second.lock_first_byte(0ms);
    second.close();  // closing releases the byte
    first.lock_first_byte(0ms);
    first.close();
    first.close();
}

}  // namespace
}  // namespace ovra::platform
