#pragma once
// Work on large data cut into parts that a few threads take in turn.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ovra::common {

// Runs `task(i)` for every i in [0, count): the calling thread and up to seven more take the
// next i in turn. Returns once all are done; the first error reaches the caller.
template <typename Task>
void run_parallel(size_t count, Task&& task) {
    if (count == 0)
        return;
    const size_t threads = std::min<size_t>({count, 8, std::max(1u, std::thread::hardware_concurrency())});
    std::atomic<size_t> next{0};
    std::exception_ptr error;
    std::mutex error_lock;
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++) {
            try {
                task(i);
            } catch (...) {
                std::lock_guard guard(error_lock);
                if (!error)
                    error = std::current_exception();
            }
        }
    };
    {
        // Threads that started are joined on every way out; a thread that cannot be started
        // leaves its share to the others.
        std::vector<std::jthread> pool;
        pool.reserve(threads - 1);
        for (size_t k = 1; k < threads; ++k) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
    }
    if (error)
        std::rethrow_exception(error);
}

}  // namespace ovra::common
