// The real program against the stand-in server: a login result handed in at start opens
// the main window, and its dashboard page is on screen with the sidebar beside it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <QTcpServer>

#include <gtest/gtest.h>

#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace ovra {
namespace {

namespace fs = std::filesystem;

const fs::path BIN = fs::path(OVRA_BINARY_DIR) / "bin";

int free_port() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

std::string read_text(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? testing::read_bytes(path) : std::string();
}

// Runs a command and returns its standard output.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::array<char, 4096> buffer{};
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

// Waits for a line in a file the program writes (the condition, not a fixed time).
bool wait_for_text(const fs::path& file, const std::string& text, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (read_text(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(EndToEnd, LoginOpensTheMainWindowWithTheDashboardOnScreen) {
    if (!fs::exists(BIN / "app" / "assets" / "dashboard.html"))
        GTEST_SKIP() << "the program ships no dashboard page yet";
    testing::TempRoot root;
    testing::StandinServer server;
    const int port = free_port();
    setenv("QTWEBENGINE_REMOTE_DEBUGGING", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
    setenv("OVRA_TEST_LOGIN_RESULT",
           R"({"token": "login-token", "session_token": "session-token",
               "user": {"id": 1001, "login_id": "planner01", "name": "김설계", "role": "user"}})",
           1);
    const std::string program = (BIN / "Ovra").string();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);
    unsetenv("OVRA_TEST_LOGIN_RESULT");
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");

    const fs::path log = root.path() / "logs" / "app.log";
    const bool revealed = wait_for_text(log, "page reveal: dashboard", 60000);
    const std::string script = (fs::path(OVRA_TEST_FIXTURES).parent_path() / "e2e" / "cdp.mjs").string();
    const std::string page = revealed ? run("node " + script + " " + std::to_string(port) +
                                            " dashboard.html?embed=1 \"document.visibilityState === 'visible' && "
                                            "location.search === '?embed=1' && location.pathname\" 30000")
                                      : std::string();
    const std::string sidebar = revealed
                                    ? run("node " + script + " " + std::to_string(port) +
                                          " sidebar \"document.readyState === 'complete' && location.pathname\" 30000")
                                    : std::string();
    const Json heartbeat = server.requests("/api/auth/session/check");
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    ASSERT_TRUE(revealed) << read_text(log);
    EXPECT_NE(page.find("/app/assets/dashboard.html\""), std::string::npos) << page;
    EXPECT_NE(sidebar.find("/app/assets/sidebar"), std::string::npos) << sidebar;
    EXPECT_NE(read_text(log).find("page enter: dashboard (first_load=True)"), std::string::npos);
    EXPECT_FALSE(heartbeat.empty()) << "the session did not start";
}

}  // namespace
}  // namespace ovra
