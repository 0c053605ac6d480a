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

namespace {

const char* os_failure_sentence(int code) {
    switch (code) {
    case ENOENT:
        return "파일이나 폴더를 찾을 수 없습니다.";
    case EACCES:
    case EPERM:
        return "파일이나 폴더에 접근할 권한이 없습니다.";
    case ENOSPC:
    case EDQUOT:
        return "저장 공간이 부족합니다.";
    case ENAMETOOLONG:
        return "파일 이름이 너무 깁니다.";
    case EISDIR:
        return "파일 자리에 폴더가 있습니다.";
    case ENOTDIR:
        return "폴더 자리에 파일이 있습니다.";
    case EEXIST:
        return "같은 이름의 파일이나 폴더가 이미 있습니다.";
    case ENOTEMPTY:
        return "폴더가 비어 있지 않습니다.";
    case EROFS:
        return "읽기 전용 위치에는 쓸 수 없습니다.";
    case EBUSY:
    case ETXTBSY:
        return "파일을 다른 프로그램이 사용하고 있습니다.";
    case EMFILE:
    case ENFILE:
        return "한꺼번에 열린 파일이 너무 많습니다.";
    case ETIMEDOUT:
        return "응답을 기다리는 시간이 지났습니다.";
    default:
        return "파일 작업을 마치지 못했습니다.";
    }
}

}  // namespace

std::string os_failure_text(int code, const std::string& detail) {
    return std::string(os_failure_sentence(code)) + " (" + detail + ")";
}

void throw_os_error(int code, const std::string& what) {
    std::string message =
        os_failure_text(code, "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": '" + what + "'");
    if (code == ENOENT)
        throw FileNotFoundError(message);
    if (code == ETIMEDOUT)
        throw TimeoutError(message);
    throw OSError(code, message);
}

}  // namespace ovra
