#pragma once
// The real program started by an end-to-end test: a fresh per-user root, a stand-in server of
// its own, a DevTools port to drive the program's pages through tests/e2e/cdp.mjs, when asked
// an X display of its own to drive its windows with xdotool, and the program's whole process
// group ended with the test.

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
// `text` as one single-quoted shell word.
std::string shell_quote(const std::string& text);
// The files under `folder`, its subfolders' included, sorted; none when it does not exist.
std::vector<fs::path> files_under(const fs::path& folder);
// Waits for a text in a file the program writes (the condition, not a fixed time).
bool wait_for_text(const fs::path& file, const std::string& text, int ms);
// A page script that drops the files (shown name, file) on the page's drop zone (or the element
// `zone` selects) as a planner does and records in window.__progress every progress line the
// page shows; true once dropped.
std::string drop_script(const std::vector<std::pair<std::string, fs::path>>& files,
                        const std::string& zone = ".ovra-dropzone");

// libfaketime, which scripts/install brings.
inline constexpr const char* FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
// Variables that start the program's wall clock, and its web engine's, at `local_time`
// ("2027-01-15 09:30:00" in the program's zone), running on from there; timers keep their
// lengths. The variables of the test's own run (its own clock, a sanitizer's preload) stay.
std::vector<std::pair<std::string, std::string>> program_clock_at(const std::string& local_time);

// Records in window.seenToasts every toast the page shows, as "class|text".
inline constexpr const char* WATCH_TOASTS_SCRIPT =
    "(() => { window.seenToasts = []; new MutationObserver(() => {"
    " for (const t of document.querySelectorAll('.ovra-toast')) {"
    "  const seen = t.className + '|' + t.querySelector('.ovra-toast__text').textContent;"
    "  if (!window.seenToasts.includes(seen)) window.seenToasts.push(seen); } })"
    ".observe(document.body, {childList: true, subtree: true}); return true; })()";
// One toast as WATCH_TOASTS_SCRIPT records it, in a list of its own.
std::string toast(const std::string& level, const std::string& text);
// A page script that clicks the first enabled element `selector` finds; true once it could.
std::string click(const std::string& selector);
// A page script that types `value` into the first element `selector` finds, as an input
// event; true once it could.
std::string type_into(const std::string& selector, const std::string& value);
// The same, the click made just after the answer: a click that opens a modal dialog holds the
// program's window thread, and with it any answer to the test, until the dialog closes.
std::string click_later(const std::string& selector);
// A page script that clicks the enabled button labelled `label` just after the answer.
std::string click_button_later(const std::string& label);

// A window's place and size on the program's own display.
struct Geometry {
    int x = -1, y = -1, width = 0, height = 0;
};

struct ProgramStart {
    // A login result handed in at start opens the main window; without it the login page shows.
    bool signed_in = true;
    // Start as a machine whose GPU has already failed: the test display has none, and with the
    // GPU on the login view's first frame ends the child, racing the DevTools connection.
    bool without_gpu = true;
    // More variables for the program alone.
    std::vector<std::pair<std::string, std::string>> environment;
    // The program on a virtual X screen of its own instead of offscreen, so that its windows
    // can be driven from outside (xdotool) without other tests' windows taking the focus.
    bool own_display = false;
    // The size of that screen.
    std::string screen = "1600x1000";
    // The program run from a folder of the root, linked to the build's: what it writes beside
    // itself (a change of the customer-data folder writes "settings.ini" there) stays the test's.
    bool own_installation = false;
};

// The dashboard page's path once it is on screen; never the empty document ("blank") that its
// view holds, already under the dashboard's address, until the page itself has loaded.
inline constexpr const char* DASHBOARD_SHOWN =
    "document.visibilityState === 'visible' && location.pathname.endsWith('/dashboard.html') && location.pathname";

// Fills the login page as planner01 and submits it; true once it could.
inline constexpr const char* SIGN_IN_SCRIPT = R"((() => {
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

class E2eProgram {
public:
    E2eProgram();
    ~E2eProgram();

    void start(const ProgramStart& options = {});
    // Ends the program's whole process group, so that `start` can run it again on the same root.
    void stop();
    // Starts signed in and without GPU; true once the dashboard is on screen.
    bool start_signed_in();
    bool started() const { return m_pid > 0; }
    // The program's process group (the launcher's id), -1 when not started.
    pid_t group() const { return m_pid; }
    // The folder a start with own_installation runs the program from.
    fs::path installation() const;
    // The program's own X display (":N"), empty when it runs offscreen.
    const std::string& display() const { return m_display; }
    // Ends the program at once, as a crash would (its display too); start() runs it again on
    // the same per-user root.
    void kill();

    // Evaluates `expression` in the page whose address holds `page` until it is true-valued;
    // returns the value as JSON text ("null" when it never was).
    std::string evaluate(const std::string& page, const std::string& expression, int ms = 60000) const;
    std::string log_text() const { return read_text(log); }
    // Whether the test's display and the program still run, and the launcher's log: which step
    // of a start failed.
    std::string describe() const;

    // On the program's own display: runs xdotool with `arguments` (already quoted for the
    // shell) and returns its standard output.
    std::string xdotool(const std::string& arguments) const;
    // The id of a visible window of the program titled exactly `title`, polled until it
    // shows; "" when it did not within `ms`.
    std::string wait_for_window(const std::string& title, int ms = 30000) const;
    // Where xdotool's window `window` is.
    Geometry geometry_of(const std::string& window) const;
    // On the program's own display: asks the window to close, as its title bar's close button
    // does; true once asked.
    bool close_window(const std::string& window) const;
    // True once no visible window of the program is titled `title` any more.
    bool wait_for_window_gone(const std::string& title, int ms = 30000) const;
    // On the program's own display the file dialogs open in this folder (empty unless the test
    // puts files there).
    fs::path downloads() const { return root.path() / "downloads"; }
    // The toasts the page has shown since WATCH_TOASTS_SCRIPT ran there that hold `part`, once
    // there is one.
    std::string toasts_with(const std::string& page, const std::string& part) const;
    // On the program's own display: drags `files` from a stand-in file manager onto the point
    // (x, y) and lets go once the window there has taken the drag. "" once dropped; otherwise
    // what went wrong. The file manager runs on until the next drag or the program's end, since
    // the target reads the files' names from it after the drop.
    std::string drag_files_onto(const std::vector<fs::path>& files, int x, int y);
    // Saves the PDF preview window titled `preview_title` as `file_name` in downloads() the way
    // a planner does: the preview's save button (its default button) by the keyboard, the name
    // typed into the save dialog, the confirmation box closed. "" when every window came and
    // went; otherwise what was missing and the program's visible windows.
    std::string save_pdf_preview(const std::string& preview_title, const std::string& file_name) const;

    TempRoot root;
    StandinServer server;
    const int port;
    const fs::path log;

private:
    std::string start_display(const std::string& screen);
    std::string start_display_once(const std::string& screen);
    bool program_ended() const;
    // Why the last start did not start the program, when its display failed (also on stderr,
    // as the benchmarks that start the program have no test to fail).
    std::string m_start_failure;
    // The ids of the program's visible windows titled exactly `title`, one a line.
    std::string visible_windows(const std::string& title) const;

    pid_t m_pid = -1;
    void end_drag_source();

    pid_t m_display_pid = -1;
    pid_t m_drag_source = -1;
    std::string m_display;
    std::string m_screen;
};

}  // namespace ovra::testing
