// The real program against the stand-in server: a login result handed in at start opens
// the main window, and its dashboard page is on screen with the sidebar beside it; the
// login page filled over the DevTools protocol signs in, the logout returns to it, and a
// session the server revokes ends with its message.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include <QByteArray>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "app/common/base64.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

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

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Evaluates `expression` in the page whose address holds `page` until it is true-valued;
// returns the value as JSON text ("null" when it never was).
std::string evaluate(int port, const std::string& page, const std::string& expression, int ms = 30000) {
    const std::string script = (fs::path(OVRA_SOURCE_DIR) / "tests" / "e2e" / "cdp.mjs").string();
    const std::string command = "node " + shell_quote(script) + " " + std::to_string(port) + " " + shell_quote(page) +
                                " " + shell_quote(expression) + " " + std::to_string(ms) + " 2>/dev/null";
    return run(command);
}

class Program {
public:
    Program(const testing::TempRoot& root, int debug_port) {
        setenv("QTWEBENGINE_REMOTE_DEBUGGING", ("127.0.0.1:" + std::to_string(debug_port)).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
        const std::string program = (BIN / "Ovra").string();
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawn(&m_pid, program.c_str(), nullptr, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    }
    ~Program() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// A login result handed in at start.
const char* const kLoginResult = R"({"token": "login-token", "session_token": "session-token",
    "user": {"id": 1001, "login_id": "planner01", "name": "김설계", "role": "user"}})";

// The test display has no GPU: with the GPU on, the login view's first frame ends the child and
// the launcher starts it again in safe mode, racing the DevTools connection. Start as a machine
// that has already fallen back.
void start_without_gpu(const testing::TempRoot& root) {
    testing::write_bytes(root.path() / "logs" / "gpu-mode.json",
                         Json{{"safe_mode", true}, {"safe_mode_enabled_at_epoch", std::time(nullptr)}}.dump());
}

TEST(EndToEnd, LoginOpensTheMainWindowWithTheDashboardOnScreen) {
    if (!fs::exists(BIN / "app" / "assets" / "dashboard.html"))
        GTEST_SKIP() << "the program ships no dashboard page yet";
    testing::TempRoot root;
    testing::StandinServer server;
    const int port = free_port();
    setenv("OVRA_TEST_LOGIN_RESULT", kLoginResult, 1);
    Program program(root, port);
    unsetenv("OVRA_TEST_LOGIN_RESULT");
    ASSERT_TRUE(program.started());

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

    ASSERT_TRUE(revealed) << read_text(log);
    EXPECT_NE(page.find("/app/assets/dashboard.html\""), std::string::npos) << page;
    EXPECT_NE(sidebar.find("/app/assets/sidebar"), std::string::npos) << sidebar;
    EXPECT_NE(read_text(log).find("page enter: dashboard (first_load=True)"), std::string::npos);
    EXPECT_FALSE(heartbeat.empty()) << "the session did not start";
}

const char* const kSignIn = R"((() => {
  const box = document.getElementById('ovraRememberAccount');
  const id = document.getElementById('login_id');
  const pw = document.getElementById('password');
  if (!box || !id || !pw) return false;
  id.value = 'planner01';
  id.dispatchEvent(new Event('input', {bubbles: true}));
  pw.value = 'ovra-demo';
  pw.dispatchEvent(new Event('input', {bubbles: true}));
  document.getElementById('submit').click();
  return true;
})())";

const char* const kDashboardShown = "document.visibilityState === 'visible' && location.pathname";

TEST(EndToEnd, SignInThroughTheLoginPageLogOutAndRevocation) {
    if (!fs::exists(BIN / "app" / "assets" / "dashboard.html"))
        GTEST_SKIP() << "the program ships no dashboard page yet";
    testing::TempRoot root;
    testing::StandinServer server;
    const int port = free_port();
    start_without_gpu(root);
    Program program(root, port);
    ASSERT_TRUE(program.started());
    const fs::path log = root.path() / "logs" / "app.log";

    ASSERT_EQ(evaluate(port, "/login.html", kSignIn), "true") << read_text(log);
    const std::string dashboard = evaluate(port, "dashboard.html", kDashboardShown, 60000);
    EXPECT_NE(dashboard.find("/app/assets/dashboard.html\""), std::string::npos) << dashboard << read_text(log);

    // Logout from the sidebar: back to the login page, the server session ended.
    // Clicked after the answer: the page goes away with the main window.
    ASSERT_EQ(evaluate(port, "sidebar",
                       "(() => { const b = document.querySelector('.sb-logout'); "
                       "if (!b) return false; setTimeout(() => b.click(), 50); return true; })()"),
              "true")
        << run("curl -s http://127.0.0.1:" + std::to_string(port) + "/json") << read_text(log);
    ASSERT_TRUE(wait_for_text(log, "Logout residue cleanup completed", 30000)) << read_text(log);
    EXPECT_EQ(evaluate(port, "/login.html", "document.getElementById('ovraRememberAccount') !== null"), "true");
    EXPECT_EQ(server.requests("/api/auth/logout").size(), 1u);

    // Signed in again; the server revokes the session at the next check.
    ASSERT_EQ(evaluate(port, "/login.html", kSignIn), "true");
    EXPECT_NE(evaluate(port, "dashboard.html", kDashboardShown, 60000).find("dashboard.html"), std::string::npos);
    server.set_state(Json{{"session", {{"status", "revoked"}}}});
    ASSERT_TRUE(
        wait_for_text(log, "Session ended by the server: 다른 기기에서 로그인되어 현재 세션이 종료되었습니다.", 45000))
        << read_text(log);
    EXPECT_NE(read_text(log).find("Revoked-session residue cleanup completed"), std::string::npos);
    EXPECT_EQ(evaluate(port, "dashboard.html", "document.visibilityState === 'hidden'"), "true");
    EXPECT_EQ(server.requests("/api/auth/logout").size(), 1u);
    EXPECT_EQ(read_text(root.path() / "logs" / "launcher.log").find("exit_code=1"), std::string::npos)
        << "the program ended abnormally";
}

// Drops files on the records page's drop zone and records every page-progress line it shows.
std::string drop_script(const std::vector<std::pair<std::string, fs::path>>& files) {
    std::string list;
    for (const auto& [name, path] : files)
        list += "[" + Json(name).dump() + ", " + Json(common::base64_encode(testing::read_bytes(path))).dump() + "],";
    return "(() => {\n"
           "  const zone = document.querySelector('.ovra-dropzone');\n"
           "  if (!zone) return false;\n"
           "  window.__progress = [];\n"
           "  new MutationObserver(() => {\n"
           "    const sub = document.querySelector('.ovra-progress__sub')?.textContent;\n"
           "    if (sub && !window.__progress.includes(sub)) window.__progress.push(sub);\n"
           "  }).observe(document.body, { subtree: true, childList: true, characterData: true });\n"
           "  const data = new DataTransfer();\n"
           "  for (const [name, b64] of [" +
           list +
           "])\n"
           "    data.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));\n"
           "  for (const type of ['dragenter', 'dragover', 'drop'])\n"
           "    zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));\n"
           "  return true;\n"
           "})()";
}

TEST(EndToEnd, RecordsPageTakesAPersonsThreeRecordPdfsOneProtected) {
    if (!fs::exists(BIN / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page yet";
    testing::TempRoot root;
    testing::StandinServer server;
    const int port = free_port();
    start_without_gpu(root);
    setenv("OVRA_TEST_LOGIN_RESULT", kLoginResult, 1);
    Program program(root, port);
    unsetenv("OVRA_TEST_LOGIN_RESULT");
    ASSERT_TRUE(program.started());
    const fs::path log = root.path() / "logs" / "app.log";
    ASSERT_TRUE(wait_for_text(log, "page reveal: dashboard", 60000)) << read_text(log);

    ASSERT_EQ(evaluate(port, "sidebar",
                       "(() => { const b = document.querySelector('[data-page=records]'); "
                       "if (!b) return false; b.click(); return true; })()"),
              "true");
    ASSERT_TRUE(wait_for_text(log, "page reveal: records", 60000)) << read_text(log);

    const fs::path pdfs = fs::path(OVRA_TEST_DATA) / "record_pdf";
    const fs::path script = root.path() / "drop.js";
    testing::write_bytes(script, drop_script({{"홍길동_기본진료내역.pdf", pdfs / "basic_protected_birth_date.pdf"},
                                              {"홍길동_세부진료정보.pdf", pdfs / "detail_with_surgery.pdf"},
                                              {"홍길동_처방조제정보.pdf", pdfs / "prescription_continued.pdf"}}));
    ASSERT_EQ(evaluate(port, "records.html", "@" + script.string()), "true");

    // The protected file asks for the birth date.
    ASSERT_EQ(
        evaluate(
            port, "records.html",
            "(() => { const i = document.querySelector('.ovra-modal input[name=birth_date]'); if (!i) return false; "
            "i.value = '19850102'; document.querySelector('.ovra-modal form').requestSubmit(); return true; })()"),
        "true")
        << read_text(log);

    const std::string shown = evaluate(
        port, "records.html",
        "document.querySelector('#rec-dashboard-title') && !document.querySelector('.ovra-progress') && "
        "JSON.stringify({"
        "title: document.querySelector('#rec-dashboard-title').textContent, "
        "tab: document.querySelector('.rec-tab.is-active')?.textContent, "
        "figures: [...document.querySelectorAll('.rec-figure')].map((f) => f.textContent), "
        "surgeries: document.querySelector('[aria-labelledby=rec-surgery-title] .ovra-card__header')?.textContent, "
        "progress: window.__progress})",
        120000);
    ASSERT_NE(shown, "null") << read_text(log);
    const Json page = Json::parse(Json::parse(shown).get<std::string>());
    EXPECT_EQ(page["title"], "홍길동_기본진료내역 전체요약");
    EXPECT_EQ(page["tab"], "임시홍길동_기본진료내역 (임시)");
    EXPECT_EQ(page["figures"][0], "방문6회");
    EXPECT_EQ(page["surgeries"], "수술 내역2건");
    // Each file's progress was on screen in turn.
    EXPECT_EQ(page["progress"],
              Json::parse(R"(["홍길동_기본진료내역.pdf", "홍길동_세부진료정보.pdf", "홍길동_처방조제정보.pdf"])"));

    // Excluding a surgery name stores it and reports it to the server.
    ASSERT_EQ(
        evaluate(port, "records.html",
                 "(() => { const b = [...document.querySelectorAll('.rec-evidence__line')].find((l) => "
                 "l.textContent.startsWith('충수절제술'))?.querySelector('button'); if (!b) return false; b.click(); "
                 "return true; })()"),
        "true");
    // The records are classified again without it; it stays listed with its undo button.
    EXPECT_EQ(
        evaluate(port, "records.html",
                 "document.querySelector('[aria-labelledby=rec-surgery-title] .ovra-card__header')?.textContent === "
                 "'수술 내역1건' && document.querySelector('.rec-excluded__item')?.textContent"),
        R"("충수절제술되돌리기")");
    ASSERT_TRUE(testing::wait_until([&] { return !server.requests("/api/app/rules/surgery-feedback").empty(); }));
    EXPECT_EQ(server.requests("/api/app/rules/surgery-feedback")[0]["json"]["target"], "충수절제술");
}

// The customers page of the running program: a customer added through its form, three
// record CSVs dropped on its import area, and the stored files listed under the customer.
TEST(EndToEnd, AddACustomerAndImportThreeRecordCsvs) {
    if (!fs::exists(BIN / "app" / "assets" / "customers.html"))
        GTEST_SKIP() << "the program ships no customers page yet";
    testing::TempRoot root;
    testing::StandinServer server;
    const int port = free_port();
    start_without_gpu(root);
    setenv("OVRA_TEST_LOGIN_RESULT", kLoginResult, 1);
    Program program(root, port);
    unsetenv("OVRA_TEST_LOGIN_RESULT");
    ASSERT_TRUE(program.started());
    const fs::path log = root.path() / "logs" / "app.log";
    ASSERT_TRUE(wait_for_text(log, "page reveal: dashboard", 60000)) << read_text(log);

    ASSERT_EQ(evaluate(port, "sidebar",
                       "(() => { const b = document.querySelector('[data-page=customers]'); "
                       "if (!b) return false; b.click(); return true; })()"),
              "true");
    ASSERT_EQ(evaluate(port, "customers.html",
                       "(() => { const b = document.querySelector('.ovra-page-header__actions button'); "
                       "if (!b || document.visibilityState !== 'visible') return false; b.click(); return true; })()"),
              "true")
        << read_text(log);
    ASSERT_EQ(evaluate(port, "customers.html",
                       "(() => { const form = document.querySelector('.cu-form'); if (!form) return false;"
                       "for (const [name, value] of [['name', '김테스트'], ['birth_date', '1985-03-02']]) {"
                       "  const input = form.querySelector(`[name=${name}]`); input.value = value;"
                       "  input.dispatchEvent(new Event('input', {bubbles: true})); }"
                       "setTimeout(() => form.querySelector('button[type=submit]').click(), 50); return true; })()"),
              "true");
    ASSERT_EQ(evaluate(port, "customers.html",
                       "document.querySelector('#cu-detail-title')?.textContent === '김테스트1' && "
                       "!!document.querySelector('.ovra-dropzone')"),
              "true")
        << read_text(log);

    std::string files = "[";
    for (const char* name : {"basic_utf8.csv", "detail_utf8.csv", "prescription_utf8.csv"}) {
        const std::string bytes = testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / name);
        files += std::string(files.size() > 1 ? "," : "") + "['" + name + "', '" +
                 QByteArray::fromStdString(bytes).toBase64().toStdString() + "']";
    }
    files += "]";
    ASSERT_EQ(evaluate(port, "customers.html",
                       "(() => { const transfer = new DataTransfer();"
                       "for (const [name, data] of " +
                           files +
                           ") {"
                           "  const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));"
                           "  transfer.items.add(new File([bytes], name, {type: 'text/csv'})); }"
                           "document.querySelector('.ovra-dropzone').dispatchEvent("
                           "  new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));"
                           "return true; })()"),
              "true");
    const std::string listed =
        evaluate(port, "customers.html",
                 "(() => { const names = [...document.querySelectorAll('.cu-file__name')].map((e) => e.textContent);"
                 "return names.length === 3 ? names.sort().join('|') : false; })()",
                 60000);
    EXPECT_EQ(listed, "\"[1] 기본진료내역.csv|[1] 세부진료정보.csv|[1] 처방조제정보.csv\"") << read_text(log);
}

}  // namespace
}  // namespace ovra
