// The disclosure analysis in the real program against the stand-in server: a customer
// registered and given the three record CSVs of a test person through the customer register,
// the analysis run under "33155_general" on the disclosure page, the result disease by disease
// and the AI follow-up on screen, the switch to "3n5_simple", and the report handed to the PDF
// preview.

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

#include "app/disclosure/result_store.h"
#include "app/features/customers/runtime.h"
#include "app/features/dashboard/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace ovra {
namespace {

namespace fs = std::filesystem;

const fs::path BIN = fs::path(OVRA_BINARY_DIR) / "bin";

std::string read_text(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? testing::read_bytes(path) : std::string();
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Evaluates `expression` in the page whose address holds `page` until it is true-valued; the
// value as JSON text ("null" when it never was).
std::string evaluate(int port, const std::string& page, const std::string& expression, int ms = 60000) {
    const std::string script = (fs::path(OVRA_SOURCE_DIR) / "tests" / "e2e" / "cdp.mjs").string();
    const std::string command = "node " + quoted(script) + " " + std::to_string(port) + " " + quoted(page) + " " +
                                quoted(expression) + " " + std::to_string(ms) + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
            out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out;
}

TEST(EndToEnd, DisclosureAnalysisOfARegisteredCustomer) {
    if (!fs::exists(BIN / "app" / "assets" / "disclosure_analysis.html"))
        GTEST_SKIP() << "the program ships no disclosure page";
    testing::TempRoot root;
    testing::StandinServer server;
    server.set_state(Json{{"ai", {{"analysis", {{"summary", "당뇨 치료 이력은 고지해야 합니다."}}}}}});

    // The customer and their records, through the register the program uses.
    root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const Json added = features::customers::add_customer({{"name", "홍길동"}, {"phone", "010-1234-5678"}});
    const std::string code = added["code"].get<std::string>();
    const fs::path in = root.path() / "in";
    for (const auto& [from, to] :
         {std::pair{"basic_utf8.csv", "기본진료내역.csv"}, std::pair{"detail_utf8.csv", "세부진료내역.csv"},
          std::pair{"prescription_utf8.csv", "처방조제내역.csv"}})
        testing::write_bytes(in / to, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / from));
    const Json saved = features::customers::save_customer_record_uploads(
        code, "홍길동",
        {(in / "기본진료내역.csv").string(), (in / "세부진료내역.csv").string(), (in / "처방조제내역.csv").string()});
    ASSERT_EQ(saved["saved_count"], 3);

    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    setenv("QTWEBENGINE_REMOTE_DEBUGGING", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
    // The program opens what this test stored protected with the test's key.
    setenv("OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").c_str(), 1);
    setenv("OVRA_TEST_LOGIN_RESULT",
           R"({"token": "login-token", "session_token": "session-token",
               "user": {"id": 1001, "login_id": "planner01", "name": "김설계", "role": "user"}})",
           1);
    const std::string program = (BIN / "Ovra").string();
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    unsetenv("OVRA_TEST_LOGIN_RESULT");
    unsetenv("OVRA_PROTECTION_KEY_FILE");
    ASSERT_GT(pid, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    const fs::path log = root.path() / "logs" / "app.log";

    // To the disclosure page through the sidebar.
    ASSERT_EQ(evaluate(port, "sidebar",
                       "(() => { const b = document.querySelector('[data-page=disclosure_analysis]');"
                       " if (!b) return false; b.click(); return true; })()"),
              "true")
        << read_text(log);
    const std::string page = "disclosure_analysis.html";
    const std::string tab = "document.querySelector('.da-tab.is-active')?.dataset.code";
    ASSERT_EQ(evaluate(port, page, tab), "\"" + code + "\"")
        << evaluate(port, page, "document.body.innerText", 5000) << read_text(log);

    // The run: the result disease by disease, then the AI follow-up in its card.
    ASSERT_EQ(evaluate(port, page,
                       "(() => { const b = document.querySelector('[data-run]');"
                       " if (!b || b.disabled) return false; b.click(); return true; })()"),
              "true");
    const std::string rows = evaluate(port, page,
                                      "document.querySelectorAll('.da-table tbody tr').length > 0 && "
                                      "document.querySelector('.da-summary h2').textContent");
    EXPECT_EQ(rows, "\"홍길동 · 일반심사 33155\"") << read_text(log);
    EXPECT_EQ(evaluate(port, page,
                       "document.querySelector('.da-ai')?.dataset.aiState === 'done' && "
                       "document.querySelector('.da-ai__lines li').textContent"),
              "\"당뇨 치료 이력은 고지해야 합니다.\"");
    EXPECT_EQ(server.requests("/api/ai/analyze").size(), 1u);

    // The criteria switch shows the result recomputed from the stored one.
    EXPECT_EQ(evaluate(port, page,
                       "(() => { const s = document.querySelector('select[name=criteria]'); s.value = '3n5_simple';"
                       " s.dispatchEvent(new Event('change')); return true; })()"),
              "true");
    EXPECT_EQ(evaluate(port, page,
                       "document.querySelector('.da-summary h2')?.textContent.includes('3N5') && "
                       "document.querySelector('.da-ai').dataset.aiState"),
              "\"stale\"");

    // The report goes to the PDF preview: stored for the criteria, then the preview opens.
    EXPECT_EQ(evaluate(port, page,
                       "(() => { const b = document.querySelector('.da-report-actions button:last-child');"
                       " if (!b) return false; b.click(); return true; })()"),
              "true");
    const fs::path report = disclosure::get_report_path(features::dashboard::_test_db_dir(), code, "3n5_simple");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_text(report).find("3N5 간편심사") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string stored = read_text(report);
    EXPECT_NE(stored.find("3N5 간편심사"), std::string::npos);
    EXPECT_EQ(stored.find("group-actions"), std::string::npos);
    EXPECT_EQ(stored.find("report-body-fallback"), std::string::npos);
}

}  // namespace
}  // namespace ovra
