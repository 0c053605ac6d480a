#pragma once
// The running process as the platform sees it: privileges, the per-user runtime folder and
// the one-instance guard.

#include <filesystem>
#include <memory>
#include <string>

class QLockFile;

namespace ovra::platform {

// True when the process runs with administrator rights (effective uid 0 here).
bool is_process_elevated();

// What the planner is told when the program starts elevated: what goes wrong on this
// platform and how to start it instead (lines separated by '\n').
const char* elevated_start_notice();

// Whether a process with this id runs; asks only, the process is not affected. A process
// this one may not signal still counts as running.
bool is_process_alive(long long pid);

// Hands the memory this process has freed back to the system. The allocator keeps freed
// blocks for reuse, and after the large texts a page's data travels in those stay counted
// against the program long after they are gone. Takes a moment on a large heap: call it when idle.
void release_free_memory();

// The per-user runtime folder: XDG_RUNTIME_DIR when it is set and exists, else a private
// folder under the system temporary folder (created with mode 0700).
std::filesystem::path runtime_dir();

// Held for the life of the process; a second holder of the same name in the same user's
// session is refused. A lock left by a process that died is taken over.
class SingleInstanceLock {
public:
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Nullptr when another live process holds `name`. When the lock cannot be made at all
    // (no writable runtime folder) the process counts as the only instance.
    static std::unique_ptr<SingleInstanceLock> acquire(const std::string& name);
    bool held() const;

private:
    SingleInstanceLock() = default;
    std::unique_ptr<QLockFile> m_lock;
};

}  // namespace ovra::platform
