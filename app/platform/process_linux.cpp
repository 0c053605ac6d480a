#include "app/platform/process.h"

#include <malloc.h>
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

void release_free_memory() {
    ::malloc_trim(0);
}

// As root the data folder, the protection key and every file written belong to the
// administrator's account, not to the planner's.
const char* elevated_start_notice() {
    return "현재 관리자(root) 권한으로 실행 중입니다.\n이 상태에서는 고객 자료와 보호 키가 관리자 계정의 폴더를 "
           "쓰므로\n"
           "평소 계정의 고객 자료가 보이지 않고, 여기서 저장한 파일은 평소 계정에서 열리지 않을 수 있습니다.\n\n"
           "앱을 종료한 뒤 평소 사용자 계정으로 다시 실행해 주세요(sudo 등 관리자 권한으로 실행 금지).";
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
