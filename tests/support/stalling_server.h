#pragma once
// A loopback server on a thread of its own for the ways a server fails to answer in time: one
// that takes each connection and never says a word, and one that answers with a reply whose
// body keeps coming a byte at a time and never ends.

#include <atomic>
#include <string>
#include <thread>

namespace ovra::testing {

class StallingServer {
public:
    enum class Kind { Silent, Trickle };
    explicit StallingServer(Kind kind);
    ~StallingServer();
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    // "http://127.0.0.1:<port>"
    const std::string& base() const { return m_base; }

private:
    void serve();

    Kind m_kind;
    int m_listener = -1;
    std::string m_base;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace ovra::testing
