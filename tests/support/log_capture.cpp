#include "tests/support/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include "app/common/logging.h"

namespace ovra::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> copy() {
        std::lock_guard guard(mutex_);
        return m_records;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        m_records.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        m_records.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                             std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogRecord> m_records;
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()) {
    common::log::add_root_sink(m_sink);
}

LogCapture::~LogCapture() {
    common::log::remove_root_sink(m_sink);
}

std::vector<LogRecord> LogCapture::records() const {
    return m_sink->copy();
}

std::vector<LogRecord> LogCapture::find(spdlog::level::level_enum level, std::string_view part) const {
    std::vector<LogRecord> out;
    for (LogRecord& record : m_sink->copy()) {
        if (record.level == level && record.message.find(part) != std::string::npos)
            out.push_back(std::move(record));
    }
    return out;
}

void LogCapture::clear() {
    m_sink->clear();
}

}  // namespace ovra::testing
