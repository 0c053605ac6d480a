// The shell operations every page has: toasts, outside and single sign-on links, the isolated
// browser, the updater and the login token for administrator pages.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QDesktopServices>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/common/account_state.h"
#include "app/common/server_base.h"
#include "app/page_host/page_bridge.h"
#include "app/platform/platform_paths.h"
#include "app/session/session_manager.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/url_catcher.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageEvent;
using ovra::testing::PageRecorder;

namespace {

// Catches what the desktop would open, for http and https.
struct OpenedUrls {
    OpenedUrls() {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    }
    ~OpenedUrls() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const QUrl& url : catcher.urls)
            out.push_back(url.toString().toStdString());
        return out;
    }
    ovra::testing::UrlCatcher catcher;
};

struct SignedIn {
    explicit SignedIn(const Json& user, const std::string& token = "login-token") {
        ovra::common::set_login_account(Json{{"token", token}, {"session_token", "session-token"}, {"user", user}});
    }
    ~SignedIn() { ovra::common::clear_account(); }
};

}  // namespace

TEST(AppShell, NotifyPassesBothTextsUnchanged) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    bridge.notify(QStringLiteral(" 저장했습니다 "), QStringLiteral("success"));
    bridge.notify(QStringLiteral("안내"));
    EXPECT_EQ(page.events(), (std::vector<PageEvent>{{"toastMessage", {" 저장했습니다 ", "success"}},
                                                     {"toastMessage", {"안내", "info"}}}));
}

// Every page draws every toast: a text of a page's value of any length reaches them cut to
// 1,000 characters, never inside a character of two halves, from a page's notice or the catalog.
TEST(AppShell, AToastsTextIsCutToAThousandCharacters) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    const QString pair = QString::fromUcs4(U"\U0001F600");
    bridge.notify(QString(10 * 1024 * 1024, u'가'), QStringLiteral("error"));
    bridge.notify(QString(999, u'a') + pair + QStringLiteral("b"));
    bridge.notify(QString(1000, u'a'));
    bridge._toast("customer.added", "success", {{"name", std::string(3000, 'n')}});
    const std::vector<PageEvent> events = page.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].args, (std::vector<std::string>{QString(1000, u'가').toStdString(), "error"}));
    EXPECT_EQ(events[1].args[0], std::string(999, 'a'));
    EXPECT_EQ(events[2].args[0], std::string(1000, 'a'));
    EXPECT_EQ(events[3].args[0], std::string(1000, 'n'));
}

// A form's draft is held in memory for the window's life; empty drops it, and a page cannot
// grow the store past its bounds.
TEST(AppShell, FormDraftsAreKeptDroppedAndBounded) {
    ovra::page_host::PageBridge bridge;
    const QString key = QStringLiteral("customers.new");
    EXPECT_EQ(bridge.takeFormDraft(key), QString());
    bridge.keepFormDraft(key, QStringLiteral(R"({"name":"최초안"})"));
    EXPECT_EQ(bridge.takeFormDraft(key), QStringLiteral(R"({"name":"최초안"})"));
    EXPECT_EQ(bridge.takeFormDraft(key), QStringLiteral(R"({"name":"최초안"})"));  // taken, still kept
    bridge.keepFormDraft(key, QString());
    EXPECT_EQ(bridge.takeFormDraft(key), QString());

    bridge.keepFormDraft(QString(65, QLatin1Char('k')), QStringLiteral("{}"));
    EXPECT_EQ(bridge.takeFormDraft(QString(65, QLatin1Char('k'))), QString());
    bridge.keepFormDraft(key, QStringLiteral("{}"));
    bridge.keepFormDraft(key, QString(64 * 1024 + 1, QLatin1Char('x')));  // too big: the old one goes too
    EXPECT_EQ(bridge.takeFormDraft(key), QString());
    for (int i = 0; i < 20; ++i)
        bridge.keepFormDraft(QStringLiteral("form.%1").arg(i), QStringLiteral("{}"));
    EXPECT_EQ(bridge.takeFormDraft(QStringLiteral("form.15")), QStringLiteral("{}"));
    EXPECT_EQ(bridge.takeFormDraft(QStringLiteral("form.16")), QString());
}

TEST(AppShell, OpenExternalOpensOnlyHttpAndHttpsAddresses) {
    ovra::page_host::PageBridge bridge;
    OpenedUrls opened;
    for (const char* url : {"  https://ovra.kr/help  ", "http://example.com/a?b=1", "HTTPS://ovra.kr/upper",
                            "mailto:help@ovra.kr", "/home/planner/file.pdf", "file:///etc/passwd", "", "   "})
        bridge.openExternal(QString::fromUtf8(url));
    EXPECT_EQ(opened.texts(), (std::vector<std::string>{"https://ovra.kr/help", "http://example.com/a?b=1"}));
}

TEST(AppShell, SsoPageOpensTheTicketAddressOrElseTheSiteBase) {
    ovra::testing::TempRoot root;
    ovra::testing::StandinServer server;
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    OpenedUrls opened;

    bridge.openSsoPage(QStringLiteral("mypage"));  // nobody signed in: no request
    EXPECT_TRUE(server.requests("/api/auth/sso-ticket").empty());

    {
        SignedIn signed_in(Json{{"id", 1001}, {"login_id", "planner01"}, {"role", "user"}});
        bridge.openSsoPage(QStringLiteral("   "));
        bridge.openSsoPage(QStringLiteral("MyPage"));
        server.answer("POST", "/api/auth/sso-ticket", Json{{"status", 500}, {"json", {{"ok", false}}}, {"times", 1}});
        bridge.openSsoPage(QStringLiteral("support"));
    }
    const Json requests = server.requests("/api/auth/sso-ticket");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["json"], (Json{{"redirect", "home"}}));
    EXPECT_EQ(requests[1]["json"], (Json{{"redirect", "home"}}));  // the account client's rule
    EXPECT_EQ(requests[2]["json"], (Json{{"redirect", "support"}}));
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer login-token");
    EXPECT_EQ(opened.texts(), (std::vector<std::string>{
                                  ovra::common::PRODUCT_WEB_BASE,
                                  server.url("/sso?ticket=standin-ticket&redirect=home"),
                                  server.url("/sso?ticket=standin-ticket&redirect=home"),
                                  ovra::common::PRODUCT_WEB_BASE,
                              }));
    EXPECT_TRUE(page.events().empty());  // no toast, no event in any case
}

TEST(AppShell, SandboxIsNotAvailableHereAndSaysSoEventFirst) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    bridge.launchSandboxUrl(QStringLiteral("https://ovra.kr"));
    const std::string error = "Windows Sandbox는 Windows 환경에서만 실행할 수 있습니다.";
    EXPECT_EQ(page.events(),
              (std::vector<PageEvent>{
                  {"dataReady", {"sandboxLaunchResult", R"({"ok": false, "error": ")" + error + R"("})"}},
                  {"toastMessage", {"Windows Sandbox 실행 실패: " + error, "error"}},
              }));
}

TEST(AppShell, UpdaterMissingBesideTheProgramIsReportedWithItsPath) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    const std::filesystem::path expected = ovra::platform::updater_path(std::filesystem::absolute(
        ovra::platform::executable_path()));
    ASSERT_FALSE(std::filesystem::exists(expected));
    bridge.runVantrel();
    ASSERT_EQ(page.size(), 1u);
    const PageEvent event = page.events()[0];
    EXPECT_EQ(event.args[0], "vantrelFailed");
    EXPECT_EQ(ovra::common::json_parse(event.args[1]),
              (Json{{"error", "업데이터 실행 파일을 찾을 수 없습니다: " + expected.string()}}));
}

// The updater beside the program: this test's own executable, linked into a folder of its
// own as "Ovra" beside a "vantrel" that writes down how it was started, runs this test again.
TEST(AppShell, UpdaterBesideTheProgramIsStartedWithTheVersionAndNames) {
    namespace fs = std::filesystem;
    if (std::getenv("OVRA_TEST_UPDATER_CHILD") != nullptr) {
        ovra::page_host::PageBridge bridge;
        PageRecorder page(bridge);
        bridge.runVantrel();
        ASSERT_EQ(page.size(), 1u);
        std::printf("event=%s %s\n", page.events()[0].args[0].c_str(), page.events()[0].args[1].c_str());
        return;
    }
    ovra::testing::TempRoot root;
    const fs::path folder = root.path() / "install";
    fs::create_directories(folder);
    fs::create_hard_link(ovra::platform::executable_path(), folder / "Ovra");
    ovra::testing::write_bytes(folder / "vantrel",
                               "#!/bin/sh\nprintf '%s\\n' \"$(pwd -P)\" \"$@\" > started.tmp && mv started.tmp started\n");
    ovra::platform::make_executable(folder / "vantrel");

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OVRA_TEST_UPDATER_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QString::fromStdString((folder / "Ovra").string()),
                {QStringLiteral("--gtest_filter=AppShell.UpdaterBesideTheProgramIsStartedWithTheVersionAndNames")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string out = child.readAllStandardOutput().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_NE(out.find(R"(event=vantrelStarted {"current_version": "1.3.7", "setup_name": "Ovra_Setup_1.3.7.exe", )"
                       R"("main_exe": "Ovra"})"),
              std::string::npos)
        << out;
    // Six separate arguments, run in the program's folder; the program did not wait for it.
    ASSERT_TRUE(ovra::testing::wait_until([&] { return fs::exists(folder / "started"); }, 20000));
    EXPECT_EQ(ovra::testing::read_bytes(folder / "started"),
              fs::canonical(folder).string() + "\n--current-version\n1.3.7\n--setup-name\nOvra_Setup_1.3.7.exe\n--main-exe\nOvra\n");
}

TEST(AppShell, RawLoginTokenOnlyForAnAdministratorWithTheDeveloperSwitch) {
    struct Case {
        Json user;
        const char* switch_value;  // nullptr: unset
        bool is_admin;
        bool exposed;
    };
    const std::vector<Case> cases = {
        {{{"id", 1}, {"role", "user"}}, "1", false, false},
        {{{"id", 2}, {"role", "admin"}}, nullptr, true, false},
        {{{"id", 3}, {"role", " Super_Admin "}, {"is_admin", false}}, "true", true, true},
        {{{"id", 4}, {"role", "superadmin"}}, " On ", true, true},
        {{{"id", 5}, {"role", "user"}, {"is_admin", true}}, "TRUE", true, true},
        {{{"id", 6}, {"role", "admin"}}, "2", true, false},
        {{{"id", 7}, {"role", "admin"}}, "enabled", true, false},
    };
    for (const Case& c : cases) {
        SignedIn signed_in(c.user, "raw-jwt");
        if (c.switch_value != nullptr)
            ::setenv("OVRA_DEV_ALLOW_RAW_JWT", c.switch_value, 1);
        else
            ::unsetenv("OVRA_DEV_ALLOW_RAW_JWT");
        ovra::page_host::PageBridge bridge;
        PageRecorder page(bridge);
        bridge.getJwtToken();
        ASSERT_EQ(page.size(), 1u);
        EXPECT_EQ(page.events()[0].args[0], "jwtToken");
        EXPECT_EQ(page.events()[0].args[1],
                  ovra::common::json_compact(Json{{"token", c.exposed ? "raw-jwt" : ""},
                                                  {"is_admin", c.is_admin},
                                                  {"can_expose_jwt", c.exposed}}))
            << c.user.dump();
    }
    ::unsetenv("OVRA_DEV_ALLOW_RAW_JWT");
}
