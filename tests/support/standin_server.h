#pragma once
// Starts the stand-in server (bin/ovra_standin_server of the build) on a free loopback port,
// points OVRA_SERVER_BASE at it for the test's lifetime and offers its steering endpoints.
// Given test certificates it also answers https on a second port.

#include <sys/types.h>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::testing {

class TestCertificates;

class StandinServer {
public:
    StandinServer();
    explicit StandinServer(const TestCertificates& tls);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    const std::string& base() const { return m_base; }
    std::string url(const std::string& path) const { return m_base + path; }
    // "https://127.0.0.1:<https port>" + path (with test certificates only).
    std::string tls_url(const std::string& path) const { return m_tls_base + path; }

    void reset();
    // Merges a JSON merge patch into the server's knobs (see tools/standin_server/*.cpp).
    void set_state(const Json& patch);
    // Replaces the answer of (method, path): {"status", "json" | "body", "content_type",
    // "headers", "delay_ms", "times"} are taken from `answer`.
    void answer(const std::string& method, const std::string& path, const Json& answer);
    // Requests that reached `path` ("" for all), oldest first.
    Json requests(const std::string& path = "") const;

private:
    void start(const std::vector<std::string>& extra_arguments);

    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_base;
    std::string m_tls_base;
    bool m_had_base = false;
    std::string m_previous_base;
};

}  // namespace ovra::testing
