#pragma once
// What the standard locks do not tell: whether the calling thread holds a recursive lock.

#include <mutex>

namespace ovra::platform {

// True when the calling thread holds `lock` (any number of times). A thread that holds a lock
// another thread needs must not wait for that thread for good.
bool is_held_by_this_thread(std::recursive_mutex& lock);

}  // namespace ovra::platform
