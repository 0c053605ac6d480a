#include "tests/e2e/e2e_program.h"

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <QTcpServer>

#include "tests/support/child_process.h"

namespace ovra::testing {

namespace {

int free_port() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

fs::path program_bin_dir() {
    return fs::path(OVRA_BINARY_DIR) / "bin";
}

std::string read_text(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? read_bytes(path) : std::string();
}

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

bool wait_for_text(const fs::path& file, const std::string& text, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (read_text(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

E2eProgram::E2eProgram() : port(free_port()), log(root.path() / "logs" / "app.log") {}

E2eProgram::~E2eProgram() {
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void E2eProgram::start(const ProgramStart& options) {
    if (options.without_gpu)
        write_bytes(root.path() / "logs" / "gpu-mode.json",
                    Json{{"safe_mode", true}, {"safe_mode_enabled_at_epoch", std::time(nullptr)}}.dump());
    std::vector<std::pair<std::string, std::string>> environment = {
        {"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(port)}};
    if (options.signed_in)
        environment.emplace_back("OVRA_TEST_LOGIN_RESULT",
                                 R"({"token": "login-token", "session_token": "session-token",
    "user": {"id": 1001, "login_id": "planner01", "name": "김설계", "role": "user"}})");
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    for (const auto& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
    m_pid = start_owned_child({(program_bin_dir() / "Ovra").string()}, {.own_group = true});
    for (const auto& [name, value] : environment)
        unsetenv(name.c_str());
}

bool E2eProgram::start_signed_in() {
    start();
    return started() && wait_for_text(log, "page reveal: dashboard", 60000);
}

std::string E2eProgram::evaluate(const std::string& page, const std::string& expression, int ms) const {
    const std::string script = (fs::path(OVRA_SOURCE_DIR) / "tests" / "e2e" / "cdp.mjs").string();
    return run("node " + shell_quote(script) + " " + std::to_string(port) + " " + shell_quote(page) + " " +
               shell_quote(expression) + " " + std::to_string(ms) + " 2>/dev/null");
}

}  // namespace ovra::testing
