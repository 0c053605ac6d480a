#include "app/platform/thread_locks.h"

#include <pthread.h>
#include <unistd.h>

namespace ovra::platform {

// A recursive lock is a glibc mutex that records its owner's thread id; only the owner writes
// its own id there, so a thread that reads its own id holds the lock.
bool is_held_by_this_thread(std::recursive_mutex& lock) {
    pthread_mutex_t* mutex = lock.native_handle();
    return __atomic_load_n(&mutex->__data.__owner, __ATOMIC_RELAXED) == ::gettid();
}

}  // namespace ovra::platform
