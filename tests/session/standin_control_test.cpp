#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/common/http_client.h"
#include "tests/support/child_process.h"
#include "tests/support/standin_server.h"

namespace ovra {
namespace {

// Sends `request` as written (no Content-Length unless it has one) and returns the whole reply.
std::string raw_exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

TEST(StandinControl, ResetWithoutBodyResetsEverything) {
    testing::StandinServer server;
    const Json start = common::http_get(server.url("/__standin/state")).json();
    server.set_state({{"version", {{"version", "9.9.9"}}}});
    server.answer("GET", "/api/app/version", {{"status", 500}});
    EXPECT_EQ(common::http_get(server.url("/api/app/version")).status, 500);

    // As `curl -X POST` sends it: no body and no Content-Length.
    const std::string reply =
        raw_exchange(server.port(), "POST /__standin/reset HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
    EXPECT_EQ(common::http_get(server.url("/__standin/state")).json(), start);
    EXPECT_EQ(server.requests(), Json::array());
    EXPECT_EQ(common::http_get(server.url("/api/app/version")).status, 200);
}

// Running: present and not a zombie waiting to be reaped.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(StandinControl, ChildrenOfATestEndWhenTheTestIsKilled) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // A test process that dies without running a destructor, as a crash does, once its
        // child runs the program it was given.
        const pid_t child = testing::start_owned_child({"/bin/sleep", "60"});
        std::string name;
        for (int i = 0; i < 2000 && name != "sleep"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::getline(comm, name);
        }
        (void)!write(fds[1], &child, sizeof child);
        raise(SIGKILL);
        _exit(1);
    }
    close(fds[1]);
    pid_t child = -1;
    ASSERT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_GT(child, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (running(child) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running(child));
    if (running(child))
        kill(child, SIGKILL);
}

}  // namespace
}  // namespace ovra
