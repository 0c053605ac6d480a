// The start-up's update notice in the real program with the built updater against the
// stand-in: an update that cannot be fetched is said in a Korean box, and the updater ends
// without starting the program again.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_dialogs.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::E2eProgram;
using testing::read_text;

// The running processes of `program` whose environment holds `entry`. The updater starts the
// program detached, outside the test's process group.
std::vector<pid_t> processes_of(const fs::path& program, const std::string& entry) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code link;
        if (fs::read_symlink(dir.path() / "exe", link) != program || link)
            continue;
        std::ifstream in(dir.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(in, variable, '\0');) {
            if (variable == entry) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return found;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST(EndToEnd, AnUpdateRefusedByTheUpdaterSaysSoInKoreanAndStartsNothing) {
    E2eProgram app;
    // A newer release whose file is offered over plain http: the updater refuses to fetch it.
    app.server.set_state(Json{
        {"version", {{"version", "1.3.8"}, {"download_url", app.server.url("/downloads/ovra-test-installer.sh")}}}});
    const fs::path dialogs = app.root.path() / "dialogs.txt";
    app.start(
        {.signed_in = true, .without_gpu = true, .environment = testing::dialog_driver(dialogs), .own_display = true});
    ASSERT_TRUE(app.started());
    const std::string marker = "OVRA_ADS_BASE_URL=" + app.server.base();
    // Whatever the updater might have started runs outside the test's process group.
    struct EndStrays {
        const std::string& marker;
        ~EndStrays() {
            for (const char* name : {"Ovra", "vantrel"})
                for (pid_t pid : processes_of(testing::program_bin_dir() / name, marker))
                    ::kill(pid, SIGKILL);
        }
    } end_strays{marker};

    const std::string notice = app.wait_for_window("새 버전 알림", 60000);
    ASSERT_FALSE(notice.empty()) << app.log_text();
    // "지금 업데이트", the right one of the two buttons at the notice's foot.
    app.xdotool("mousemove --window " + notice + " 295 278 click 1");
    ASSERT_TRUE(app.wait_for_window_gone("새 버전 알림", 30000)) << app.log_text();

    ASSERT_TRUE(testing::wait_for_text(dialogs, "box|다운로드 실패|", 60000)) << read_text(dialogs);
    EXPECT_NE(read_text(dialogs).find("안전한 연결(https) 주소가 아니어서 받지 않았습니다."), std::string::npos)
        << read_text(dialogs);
    // The box's one button in Qt's Korean.
    EXPECT_NE(read_text(dialogs).find("buttons|다운로드 실패|확인\n"), std::string::npos) << read_text(dialogs);

    // The updater ends after the box; the program it closed stays closed.
    ASSERT_TRUE(testing::wait_until(
        [&] { return processes_of(testing::program_bin_dir() / "vantrel", marker).empty(); }, 30000));
    EXPECT_TRUE(
        testing::wait_until([&] { return processes_of(testing::program_bin_dir() / "Ovra", marker).empty(); }, 30000));
    const std::string launcher = read_text(app.root.path() / "logs" / "launcher.log");
    EXPECT_EQ(count_of(launcher, "starting child gpu_mode=off"), 1u) << launcher;
}

}  // namespace ovra
