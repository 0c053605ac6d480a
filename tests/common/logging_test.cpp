#include <gtest/gtest.h>

#include <ctime>

#include "app/common/errors.h"
#include "app/common/logging.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {
system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}
}  // namespace

TEST(LogHandler, LineFormat) {
    spdlog::details::log_msg msg(local_time(2025, 3, 1, 9, 15, 2, 123), spdlog::source_loc{}, "ovra.app",
                                 spdlog::level::info, "Application startup");
    EXPECT_EQ(ovra::common::log::format_line(msg), "2025-03-01 09:15:02,123 INFO ovra.app - Application startup");
    msg.level = spdlog::level::warn;
    EXPECT_EQ(ovra::common::log::format_line(msg).substr(24, 8), "WARNING ");
}

TEST(LogHandler, SetupOnceAndDropsDebug) {
    ovra::testing::TempRoot root;
    const fs::path file = ovra::common::log::setup_logging(ovra::storage::resolve_log_dir());
    EXPECT_EQ(ovra::common::log::setup_logging(ovra::storage::resolve_log_dir()), file);
    auto log = ovra::common::log::get("ovra.test");
    log->debug("hidden");
    log->info("shown {}", 1);
    const std::string text = ovra::testing::read_bytes(file);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    const size_t first = text.find("INFO ovra.test - shown 1\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("shown 1", first + 30), std::string::npos);  // written once

    // Once removed, the output is installed again in the log folder of that time.
    ovra::common::log::shutdown_logging();
    log->info("dropped");
    ovra::testing::TempRoot other;
    const fs::path second = ovra::common::log::setup_logging(ovra::storage::resolve_log_dir());
    EXPECT_NE(second, file);
    log->info("moved on");
    ovra::common::log::shutdown_logging();
    EXPECT_EQ(ovra::testing::read_bytes(file).find("dropped"), std::string::npos);
    EXPECT_EQ(ovra::testing::read_bytes(file).find("moved on"), std::string::npos);
    EXPECT_NE(ovra::testing::read_bytes(second).find("INFO ovra.test - moved on\n"), std::string::npos);
}

TEST(LogHandler, RotatesAtMidnightAndKeepsThirtyCopies) {
    ovra::testing::TempRoot root;
    const fs::path dir = root.path() / "rot";
    fs::create_directories(dir);
    // 31 dated copies exist already, the oldest dated 2025-01-01.
    for (int d = 1; d <= 31; ++d) {
        char name[32];
        std::snprintf(name, sizeof name, "app.log.2025-01-%02d", d);
        ovra::testing::write_bytes(dir / name, "old");
    }
    ovra::testing::write_bytes(dir / "app.log", "from march first\n");
    const auto written = local_time(2025, 3, 1, 20, 0, 0);
    fs::last_write_time(dir / "app.log",
                        fs::file_time_type::clock::now() + (written - system_clock::now()));
    system_clock::time_point now = local_time(2025, 3, 4, 8, 0, 0);
    auto sink = std::make_shared<ovra::common::log::DailyFileSink>(dir / "app.log", [&] { return now; });
    spdlog::logger logger("ovra.rot", sink);
    logger.info("first record");
    EXPECT_EQ(ovra::testing::read_bytes(dir / "app.log.2025-03-01"), "from march first\n");
    EXPECT_NE(ovra::testing::read_bytes(dir / "app.log").find("INFO ovra.rot - first record"), std::string::npos);
    int copies = 0;
    for (const auto& e : fs::directory_iterator(dir))
        copies += e.path().filename().string().rfind("app.log.", 0) == 0 ? 1 : 0;
    EXPECT_EQ(copies, 30);
    EXPECT_FALSE(fs::exists(dir / "app.log.2025-01-01"));
    EXPECT_FALSE(fs::exists(dir / "app.log.2025-01-02"));
    // Next midnight rolls again, replacing a copy of the same date.
    ovra::testing::write_bytes(dir / "app.log.2025-03-04", "stale");
    now = local_time(2025, 3, 5, 0, 0, 1);
    logger.info("second");
    EXPECT_NE(ovra::testing::read_bytes(dir / "app.log.2025-03-04").find("first record"), std::string::npos);
}

TEST(LogHandler, FolderOrFileFailuresRaiseOsError) {
    ovra::testing::TempRoot root;
    ovra::testing::write_bytes(root.path() / "blocked", "x");
    ::setenv("OVRA_LOG_DIR", (root.path() / "blocked" / "logs").c_str(), 1);
    ovra::storage::reload_storage_paths();
    EXPECT_THROW(ovra::common::log::setup_logging(ovra::storage::resolve_log_dir()), ovra::OSError);
    EXPECT_THROW(ovra::common::log::DailyFileSink(root.path() / "missing" / "app.log"), ovra::OSError);
}

TEST(LogHandler, RolloverWithoutAppLogKeepsTheRecord) {
    ovra::testing::TempRoot root;
    const fs::path dir = root.path() / "gone";
    fs::create_directories(dir);
    system_clock::time_point now = local_time(2025, 3, 1, 10, 0, 0);
    auto sink = std::make_shared<ovra::common::log::DailyFileSink>(dir / "app.log", [&] { return now; });
    spdlog::logger logger("ovra.gone", sink);
    fs::remove(dir / "app.log");  // removed by hand while open
    now = local_time(2025, 3, 2, 9, 0, 0);
    logger.info("after midnight");
    EXPECT_NE(ovra::testing::read_bytes(dir / "app.log").find("INFO ovra.gone - after midnight"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "app.log.2025-03-01"));
}
