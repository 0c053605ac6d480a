#include "app/common/logging.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <mutex>
#include <regex>
#include <vector>

#include <spdlog/sinks/dist_sink.h>

#include "app/common/errors.h"
#include "app/platform/platform_paths.h"

namespace ovra::common::log {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

std::mutex g_registry_mutex;
std::shared_ptr<spdlog::sinks::dist_sink_mt> root_sink() {
    static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sink;
}
std::shared_ptr<DailyFileSink> g_app_log_sink;

const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
    }
}

// The first local midnight after `t`.
system_clock::time_point next_midnight(system_clock::time_point t) {
    const std::time_t tt = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_mday += 1;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

std::string local_date(system_clock::time_point t) {
    const std::time_t tt = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

fs::path resolve_log_file(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw_os_error(ec.value(), folder.string());
    return folder / "app.log";
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& name) {
    std::lock_guard guard(g_registry_mutex);
    if (auto existing = spdlog::get(name))
        return existing;
    auto logger = std::make_shared<spdlog::logger>(name, root_sink());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

void add_root_sink(const spdlog::sink_ptr& sink) { root_sink()->add_sink(sink); }

void remove_root_sink(const spdlog::sink_ptr& sink) { root_sink()->remove_sink(sink); }

fs::path setup_logging(const fs::path& folder) {
    const fs::path file = resolve_log_file(folder);
    std::lock_guard guard(g_registry_mutex);
    if (!g_app_log_sink) {
        g_app_log_sink = std::make_shared<DailyFileSink>(file);
        g_app_log_sink->set_level(spdlog::level::info);
        root_sink()->add_sink(g_app_log_sink);
    }
    return g_app_log_sink->file();
}

void shutdown_logging() {
    std::shared_ptr<DailyFileSink> sink;
    {
        std::lock_guard guard(g_registry_mutex);
        sink = std::move(g_app_log_sink);
        g_app_log_sink.reset();
    }
    if (sink)
        root_sink()->remove_sink(sink);
}

std::string format_line(const spdlog::details::log_msg& msg) {
    const std::time_t tt = system_clock::to_time_t(msg.time);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&tt, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%s,%03d ", stamp, static_cast<int>(millis));
    std::string line = prefix;
    line += level_name(msg.level);
    line += ' ';
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += " - ";
    line.append(msg.payload.data(), msg.payload.size());
    return line;
}

// --- DailyFileSink

DailyFileSink::DailyFileSink(fs::path file, Clock clock, int retention)
    : m_file(std::move(file)), m_clock(clock ? std::move(clock) : Clock([] { return system_clock::now(); })),
      m_retention(retention) {
    struct stat st {};
    if (::stat(m_file.c_str(), &st) == 0) {
        m_rollover_at = next_midnight(system_clock::from_time_t(st.st_mtime));
    } else {
        m_rollover_at = next_midnight(m_clock());
    }
    open();
    if (m_handle == nullptr)
        throw_os_error(errno, m_file.string());
}

DailyFileSink::~DailyFileSink() {
    if (m_handle != nullptr)
        std::fclose(m_handle);
}

void DailyFileSink::open() {
    if (m_handle == nullptr)
        m_handle = std::fopen(m_file.c_str(), "ab");
}

void DailyFileSink::rotate(system_clock::time_point now) {
    if (m_handle != nullptr) {
        std::fclose(m_handle);
        m_handle = nullptr;
    }
    const fs::path dated = m_file.string() + "." + local_date(m_rollover_at - std::chrono::hours(24));
    std::error_code ec;
    fs::remove(dated, ec);
    // An "app.log" removed by hand has nothing to hand over: the new file just starts.
    if (fs::exists(m_file, ec))
        fs::rename(m_file, dated, ec);
    if (ec) {
        open();  // keep writing to the old file; the rename is retried with the next record
        throw fs::filesystem_error("log rotation failed", m_file, ec);
    }
    static const std::regex dated_name(R"(app\.log\.\d{4}-\d{2}-\d{2})");
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(m_file.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, dated_name))
            copies.push_back(name);
    }
    std::sort(copies.begin(), copies.end());
    for (size_t k = 0; copies.size() - k > static_cast<size_t>(m_retention); ++k)
        fs::remove(m_file.parent_path() / copies[k], ec);
    open();
    m_rollover_at = next_midnight(now);
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (msg.level < spdlog::level::info)
        return;
    try {
        const auto now = m_clock();
        if (now >= m_rollover_at)
            rotate(now);
        if (m_handle == nullptr)
            open();
        if (m_handle == nullptr)
            throw std::runtime_error("log file is not open");
        std::string line = format_line(msg);
        line.push_back('\n');
        if (std::fwrite(line.data(), 1, line.size(), m_handle) != line.size() || std::fflush(m_handle) != 0)
            throw std::runtime_error("write failed");
    } catch (const std::exception& e) {
        std::cerr << "--- Logging error --- " << e.what() << '\n';
    }
}

void DailyFileSink::flush_() {
    if (m_handle != nullptr)
        std::fflush(m_handle);
}

}  // namespace ovra::common::log
