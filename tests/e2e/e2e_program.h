#pragma once
// The real program started by an end-to-end test: a fresh per-user root, a stand-in server of
// its own, a DevTools port to drive the program's pages through tests/e2e/cdp.mjs, and the
// program's whole process group ended with the test.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

namespace ovra::testing {

namespace fs = std::filesystem;

// The build's program folder (the program and its shipped pages).
fs::path program_bin_dir();
// The file's text; "" when it does not exist.
std::string read_text(const fs::path& path);
// Runs a shell command and returns its standard output.
std::string run(const std::string& command);
// Waits for a text in a file the program writes (the condition, not a fixed time).
bool wait_for_text(const fs::path& file, const std::string& text, int ms);

struct ProgramStart {
    // A login result handed in at start opens the main window; without it the login page shows.
    bool signed_in = true;
    // Start as a machine whose GPU has already failed: the test display has none, and with the
    // GPU on the login view's first frame ends the child, racing the DevTools connection.
    bool without_gpu = true;
    // More variables for the program alone.
    std::vector<std::pair<std::string, std::string>> environment;
};

class E2eProgram {
public:
    E2eProgram();
    ~E2eProgram();

    void start(const ProgramStart& options = {});
    // Starts signed in and without GPU; true once the dashboard is on screen.
    bool start_signed_in();
    bool started() const { return m_pid > 0; }

    // Evaluates `expression` in the page whose address holds `page` until it is true-valued;
    // returns the value as JSON text ("null" when it never was).
    std::string evaluate(const std::string& page, const std::string& expression, int ms = 60000) const;
    std::string log_text() const { return read_text(log); }

    TempRoot root;
    StandinServer server;
    const int port;
    const fs::path log;

private:
    pid_t m_pid = -1;
};

}  // namespace ovra::testing
