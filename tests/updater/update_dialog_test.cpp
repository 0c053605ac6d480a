#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QPushButton>
#include <QTest>

#include "app/startup/app_startup.h"
#include "app/startup/update_dialog.h"
#include "tests/updater/updater_fixture.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::UpdaterTest;

// The NUL-separated entries of a /proc file.
std::vector<std::string> proc_list(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> out;
    std::string item;
    while (std::getline(in, item, '\0'))
        out.push_back(item);
    return out;
}

// The running process of `program` whose environment holds `entry`; 0 when there is none.
pid_t find_process(const fs::path& program, const std::string& entry) {
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (fs::read_symlink(dir.path() / "exe", ec) != program || ec)
            continue;
        for (const std::string& variable : proc_list(dir.path() / "environ")) {
            if (variable == entry)
                return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

// The start-up's update notice, "지금 업데이트" pressed: the built updater runs with the
// desktop program's command line and carries the update through to the installer.
TEST_F(UpdaterTest, UpdateNowStartsTheBuiltUpdater) {
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", m_root.path().string());
    const fs::path bin = fs::canonical(OVRA_BINARY_DIR "/bin");
    offer({{"version", "1.3.8"}, {"download_url", m_server.tls_url(standin_installer_path())}});

    ovra::startup::StartupOptions options;
    options.inform = [](const QString&, const QString&) {};
    options.warn = [](const QString&, const QString&) {};
    options.show_error = [](const QString& summary) { ADD_FAILURE() << summary.toStdString(); };
    bool login_started = false;
    options.start_login = [&](ovra::startup::StartupContext&) { login_started = true; };
    bool shown = false;
    options.show_update_dialog = [&](const QString& url, const QString& notes, bool forced, const QString& latest) {
        shown = true;
        EXPECT_FALSE(forced);
        ovra::startup::UpdateDialog dialog(url, notes, forced, latest);
        dialog.set_executable_path(bin / "Ovra");
        // The updater's own version request comes late, so that it can be seen running.
        m_server.answer("GET", "/api/app/version", {{"delay_ms", 2000}, {"times", 1}});
        dialog.update_button()->click();
        return dialog.should_login();
    };
    char name[] = "Ovra";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(ovra::startup::run_application(1, argv, options), 0);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(login_started);

    const std::string marker = "OVRA_SERVER_BASE=" + m_server.base();
    pid_t updater = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (updater = find_process(bin / "vantrel", marker)) != 0; }, 20000));
    EXPECT_EQ(proc_list("/proc/" + std::to_string(updater) + "/cmdline"),
              (std::vector<std::string>{(bin / "vantrel").string(), "--current-version", "1.3.7", "--setup-name",
                                        "Ovra_Setup_1.3.7.exe", "--main-exe", "Ovra"}));

    const fs::path installer = internal_dir() / "Ovra_Setup_1.3.8.exe";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !installer_runs().empty(); }, 30000));
    EXPECT_EQ(installer_runs(), std::vector<std::string>{installer.string()});
    bool ended = QTest::qWaitFor([&] { return find_process(bin / "vantrel", marker) == 0; }, 20000);
    if (!ended)
        ::kill(updater, SIGKILL);
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace ovra
