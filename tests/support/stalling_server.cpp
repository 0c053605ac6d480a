#include "tests/support/stalling_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace ovra::testing {

StallingServer::StallingServer(Kind kind) : m_kind(kind) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    m_base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    m_thread = std::thread([this] { serve(); });
}

StallingServer::~StallingServer() {
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void StallingServer::serve() {
    std::vector<int> clients;
    const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n";
    while (!m_stopping) {
        pollfd ready{m_listener, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client >= 0) {
                clients.push_back(client);
                if (m_kind == Kind::Trickle)
                    (void)::send(client, head, sizeof(head) - 1, MSG_NOSIGNAL);
            }
        }
        // A byte every tenth of a second on every open reply: never idle, never done.
        if (m_kind == Kind::Trickle)
            for (int client : clients)
                (void)::send(client, "x", 1, MSG_NOSIGNAL);
    }
    for (int client : clients)
        ::close(client);
}

}  // namespace ovra::testing
