#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/startup/gpu_launcher.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::startup::gpu_launcher {
namespace {

std::string read(const fs::path& path) {
    return testing::read_bytes(path);
}

double now_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("OVRA_FORCE_GPU_OFF");
        unsetenv("OVRA_FORCE_GPU_ON");
        m_env_log = m_root.path() / "child-env.txt";
        setenv("CHILD_ENV_LOG", m_env_log.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("OVRA_FORCE_GPU_OFF");
        unsetenv("OVRA_FORCE_GPU_ON");
        unsetenv("CHILD_ENV_LOG");
    }
    // A child that notes its mode, writes to standard error and ends with `on_code` in GPU mode
    // and `off_code` otherwise.
    static std::vector<std::string> child(int on_code, int off_code) {
        std::string script =
            "echo \"$OVRA_GPU_MODE $OVRA_APP_CHILD\" >> \"$CHILD_ENV_LOG\"; "
            "echo 'GPU process isn'\"'\"'t usable' >&2; echo 'warning: disk low' >&2; "
            "echo 'to stdout'; "
            "if [ \"$OVRA_GPU_MODE\" = on ]; then exit " +
            std::to_string(on_code) + "; fi; exit " + std::to_string(off_code);
        return {"/bin/sh", "-c", script};
    }
    fs::path logs() const { return m_root.path() / "logs"; }

    testing::TempRoot m_root;
    fs::path m_env_log;
};

TEST_F(LauncherTest, EarlyFailureRecordsSafeModeAndRetriesWithGpuOff) {
    EXPECT_EQ(launch(child(3, 7)), 7);
    EXPECT_EQ(read(m_env_log), "on 1\noff 1\n");

    std::string state_text = read(logs() / "gpu-mode.json");
    EXPECT_EQ(state_text.find('\n'), state_text.find("\r\n") + 1);
    EXPECT_NE(state_text.back(), '\n');
    Json state = Json::parse(state_text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"safe_mode", "reason", "last_gpu_attempt_at", "last_exit_code",
                                        "last_lifetime_sec", "fallback_started_at", "safe_mode_enabled_at_epoch"}));
    EXPECT_EQ(state["safe_mode"], true);
    EXPECT_EQ(state["reason"], "gpu_startup_crash");
    EXPECT_EQ(state["last_exit_code"], 3);
    EXPECT_NE(state_text.find("\"last_exit_code\": 3,\r\n"), std::string::npos);
    EXPECT_TRUE(state["last_lifetime_sec"].is_number_float());
    EXPECT_LT(state["last_lifetime_sec"].get<double>(), 20.0);

    std::vector<std::string> lines = common::split(read(logs() / "launcher.log"), "\n");
    ASSERT_EQ(lines.size(), 6u);  // five lines and the empty rest after the last line break
    auto message = [&](size_t i) { return lines[i].substr(22); };
    EXPECT_EQ(lines[0].substr(0, 1), "[");
    EXPECT_EQ(lines[0].substr(20, 2), "] ");
    EXPECT_EQ(message(0).substr(0, 61), "starting child gpu_mode=on frozen=True cmd=['/bin/sh', '-c', ");
    EXPECT_EQ(message(1).substr(0, 41), "child exited gpu_mode=on exit_code=3 life");
    EXPECT_EQ(message(2).substr(0, 48), "gpu fallback enabled exit_code=3 lifetime_sec=0.");
    EXPECT_EQ(message(3).substr(0, 43), "starting child gpu_mode=off frozen=True cmd");
    EXPECT_EQ(message(4).substr(0, 51), "child exited gpu_mode=off exit_code=7 lifetime_sec=");
    EXPECT_EQ(lines[5], "");

    std::string filtered = read(logs() / "webengine-stderr.log");
    EXPECT_NE(filtered.find("] GPU process isn't usable\n"), std::string::npos);
    EXPECT_EQ(filtered.find("disk low"), std::string::npos);
    EXPECT_EQ(read(logs() / "launcher-child.out.log"), "to stdout\nto stdout\n");
}

TEST_F(LauncherTest, CleanExitRecordsNothing) {
    EXPECT_EQ(launch(child(0, 9)), 0);
    EXPECT_EQ(read(m_env_log), "on 1\n");
    EXPECT_FALSE(fs::exists(logs() / "gpu-mode.json"));
}

TEST_F(LauncherTest, SignalDeathIsAPositiveExitCode) {
    EXPECT_EQ(launch({"/bin/sh", "-c", "if [ \"$OVRA_GPU_MODE\" = on ]; then kill -TERM $$; fi; exit 5"}), 5);
    Json state = Json::parse(read(logs() / "gpu-mode.json"));
    EXPECT_EQ(state["last_exit_code"], 128 + 15);
    EXPECT_NE(read(logs() / "launcher.log").find("gpu fallback enabled exit_code=143 "), std::string::npos);
}

// A start that a signal cut off before the window says why in the launcher's log: the last lines
// of the child's error output, whether or not they carry a marker.
TEST_F(LauncherTest, AChildEndedByASignalBeforeItsWindowLeavesItsLastErrorLines) {
    setenv("OVRA_FORCE_GPU_OFF", "1", 1);
    const std::string lines = "for i in $(seq 1 25); do echo \"line $i\" >&2; done; ";
    EXPECT_EQ(launch({"/bin/sh", "-c", lines + "echo 'qt.qpa.xcb: could not connect to display :4' >&2; kill -ABRT $$"}),
              134);
    const std::string log = read(logs() / "launcher.log");
    const size_t head = log.find("] child exited gpu_mode=off exit_code=134 ");
    ASSERT_NE(head, std::string::npos) << log;
    const size_t tail = log.find("] child stderr, last 20 line(s):\n", head);
    ASSERT_NE(tail, std::string::npos) << log;
    std::string kept;
    for (size_t at = log.find("]   | ", tail); at != std::string::npos; at = log.find("]   | ", at + 1))
        kept += log.substr(at + 6, log.find('\n', at) - at - 6) + ";";
    EXPECT_EQ(kept,
              "line 7;line 8;line 9;line 10;line 11;line 12;line 13;line 14;line 15;line 16;line 17;line 18;"
              "line 19;line 20;line 21;line 22;line 23;line 24;line 25;qt.qpa.xcb: could not connect to display :4;");

    // An exit code, or a signal once the window showed, keeps the log as it was.
    struct Case {
        const char* name;
        std::string script;
    };
    for (const Case& c : {Case{"exit code", "echo 'why' >&2; exit 3"},
                          Case{"after the window", std::string("echo '") + WINDOW_SHOWN_LINE +
                                                       "' >&2; echo 'why' >&2; kill -ABRT $$"}}) {
        SCOPED_TRACE(c.name);
        const size_t before = read(logs() / "launcher.log").size();
        launch({"/bin/sh", "-c", c.script});
        const std::string added = read(logs() / "launcher.log").substr(before);
        EXPECT_NE(added.find("child exited"), std::string::npos) << added;
        EXPECT_EQ(added.find("child stderr"), std::string::npos) << added;
    }
}

// A stop sent to the launcher ends the application process with it, and no second one starts.
TEST_F(LauncherTest, AStopOfTheLauncherEndsTheApplicationWithIt) {
    const fs::path pid_file = m_root.path() / "child.pid";
    std::atomic<int> code{-1};
    std::thread launcher([&] {
        code = launch({"/bin/sh", "-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 60"});
    });
    ASSERT_TRUE(testing::wait_until([&] { return !read(pid_file).empty(); }, 10000));
    const pid_t child = static_cast<pid_t>(std::stol(read(pid_file)));
    // The signal a session's end or a service manager sends to the launcher's process.
    ::kill(::getpid(), SIGTERM);
    launcher.join();
    EXPECT_EQ(code, 128 + 15);
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(read(logs() / "launcher.log").find("gpu_mode=off"), std::string::npos);
}

TEST_F(LauncherTest, GraceBoundary) {
    EXPECT_TRUE(is_gpu_startup_crash(1, 20.0));
    EXPECT_FALSE(is_gpu_startup_crash(1, 20.01));
    EXPECT_FALSE(is_gpu_startup_crash(0, 1.0));
    EXPECT_TRUE(is_gpu_startup_crash(4294967295u, 2.0));
}

TEST_F(LauncherTest, FailureAfterTheWindowShowedKeepsTheGpu) {
    // An abort at logout, a second after the window came up.
    const std::string shown = std::string("echo '") + WINDOW_SHOWN_LINE + "' >&2; ";
    EXPECT_EQ(launch({"/bin/sh", "-c", shown + "echo \"$OVRA_GPU_MODE\" >> \"$CHILD_ENV_LOG\"; exit 134"}), 134);
    EXPECT_EQ(read(m_env_log), "on\n");
    EXPECT_FALSE(fs::exists(logs() / "gpu-mode.json"));
    EXPECT_NE(read(logs() / "launcher.log").find("] child failed after its window showed; gpu mode kept\n"),
              std::string::npos);

    // The line written after other output, with a failure that never showed a window for contrast.
    EXPECT_EQ(launch({"/bin/sh", "-c", "echo 'gpu: first' >&2; exit 3"}), 3);
    EXPECT_EQ(read_gpu_mode()["reason"], "gpu_startup_crash");
}

// Forced on, the recorded safe mode is neither read nor cleared, however well the GPU start
// goes: the next plain start still runs with the GPU off.
TEST_F(LauncherTest, AGoodForcedGpuStartLeavesARecordedSafeModeAlone) {
    write_gpu_mode({{"safe_mode", true}, {"reason", "gpu_startup_crash"}, {"safe_mode_enabled_at_epoch", now_epoch()}});
    const std::string before = read(logs() / "gpu-mode.json");
    setenv("OVRA_FORCE_GPU_ON", "1", 1);
    const std::string shown = std::string("echo '") + WINDOW_SHOWN_LINE + "' >&2; ";
    EXPECT_EQ(launch({"/bin/sh", "-c", shown + "echo \"$OVRA_GPU_MODE\" >> \"$CHILD_ENV_LOG\"; exit 0"}), 0);
    unsetenv("OVRA_FORCE_GPU_ON");
    EXPECT_EQ(read(m_env_log), "on\n");
    EXPECT_EQ(read(logs() / "gpu-mode.json"), before);
    EXPECT_TRUE(should_start_in_safe_mode(now_epoch()));
}

TEST_F(LauncherTest, SafeModeHoldsForSevenDaysThenLapses) {
    double now = 1'800'000'000.0;
    write_gpu_mode({{"safe_mode", true}, {"safe_mode_enabled_at_epoch", now - 604800.0}});
    EXPECT_TRUE(should_start_in_safe_mode(now));
    write_gpu_mode({{"safe_mode", true}, {"safe_mode_enabled_at_epoch", now + 1000.0}});
    EXPECT_TRUE(should_start_in_safe_mode(now));

    Json old = {{"safe_mode", true}, {"reason", "gpu_startup_crash"}, {"safe_mode_enabled_at_epoch", now - 604800.5}};
    write_gpu_mode(old);
    EXPECT_FALSE(should_start_in_safe_mode(now));
    Json expired = read_gpu_mode();
    EXPECT_EQ(expired["safe_mode"], false);
    EXPECT_EQ(expired["reason"], "safe_mode_expired");
    EXPECT_EQ(expired["previous"], old);
    EXPECT_NE(read(logs() / "launcher.log").find("] gpu safe mode expired; next launch will try gpu\n"),
              std::string::npos);

    for (const Json& recorded : {Json(nullptr), Json(0), Json(""), Json("nonsense")}) {
        write_gpu_mode({{"safe_mode", true}, {"safe_mode_enabled_at_epoch", recorded}});
        EXPECT_FALSE(should_start_in_safe_mode(now)) << recorded.dump();
    }
    write_gpu_mode({{"safe_mode", "yes"}, {"safe_mode_enabled_at_epoch", std::to_string(now - 10)}});
    EXPECT_TRUE(should_start_in_safe_mode(now));
}

TEST_F(LauncherTest, HeldSafeModeRunsOnlyTheGpuOffChild) {
    write_gpu_mode({{"safe_mode", true}, {"safe_mode_enabled_at_epoch", now_epoch()}});
    EXPECT_EQ(launch(child(3, 4)), 4);
    EXPECT_EQ(read(m_env_log), "off 1\n");
    EXPECT_NE(read(logs() / "launcher.log").find("] safe mode active; launching gpu off\n"), std::string::npos);
}

TEST_F(LauncherTest, OverridesLeaveTheStateFileAlone) {
    Json lapsed = {{"safe_mode", true}, {"safe_mode_enabled_at_epoch", 1.0}};
    write_gpu_mode(lapsed);
    std::string before = read(logs() / "gpu-mode.json");
    setenv("OVRA_FORCE_GPU_OFF", "1", 1);
    setenv("OVRA_FORCE_GPU_ON", "1", 1);
    EXPECT_EQ(launch(child(3, 0)), 0);
    EXPECT_EQ(read(m_env_log), "off 1\n");
    EXPECT_EQ(read(logs() / "gpu-mode.json"), before);

    unsetenv("OVRA_FORCE_GPU_OFF");
    fs::remove(m_env_log);
    write_gpu_mode({{"safe_mode", true}, {"safe_mode_enabled_at_epoch", now_epoch()}});
    EXPECT_EQ(launch(child(0, 9)), 0);
    EXPECT_EQ(read(m_env_log), "on 1\n");

    setenv("OVRA_FORCE_GPU_OFF", "true", 1);  // only "1" counts
    unsetenv("OVRA_FORCE_GPU_ON");
    EXPECT_FALSE(should_start_in_safe_mode(now_epoch() + 10 * 604800.0));
}

TEST_F(LauncherTest, UnusableStateFilesMeanNoSafeModeAndStayUntouched) {
    for (const char* content : {"[]", "\"text\"", "not json", "\xff\xfe{}"}) {
        testing::write_bytes(logs() / "gpu-mode.json", content);
        EXPECT_FALSE(should_start_in_safe_mode(now_epoch())) << content;
        EXPECT_EQ(read(logs() / "gpu-mode.json"), content);
    }
}

TEST_F(LauncherTest, ChildThatCannotStartIsAnError) {
    EXPECT_THROW(run_child("on", {"/nonexistent/Ovra"}), OSError);
}

TEST_F(LauncherTest, ChildEnvironmentOverridesInheritedValues) {
    setenv("OVRA_APP_CHILD", "0", 1);
    setenv("OVRA_GPU_MODE", "weird", 1);
    std::vector<std::string> env = build_child_env("sideways");
    unsetenv("OVRA_APP_CHILD");
    unsetenv("OVRA_GPU_MODE");
    EXPECT_EQ(std::count(env.begin(), env.end(), "OVRA_APP_CHILD=1"), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "OVRA_GPU_MODE=on"), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "OVRA_APP_CHILD=0"), 0);
    std::vector<std::string> off = build_child_env("off");
    EXPECT_EQ(std::count(off.begin(), off.end(), "OVRA_GPU_MODE=off"), 1);
}

TEST(LauncherFormat, CommandListLooksLikeItsRepr) {
    EXPECT_EQ(format_command({"/opt/ovra/Ovra"}), "['/opt/ovra/Ovra']");
    EXPECT_EQ(format_command({"C:\\Ovra\\Ovra.exe", "it's"}), "['C:\\\\Ovra\\\\Ovra.exe', \"it's\"]");
}

TEST_F(LauncherTest, ErrorOutputFilter) {
    struct Case {
        std::string raw;
        std::string kept;  // "" = dropped
    };
    const Case cases[] = {
        {"Failed to create GLES context\r\n", "Failed to create GLES context"},
        {"  [JS-CONSOLE][info] hello   \n", "  [JS-CONSOLE][info] hello"},
        {"warning: disk low\n", ""},
        {"   \n", ""},
        {"Traceback (most recent call last):\n", "Traceback (most recent call last):"},
        {"  File \"x\", line 1\n", ""},
        {"sandbox \xff bad byte\n", "sandbox \xef\xbf\xbd bad byte"},
    };
    for (const Case& c : cases)
        write_webengine_stderr(c.raw);
    std::vector<std::string> lines = common::split(read(logs() / "webengine-stderr.log"), "\n");
    std::vector<std::string> messages;
    for (const auto& line : lines) {
        if (!line.empty())
            messages.push_back(line.substr(22));
    }
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        if (!c.kept.empty())
            expected.push_back(c.kept);
    }
    EXPECT_EQ(messages, expected);
}

TEST_F(LauncherTest, DatedLogRetention) {
    fs::path path = logs() / "launcher.log";
    std::string content =
        "undated head\n"
        "[2025-01-31 23:00:00] too old\n"
        "continuation of too old\n"
        "[2025-02-01 09:00:00] dated the cutoff day\n"
        "[not a date] follows the line above\n"
        "[123456789\n"
        "[2025-02-02 00:00:00] kept\n"
        "tail of kept\n"
        "[2025-02-30 00:00:00] invalid date follows kept\n";
    testing::write_bytes(path, content);
    prune_dated_log(path, "2025-02-01 10:00:00");
    EXPECT_EQ(read(path),
              "undated head\n"
              "[2025-02-02 00:00:00] kept\n"
              "tail of kept\n"
              "[2025-02-30 00:00:00] invalid date follows kept\n");

    // A stamp equal to the cutoff is kept; a fully kept file is not rewritten.
    testing::write_bytes(path, "[2025-02-01 00:00:00] midnight\n");
    auto before = fs::last_write_time(path);
    prune_dated_log(path, "2025-02-01 00:00:00");
    EXPECT_EQ(read(path), "[2025-02-01 00:00:00] midnight\n");
    EXPECT_EQ(fs::last_write_time(path), before);
    prune_dated_log(logs() / "missing.log", "2025-02-01 00:00:00");
    EXPECT_FALSE(fs::exists(logs() / "missing.log"));
}

TEST_F(LauncherTest, RetentionCutoffIsThirtyDaysOfWallClock) {
    std::tm when{};
    when.tm_year = 2025 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 3;
    when.tm_hour = 10;
    when.tm_isdst = -1;
    EXPECT_EQ(retention_cutoff(std::mktime(&when)), "2025-02-01 10:00:00");
}

TEST_F(LauncherTest, LargeChildLogKeepsItsNewerHalf) {
    fs::path path = logs() / "launcher-child.out.log";
    std::string exact(CHILD_STDOUT_MAX_BYTES, 'a');
    testing::write_bytes(path, exact);
    truncate_large_log(path, CHILD_STDOUT_MAX_BYTES);
    EXPECT_EQ(fs::file_size(path), CHILD_STDOUT_MAX_BYTES);

    std::string bytes(CHILD_STDOUT_MAX_BYTES + 1, 'b');
    size_t half = CHILD_STDOUT_MAX_BYTES / 2;
    bytes[bytes.size() - half + 9] = '\n';
    testing::write_bytes(path, bytes);
    truncate_large_log(path, CHILD_STDOUT_MAX_BYTES);
    std::string cut = read(path);
    EXPECT_EQ(cut.substr(0, 36), "[log truncated by retention policy]\n");
    EXPECT_EQ(cut.size(), 36 + half - 10);

    testing::write_bytes(path, std::string(CHILD_STDOUT_MAX_BYTES + 1, 'c'));
    truncate_large_log(path, CHILD_STDOUT_MAX_BYTES);
    EXPECT_EQ(fs::file_size(path), 36 + half);

    std::string last_only(CHILD_STDOUT_MAX_BYTES + 1, 'd');
    last_only.back() = '\n';
    testing::write_bytes(path, last_only);
    truncate_large_log(path, CHILD_STDOUT_MAX_BYTES);
    EXPECT_EQ(read(path), "[log truncated by retention policy]\n");
}

}  // namespace
}  // namespace ovra::startup::gpu_launcher
