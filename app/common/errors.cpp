#include "app/common/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

#include "app/common/text.h"

namespace ovra {

FileNotFoundError::FileNotFoundError(const std::string& message, std::string filename)
    : OSError(ENOENT, message, std::move(filename)) {}

TimeoutError::TimeoutError(const std::string& message, std::string filename)
    : OSError(ETIMEDOUT, message, std::move(filename)) {}

DecodeError::DecodeError(std::string codec, std::string reason, size_t start, size_t end)
    : ValueError("'" + codec + "' codec can't decode: " + reason),
      m_codec(std::move(codec)), m_reason(std::move(reason)), m_start(start), m_end(end) {}

DecodeError DecodeError::undecodable_file(std::string codec, const std::string& file_name, size_t start, size_t end) {
    DecodeError error(std::move(codec), "Unable to decode " + file_name, start, end);
    error.set_planner_text(file_name +
                           " 파일의 글자를 읽을 수 없습니다. 파일이 손상되었거나 읽을 수 없는 인코딩입니다(UTF-8, "
                           "CP949를 읽습니다). 백업에서 되살리거나 CSV(UTF-8)로 다시 저장한 뒤 시도해 주세요.");
    return error;
}

EncodeError::EncodeError(std::string codec, std::string reason)
    : ValueError("'" + codec + "' codec can't encode: " + reason), m_codec(std::move(codec)) {
    set_planner_text(common::upper(m_codec) +
                     "로 저장할 수 없는 글자(이모지 등)가 있습니다. 그 글자를 지우거나 바꾼 뒤 다시 시도해 주세요.");
}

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
        throw FileNotFoundError(message, what);
    if (code == ETIMEDOUT)
        throw TimeoutError(message, what);
    throw OSError(code, message, what);
}

namespace {

// The errno of a standard error code, whatever category the system put it in; 0 when it has none.
int errno_of(const std::error_code& code) {
    const std::error_condition condition = code.default_error_condition();
    return condition.category() == std::generic_category() ? condition.value() : 0;
}

// Whether `text` holds a Hangul syllable: then the program wrote it for a planner.
bool is_korean(std::string_view text) {
    return common::holds_hangul_syllable(text);
}

std::string with_file_name(const char* sentence, const std::string& path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.remove_suffix(1);
    const size_t slash = trimmed.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty())
        return sentence;
    return std::string(sentence) + " (" + std::string(name) + ")";
}

}  // namespace

std::string failure_text(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error); own != nullptr && !own->planner_text().empty())
        return own->planner_text();
    if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return with_file_name(os_failure_sentence(errno_of(fs_error->code())), fs_error->path1().string());
    if (const auto* os_error = dynamic_cast<const OSError*>(&error)) {
        if (!os_error->filename().empty())
            return with_file_name(os_failure_sentence(os_error->code()), os_error->filename());
        if (is_korean(error.what()))
            return error.what();
        return os_failure_sentence(os_error->code());
    }
    // The parser's words are for the log; a planner reads that the content could not be read.
    if (dynamic_cast<const JsonError*>(&error))
        return "JSON 형식의 내용을 읽을 수 없습니다.";
    if (dynamic_cast<const Error*>(&error))
        return error.what();
    if (const auto* system_error = dynamic_cast<const std::system_error*>(&error))
        return os_failure_sentence(errno_of(system_error->code()));
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return "메모리가 부족합니다.";
    if (is_korean(error.what()))
        return error.what();
    return "예기치 않은 오류로 작업을 마치지 못했습니다.";
}

}  // namespace ovra
