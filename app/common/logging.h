#pragma once
// The application log: named loggers "ovra.*" that all forward to one root output,
// "app.log" in the log folder, rotated at local midnight with 30 dated copies.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace ovra::common::log {

inline constexpr int LOG_RETENTION_DAYS = 30;

// The named logger (created on first use). Every logger writes through the root outputs.
std::shared_ptr<spdlog::logger> get(const std::string& name);

// Installs the "app.log" output in `folder` (created when missing) once and returns its path;
// later calls only return it.
std::filesystem::path setup_logging(const std::filesystem::path& folder);
// Removes and closes the output setup_logging installed; the next setup_logging installs it
// again from the log folder of that time. Nothing happens when none is installed.
void shutdown_logging();

// Adds an output to the root (every named logger writes to it).
void add_root_sink(const spdlog::sink_ptr& sink);
void remove_root_sink(const spdlog::sink_ptr& sink);

// Line text of one record: "YYYY-MM-DD HH:MM:SS,mmm LEVEL name - message".
std::string format_line(const spdlog::details::log_msg& msg);

// "app.log" with rotation at local midnight into "app.log.YYYY-MM-DD", keeping `retention`
// dated copies. Records below INFO are dropped; a failed write is reported on standard
// error and never reaches the caller.
class DailyFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    explicit DailyFileSink(std::filesystem::path file, Clock clock = {}, int retention = LOG_RETENTION_DAYS);
    ~DailyFileSink() override;

    const std::filesystem::path& file() const { return m_file; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void open();
    void rotate(std::chrono::system_clock::time_point now);

    std::filesystem::path m_file;
    Clock m_clock;
    int m_retention;
    std::FILE* m_handle = nullptr;
    std::chrono::system_clock::time_point m_rollover_at;
};

}  // namespace ovra::common::log
