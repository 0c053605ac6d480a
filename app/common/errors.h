#pragma once
// One hierarchy for every failure the services raise. Callers compare kinds and
// codes, never message texts.

#include <stdexcept>
#include <string>
#include <utility>

namespace ovra {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // For a message in the system's English words (kept for the log): the Korean sentence a
    // planner reads instead.
    Error(const std::string& message, std::string planner_text)
        : std::runtime_error(message), m_planner_text(std::move(planner_text)) {}
    const std::string& planner_text() const noexcept { return m_planner_text; }
    // For an error rebuilt with more words (a report's number) that keeps its planner's sentence.
    void set_planner_text(std::string text) { m_planner_text = std::move(text); }

private:
    std::string m_planner_text;
};

// A value that is malformed or out of range.
class ValueError : public Error {
public:
    using Error::Error;
};

// A key or entry that is not there.
class KeyError : public Error {
public:
    using Error::Error;
};

// A failure that fits no other kind.
class RuntimeError : public Error {
public:
    using Error::Error;
};

// An operating-system failure with its errno-like code.
// `filename()` is the file or folder the failure concerns, when one is known.
class OSError : public Error {
public:
    OSError(int code, const std::string& message, std::string filename = {})
        : Error(message), m_code(code), m_filename(std::move(filename)) {}
    int code() const noexcept { return m_code; }
    const std::string& filename() const noexcept { return m_filename; }

private:
    int m_code;
    std::string m_filename;
};

class FileNotFoundError : public OSError {
public:
    explicit FileNotFoundError(const std::string& message, std::string filename = {});
};

class TimeoutError : public OSError {
public:
    explicit TimeoutError(const std::string& message, std::string filename = {});
};

// Text that a codec cannot decode; `reason()` is the text logs show.
class DecodeError : public ValueError {
public:
    DecodeError(std::string codec, std::string reason, size_t start = 0, size_t end = 1);
    // A whole file that none of the reader's encodings decodes: the reason "Unable to decode "
    // and the file's name, with a Korean sentence for the planner.
    static DecodeError undecodable_file(std::string codec, const std::string& file_name, size_t start = 0,
                                        size_t end = 1);
    const std::string& codec() const noexcept { return m_codec; }
    const std::string& reason() const noexcept { return m_reason; }
    size_t start() const noexcept { return m_start; }
    size_t end() const noexcept { return m_end; }

private:
    std::string m_codec;
    std::string m_reason;
    size_t m_start;
    size_t m_end;
};

// Text that a codec cannot represent.
class EncodeError : public ValueError {
public:
    EncodeError(std::string codec, std::string reason);
    const std::string& codec() const noexcept { return m_codec; }

private:
    std::string m_codec;
};

// Malformed JSON text.
class JsonError : public ValueError {
public:
    using ValueError::ValueError;
};

// Malformed Base64 text.
class Base64Error : public ValueError {
public:
    using ValueError::ValueError;
};

// A planner's sentence for an operating-system failure with errno `code`, then the system's
// own words `detail` in brackets.
std::string os_failure_text(int code, const std::string& detail);

// Throws the OSError (FileNotFoundError for ENOENT) for errno `code` about the file `what`: its
// message is the sentence for the code with "[Errno N] <system's words>: '<what>'" in brackets.
[[noreturn]] void throw_os_error(int code, const std::string& what);

// The text a planner reads for `error`: an error's Korean sentence where it has one; for a
// failure of the file system or the standard library (ours or std::filesystem's) the Korean
// sentence for its kind with the file's name in brackets, never the system's English words; the
// program's own errors keep their message.
std::string failure_text(const std::exception& error);

}  // namespace ovra
