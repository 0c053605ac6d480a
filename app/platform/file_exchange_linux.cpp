#include "app/platform/file_exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "app/common/errors.h"

namespace ovra::platform {

ExchangeResult exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return ExchangeResult::exchanged;
    const int error = errno;
    if (error == ENOENT)
        return ExchangeResult::missing;
    if (error == EINVAL || error == ENOSYS)
        return ExchangeResult::unsupported;
    throw_os_error(error, b.string());
}

}  // namespace ovra::platform
