#include "app/platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include <QLockFile>
#include <QString>

namespace ovra::platform {

namespace fs = std::filesystem;

bool is_process_elevated() {
    return ::geteuid() == 0;
}

bool is_process_alive(long long pid) {
    if (pid <= 0 || pid > INT_MAX)
        return false;
    // Signal 0 only checks: EPERM means the process exists under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

fs::path runtime_dir() {
    std::error_code ec;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0' && fs::is_directory(xdg, ec))
        return xdg;
    fs::path dir = fs::temp_directory_path(ec) / ("ovra-runtime-" + std::to_string(::getuid()));
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

SingleInstanceLock::~SingleInstanceLock() = default;

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::acquire(const std::string& name) {
    std::unique_ptr<SingleInstanceLock> instance(new SingleInstanceLock());
    fs::path path = runtime_dir() / (name + ".lock");
    instance->m_lock = std::make_unique<QLockFile>(QString::fromStdString(path.string()));
    // Age alone never makes a lock stale: only a holder that no longer runs.
    instance->m_lock->setStaleLockTime(0);
    if (instance->m_lock->tryLock(0))
        return instance;
    if (instance->m_lock->error() == QLockFile::LockFailedError)
        return nullptr;
    // The lock file could not be written at all: go on as the only instance.
    return instance;
}

bool SingleInstanceLock::held() const {
    return m_lock && m_lock->isLocked();
}

}  // namespace ovra::platform
