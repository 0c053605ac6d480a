#include "app/platform/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "app/common/errors.h"

namespace ovra::platform {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Open-file-description locks: owned by the open file, not the process, so threads and
// separate opens in one process exclude each other as other processes do.
int set_lock(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fl.l_pid = 0;
    return ::fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

void create_lock_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return;
        throw_os_error(errno, path.string());
    }
    const char byte = '0';
    ssize_t written;
    do {
        written = ::write(fd, &byte, 1);
    } while (written < 0 && errno == EINTR);
    if (written != 1 || ::fsync(fd) != 0) {
        const int err = written < 0 ? errno : (written != 1 ? EIO : errno);
        ::close(fd);
        throw_os_error(err, path.string());
    }
    if (::close(fd) != 0)
        throw_os_error(errno, path.string());
}

LockFile::LockFile(const std::filesystem::path& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0)
        throw_os_error(errno, path.string());
}

LockFile::~LockFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void LockFile::lock_first_byte(std::chrono::milliseconds max_wait) {
    const auto deadline = std::chrono::steady_clock::now() + max_wait;
    while (true) {
        if (set_lock(m_fd, F_WRLCK) == 0)
            return;
        const int err = errno;
        if (err != EAGAIN && err != EACCES && err != EINTR)
            throw_os_error(err, m_path.string());
        if (std::chrono::steady_clock::now() >= deadline)
            throw TimeoutError("lock is held elsewhere: " + m_path.string());
        std::this_thread::sleep_for(kPollInterval);
    }
}

void LockFile::unlock_first_byte() {
    if (set_lock(m_fd, F_UNLCK) != 0)
        throw_os_error(errno, m_path.string());
}

void LockFile::close() {
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        throw_os_error(errno, m_path.string());
}

}  // namespace ovra::platform
