#include "app/common/errors.h"

#include <cerrno>
#include <cstring>

namespace ovra {

FileNotFoundError::FileNotFoundError(const std::string& message)
    : OSError(ENOENT, message) {}

TimeoutError::TimeoutError(const std::string& message)
    : OSError(ETIMEDOUT, message) {}

DecodeError::DecodeError(std::string codec, std::string reason, size_t start, size_t end)
    : ValueError("'" + codec + "' codec can't decode: " + reason),
      m_codec(std::move(codec)), m_reason(std::move(reason)), m_start(start), m_end(end) {}

EncodeError::EncodeError(std::string codec, std::string reason)
    : ValueError("'" + codec + "' codec can't encode: " + reason), m_codec(std::move(codec)) {}

void throw_os_error(int code, const std::string& what) {
    std::string message = "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": '" + what + "'";
    if (code == ENOENT)
        throw FileNotFoundError(message);
    if (code == ETIMEDOUT)
        throw TimeoutError(message);
    throw OSError(code, message);
}

}  // namespace ovra
