#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/common/http_client.h"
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

}  // namespace
}  // namespace ovra
