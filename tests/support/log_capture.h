#pragma once
// Records every log line of every "ovra.*" logger while alive, for tests that check what
// was logged and at which level.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace ovra::testing {

struct LogRecord {
    spdlog::level::level_enum level;
    std::string logger;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Records at `level` whose message contains `part`.
    std::vector<LogRecord> find(spdlog::level::level_enum level, std::string_view part = {}) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
};

}  // namespace ovra::testing
