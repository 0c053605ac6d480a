#include "tests/support/standin_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "app/common/http_client.h"
#include "app/common/server_base.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_tls.h"

namespace ovra::testing {

namespace {

std::string server_binary() {
#ifdef OVRA_BINARY_DIR
    return std::string(OVRA_BINARY_DIR) + "/bin/ovra_standin_server";
#else
    return "ovra_standin_server";
#endif
}

Json checked_json(const common::HttpResponse& response) {
    if (response.status != 200)
        throw std::runtime_error("stand-in server refused a steering call: " + response.body);
    return response.json();
}

}  // namespace

StandinServer::StandinServer() {
    start({});
}

StandinServer::StandinServer(const TestCertificates& tls) {
    start({"--tls-cert", tls.cert_file().string(), "--tls-key", tls.key_file().string()});
}

void StandinServer::start(const std::vector<std::string>& extra_arguments) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> arguments = {server_binary(), "--port", "0"};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    m_pid = start_owned_child(arguments, {.stdout_fd = fds[1]});
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    auto read_line = [&fds] {
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    };
    m_port = std::atoi(read_line().c_str());
    int tls_port = extra_arguments.empty() ? 1 : std::atoi(read_line().c_str());
    close(fds[0]);
    if (m_port <= 0 || tls_port <= 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("stand-in server gave no port");
    }
    if (!extra_arguments.empty())
        m_tls_base = "https://127.0.0.1:" + std::to_string(tls_port);
    m_base = "http://127.0.0.1:" + std::to_string(m_port);
    if (const char* previous = std::getenv("OVRA_SERVER_BASE")) {
        m_had_base = true;
        m_previous_base = previous;
    }
    set_env("OVRA_SERVER_BASE", m_base);
    common::reload_server_base();
}

StandinServer::~StandinServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_had_base)
        setenv("OVRA_SERVER_BASE", m_previous_base.c_str(), 1);
    else
        unsetenv("OVRA_SERVER_BASE");
    common::reload_server_base();
}

void StandinServer::reset() {
    checked_json(common::http_send_json("POST", url("/__standin/reset"), Json::object()));
}

void StandinServer::set_state(const Json& patch) {
    checked_json(common::http_send_json("POST", url("/__standin/state"), patch));
}

void StandinServer::answer(const std::string& method, const std::string& path, const Json& answer) {
    Json override_rule = answer;
    override_rule["method"] = method;
    override_rule["path"] = path;
    checked_json(common::http_send_json("POST", url("/__standin/override"), override_rule));
}

Json StandinServer::requests(const std::string& path) const {
    common::HttpQuery query;
    if (!path.empty())
        query.emplace_back("path", path);
    return checked_json(common::http_get(url("/__standin/requests"), query));
}

}  // namespace ovra::testing
