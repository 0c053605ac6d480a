// The login window with a real web view against the stand-in server: the window itself,
// which navigations it refuses, the login page filled by script, the success address, the
// social login with its pickup polling, and the remembered ID and password on the page.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QWebEngineProfile>

#include "app/common/http_client.h"
#include "app/common/server_base.h"
#include "app/login/login_window.h"
#include "app/page_host/devtools_web_view.h"
#include "app/page_host/unreachable_panel.h"
#include "app/storage/storage_paths.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

using namespace login;
namespace fs = std::filesystem;

using testing::wait_until;

std::string debug_log() {
    std::error_code ec;
    return fs::exists(ovra::login::login_debug_log_file(), ec)
               ? testing::read_bytes(ovra::login::login_debug_log_file())
               : std::string();
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool wait_for_debug(const std::string& line, size_t times = 1) {
    return wait_until([&] { return occurrences(debug_log(), line) >= times; });
}

// Runs a script in the window's page and returns its result as text.
QString run_script(ovra::login::LoginWindow& window, const QString& script) {
    QString result;
    bool done = false;
    window.page()->runJavaScript(script, [&](const QVariant& value) {
        result = value.toString();
        done = true;
    });
    wait_until([&] { return done; });
    return result;
}

// Evaluates until the script gives a non-empty text.
QString wait_for_script(ovra::login::LoginWindow& window, const QString& script) {
    QString result;
    wait_until([&] {
        result = run_script(window, script);
        return !result.isEmpty();
    });
    return result;
}

const QString kPageReady =
    QStringLiteral("document.getElementById('ovraRememberAccount') && window.__ovraCredentialBridge ? 'ready' : ''");

class LoginWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new testing::StandinServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { s_server->reset(); }

    ovra::login::LoginWindowOptions options() {
        ovra::login::LoginWindowOptions result;
        result.assets_dir = fs::path(OVRA_SOURCE_DIR) / "app" / "assets";
        result.browser.find_chromium = [] { return std::string("/usr/bin/chromium"); };
        result.browser.openers.start_detached = [this](const QString&, const QStringList& arguments) {
            std::lock_guard guard(m_lock);
            m_browser_arguments = arguments;
            return true;
        };
        result.browser.openers.open_with_desktop = [](const QString&) { return true; };
        result.pickup_interval_ms = 10;
        return result;
    }
    QStringList browser_arguments() {
        std::lock_guard guard(m_lock);
        return m_browser_arguments;
    }
    size_t count(const std::string& path) { return s_server->requests(path).size(); }

    testing::TempRoot m_root;
    std::mutex m_lock;
    QStringList m_browser_arguments;
    static testing::StandinServer* s_server;
};
testing::StandinServer* LoginWindowTest::s_server = nullptr;

TEST_F(LoginWindowTest, WindowAndFirstLoad) {
    ovra::login::LoginWindow window(options());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("오브라 (Ovra) — 로그인"));
    // 430 by 740 where the screen has room for it and its title bar (the test screen is 800 by
    // 600); the e2e runs check a screen of 1366 by 768 at 100 % and 125 %.
    const int room = QGuiApplication::primaryScreen()->availableGeometry().height();
    const QSize fixed(430, std::min(740, room - 48));
    EXPECT_EQ(window.minimumSize(), fixed);
    EXPECT_EQ(window.maximumSize(), fixed);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.profile()->storageName(), QStringLiteral("login_profile"));
    EXPECT_TRUE(window.profile()->persistentStoragePath().startsWith(
        QString::fromStdString((m_root.path() / "cache").string())));
    EXPECT_EQ(window.pickup_timer()->interval(), 10);
    EXPECT_EQ(ovra::login::LoginWindowOptions().pickup_interval_ms, 3000);
    ASSERT_TRUE(wait_for_debug("injecting credential save script: " + s_server->url("/login.html")));
    const std::string log = debug_log();
    const size_t init = log.find("] login window initializing\n");
    const size_t load = log.find("] loading login page: " + s_server->url("/login.html") + "\n");
    ASSERT_NE(init, std::string::npos) << log;
    EXPECT_LT(init, load);
    EXPECT_FALSE(window.error_label()->isVisible());
}

TEST_F(LoginWindowTest, ServerDownShowsOwnMessageAndRetryLoadsAgain) {
    // A port that nothing listens on: every load is refused at once.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const std::string down_base = "http://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    struct ServerBaseAt {
        explicit ServerBaseAt(const std::string& base) {
            setenv("OVRA_SERVER_BASE", base.c_str(), 1);
            common::reload_server_base();
        }
        ~ServerBaseAt() {
            setenv("OVRA_SERVER_BASE", s_server->base().c_str(), 1);
            common::reload_server_base();
        }
    };
    {
        ServerBaseAt down(down_base);
        ovra::login::LoginWindow window(options());
        window.show();
        page_host::UnreachablePanel* panel = window.unreachable_panel();
        ASSERT_TRUE(wait_until([&] { return panel->isVisible(); }, 30000)) << debug_log();
        EXPECT_FALSE(window.view()->isVisible());
        EXPECT_EQ(panel->message_label()->text(),
                  QStringLiteral("서버에 연결할 수 없습니다.\n인터넷 연결을 확인한 뒤 다시 시도해 주세요."));
        EXPECT_EQ(panel->retry_button()->text(), QStringLiteral("다시 시도"));
        EXPECT_EQ(occurrences(debug_log(), "page load failed: "), 1u);

        panel->retry_button()->click();
        EXPECT_TRUE(window.view()->isVisible());
        ASSERT_TRUE(wait_for_debug("loading login page: " + down_base + "/login.html", 2));
        ASSERT_TRUE(wait_until([&] { return panel->isVisible(); }, 30000));
        EXPECT_EQ(occurrences(debug_log(), "page load failed: "), 2u);
    }

    // A server that answers: the page shows and the panel stays hidden.
    ovra::login::LoginWindow window(options());
    window.show();
    ASSERT_TRUE(wait_for_debug("injecting credential save script: " + s_server->url("/login.html")));
    EXPECT_FALSE(window.unreachable_panel()->isVisible());
    EXPECT_TRUE(window.view()->isVisible());
}

// The page's navigation decision, called as the web engine calls it.
class ProbePage : public ovra::login::LoginPage {
public:
    using ovra::login::LoginPage::LoginPage;
    bool decide(const QUrl& url, bool main_frame) {
        return acceptNavigationRequest(url, NavigationTypeTyped, main_frame);
    }
};

TEST_F(LoginWindowTest, SocialRedirectsNeverLoadInTheView) {
    QWebEngineProfile profile;
    ProbePage page(&profile, nullptr);
    QSignalSpy requested(&page, &ovra::login::LoginPage::external_oauth_requested);
    const QString base = QString::fromStdString(s_server->base());
    struct Case {
        QString url;
        bool main_frame;
        bool accepted;
        QString provider;  // the signal that follows, if any
    };
    const Case cases[] = {
        {base + QStringLiteral("/api/oauth/google/redirect"), true, false, QStringLiteral("google")},
        {base + QStringLiteral("/api/oauth/naver/redirect?x=1"), true, false, QStringLiteral("naver")},
        {base + QStringLiteral("/api/oauth/google/redirect?pickup_id=x"), true, false, {}},
        {base + QStringLiteral("/api/oauth/kakao/redirect?pickup_id="), true, false, {}},
        {base + QStringLiteral("/api/oauth/Google/redirect"), true, true, {}},
        {base + QStringLiteral("/api/oauth/apple/redirect"), true, true, {}},
        {base + QStringLiteral("/api/oauth/google/redirect/"), true, true, {}},
        {base + QStringLiteral("/api/oauth/google/redirect"), false, true, {}},
        {QStringLiteral("http://other.example/api/oauth/google/redirect"), true, true, {}},
        {QStringLiteral("https://127.0.0.1:%1/api/oauth/google/redirect").arg(s_server->port()), true, true, {}},
    };
    for (const Case& c : cases) {
        requested.clear();
        EXPECT_EQ(page.decide(QUrl(c.url), c.main_frame), c.accepted) << c.url.toStdString();
        // The signal comes on the next pass of the event loop, never from inside the decision.
        EXPECT_EQ(requested.count(), 0);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (c.provider.isEmpty()) {
            EXPECT_EQ(requested.count(), 0) << c.url.toStdString();
        } else {
            ASSERT_EQ(requested.count(), 1) << c.url.toStdString();
            EXPECT_EQ(requested[0][0].toString(), c.provider);
        }
    }
    const std::string log = debug_log();
    EXPECT_EQ(occurrences(log, "oauth redirect with pickup_id reached webview; blocked"), 2u);
    EXPECT_EQ(occurrences(log, "oauth navigation intercepted: provider=google\n"), 1u);
}

TEST_F(LoginWindowTest, PageFilledByScriptLogsInAndRemembers) {
    ovra::login::LoginWindow window(options());
    QSignalSpy completed(&window, &ovra::login::LoginWindow::login_completed);
    ASSERT_EQ(wait_for_script(window, kPageReady), QStringLiteral("ready"));
    run_script(window, QStringLiteral(R"(
        const id = document.getElementById('login_id');
        id.value = '  planner01 ';
        id.dispatchEvent(new Event('input', {bubbles: true}));
        const pw = document.getElementById('password');
        pw.value = 'ovra-demo';
        pw.dispatchEvent(new Event('input', {bubbles: true}));
        document.getElementById('ovraRememberAccount').click();
        document.getElementById('submit').click();)"));
    ASSERT_TRUE(wait_until([&] { return completed.count() == 1; }));
    const Json result = completed[0][0].value<Json>();
    std::vector<std::string> keys;
    for (const auto& item : result.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"token", "session_token", "expires_at", "user"}));
    EXPECT_EQ(result["session_token"], "standin-session-1");
    EXPECT_EQ(result["expires_at"], "2099-12-31T23:59:59");
    EXPECT_EQ(result["user"]["id"], 1001);
    EXPECT_EQ(result["user"]["login_id"], "planner01");
    EXPECT_EQ(result["user"]["name"], "김설계");
    // The page's own login request was marked as the desktop client's.
    EXPECT_EQ(s_server->requests("/api/auth/login")[0]["json"]["client_type"], "desktop");
    // Remembered, trimmed; the success line carries no value in the clear.
    EXPECT_EQ(ovra::login::saved_credentials_text(ovra::login::load_saved_credentials()),
              R"({"username": "planner01", "password": "ovra-demo", "remember": true})");
    const std::string log = debug_log();
    EXPECT_NE(log.find("oauth success url detected: " + s_server->url("/oauth-success.html") +
                       "?token=***&session_token=***&expires_at=***&login_id=***&display_name=***&user=***\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("planner01"), std::string::npos);

    // Shown again: the page fills the form from the saved record; unticking deletes it.
    EXPECT_EQ(wait_for_script(window, QStringLiteral("document.readyState === 'complete' && "
                                                     "location.pathname === '/oauth-success.html' ? 'done' : ''")),
              QStringLiteral("done"));
    window.load_login_page();
    ASSERT_TRUE(wait_for_debug("injecting credential save script", 2));
    EXPECT_EQ(wait_for_script(window, QStringLiteral("(document.getElementById('ovraRememberAccount') || {}).checked ? "
                                                     "document.getElementById('login_id').value + '|' + "
                                                     "document.getElementById('password').value : ''")),
              QStringLiteral("planner01|ovra-demo"));
    run_script(window, QStringLiteral("document.getElementById('ovraRememberAccount').click()"));
    ASSERT_TRUE(wait_until([] {
        std::error_code ec;
        return !fs::exists(ovra::login::login_credentials_file(), ec);
    }));
}

TEST_F(LoginWindowTest, SuccessAddressWithoutSessionTokenReloadsTheLoginPage) {
    ovra::login::LoginWindow window(options());
    QSignalSpy completed(&window, &ovra::login::LoginWindow::login_completed);
    ASSERT_TRUE(wait_for_debug("injecting credential save script"));
    window.view()->load(QUrl(QString::fromStdString(s_server->url("/oauth-success.html?token=abc&expires_at=1"))));
    ASSERT_TRUE(wait_for_debug("oauth success url missing token or session_token"));
    ASSERT_TRUE(wait_for_debug("loading login page: ", 2));
    EXPECT_EQ(completed.count(), 0);
    // Another origin's success page is nobody's login.
    window.view()->load(
        QUrl(QStringLiteral("http://localhost:%1/oauth-success.html?token=a&session_token=b").arg(s_server->port())));
    ASSERT_TRUE(wait_until([&] { return window.view()->url().host() == QStringLiteral("localhost"); }));
    ASSERT_TRUE(wait_for_debug("injecting credential save script", 1));
    EXPECT_EQ(occurrences(debug_log(), "oauth success url detected"), 1u);
    EXPECT_EQ(completed.count(), 0);
}

// The success address carries the login token: the login profile caches in memory only, so
// neither the page's stay nor the leave for the main window leaves the token on disk, and the
// disk cache of an earlier version goes when the window opens.
TEST_F(LoginWindowTest, TheLoginTokenNeverReachesTheDisk) {
    const std::string secret = "cached-login-token-5f1e";
    const fs::path profile = ovra::storage::storage_paths().web_profile_dir / "login_window";
    testing::write_bytes(profile / "cache" / "Cache_Data" / "f_000001",
                         "oauth-success.html?token=" + secret + "&session_token=s");
    ovra::login::LoginWindow window(options());
    EXPECT_EQ(window.profile()->httpCacheType(), QWebEngineProfile::MemoryHttpCache);
    ASSERT_TRUE(wait_for_debug("injecting credential save script"));
    // A page of the server with a token in its address, loaded to its end (the success page
    // itself is left as soon as it is seen).
    window.view()->load(QUrl(QString::fromStdString(s_server->url("/login.html?token=" + secret))));
    ASSERT_TRUE(wait_for_debug("injecting credential save script", 2));
    window.close_for_login_transition();
    EXPECT_FALSE(fs::exists(profile / "cache" / "Cache_Data" / "f_000001"));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(profile, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_regular_file(kind)) {
            EXPECT_EQ(testing::read_bytes(it->path()).find(secret), std::string::npos) << it->path();
        }
    }
}

// Removed right after the login (a session revoked at once, the program ended at once), the
// window takes its profile with it: the login leaves nothing running in the web engine that
// would reach into a removed profile (a cache clear did, and corrupted the heap).
TEST_F(LoginWindowTest, AWindowRemovedRightAfterTheLoginTakesItsProfileWithIt) {
    QPointer<QWebEngineProfile> profile;
    {
        ovra::login::LoginWindow window(options());
        window.show();
        window.close_for_login_transition();
        profile = window.profile();
        EXPECT_EQ(profile->storageName(), QStringLiteral("login_profile"));
    }
    EXPECT_TRUE(profile.isNull());
}

TEST_F(LoginWindowTest, SocialLoginThatNeverBecomesReadyTimesOut) {
    s_server->set_state(Json{{"oauth", {{"pickup", "pending"}}}});
    ovra::login::LoginWindow window(options());
    window.show();
    ASSERT_TRUE(wait_for_debug("injecting credential save script"));
    run_script(window, QStringLiteral("document.getElementById('google').click()"));
    ASSERT_TRUE(wait_until([&] { return window.error_label()->isVisible(); }, 30000));
    EXPECT_EQ(
        window.error_label()->text(),
        QStringLiteral("구글 로그인 시간이 초과되었습니다.\n브라우저에서 로그인을 완료했는지 확인한 뒤 다시 시도해 "
                       "주세요."));
    EXPECT_FALSE(window.pickup_timer()->isActive());
    EXPECT_TRUE(window.pickup_id().isEmpty());

    const Json polls = s_server->requests();
    std::string pickup_path;
    size_t pickups = 0;
    for (const Json& request : polls) {
        const std::string path = request["path"].get<std::string>();
        if (path.rfind("/api/oauth/pickup/", 0) == 0) {
            ++pickups;
            pickup_path = path;
        }
    }
    EXPECT_EQ(pickups, 39u);
    const std::string pickup_id = pickup_path.substr(std::string("/api/oauth/pickup/").size());
    EXPECT_TRUE(std::regex_match(pickup_id, std::regex("[0-9a-f]{24}"))) << pickup_id;
    ASSERT_TRUE(wait_until([&] { return !browser_arguments().isEmpty(); }));
    EXPECT_EQ(
        browser_arguments(),
        (QStringList{QString::fromStdString("--app=" + s_server->base() + "/api/oauth/google/redirect?pickup_id=" +
                                            pickup_id + "&client_type=desktop&hl=ko"),
                     QStringLiteral("--lang=ko-KR")}));
    // The message stays under the login page that loads again.
    ASSERT_TRUE(wait_until([&] { return window.view()->url().path() == QStringLiteral("/login.html"); }));
    EXPECT_TRUE(window.error_label()->isVisible());
    const std::string log = debug_log();
    EXPECT_NE(log.find("google pickup poll attempt=39\n"), std::string::npos);
    EXPECT_EQ(log.find("pickup poll attempt=40"), std::string::npos);
    EXPECT_NE(log.find("구글 pickup timed out\n"), std::string::npos);
    EXPECT_EQ(log.find(pickup_id), std::string::npos) << "the pickup id reached the log";
}

TEST_F(LoginWindowTest, ReadyPickupCompletesOnceAndLateRepliesAreStale) {
    // Polls give up after a fixed number of attempts: at a slower pace the user's sign-in
    // below comes well before that, however busy the machine is.
    ovra::login::LoginWindowOptions paced = options();
    paced.pickup_interval_ms = 250;
    ovra::login::LoginWindow window(paced);
    QSignalSpy completed(&window, &ovra::login::LoginWindow::login_completed);
    ASSERT_TRUE(wait_for_debug("injecting credential save script"));
    ovra::login::persist_credentials_after_success(Json{{"username", "id"}, {"password", "pw"}, {"remember", true}});
    // Slow answers: several polls are in flight when the first one says ready.
    s_server->set_state(Json{{"oauth", {{"delay_ms", 1000}}}});
    run_script(window, QStringLiteral("document.getElementById('kakao').click()"));
    // The user signs in in the browser.
    ASSERT_TRUE(wait_until([&] { return !browser_arguments().isEmpty(); }));
    const std::string redirect = browser_arguments()[0].mid(6).toStdString();
    EXPECT_EQ(common::http_get(redirect).status, 200);  // after the redirect to the success page
    ASSERT_TRUE(wait_until([&] { return completed.count() == 1; }));
    ASSERT_TRUE(wait_for_debug("stale pickup reply ignored"));
    EXPECT_EQ(completed.count(), 1);
    const Json result = completed[0][0].value<Json>();
    EXPECT_TRUE(result["token"].get<std::string>().find('.') != std::string::npos);
    EXPECT_EQ(result["session_token"].get<std::string>().rfind("standin-session-", 0), 0u);
    EXPECT_EQ(result["expires_at"], "2099-12-31T23:59:59");
    // The server's user object wins over the token's claims.
    EXPECT_EQ(result["user"]["provider"], "kakao");
    EXPECT_EQ(result["user"]["display_name"], "김설계");
    EXPECT_EQ(result["user"]["login_id"], "planner01");
    EXPECT_TRUE(window.pickup_id().isEmpty());
    // What the login page last reported is kept; the waiting page reports nothing.
    EXPECT_EQ(ovra::login::load_saved_credentials()["remember"], window.credential_draft()["remember"]);
}

TEST_F(LoginWindowTest, ASocialLoginKeepsTheRememberedIdAndPassword) {
    ovra::login::persist_credentials_after_success(Json{{"username", "id"}, {"password", "pw"}, {"remember", true}});
    ovra::login::LoginWindow window(options());
    QSignalSpy completed(&window, &ovra::login::LoginWindow::login_completed);
    ASSERT_TRUE(wait_for_script(window, kPageReady) == QStringLiteral("ready"));
    // The page has filled in and reported the remembered login.
    ASSERT_TRUE(wait_until([&] { return window.credential_draft().value("remember", false) == true; }));
    run_script(window, QStringLiteral("document.getElementById('kakao').click()"));
    ASSERT_TRUE(wait_until([&] { return !browser_arguments().isEmpty(); }));
    EXPECT_EQ(common::http_get(browser_arguments()[0].mid(6).toStdString()).status, 200);
    ASSERT_TRUE(wait_until([&] { return completed.count() == 1; }));
    EXPECT_EQ(occurrences(debug_log(), "injecting credential save script: "), 1u);
    const Json saved = ovra::login::load_saved_credentials();
    EXPECT_EQ(saved["remember"], true);
    EXPECT_EQ(saved["username"], "id");
    EXPECT_EQ(saved["password"], "pw");
}

TEST_F(LoginWindowTest, RefusedPickupReturnsToTheLoginPage) {
    s_server->set_state(Json{{"oauth", {{"pickup", "refuse"}}}});
    ovra::login::LoginWindow window(options());
    ASSERT_TRUE(wait_for_debug("injecting credential save script"));
    run_script(window, QStringLiteral("document.getElementById('naver').click()"));
    ASSERT_TRUE(wait_for_debug("naver pickup not ok: pickup_not_found"));
    ASSERT_TRUE(wait_for_debug("loading login page: ", 2));
    EXPECT_TRUE(window.pickup_id().isEmpty());
    EXPECT_FALSE(window.error_label()->isVisible());
}

TEST_F(LoginWindowTest, CancelOnTheWaitingPageStopsPolling) {
    s_server->set_state(Json{{"oauth", {{"pickup", "pending"}}}});
    ovra::login::LoginWindowOptions slow = options();
    slow.pickup_interval_ms = 60000;
    ovra::login::LoginWindow window(slow);
    ASSERT_TRUE(wait_for_debug("injecting credential save script"));
    run_script(window, QStringLiteral("document.getElementById('google').click()"));
    ASSERT_TRUE(wait_until([&] { return !window.pickup_id().isEmpty(); }));
    EXPECT_EQ(wait_for_script(window, QStringLiteral("document.querySelector('.cancel') ? 'shown' : ''")),
              QStringLiteral("shown"));
    EXPECT_EQ(run_script(window, QStringLiteral("document.querySelector('.message').textContent")),
              QStringLiteral("시스템 브라우저에서 구글 로그인 중..."));
    run_script(window, QStringLiteral("document.querySelector('.cancel').click()"));
    ASSERT_TRUE(wait_for_debug("login page reached during pickup polling; cancelling poll"));
    EXPECT_FALSE(window.pickup_timer()->isActive());
    EXPECT_TRUE(window.pickup_id().isEmpty());
}

TEST_F(LoginWindowTest, TransitionCloseHidesAndUserCloseQuits) {
    s_server->set_state(Json{{"oauth", {{"pickup", "pending"}}}});
    ovra::login::LoginWindowOptions slow = options();
    slow.pickup_interval_ms = 60000;
    ovra::login::LoginWindow window(slow);
    window.show();
    ASSERT_TRUE(wait_for_debug("injecting credential save script"));
    bool quit_requested = false;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &window,
                     [&] { quit_requested = true; });
    window.close_for_login_transition();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(quit_requested);

    // Shown again while a social login waits: the user's close ends the polling and the program.
    window.show();
    run_script(window, QStringLiteral("document.getElementById('google').click()"));
    ASSERT_TRUE(wait_until([&] { return window.pickup_timer()->isActive(); }));
    QTimer::singleShot(0, &window, [&] {
        window.close();
        EXPECT_FALSE(window.pickup_timer()->isActive());
    });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, &window, [] { QCoreApplication::exit(7); });
    safety.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quit_requested);
}

}  // namespace
}  // namespace ovra
