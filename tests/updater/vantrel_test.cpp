#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/common/digest.h"
#include "app/common/errors.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_tls.h"
#include "tests/updater/updater_fixture.h"
#include "updater/vantrel.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::pattern;
using testing::UpdaterTest;
using updater::DownloadDialog;
using updater::Options;
using updater::parse_args;

// ---- command line

QStringList args(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

TEST(VantrelCommandLine, OptionsAndDefaults) {
    struct Case {
        QStringList arguments;
        Options expected;
    };
    Options defaults;
    EXPECT_EQ(defaults.current_version, "1.3.7");
    EXPECT_EQ(defaults.setup_name, "Ovra_Setup_1.3.7.exe");
    EXPECT_EQ(defaults.app_code, "Ovra");
    EXPECT_EQ(defaults.platform, "linux");
    EXPECT_EQ(defaults.version_check_url, common::server_base() + "/api/app/version");
    EXPECT_EQ(defaults.main_exe, "");

    Options given = defaults;
    given.current_version = "1.2.0";
    given.setup_name = "Ovra_Setup_1.2.0.exe";
    given.main_exe = "Ovra";
    Options others = defaults;
    others.platform = "windows";
    others.version_check_url = "https://updates.example/v";
    others.app_code = "Other";
    const Case cases[] = {
        {args({"vantrel"}), defaults},
        {args(
             {"vantrel", "--current-version", " 1.2.0 ", "--setup-name", "Ovra_Setup_1.2.0.exe", "--main-exe", "Ovra"}),
         given},
        {args({"vantrel", "--platform=windows", "--version-check-url", "https://updates.example/v", "--app-code",
               "Other"}),
         others},
        {args({"vantrel", "--current-version", "", "--setup-name", "  ", "--main-exe", " "}), defaults},
    };
    for (const Case& c : cases) {
        Options parsed = parse_args(c.arguments);
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(parsed.current_version, c.expected.current_version);
        EXPECT_EQ(parsed.setup_name, c.expected.setup_name);
        EXPECT_EQ(parsed.app_code, c.expected.app_code);
        EXPECT_EQ(parsed.platform, c.expected.platform);
        EXPECT_EQ(parsed.version_check_url, c.expected.version_check_url);
        EXPECT_EQ(parsed.main_exe, c.expected.main_exe);
        EXPECT_FALSE(parsed.show_help);
    }
    for (const QStringList& bad :
         {args({"vantrel", "--bogus", "1"}), args({"vantrel", "--setup-name"}), args({"vantrel", "stray"})})
        EXPECT_THROW(parse_args(bad), ValueError) << bad.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(parse_args(args({"vantrel", "-h"})).show_help);
}

TEST(VantrelCommandLine, TheProgramPrintsItsHelp) {
    QProcess program;
    program.start(QStringLiteral(OVRA_BINARY_DIR "/bin/vantrel"), {QStringLiteral("--help")});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
    QString help = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: vantrel [options]\nOvra program updater\n")))
        << help.toStdString();
    for (const char* text : {"--current-version <value>    Currently installed app version",
                             "--setup-name <value>         Downloaded installer file name",
                             "--app-code <value>           App code used for version API",
                             "--platform <value>           Platform used for version API",
                             "--version-check-url <value>  Version check API endpoint",
                             "--main-exe <value>           Main executable name for post-update relaunch or"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(text))) << text;

    QProcess wrong;
    wrong.start(QStringLiteral(OVRA_BINARY_DIR "/bin/vantrel"), {QStringLiteral("--setup-name")});
    ASSERT_TRUE(wrong.waitForFinished(30000));
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_TRUE(wrong.readAllStandardError().contains("vantrel: error: Missing value after '--setup-name'."));
}

TEST(VantrelSettings, BlankValuesTakeTheirDefaults) {
    Options options;
    options.current_version = "  ";
    options.setup_name = "";
    options.app_code = " Ovra ";
    options.platform = "";
    options.version_check_url = " ";
    options.main_exe = " Ovra ";
    updater::Vantrel vantrel(options);
    EXPECT_EQ(vantrel.current_version(), "1.3.7");
    EXPECT_EQ(vantrel.setup_name(), "Ovra_Setup_1.3.7.exe");
    EXPECT_EQ(vantrel.app_code(), "Ovra");
    EXPECT_EQ(vantrel.platform_name(), "linux");
    EXPECT_EQ(vantrel.version_check_url(), updater::default_version_check_url());
    EXPECT_EQ(vantrel.main_exe(), "Ovra");
    EXPECT_EQ(vantrel.download_url(), "");
}

// ---- version rules

TEST(VantrelVersions, ReleaseComparison) {
    struct Case {
        const char* current;
        const char* latest;
        bool needed;
        const char* line;  // nullptr: no line
    };
    const Case cases[] = {
        {"1.9.2", "1.10.0", true, "현재 버전(1.9.2)이 최신 버전(1.10.0)보다 낮습니다."},
        {"1.3.7", "1.3.7.0", false, "현재 버전(1.3.7)이 최신 버전(1.3.7.0)과 동일하거나 높습니다."},
        {"1.3.7.0", "1.3.7", false, "현재 버전(1.3.7.0)이 최신 버전(1.3.7)과 동일하거나 높습니다."},
        {"1.3.8", "1.3.7", false, "현재 버전(1.3.8)이 최신 버전(1.3.7)과 동일하거나 높습니다."},
        {"1.3.7", "1.3.8rc1", true, "현재 버전(1.3.7)이 최신 버전(1.3.8rc1)보다 낮습니다."},
        {"1.3.7", "abc", false, "버전 비교 중 오류: Invalid version: 'abc'"},
        {"1.3.x", "1.4.0", false, "버전 비교 중 오류: Invalid version: '1.3.x'"},
        {"1.3.7", "", false, nullptr},
    };
    for (const Case& c : cases) {
        Options options;
        options.current_version = c.current;
        testing::RecordingVantrel vantrel(options);
        EXPECT_EQ(vantrel.is_update_needed(c.latest), c.needed) << c.current << " / " << c.latest;
        EXPECT_EQ(vantrel.lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }

    testing::RecordingVantrel vantrel(Options{});
    EXPECT_TRUE(vantrel.is_force_required("1.3.8"));
    EXPECT_TRUE(vantrel.is_force_required("1.10"));
    EXPECT_FALSE(vantrel.is_force_required("1.3.7.0"));
    EXPECT_FALSE(vantrel.is_force_required(""));
    EXPECT_FALSE(vantrel.is_force_required("newest"));
}

TEST(VantrelFiles, InstallerNamesCarryTheNewVersion) {
    struct Case {
        const char* setup_name;
        const char* latest;
        const char* expected;
    };
    const Case cases[] = {
        {"Ovra_Setup_1.3.7.exe", "1.3.8", "Ovra_Setup_1.3.8.exe"},
        {"setup.exe", "1.3.8", "setup.exe"},
        {"../../Ovra_Setup_1.3.7.exe", "1.3.8", "Ovra_Setup_1.3.8.exe"},
        {"Ovra_Setup_1.3.7.exe", "../../evil", "Ovra_Setup_.._.._evil.exe"},
    };
    for (const Case& c : cases) {
        Options options;
        options.setup_name = c.setup_name;
        updater::Vantrel vantrel(options);
        EXPECT_EQ(vantrel.installer_name(c.latest), c.expected) << c.setup_name << " / " << c.latest;
    }
}

TEST(VantrelFiles, DownloadFolderIsPrivate) {
    testing::TempRoot root;
    testing::ScopedEnv tmp("TMPDIR", root.path().string());
    updater::Vantrel vantrel(Options{});
    fs::path path = vantrel.get_setup_file_path("Ovra_Setup_1.3.8.exe");
    EXPECT_EQ(path, root.path() / "Ovra" / "_internal" / "Ovra_Setup_1.3.8.exe");
    for (const fs::path& dir : {root.path() / "Ovra", root.path() / "Ovra" / "_internal"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << dir;
    }

    // A folder someone put there as a link to elsewhere is not used.
    testing::TempRoot other;
    testing::ScopedEnv other_tmp("TMPDIR", other.path().string());
    fs::create_directories(other.path() / "elsewhere");
    fs::create_directory_symlink(other.path() / "elsewhere", other.path() / "Ovra");
    EXPECT_THROW(vantrel.get_setup_file_path("x.exe"), OSError);
    EXPECT_FALSE(fs::exists(other.path() / "elsewhere" / "_internal"));
}

TEST(VantrelDialog, ProgressDialogLayoutAndCancel) {
    DownloadDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("오브라 업데이트"));
    EXPECT_EQ(dialog.size(), QSize(400, 240));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(dialog.status_label()->text(), QString());
    EXPECT_EQ(dialog.percent_label()->text(), QStringLiteral("0%"));
    EXPECT_EQ(dialog.bar()->value(), 0);
    EXPECT_FALSE(dialog.bar()->isTextVisible());
    EXPECT_EQ(dialog.cancel_button()->text(), QStringLiteral("취소"));
    EXPECT_EQ(dialog.cancel_button()->size(), QSize(120, 34));
    bool title_found = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        title_found = title_found || label->text() == QStringLiteral("업데이트 다운로드 중...");
    EXPECT_TRUE(title_found);

    EXPECT_FALSE(dialog.cancelled());
    dialog.cancel_button()->click();
    EXPECT_TRUE(dialog.cancelled());

    DownloadDialog escaped;
    escaped.show();
    QTest::keyClick(&escaped, Qt::Key_Escape);
    EXPECT_TRUE(escaped.cancelled());
}

// ---- the version interface

TEST_F(UpdaterTest, VersionReplyIsRead) {
    struct Case {
        Json reply;
        const char* latest;
        const char* url;
        bool forced;
        const char* minimum;
    };
    const Case cases[] = {
        {{{"ok", true},
          {"data",
           {{"version", " 1.3.8 "},
            {"download_url", "https://dl.example/o.exe"},
            {"force_update", 1},
            {"minimum_supported_version", "1.0.0"}}}},
         "1.3.8",
         "https://dl.example/o.exe",
         true,
         "1.0.0"},
        {{{"version", "1.3.9"}, {"download_url", "https://dl.example/p.exe"}},
         "1.3.9",
         "https://dl.example/p.exe",
         false,
         ""},
        {{{"data", {{"version", "1.4"}, {"force_update", "0"}}}}, "1.4", "", false, ""},
        {{{"data", {{"version", "1.4"}, {"force_update", " 2 "}}}}, "1.4", "", true, ""},
        {{{"data", {{"version", "1.4"}, {"force_update", ""}}}}, "1.4", "", false, ""},
        {{{"data", {{"version", "1.4"}, {"force_update", 0.5}}}}, "1.4", "", false, ""},
        {{{"data", {{"version", "1.4"}, {"force_update", nullptr}, {"minimum_supported_version", nullptr}}}},
         "1.4",
         "",
         false,
         ""},
    };
    for (const Case& c : cases) {
        m_server.answer("GET", "/api/app/version", {{"json", c.reply}, {"times", 1}});
        testing::RecordingVantrel vantrel(Options{});
        updater::VersionInfo info = vantrel.get_latest_version();
        SCOPED_TRACE(c.reply.dump());
        EXPECT_EQ(info.latest_version, c.latest);
        EXPECT_EQ(info.download_url, c.url);
        EXPECT_EQ(vantrel.download_url(), c.url);
        EXPECT_EQ(info.force_update, c.forced);
        EXPECT_EQ(info.minimum_supported_version, c.minimum);
        EXPECT_EQ(vantrel.lines,
                  (std::vector<std::string>{std::string("서버에서 확인한 최신 버전: ") + c.latest +
                                                ", force=" + (c.forced ? "True" : "False") + ", min=" + c.minimum,
                                            std::string("다운로드 URL: ") + c.url}));
    }
    Json asked = m_server.requests("/api/app/version").back()["query"];
    EXPECT_EQ(asked, (Json{{"app_code", "Ovra"}, {"platform", "linux"}}));
}

TEST_F(UpdaterTest, UnreadableVersionReplyGivesNothing) {
    struct Case {
        Json answer;
        const char* line;
    };
    const Case cases[] = {
        {{{"status", 503}, {"json", {{"ok", false}}}}, "최신 버전 확인 실패: 503"},
        {{{"body", "<html>busy</html>"}}, "버전 확인 중 오류 발생: "},
        {{{"json", {{"data", {{"version", "1.4"}, {"force_update", "yes"}}}}}},
         "버전 확인 중 오류 발생: invalid literal for int() with base 10: 'yes'"},
        {{{"json", Json::array({1, 2})}}, "버전 확인 중 오류 발생: "},
    };
    for (const Case& c : cases) {
        Json answer = c.answer;
        answer["times"] = 1;
        m_server.answer("GET", "/api/app/version", answer);
        testing::RecordingVantrel vantrel(Options{});
        EXPECT_EQ(vantrel.update_program(), 0);
        ASSERT_EQ(vantrel.lines.size(), 2u) << c.line;
        EXPECT_TRUE(common::starts_with(vantrel.lines[0], c.line)) << vantrel.lines[0];
        EXPECT_EQ(vantrel.lines[1], "최신 버전 정보를 가져올 수 없습니다.");
        EXPECT_TRUE(vantrel.messages.empty());
    }
}

TEST_F(UpdaterTest, SilentServerEndsAfterTenSeconds) {
    m_server.answer("GET", "/api/app/version", {{"delay_ms", 60000}, {"json", {{"ok", true}}}});
    testing::RecordingVantrel vantrel(Options{});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vantrel.update_program(), 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 40.0);
    EXPECT_EQ(vantrel.lines, (std::vector<std::string>{"버전 확인 중 오류 발생: Read timed out. (read timeout=10)",
                                                       "최신 버전 정보를 가져올 수 없습니다."}));
    EXPECT_TRUE(vantrel.messages.empty());
}

// ---- decisions without a download

TEST_F(UpdaterTest, NoUpdateDownloadsNothing) {
    struct Case {
        Json release;
        std::vector<std::string> lines;
        QString message;  // "" when no box
    };
    const std::string url = m_server.tls_url(standin_installer_path());
    const Case cases[] = {
        {{{"version", ""}, {"download_url", url}},
         {"서버에서 확인한 최신 버전: , force=False, min=1.0.0", "다운로드 URL: " + url,
          "최신 버전 정보를 가져올 수 없습니다."},
         QString()},
        {{{"version", "1.3.8"}, {"download_url", ""}},
         {"서버에서 확인한 최신 버전: 1.3.8, force=False, min=1.0.0", "다운로드 URL: ", "다운로드 URL이 없습니다."},
         QString()},
        {{{"version", "1.3.7"}, {"download_url", url}},
         {"서버에서 확인한 최신 버전: 1.3.7, force=False, min=1.0.0", "다운로드 URL: " + url,
          "현재 버전(1.3.7)이 최신 버전(1.3.7)과 동일하거나 높습니다."},
         QStringLiteral("현재 최신 버전입니다. (v1.3.7)")},
        {{{"version", "new"}, {"download_url", url}},
         {"서버에서 확인한 최신 버전: new, force=False, min=1.0.0", "다운로드 URL: " + url,
          "버전 비교 중 오류: Invalid version: 'new'"},
         QStringLiteral("현재 최신 버전입니다. (v1.3.7)")},
    };
    for (const Case& c : cases) {
        offer(c.release);
        testing::RecordingVantrel vantrel(Options{});
        EXPECT_EQ(vantrel.update_program(), 0);
        EXPECT_EQ(vantrel.lines, c.lines);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(vantrel.messages.empty());
        } else {
            ASSERT_EQ(vantrel.messages.size(), 1u);
            EXPECT_EQ(vantrel.messages[0].icon, QMessageBox::Information);
            EXPECT_EQ(vantrel.messages[0].title, QStringLiteral("업데이트 확인"));
            EXPECT_EQ(vantrel.messages[0].text, c.message);
        }
    }
    EXPECT_EQ(m_server.requests(standin_installer_path()).size(), 0u);
    EXPECT_FALSE(fs::exists(internal_dir()));
}

// ---- downloads

TEST_F(UpdaterTest, DownloadGoesInChunksWithProgress) {
    const std::string body = pattern(300000);
    struct Case {
        bool chunked;
        std::vector<testing::Progress> progress;
    };
    const QString name = QStringLiteral("Ovra_Setup_1.3.8.exe");
    auto sized = [&](int value, const char* sizes) {
        return testing::Progress{value, QString::number(value) + QLatin1Char('%'),
                                 name + QStringLiteral(" (") + QString::fromUtf8(sizes) + QLatin1Char(')')};
    };
    const testing::Progress none{0, QStringLiteral("0%"), QString()};
    const Case cases[] = {
        {false,
         {none, sized(21, "0.1 MB / 0.3 MB"), sized(43, "0.1 MB / 0.3 MB"), sized(65, "0.2 MB / 0.3 MB"),
          sized(87, "0.2 MB / 0.3 MB"), sized(100, "0.3 MB / 0.3 MB")}},
        {true, {none, none, none, none, none, none}},
    };
    for (const Case& c : cases) {
        m_server.answer(
            "GET", "/downloads/big.bin",
            {{"body", body}, {"content_type", "application/octet-stream"}, {"chunked", c.chunked}, {"times", 1}});
        testing::RecordingVantrel vantrel(Options{});
        fs::path target = vantrel.get_setup_file_path("Ovra_Setup_1.3.8.exe");
        ASSERT_TRUE(vantrel.download_file(m_server.tls_url("/downloads/big.bin"), target)) << c.chunked;
        EXPECT_EQ(vantrel.progress, c.progress) << c.chunked;
        const std::vector<int> values = c.chunked ? std::vector<int>{100} : std::vector<int>{21, 43, 65, 87, 100};
        EXPECT_EQ(vantrel.bar_values, values);
        EXPECT_EQ(vantrel.closed, (testing::Progress{100, QStringLiteral("100%"), c.progress.back().status}));
        EXPECT_EQ(vantrel.download_dialog(), nullptr);
        EXPECT_EQ(testing::read_bytes(target), body);
        EXPECT_TRUE(vantrel.messages.empty());
        EXPECT_TRUE(vantrel.lines.empty());
    }
    // Sizes are those of the file: no compressed transfer is asked for.
    EXPECT_EQ(m_server.requests("/downloads/big.bin")[0]["headers"]["accept-encoding"], "identity");
}

TEST_F(UpdaterTest, GoodDownloadStartsTheInstallerOnceDirectly) {
    struct Case {
        Json release;
        const char* setup_name;
        const char* saved_as;
    };
    const std::string url = m_server.tls_url(standin_installer_path());
    const Case cases[] = {
        // The digest vouches for the file; blanks, quotes and "$" reach no command interpreter.
        {{{"version", "1.3.8"}, {"download_url", url}},
         "Ovra Setup $HOME 'x' 1.3.7.exe",
         "Ovra Setup $HOME 'x' 1.3.8.exe"},
        // Without one, the product server's own https address does; a forced update needs no newer version.
        {{{"version", "1.3.7"}, {"download_url", url}, {"force_update", true}, {"sha256", false}},
         "Ovra_Setup_1.3.7.exe",
         "Ovra_Setup_1.3.7.exe"},
        {{{"version", "1.3.7"}, {"download_url", url}, {"minimum_supported_version", "1.3.8"}},
         "Ovra_Setup_1.3.7.exe",
         "Ovra_Setup_1.3.7.exe"},
        // A redirect within the product host is followed.
        {{{"version", "1.3.8"}, {"download_url", m_server.tls_url("/downloads/redirect?to=" + url)}, {"sha256", false}},
         "Ovra_Setup_1.3.7.exe",
         "Ovra_Setup_1.3.8.exe"},
    };
    for (const Case& c : cases) {
        m_server.reset();
        offer(c.release);
        fs::remove(installer_log());
        Options options;
        options.setup_name = c.setup_name;
        options.main_exe = "Ovra";
        testing::RecordingVantrel vantrel(options);
        EXPECT_EQ(vantrel.update_program(), 0);
        fs::path installer = internal_dir() / c.saved_as;
        EXPECT_EQ(vantrel.setup_file_path(), installer);
        EXPECT_TRUE(vantrel.messages.empty()) << vantrel.messages[0].text.toStdString();
        EXPECT_EQ(vantrel.lines.back(), "main exe hint: Ovra");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !installer_runs().empty(); }, 20000)) << c.setup_name;
        EXPECT_EQ(installer_runs(), std::vector<std::string>{installer.string()});
        EXPECT_EQ(testing::read_bytes(installer), standin_installer());
        struct stat info {};
        ASSERT_EQ(::stat(installer.c_str(), &info), 0);
        EXPECT_TRUE(info.st_mode & S_IXUSR);
        EXPECT_EQ(m_server.requests(standin_installer_path()).size(), 1u);
    }
}

TEST_F(UpdaterTest, CancelledDownloadKeepsNothing) {
    struct Case {
        Json release;
        int status;
        bool cancel_line;
    };
    const std::string url = m_server.tls_url("/downloads/big.bin");
    const std::string body = pattern(1 << 20);
    const Case cases[] = {
        {{{"version", "1.3.7"}, {"download_url", url}, {"force_update", true}, {"sha256", common::sha256_hex(body)}},
         1,
         true},
        {{{"version", "1.3.8"}, {"download_url", url}, {"sha256", common::sha256_hex(body)}}, 0, false},
    };
    for (const Case& c : cases) {
        m_server.reset();
        offer(c.release);
        m_server.answer("GET", "/downloads/big.bin", {{"body", body}, {"times", 1}});
        testing::RecordingVantrel vantrel(Options{});
        vantrel.cancel_at = 0;  // as soon as the dialog shows
        EXPECT_EQ(vantrel.update_program(), c.status);
        EXPECT_EQ(vantrel.lines.back() == "강제 업데이트 다운로드가 취소되었습니다. 앱을 종료합니다.", c.cancel_line);
        EXPECT_TRUE(vantrel.messages.empty());
        EXPECT_EQ(vantrel.progress.size(), 1u);
        EXPECT_TRUE(vantrel.closed.has_value());
        EXPECT_FALSE(fs::exists(vantrel.setup_file_path()));
    }
    EXPECT_FALSE(fs::exists(installer_log()));
}

TEST_F(UpdaterTest, InstallerOfUnprovenOriginIsRefused) {
    struct Case {
        const char* name;
        Json release;
        QString title;
        const char* line;  // the start of the refusal's log line
        size_t downloads;  // requests that reached the release file
    };
    const std::string good = m_server.tls_url(standin_installer_path());
    const std::string digest = common::sha256_hex(standin_installer());
    const std::string other_host = "https://localhost:" + good.substr(good.rfind(':') + 1);
    const std::string to_http = m_server.tls_url("/downloads/redirect?to=" + m_server.url(standin_installer_path()));
    const Case cases[] = {
        {"digest mismatch",
         {{"download_url", good}, {"sha256", std::string(64, '0')}},
         QStringLiteral("설치 파일 확인 실패"),
         "설치 파일 확인 실패: SHA-256 불일치",
         1},
        {"redirect to http",
         {{"download_url", to_http}, {"sha256", digest}},
         QStringLiteral("다운로드 실패"),
         "다운로드 요청 실패: ",
         0},
        {"plain http",
         {{"download_url", m_server.url(standin_installer_path())}, {"sha256", digest}},
         QStringLiteral("다운로드 실패"),
         "다운로드 요청 실패: ",
         0},
        {"other host without digest",
         {{"download_url", other_host}, {"sha256", false}},
         QStringLiteral("설치 파일 확인 실패"),
         "설치 파일 확인 실패: 출처를 확인할 수 없는 다운로드 주소: ",
         0},
        // The bytes must come from the product host too, not only the announced address.
        {"redirect to another host without digest",
         {{"download_url", m_server.tls_url("/downloads/redirect?to=" + other_host)}, {"sha256", false}},
         QStringLiteral("설치 파일 확인 실패"),
         "설치 파일 확인 실패: 출처를 확인할 수 없는 다운로드 주소: https://localhost:",
         0},
        {"malformed digest",
         {{"download_url", good}, {"sha256", "abc"}},
         QStringLiteral("설치 파일 확인 실패"),
         "설치 파일 확인 실패: SHA-256 값이 올바르지 않습니다: abc",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reset();
        Json release = c.release;
        release["version"] = "1.3.8";
        offer(release);
        // A file left from an earlier run must not survive a refused download.
        fs::create_directories(internal_dir());
        testing::write_bytes(internal_dir() / "Ovra_Setup_1.3.8.exe", "stale");
        testing::RecordingVantrel vantrel(Options{});
        EXPECT_EQ(vantrel.update_program(), 0);
        ASSERT_EQ(vantrel.messages.size(), 1u);
        EXPECT_EQ(vantrel.messages[0].icon, QMessageBox::Critical);
        EXPECT_EQ(vantrel.messages[0].title, c.title);
        EXPECT_TRUE(common::starts_with(vantrel.lines.back(), c.line)) << vantrel.lines.back();
        EXPECT_EQ(m_server.requests(standin_installer_path()).size(), c.downloads);
        if (c.title == QStringLiteral("다운로드 실패")) {
            // Said in the planner's words, never libcurl's.
            EXPECT_EQ(vantrel.messages[0].text,
                      QStringLiteral("업데이트 파일을 받아올 수 없습니다.\n\n안전한 연결(https) 주소가 아니어서 받지 "
                                     "않았습니다."));
        }
        EXPECT_FALSE(fs::exists(internal_dir() / "Ovra_Setup_1.3.8.exe"));
    }
    EXPECT_FALSE(fs::exists(installer_log()));
}

TEST_F(UpdaterTest, ForcedUpdateThatCannotBeFetchedEndsWithStatusOne) {
    offer({{"version", "1.3.8"}, {"download_url", m_server.tls_url("/downloads/missing.bin")}, {"force_update", true}});
    testing::RecordingVantrel vantrel(Options{});
    EXPECT_EQ(vantrel.update_program(), 1);
    ASSERT_EQ(vantrel.messages.size(), 1u);
    EXPECT_EQ(vantrel.messages[0].title, QStringLiteral("다운로드 실패"));
    // The planner reads the server's refusal in Korean; the log keeps the transfer's words.
    EXPECT_EQ(vantrel.messages[0].text,
              QStringLiteral("업데이트 파일을 받아올 수 없습니다.\n\n서버가 요청을 받아들이지 않았습니다 (HTTP 404)."));
    ASSERT_GE(vantrel.lines.size(), 2u);
    EXPECT_NE(vantrel.lines[vantrel.lines.size() - 2].find("404 Client Error"), std::string::npos);
    EXPECT_EQ(vantrel.lines.back(), "강제 업데이트 다운로드가 취소되었습니다. 앱을 종료합니다.");
}

TEST_F(UpdaterTest, UnwritableTargetIsASaveFailure) {
    testing::RecordingVantrel vantrel(Options{});
    fs::path target = m_root.path() / "no-such-folder" / "Ovra_Setup_1.3.8.exe";
    EXPECT_FALSE(vantrel.download_file(m_server.tls_url(standin_installer_path()), target));
    ASSERT_EQ(vantrel.messages.size(), 1u);
    EXPECT_EQ(vantrel.messages[0].title, QStringLiteral("저장 실패"));
    // The planner reads Korean; the log keeps Qt's words.
    EXPECT_EQ(vantrel.messages[0].text,
              QStringLiteral(
                  "파일 저장 중 오류가 발생했습니다.\n\n파일이나 폴더를 찾을 수 없습니다. (Ovra_Setup_1.3.8.exe)"));
    ASSERT_EQ(vantrel.lines.size(), 1u);
    EXPECT_EQ(vantrel.lines[0], "파일 저장 중 오류: No such file or directory");
}

TEST_F(UpdaterTest, InstallerThatCannotStartIsReported) {
    testing::RecordingVantrel vantrel(Options{});
    offer({{"version", "1.3.8"}, {"download_url", m_server.tls_url("/downloads/junk.bin")}, {"sha256", false}});
    // Not a program: no interpreter line and no known format.
    m_server.answer("GET", "/downloads/junk.bin", {{"body", std::string("\x01\x02junk", 6)}});
    EXPECT_EQ(vantrel.update_program(), 0);
    ASSERT_EQ(vantrel.messages.size(), 1u);
    EXPECT_EQ(vantrel.messages[0].title, QStringLiteral("설치 실패"));
    EXPECT_EQ(vantrel.messages[0].text, QStringLiteral("설치 파일을 실행할 수 없습니다.\n\n파일이 손상되었거나 이 "
                                                       "컴퓨터에서 실행할 수 없는 프로그램입니다."));
    EXPECT_TRUE(common::starts_with(vantrel.lines.back(), "설치 파일 실행 중 오류 발생: ")) << vantrel.lines.back();
    EXPECT_FALSE(vantrel.lines.back() == "설치 파일 실행 중 오류 발생: ");
}

}  // namespace
}  // namespace ovra
