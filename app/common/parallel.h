#pragma once
// Work on large data cut into parts that a few threads take in turn.

#include <cstddef>
#include <memory>
#include <type_traits>

namespace ovra::common {

namespace parallel_detail {

// Runs part(task, i) for every i in [0, count) on the calling thread and the workers that join.
void run_parts(size_t count, void (*part)(void* task, size_t i), void* task);

}  // namespace parallel_detail

// Runs `task(i)` for every i in [0, count): the calling thread and up to seven of the program's
// lasting worker threads take the next i in turn. Returns once all are done; the first error
// reaches the caller. A task may call run_parallel again: a caller never waits for a worker that
// has not joined its parts, so it can always finish every part itself.
template <typename Task>
void run_parallel(size_t count, Task&& task) {
    using Plain = std::remove_reference_t<Task>;
    parallel_detail::run_parts(
        count, [](void* t, size_t i) { (*static_cast<Plain*>(t))(i); },
        const_cast<void*>(static_cast<const void*>(std::addressof(task))));
}

}  // namespace ovra::common
