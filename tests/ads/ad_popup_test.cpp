// The sponsored pop-up window: its shape, the size it takes for a creative, where it rests and
// slides, and that each shown banner reports its closing once, by the slide or the fallback.
// One banner runs for real against the stand-in server.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/main_window/ad_popup_window.h"
#include "app/session/session_manager.h"
#include "app/storage/storage_paths.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/url_catcher.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::main_window::AdPopupWindow;

namespace {

class PopupTest : public ::testing::Test {};

}  // namespace

// The page itself may or may not arrive under the offscreen platform (the end-to-end test loads
// it in the real program); revealed by its render check or by the load time-out, the banner
// closes on its own timer all the same.
TEST_F(PopupTest, BannerIsRevealedClosesOnItsTimerAndNoLineShowsTheToken) {
    ovra::testing::TempRoot root;
    ovra::testing::StandinServer server;
    ::setenv("OVRA_ADS_BASE_URL", server.base().c_str(), 1);
    ovra::session::SessionManager session;
    session.start("login-token", "session-token");
    AdPopupWindow popup(&session);
    QSignalSpy closed(&popup, &AdPopupWindow::adClosed);
    ::testing::internal::CaptureStdout();
    popup.set_config(Json{{"popup", {{"duration_seconds", 1}}}});
    popup.show_banner(QStringLiteral("app_start"));
    const bool pending = popup.pending_show().has_value();
    // Revealed once rendered, or when the page has not loaded in 8 seconds (a loaded machine).
    const bool revealed =
        ovra::testing::wait_until([&] { return popup.isVisible() && !popup.pending_show(); }, 30000);
    const bool timer_running = popup.auto_close_timer()->isActive();
    const int interval = popup.auto_close_timer()->interval();
    const bool closed_once = ovra::testing::wait_until([&] { return closed.size() == 1; }, 10000);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pending);
    ASSERT_TRUE(revealed) << out;
    EXPECT_TRUE(timer_running);
    EXPECT_EQ(interval, 1000);
    EXPECT_TRUE(closed_once);
    EXPECT_FALSE(popup.isVisible());
    session.stop();
    ::unsetenv("OVRA_ADS_BASE_URL");
    EXPECT_NE(out.find("[ad-packet][popup][banner.load]"), std::string::npos);
    EXPECT_NE(out.find("token=REDACTED"), std::string::npos);
    EXPECT_EQ(out.find("login-token"), std::string::npos) << "the token reached a log line";
}

// On a busy machine the web engine may drop the first request of a new profile: the time-out
// reveals the banner and asks for the page again. Here the stand-in answers late, so the time-out comes first.
TEST_F(PopupTest, ATimedOutLoadThatNeverReachedItsPageIsAskedForAgain) {
    ovra::testing::TempRoot root;
    ovra::testing::StandinServer server;
    server.set_state(Json{{"ads", {{"banner_delay_ms", 3000}}}});
    ::setenv("OVRA_ADS_BASE_URL", server.base().c_str(), 1);
    ovra::session::SessionManager session;
    session.start("login-token", "session-token");
    AdPopupWindow popup(&session);
    popup.set_config(Json{{"popup", {{"duration_seconds", 5}}}});
    ::testing::internal::CaptureStdout();
    popup.show_banner(QStringLiteral("app_start"));
    popup._on_load_timeout();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(popup.isVisible());
    EXPECT_FALSE(popup.pending_show());
    EXPECT_TRUE(popup.auto_close_timer()->isActive());
    EXPECT_NE(out.find("[ad-packet][popup][webview.load_retry] {\"mode\": \"banner\", \"url\": \"" + server.base() +
                       "/ads/banner.html?token=REDACTED&rotate=3&interval=5000&transition=fade&slot=app_start\"}"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("login-token"), std::string::npos);
    popup.hide();
    session.stop();
    ::unsetenv("OVRA_ADS_BASE_URL");
}

TEST_F(PopupTest, ConstructedHiddenWithItsTitleFlagsAndOwnProfile) {
    AdPopupWindow first;
    AdPopupWindow second;
    EXPECT_FALSE(first.isVisible());
    EXPECT_EQ(first.title_label()->text(), QStringLiteral("오브라 광고"));
    EXPECT_EQ(first.close_button()->text(), QStringLiteral("×"));
    EXPECT_EQ(first.config(), ovra::main_window::default_popup_config());
    EXPECT_NE(first.profile()->storageName(), second.profile()->storageName());
    EXPECT_TRUE(first.profile()->storageName().startsWith(QStringLiteral("ad_popup_")));
    EXPECT_TRUE(AdPopupWindow::_window_flags(false).testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(AdPopupWindow::_window_flags(true).testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(first.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    first._apply_interaction_mode(false);
    EXPECT_TRUE(first.testAttribute(Qt::WA_ShowWithoutActivating));
    first._apply_interaction_mode(true);
    EXPECT_FALSE(first.testAttribute(Qt::WA_ShowWithoutActivating));
}

// The pop-up's profile caches in memory: NoCache starts a clear of the profile's cache in the
// background, and the web engine read freed memory when the profile went while it ran (at the
// latest at the program's end, a crash on exit). Closed at once, the window takes its profile
// and its page with it.
TEST_F(PopupTest, AWindowClosedAtOnceTakesItsMemoryCachedProfileWithIt) {
    ovra::testing::TempRoot root;
    QPointer<QWebEngineProfile> profile;
    QPointer<QWebEngineView> view;
    {
        AdPopupWindow popup;
        profile = popup.profile();
        view = popup.view();
        EXPECT_EQ(profile->httpCacheType(), QWebEngineProfile::MemoryHttpCache);
        EXPECT_TRUE(profile->storageName().startsWith(QStringLiteral("ad_popup_")));
        // Its storage lies in the program's cache folder, not in the shared temporary folder.
        const std::string cache = (ovra::storage::storage_paths().cache_data_dir / "QtWebEngine").string() + "/";
        EXPECT_TRUE(profile->persistentStoragePath().toStdString().starts_with(cache))
            << profile->persistentStoragePath().toStdString();
        EXPECT_TRUE(profile->cachePath().toStdString().starts_with(cache)) << profile->cachePath().toStdString();
    }
    EXPECT_TRUE(view.isNull()) << "the page goes with its window";
    EXPECT_TRUE(profile.isNull()) << "the profile goes with its window";
}

// Each window leaves a profile folder in the temporary folder, in use until its run ends: the
// folders of ended runs are removed, those of this run and of running ones stay.
TEST(PopupProfiles, TheFoldersOfEndedRunsAreRemovedAndNoOthers) {
    ovra::testing::TempRoot root;
    const std::filesystem::path folder = root.path() / "QtWebEngine";
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string ended = std::to_string(child);
    const std::string own = std::to_string(::getpid());
    const std::string running = std::to_string(::getppid());
    for (const std::string& name : std::vector<std::string>{"ad_popup_140001_" + ended + "_1", "ad_popup_140002_" + ended + "_7", "ad_popup_140003_" + own + "_1",
                                    "ad_popup_140004_" + running + "_2", "ad_popup_140005", "login_profile",
                                    "ad_popup_x_" + ended + "_1"})
        std::filesystem::create_directories(folder / name / "storage");
    std::ofstream(folder / ("ad_popup_140001_" + ended + "_1") / "storage" / "Cookies") << "x";
    std::ofstream(folder / ("ad_popup_140006_" + ended + "_1")) << "a file, not a folder";

    EXPECT_EQ(ovra::main_window::remove_ended_runs_popup_profiles(folder, ::getpid()), 2);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"ad_popup_140003_" + own + "_1", "ad_popup_140004_" + running + "_2", "ad_popup_140005",
                                            "login_profile", "ad_popup_x_" + ended + "_1", "ad_popup_140006_" + ended + "_1"}));
    EXPECT_EQ(ovra::main_window::remove_ended_runs_popup_profiles(root.path() / "missing", ::getpid()), 0);
}

// Making a window's profile also leaves a folder in the web engine's default profile folder
// (the application data folder's "QtWebEngine"), and earlier versions left theirs in the system
// temporary folder's "Ovra/QtWebEngine": the run's first window sweeps the folders of ended runs
// in both, and leaves those of running ones. In the temporary folder, which every user shares,
// a link in place of that folder is not followed. Run in a fresh program, as the sweep runs once
// a run.
int first_window_sweeps_the_other_folders(const std::filesystem::path& root, const std::string& ended,
                                          const std::string& running, bool earlier_is_link) {
    ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    const std::filesystem::path folder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString() + "/QtWebEngine";
    std::filesystem::path earlier = root / "tmp" / "Ovra" / "QtWebEngine";
    if (earlier_is_link) {
        std::filesystem::create_directories(earlier.parent_path());
        std::filesystem::create_directories(root / "elsewhere");
        std::filesystem::create_directory_symlink(root / "elsewhere", earlier);
        earlier = root / "elsewhere";
    }
    const std::string gone_name = "ad_popup_140001_" + ended + "_1";
    const std::string kept_name = "ad_popup_140002_" + running + "_1";
    for (const std::filesystem::path& place : {folder, earlier}) {
        std::filesystem::create_directories(place / gone_name);
        std::ofstream(place / gone_name / "user_prefs.json") << "{}";
        std::filesystem::create_directories(place / kept_name);
    }
    AdPopupWindow popup;
    const std::string own = popup.profile()->storageName().toStdString();
    const bool earlier_swept = !earlier_is_link;
    if (!ovra::testing::wait_until(
            [&] {
                return !std::filesystem::exists(folder / gone_name) &&
                       std::filesystem::exists(earlier / gone_name) != earlier_swept;
            },
            20000)) {
        std::fprintf(stderr, "an ended run's folder stayed\n");
        return 1;
    }
    if (earlier_is_link && !std::filesystem::exists(earlier / gone_name)) {
        std::fprintf(stderr, "a folder behind a link was removed\n");
        return 1;
    }
    if (!std::filesystem::is_directory(folder / kept_name) || !std::filesystem::is_directory(earlier / kept_name) ||
        !std::filesystem::is_directory(folder / own)) {
        std::fprintf(stderr, "a running program's folder was removed\n");
        return 1;
    }
    return 0;
}

TEST(PopupProfiles, TheFirstWindowSweepsTheDefaultAndTheEarlierFoldersToo) {
    for (const bool earlier_is_link : {false, true}) {
        SCOPED_TRACE(earlier_is_link ? "a link in the temporary folder" : "the earlier folder");
        ovra::testing::TempRoot root;
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ASSERT_GT(child, 0);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // _exit: the web engine's threads still run, and the libraries' finalizers would pull GL
        // away from under them.
        EXPECT_EXIT(::_exit(first_window_sweeps_the_other_folders(root.path(), std::to_string(child),
                                                                  std::to_string(::getppid()), earlier_is_link)),
                    ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(PopupTest, SettingsMergeOverTheDefaultsAndGiveTheBannerAddress) {
    AdPopupWindow popup;
    popup.set_config(Json{{"popup", {{"rotation_count", 5}}}, {"other", 1}});
    const QUrl url = popup._ad_url(QStringLiteral("idle popup"));
    EXPECT_TRUE(url.toString().endsWith(QStringLiteral("/ads/banner.html?token=&rotate=5&interval=5000&transition=fade&slot=idle+popup")))
        << url.toString().toStdString();
    EXPECT_TRUE(popup._ad_url(QString()).toString().endsWith(QStringLiteral("slot=app_start")));
    popup.set_config(Json("text"));
    EXPECT_EQ(popup.config()["popup"]["rotation_count"], 5);  // not a map: unchanged
    popup.set_config(Json::object());
    EXPECT_EQ(popup.config(), ovra::main_window::default_popup_config());

    popup.show_banner(QStringLiteral("app_start"));  // nobody signed in
    EXPECT_FALSE(popup.pending_show());
    EXPECT_FALSE(popup.load_timeout_timer()->isActive());
}

TEST_F(PopupTest, GrowsToTheCreativeWithinTheScreenAndRestsBottomRight) {
    AdPopupWindow popup;
    popup._apply_popup_size(316, 297);
    EXPECT_EQ(popup.size(), QSize(316, 297));
    const QRect available = popup._screen_geometry();
    const QRect full = popup._full_screen_geometry();
    const auto [end, start] = popup._position_bottom_right();
    EXPECT_EQ(end, QPoint(available.right() + 1 - 316 - 18, available.bottom() + 1 - 297 - 18));
    EXPECT_EQ(start, QPoint(end.x(), full.bottom() + 1 + 8));
    EXPECT_EQ(popup._position_offscreen(), QPoint(full.right() + 1 + 24, full.bottom() + 1 + 24));

    ::testing::internal::CaptureStdout();
    popup._resize_for_ad_content(100, 100);  // fits already: nothing changes
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(popup.size(), QSize(316, 297));
    popup._resize_for_ad_content(0, 500);
    popup._resize_for_ad_content(-1, 300);
    EXPECT_EQ(popup.size(), QSize(316, 297));
    popup._resize_for_ad_content(100, 400);
    EXPECT_EQ(popup.size(), QSize(316, std::min(488, std::max(240, available.height() - 40))));
    // Asked after the reveal, the size change keeps the banner's display time running.
    popup.auto_close_timer()->start(4000);
    popup._resize_for_ad_content(100, 420);
    EXPECT_TRUE(popup.auto_close_timer()->isActive());
    EXPECT_EQ(popup.auto_close_timer()->interval(), 4000);
    popup.auto_close_timer()->stop();
    popup._resize_for_ad_content(100000, 100000);
    EXPECT_EQ(popup.size(), QSize(std::max(240, available.width() - 40), std::max(240, available.height() - 40)));
    EXPECT_NE(log.find("[ad-packet][popup][resize.skip] {\"content_width\": 100, \"content_height\": 100, "
                       "\"width\": 316, \"height\": 297}"),
              std::string::npos);
}

TEST_F(PopupTest, ClosingReportsOnceForEachShowByTheSlideOrTheFallback) {
    AdPopupWindow popup;
    QSignalSpy closed(&popup, &AdPopupWindow::adClosed);
    popup._apply_popup_size(316, 297);
    popup.show();
    popup._auto_close();
    popup._auto_close();  // a second close request while closing does nothing
    EXPECT_TRUE(popup.closing());
    ASSERT_TRUE(closed.wait(3000));
    EXPECT_FALSE(popup.isVisible());
    popup._finish_auto_close(popup.close_generation());  // the fallback's turn after the slide
    EXPECT_EQ(closed.size(), 1);
    popup.hide();
    EXPECT_EQ(closed.size(), 1);

    // A slide that never finishes: the fallback timer hides the banner and reports it once.
    popup._prepare_load(Json{{"mode", "banner"}});
    popup.show();
    popup._auto_close();
    popup._animate_slide(popup.pos(), popup.pos());  // drops the closing slide and its report
    ASSERT_TRUE(closed.wait(3000));
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(closed.size(), 2);

    // A new show replaces a visible one without a report; its own end reports once.
    popup._prepare_load(Json{{"mode", "banner"}});
    popup.show();
    popup._prepare_load(Json{{"mode", "banner"}});
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(closed.size(), 2);
    popup.show();
    popup.hide();  // a hide from outside the auto close
    popup._auto_close();
    EXPECT_EQ(closed.size(), 3);

    // A stale fallback of a superseded close does not hide the next show.
    popup._prepare_load(Json{{"mode", "banner"}});
    popup.show();
    const int generation = popup.close_generation();
    popup._finish_auto_close(generation - 1);
    EXPECT_TRUE(popup.isVisible());
    popup._finish_auto_close(generation);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(closed.size(), 4);
}

TEST_F(PopupTest, BannerLinksOpenOnlyWebAddressesInTheBrowserAndTheirLineHidesTheToken) {
    ovra::testing::UrlCatcher catcher;
    const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                 QStringLiteral("mailto"), QStringLiteral("ftp")};
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    AdPopupWindow popup;
    ::testing::internal::CaptureStdout();
    for (const char* url : {" https://ovra.kr/ad?token=secret-token&x=1 ", "http://example.com/a", "file:///etc/passwd",
                            "mailto:help@ovra.kr", "ftp://example.com/f", "javascript:alert(1)", "   "})
        popup.ad_bridge()->openExternal(QString::fromUtf8(url));
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (const QString& scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
    std::vector<std::string> opened;
    for (const QUrl& url : catcher.urls)
        opened.push_back(url.toString().toStdString());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://ovra.kr/ad?token=secret-token&x=1", "http://example.com/a"}));
    EXPECT_NE(out.find(R"([ad-packet][popup][external.open] {"url": "https://ovra.kr/ad?token=REDACTED&x=1"})"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("secret-token"), std::string::npos) << out;
}
