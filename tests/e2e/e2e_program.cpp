#include "tests/e2e/e2e_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include <QTcpServer>

#include <X11/Xlib.h>

#include "app/common/base64.h"
#include "app/common/json.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace ovra::testing {

namespace {

int free_port() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Polls `done` every 20 ms until it is true or `ms` have passed; its last answer.
template <typename Done>
bool poll_until(Done done, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits until every process of the group `group` has been reaped: the program's own process
// outlives the launcher as a zombie until init reaps it, and until then the lock of its single
// instance counts as held, so a start right after would find the program still running.
void wait_for_group_gone(pid_t group) {
    poll_until([group] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 10000);
}

// X servers claim display numbers through lock files in /tmp: two that start side by side can
// both take a dead server's number, and the loser's clients then cannot connect. The test runs'
// own servers start and end one at a time, machine-wide.
class XServerTurn {
public:
    XServerTurn() : m_fd(::open("/tmp/.ovra-e2e-xserver.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~XServerTurn() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    XServerTurn(const XServerTurn&) = delete;
    XServerTurn& operator=(const XServerTurn&) = delete;

private:
    int m_fd;
};

// Ended, not killed: the X server removes its lock file and socket itself.
void end_display(pid_t& display_pid) {
    if (display_pid <= 0)
        return;
    XServerTurn turn;
    ::kill(display_pid, SIGTERM);
    ::waitpid(display_pid, nullptr, 0);
    display_pid = -1;
}

bool accepts_clients(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr)
        return false;
    XCloseDisplay(connection);
    return true;
}

}  // namespace

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

fs::path program_bin_dir() {
    return fs::path(OVRA_BINARY_DIR) / "bin";
}

std::string read_text(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? read_bytes(path) : std::string();
}

std::vector<std::pair<std::string, std::string>> program_clock_at(const std::string& local_time) {
    std::string preload = FAKETIME_LIBRARY;
    if (const char* own = std::getenv("LD_PRELOAD"); own != nullptr && *own != '\0')
        preload = std::string(own).find(FAKETIME_LIBRARY) == std::string::npos ? preload + " " + own : own;
    // "@" starts the clock there; a clock faked by offset for the whole run is replaced.
    return {{"LD_PRELOAD", preload},
            {"FAKETIME", "@" + local_time},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
            {"FAKETIME_FORCE_MONOTONIC_FIX", "0"}};
}

std::string drop_script(const std::vector<std::pair<std::string, fs::path>>& files, const std::string& zone) {
    std::string list;
    for (const auto& [name, path] : files)
        list += "[" + Json(name).dump() + ", " + Json(common::base64_encode(testing::read_bytes(path))).dump() + "],";
    return "(() => {\n"
           "  const zone = document.querySelector(" +
           Json(zone).dump() +
           ");\n"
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

std::string toast(const std::string& level, const std::string& text) {
    return Json::array({"ovra-toast ovra-toast--" + level + "|" + text}).dump();
}

std::string click(const std::string& selector) {
    return "(() => { const b = document.querySelector(" + Json(selector).dump() +
           "); if (!b || b.disabled) return false; b.click(); return true; })()";
}

std::string type_into(const std::string& selector, const std::string& value) {
    return "(() => { const i = document.querySelector(" + Json(selector).dump() +
           "); if (!i) return false; i.value = " + Json(value).dump() +
           "; i.dispatchEvent(new Event('input', {bubbles: true})); return true; })()";
}

std::string click_later(const std::string& selector) {
    return "(() => { const b = document.querySelector(" + Json(selector).dump() +
           "); if (!b || b.disabled) return false; setTimeout(() => b.click(), 200); return true; })()";
}

std::string click_button_later(const std::string& label) {
    return "(() => { const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === " +
           Json(label).dump() +
           " && !b.disabled); if (!b) return false; setTimeout(() => b.click(), 200); return true; })()";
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

std::vector<fs::path> files_under(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

bool wait_for_text(const fs::path& file, const std::string& text, int ms) {
    return poll_until([&] { return read_text(file).find(text) != std::string::npos; }, ms);
}

E2eProgram::E2eProgram() : port(free_port()), log(root.path() / "logs" / "app.log") {}

E2eProgram::~E2eProgram() {
    stop();
    end_display(m_display_pid);
}

void E2eProgram::stop() {
    end_drag_source();
    if (m_pid <= 0)
        return;
    // Asked to end first, as a session's end does; killed when it has not within 10 seconds.
    ::kill(-m_pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    wait_for_group_gone(m_pid);
    m_pid = -1;
}

void E2eProgram::kill() {
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        wait_for_group_gone(m_pid);
        m_pid = -1;
    }
    end_display(m_display_pid);
    m_display.clear();
}

// A virtual X server that tells its display number on a pipe once it accepts clients; what
// went wrong when it did not. A later start of the same test keeps the server it has.
std::string E2eProgram::start_display(const std::string& screen) {
    // Reaped here when it has ended: its pid may not be signalled again.
    if (m_display_pid > 0 && ::waitpid(m_display_pid, nullptr, WNOHANG) != 0)
        m_display_pid = -1;
    if (m_display_pid > 0 && screen == m_screen && accepts_clients(m_display))
        return "";
    end_display(m_display_pid);
    m_display.clear();
    std::string failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        XServerTurn turn;
        failure = start_display_once(screen);
        if (failure.empty() && accepts_clients(m_display)) {
            m_screen = screen;
            return "";
        }
        if (failure.empty())
            failure = "display " + m_display + " refused a client";
        if (m_display_pid > 0) {
            ::kill(m_display_pid, SIGTERM);
            ::waitpid(m_display_pid, nullptr, 0);
        }
        m_display_pid = -1;
        m_display.clear();
    }
    return failure;
}

std::string E2eProgram::start_display_once(const std::string& screen) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe for the X server's display number";
    const auto began = std::chrono::steady_clock::now();
    m_display_pid =
        // Without -noreset the server resets when its last client leaves, and drops the clients
        // that connect during the reset: a program started right after another ended could not start.
        start_owned_child({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp",
                           "-noreset"},
                          {.stdout_fd = fds[1], .own_group = true});
    ::close(fds[1]);
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.empty()) {
        m_display = ":" + number;
        return "";
    }
    const long long waited =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
    std::string state = " (it still runs)";
    int status = 0;
    if (m_display_pid <= 0)
        state = " (it did not start)";
    else if (::waitpid(m_display_pid, &status, WNOHANG) == m_display_pid) {
        m_display_pid = -1;
        state = WIFEXITED(status) ? " (it ended with exit code " + std::to_string(WEXITSTATUS(status)) + ")"
                                  : " (it ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return "Xvfb told no display number after " + std::to_string(waited) + " s" + state;
}

std::string E2eProgram::describe() const {
    std::string said = m_start_failure.empty() ? std::string() : m_start_failure + "; ";
    said += "display " + (m_display.empty() ? std::string("none") : m_display);
    if (m_display_pid > 0)
        said += ::waitpid(m_display_pid, nullptr, WNOHANG) == 0 ? ", its X server runs" : ", its X server ended";
    said += m_pid <= 0                                ? "; the program was not started"
            : ::waitpid(m_pid, nullptr, WNOHANG) == 0 ? "; the program runs"
                                                      : "; the program ended";
    return said + "\nlauncher.log:\n" + read_text(root.path() / "logs" / "launcher.log");
}

void E2eProgram::start(const ProgramStart& options) {
    if (options.without_gpu)
        write_bytes(root.path() / "logs" / "gpu-mode.json",
                    Json{{"safe_mode", true}, {"safe_mode_enabled_at_epoch", std::time(nullptr)}}.dump());
    // The sponsored pop-ups' settings, events and banners come from the stand-in too, never
    // from the product's own site.
    std::vector<std::pair<std::string, std::string>> environment = {
        {"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(port)}, {"OVRA_ADS_BASE_URL", server.base()}};
    if (options.signed_in)
        environment.emplace_back("OVRA_TEST_LOGIN_RESULT",
                                 R"({"token": "login-token", "session_token": "session-token",
    "user": {"id": 1001, "login_id": "planner01", "name": "김설계", "role": "user"}})");
    if (options.own_display) {
        // Without its display the program cannot show a window: the test says so, not a later wait.
        if (const std::string failed = start_display(options.screen); !failed.empty()) {
            m_start_failure = "the test's own X server did not start: " + failed;
            std::fprintf(stderr, "%s\n", m_start_failure.c_str());
            return;
        }
        environment.emplace_back("DISPLAY", m_display);
        environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        // The download folder, where the file dialogs open, is a folder of the root.
        fs::create_directories(downloads());
        write_bytes(root.path() / "xdg-config" / "user-dirs.dirs",
                    "XDG_DOWNLOAD_DIR=\"" + downloads().string() + "\"\n");
        environment.emplace_back("XDG_CONFIG_HOME", (root.path() / "xdg-config").string());
    }
    // The test's own variables come last and win.
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    environment.emplace_back("XDG_RUNTIME_DIR", root.path().string());
    // Its start sweeps the preview folders of dead runs: those of its own root alone.
    fs::create_directories(root.path() / "tmp");
    environment.emplace_back("TMPDIR", (root.path() / "tmp").string());
    // The variables are the program's alone; the test's own environment stays as it is.
    std::vector<std::string> program_environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (std::none_of(environment.begin(), environment.end(), [&](const auto& set) { return set.first == name; }))
            program_environment.push_back(text);
    }
    // The last value given for a name wins.
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (std::none_of(std::next(it), environment.end(), [&](const auto& later) { return later.first == it->first; }))
            program_environment.push_back(it->first + "=" + it->second);
    }
    if (options.own_installation) {
        // Not a symbolic link: the program takes its folder from the path it runs by, links resolved.
        const fs::path own = installation();
        std::error_code ec;
        fs::create_directories(own);
        if (!fs::exists(own / "Ovra", ec)) {
            fs::create_hard_link(program_bin_dir() / "Ovra", own / "Ovra", ec);
            if (ec)
                fs::copy_file(program_bin_dir() / "Ovra", own / "Ovra");
        }
        for (const char* name : {"app", "vantrel"}) {
            if (!fs::exists(fs::symlink_status(own / name, ec)))
                fs::create_symlink(program_bin_dir() / name, own / name);
        }
    }
    m_pid = start_owned_child({((options.own_installation ? installation() : program_bin_dir()) / "Ovra").string()},
                              {.own_group = true, .environment = &program_environment});
}

fs::path E2eProgram::installation() const {
    return root.path() / "install";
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

std::string E2eProgram::toasts_with(const std::string& page, const std::string& part) const {
    const std::string quoted = Json(part).dump();
    return evaluate(page, "window.seenToasts.some(t => t.includes(" + quoted +
                              ")) && window.seenToasts.filter(t => t.includes(" + quoted + "))");
}

void E2eProgram::end_drag_source() {
    if (m_drag_source <= 0)
        return;
    ::kill(-m_drag_source, SIGTERM);
    ::waitpid(m_drag_source, nullptr, 0);
    m_drag_source = -1;
}

std::string E2eProgram::drag_files_onto(const std::vector<fs::path>& files, int x, int y) {
    end_drag_source();
    const fs::path report = root.path() / "drag.log";
    std::error_code ec;
    fs::remove(report, ec);
    std::vector<std::string> arguments = {(fs::path(OVRA_BINARY_DIR) / "ovra_drag_source").string(), report.string()};
    for (const fs::path& file : files)
        arguments.push_back(file.string());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("DISPLAY=") && !text.starts_with("QT_QPA_PLATFORM="))
            environment.push_back(text);
    }
    environment.push_back("DISPLAY=" + m_display);
    environment.push_back("QT_QPA_PLATFORM=xcb");
    const pid_t source = start_owned_child(arguments, {.own_group = true, .environment = &environment});
    if (source <= 0)
        return "the drag source did not start";
    m_drag_source = source;
    std::string window;
    poll_until(
        [&] {
            window = xdotool("search --onlyvisible --pid " + std::to_string(source) + " --name '^drag source$'");
            window = window.substr(0, window.find('\n'));
            return !window.empty();
        },
        30000);
    if (window.empty())
        return "no drag source window";
    xdotool("mousemove --sync --window " + window + " 60 60 mousedown 1");
    // The pointer is moved until the target has answered that it takes the drag: a drop
    // before that answer is a drop nobody takes.
    int step = 0;
    const bool accepted = poll_until(
        [&] {
            xdotool("mousemove --sync " + std::to_string(x + (++step % 2)) + " " + std::to_string(y));
            return read_text(report).find("accepted") != std::string::npos;
        },
        30000);
    xdotool("mouseup 1");
    const bool ended_drag = poll_until(
        [&] {
            const std::string said = read_text(report);
            return said.find("dropped") != std::string::npos || said.find("ignored") != std::string::npos;
        },
        30000);
    const std::string said = read_text(report);
    if (!accepted)
        return "the window did not take the drag: " + said;
    if (!ended_drag || said.find("dropped") == std::string::npos)
        return "the drop was not taken: " + said;
    return "";
}

std::string E2eProgram::xdotool(const std::string& arguments) const {
    return run("DISPLAY=" + m_display + " xdotool " + arguments + " 2>/dev/null");
}

bool E2eProgram::close_window(const std::string& window) const {
    // What a window manager sends for the title bar's close button; xdotool has no such command.
    Display* display = XOpenDisplay(m_display.c_str());
    if (display == nullptr)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::stoul(window));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

std::string E2eProgram::visible_windows(const std::string& title) const {
    return xdotool("search --onlyvisible --pid " + std::to_string(m_pid) + " --name " + shell_quote("^" + title + "$"));
}

std::string E2eProgram::wait_for_window(const std::string& title, int ms) const {
    std::string id;
    // A program that ended shows no window later: the test fails now, not after the wait.
    poll_until(
        [&] {
            id = visible_windows(title);
            id = id.substr(0, id.find('\n'));
            return !id.empty() || program_ended();
        },
        ms);
    return id;
}

bool E2eProgram::program_ended() const {
    if (m_pid <= 0)
        return true;
    siginfo_t info{};
    // Not reaped: stop() and describe() still wait for it.
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

Geometry E2eProgram::geometry_of(const std::string& window) const {
    const std::string text = xdotool("getwindowgeometry " + window);
    std::smatch m;
    Geometry g;
    if (std::regex_search(text, m, std::regex(R"(Position: (-?\d+),(-?\d+))")))
        g.x = std::stoi(m[1]), g.y = std::stoi(m[2]);
    if (std::regex_search(text, m, std::regex(R"(Geometry: (\d+)x(\d+))")))
        g.width = std::stoi(m[1]), g.height = std::stoi(m[2]);
    return g;
}

bool E2eProgram::wait_for_window_gone(const std::string& title, int ms) const {
    return poll_until([&] { return visible_windows(title).empty(); }, ms);
}

std::string E2eProgram::save_pdf_preview(const std::string& preview_title, const std::string& file_name) const {
    const auto windows = [this] { return xdotool("search --onlyvisible --name . getwindowname %@"); };
    const std::string preview = wait_for_window(preview_title, 60000);
    if (preview.empty())
        return "no preview window; windows: " + windows();
    xdotool("windowfocus --sync " + preview + " key --clearmodifiers Return");
    const std::string chooser = wait_for_window("PDF 저장");
    if (chooser.empty())
        return "no save dialog; windows: " + windows();
    // The name alone in the dialog's empty folder: a typed path opens the name's completion
    // list whenever a folder of the path is listed late (a busy machine), and with the list open
    // Enter only closes the list.
    xdotool("windowfocus --sync " + chooser + " key --clearmodifiers ctrl+a type --delay 5 " + shell_quote(file_name));
    xdotool("key --clearmodifiers Return");
    const std::string saved_box = wait_for_window("저장 완료");
    if (saved_box.empty())
        return "no confirmation box; windows: " + windows();
    xdotool("windowfocus --sync " + saved_box + " key --clearmodifiers Return");
    if (!wait_for_window_gone("저장 완료"))
        return "the confirmation box stayed; windows: " + windows();
    return "";
}

}  // namespace ovra::testing
