// The support window against two stand-in servers, the support site and another site: its
// address, the token and headers given only to the site's own origin, a link of the other site
// opened outside without the token, the page's bridge, the login page closing the window, and
// a profile folder of its own that is gone after the close (or at the next start).

#include <filesystem>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/common/json.h"
#include "app/main_window/support_window.h"
#include "app/page_host/unreachable_panel.h"
#include "app/storage/storage_paths.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::main_window {
namespace {

namespace fs = std::filesystem;

class SupportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        other.set_state(Json{{"support_site", {{"partner_url", ""}}}});
        site.set_state(Json{{"support_site", {{"partner_url", other.url("/support/partner")}}}});
    }
    SupportWindowOptions options() {
        SupportWindowOptions o;
        o.web_base = site.base() + "//";
        o.token = "  tok/en x ";
        o.session_token = " sess ";
        o.app_context = Json{{"app_version", "1.3.7"}, {"current_screen", "dashboard"}};
        o.notify_callback = [this](const std::string& text) { notices.push_back(text); };
        o.open_external = [this](const QUrl& url) {
            outside.push_back(url.toString().toStdString());
            return true;
        };
        return o;
    }
    // The page's value of `expression` once it is true-valued.
    QVariant eval(SupportWindow& window, const QString& expression) {
        QVariant value;
        testing::wait_until(
            [&] {
                bool done = false;
                window.page()->runJavaScript(expression, [&](const QVariant& v) {
                    value = v;
                    done = true;
                });
                testing::wait_until([&] { return done; }, 5000);
                return value.isValid() && value.toBool();
            },
            20000);
        return value;
    }

    testing::TempRoot root;
    testing::StandinServer other;
    testing::StandinServer site;
    std::vector<std::string> notices;
    std::vector<std::string> outside;
};

TEST_F(SupportWindowTest, TheAddressCarriesTheTokenAndOneFragment) {
    SupportWindowOptions o = options();
    o.ticket_id = 12;
    o.compose_bug = true;
    o.route = "  /manual/ ";
    SupportWindow window(o);
    EXPECT_EQ(window._build_support_url().toStdString(), site.base() + "/manual/?token=tok%2Fen%20x#ticket=12");
    EXPECT_EQ(window._masked_url().toStdString(), site.base() + "/manual/?token=[MASKED]#ticket=12");
    EXPECT_EQ(window.profile_folder().parent_path().filename(), "manual");
    EXPECT_EQ(window.windowTitle(), QStringLiteral("1:1 문의 — 오브라"));
    EXPECT_EQ(window.size(), support_window_size(QGuiApplication::primaryScreen()));
    EXPECT_EQ(support_window_size(nullptr), QSize(900, 760));

    SupportWindowOptions bug = options();
    bug.compose_bug = true;
    bug.ticket_id = -3;
    bug.route = "///";
    SupportWindow second(bug);
    EXPECT_EQ(second._build_support_url().toStdString(), site.base() + "/support/?token=tok%2Fen%20x#compose=bug");
    EXPECT_NE(second.profile_folder(), window.profile_folder());
    EXPECT_NE(second.profile()->storageName(), window.profile()->storageName());
}

// A support window opens in the screen's free area, frame and all, against its right edge, so
// that the main window's sidebar with its logout button stays in sight.
TEST(SupportWindowPlace, InsideTheFreeAreaAgainstItsRightEdge) {
    const struct {
        QRect room;
        QSize size;
        QPoint at;
    } cases[] = {
        {QRect(0, 0, 1366, 728), QSize(900, 688), QPoint(450, 0)},      // a laptop, a panel below
        {QRect(0, 32, 1366, 736), QSize(900, 696), QPoint(450, 32)},    // a panel above
        {QRect(0, 0, 1920, 1040), QSize(900, 760), QPoint(1004, 120)},  // room to spare
        {QRect(1920, 0, 1280, 1024), QSize(900, 760), QPoint(2284, 112)},
        {QRect(0, 0, 800, 600), QSize(760, 560), QPoint(24, 0)},  // the smallest window fills it
    };
    for (const auto& c : cases) {
        const QPoint at = support_window_position(c.room, c.size);
        EXPECT_EQ(at, c.at) << c.room.width() << "x" << c.room.height();
        const QRect frame(at, c.size + QSize(2 * kFrameSide, kFrameAllowance));
        EXPECT_TRUE(c.room.contains(frame)) << c.room.width() << "x" << c.room.height();
    }
}

TEST_F(SupportWindowTest, AnUnreachableSiteShowsOwnMessageAndRetryLoadsAgain) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    SupportWindowOptions o = options();
    o.web_base = "http://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    SupportWindow window(o);
    QSignalSpy loads(window.view(), &QWebEngineView::loadStarted);
    window.show();
    page_host::UnreachablePanel* panel = window.unreachable_panel();
    ASSERT_TRUE(testing::wait_until([&] { return panel->isVisible(); }, 30000));
    EXPECT_FALSE(window.view()->isVisible());
    EXPECT_EQ(panel->message_label()->text(),
              QStringLiteral("1:1 문의 화면에 연결할 수 없습니다.\n인터넷 연결을 확인한 뒤 다시 시도해 주세요."));

    const qsizetype before = loads.count();
    panel->retry_button()->click();
    EXPECT_TRUE(window.view()->isVisible());
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(testing::wait_until([&] { return panel->isVisible(); }, 30000));
    EXPECT_EQ(loads.count(), before + 1);
    EXPECT_EQ(window.view()->url().toString(QUrl::FullyEncoded).toStdString(),
              o.web_base + "/support/?token=tok%2Fen%20x");

    // A site that answers keeps the panel hidden.
    SupportWindow reachable(options());
    reachable.show();
    ASSERT_TRUE(testing::wait_until([&] { return !site.requests("/support/").empty(); }, 30000));
    ASSERT_TRUE(eval(reachable, QStringLiteral("document.readyState === 'complete'")).toBool());
    EXPECT_FALSE(reachable.unreachable_panel()->isVisible());
}

TEST_F(SupportWindowTest, OnlyTheSitesOwnOriginGetsTheTokenAndAnotherSitesLinkOpensOutside) {
    SupportWindow window(options());
    window.show();
    ASSERT_TRUE(testing::wait_until([&] { return !site.requests("/api/support/tickets").empty(); }, 30000));
    const Json own = site.requests("/api/support/tickets").front();
    EXPECT_EQ(own["headers"]["authorization"], "Bearer tok/en x");
    EXPECT_EQ(own["headers"]["x-authorization"], "Bearer tok/en x");
    EXPECT_EQ(site.requests("/support/").front()["query"]["token"], "tok/en x");

    // The page's storage holds the tokens and the program's facts.
    EXPECT_EQ(eval(window, QStringLiteral("document.body.dataset.loaded === '1' && "
                                          "[localStorage.getItem('ovra_token'), sessionStorage.getItem('access_token'),"
                                          " localStorage.getItem('ovra_session_token'),"
                                          " sessionStorage.getItem('ovra_app_context')].join('|')"))
                  .toString(),
              QStringLiteral(R"(tok/en x|tok/en x|sess|{"app_version":"1.3.7","current_screen":"dashboard"})"));

    // The other site, framed and fetched by the support page and fetching on its own, never
    // sees the token.
    ASSERT_TRUE(testing::wait_until([&] { return !other.requests("/api/support/tickets").empty(); }, 30000));
    ASSERT_FALSE(other.requests("/support/partner").empty());
    for (const Json& request : other.requests()) {
        EXPECT_FALSE(request["headers"].contains("authorization")) << request.dump();
        EXPECT_FALSE(request["headers"].contains("x-authorization")) << request.dump();
        EXPECT_EQ(request["target"].get<std::string>().find("tok"), std::string::npos) << request.dump();
    }

    // Its link goes to the outside browser as it is; the window stays on the support site.
    eval(window, QStringLiteral("document.getElementById('partner-link').click(), true"));
    ASSERT_TRUE(testing::wait_until([&] { return !outside.empty(); }, 10000));
    EXPECT_EQ(outside, (std::vector<std::string>{other.url("/support/partner")}));
    EXPECT_EQ(window.page()->url().path(), QStringLiteral("/support/"));

    // The page's bridge: a title of its own and notices for the program.
    EXPECT_TRUE(eval(window, QStringLiteral("!!window.ovraBridge")).toBool());
    eval(window, QStringLiteral("window.ovraBridge.setTitle('   '), window.ovraBridge.setTitle('  환불 문의 '), "
                                "window.ovraBridge.notify('  '), window.ovraBridge.notify(' 문의가 접수되었습니다. '), true"));
    ASSERT_TRUE(testing::wait_until([&] { return !notices.empty(); }, 10000));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("환불 문의"));
    EXPECT_EQ(notices, (std::vector<std::string>{"문의가 접수되었습니다."}));
}

TEST_F(SupportWindowTest, TheLoginPageClosesTheWindowOnceAndItsProfileFolderGoes) {
    site.set_state(Json{{"revoked_tokens", {"tok/en x"}}});  // the site sends the window to its login page
    auto* window = new SupportWindow(options());
    QSignalSpy expired(window, &SupportWindow::sessionExpired);
    window->show();
    const fs::path folder = window->profile_folder();
    EXPECT_TRUE(fs::exists(folder / "storage"));
    ASSERT_TRUE(testing::wait_until([&] { return expired.count() == 1; }, 30000));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->page(), nullptr);
    EXPECT_EQ(window->profile(), nullptr);
    window->close();
    EXPECT_EQ(expired.count(), 1);
    delete window;
    const bool gone = testing::wait_until([&] { return !fs::exists(folder); }, 20000);
    std::string left;
    if (!gone)
        for (const auto& e : fs::recursive_directory_iterator(folder))
            left += e.path().string() + "\n";
    ASSERT_TRUE(gone) << left;
}

TEST(SupportProfiles, ACrashedRunsFoldersAreSweptAndNothingElse) {
    testing::TempRoot root;
    const fs::path profiles = root.path() / "profiles";
    const fs::path left = profiles / "support" / "ticket_0123456789abcdef0123456789abcdef";
    const fs::path manual = profiles / "manual" / "ticket_fedcba9876543210fedcba9876543210";
    fs::create_directories(left / "storage");
    fs::create_directories(manual / "cache");
    fs::create_directories(profiles / "app_shell" / "storage");
    fs::create_directories(profiles / "support" / "ticket_short");
    EXPECT_EQ(sweep_support_profiles(profiles), 2);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(manual));
    EXPECT_TRUE(fs::exists(profiles / "app_shell" / "storage"));
    EXPECT_TRUE(fs::exists(profiles / "support" / "ticket_short"));
}

}  // namespace
}  // namespace ovra::main_window
