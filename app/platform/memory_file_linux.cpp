#include "app/platform/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/common/errors.h"

namespace ovra::platform {

MemoryFile::MemoryFile(std::string_view bytes) {
    m_fd = ::memfd_create("ovra-memory-file", MFD_CLOEXEC);
    if (m_fd < 0)
        throw OSError(errno, "memfd_create failed");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            ::close(m_fd);
            throw OSError(code, "writing the memory file failed");
        }
        done += static_cast<size_t>(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

}  // namespace ovra::platform
