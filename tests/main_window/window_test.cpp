// The real main window under the offscreen platform with small test pages: construction,
// the first page, showing and revealing pages, the sidebar, font scale and theme, drops,
// bridge events, the error toast, the relocation notice, logout preparation and close.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/bridge/bridge.h"
#include "app/common/account_state.h"
#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customer_views/sample_data.h"
#include "app/features/customers/runtime.h"
#include "app/features/exports/service.h"
#include "app/features/schedules/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/main_window/customer_data_jobs.h"
#include "app/main_window/error_report_toast.h"
#include "app/main_window/external_links.h"
#include "app/main_window/logging_web_engine_page.h"
#include "app/main_window/main_window.h"
#include "app/page_host/devtools_web_view.h"
#include "app/page_host/insurance_drop_widgets.h"
#include "app/page_host/page_bridge.h"
#include "app/session/session_manager.h"
#include "app/session/usage_tracker.h"
#include "app/storage/storage_paths.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace ovra::main_window {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const fs::path PAGES = fs::path(OVRA_TEST_FIXTURES) / "main_window";

// Waits for `done` in a running event loop: polling with pauses in between would slow the
// web engine's own work down.
bool wait_until(const std::function<bool()>& done, int ms) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer limit;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    limit.setSingleShot(true);
    limit.start(ms);
    loop.exec();
    return done();
}

// Runs `script` in `view`'s page and returns its result as text.
QString evaluate(QWebEngineView* view, const QString& script) {
    auto answer = std::make_shared<std::optional<QString>>();
    view->page()->runJavaScript(script, [answer](const QVariant& value) { *answer = value.toString(); });
    if (!wait_until([&] { return answer->has_value(); }, 10000))
        ADD_FAILURE() << "no answer to " << script.toStdString();
    return answer->value_or(QString());
}

bool wait_channel(QWebEngineView* view) {
    return wait_until(
        [&] { return evaluate(view, QStringLiteral("String(window.channelReady)")) == QStringLiteral("true"); }, 20000);
}

void write_settings(const Json& settings) {
    testing::write_bytes(features::settings::settings_file(), settings.dump());
}

// What the stand-in services saw, in order.
struct Record {
    Strings steps;
    std::function<void(const Json&)> relocation_notify;
    int mark_notified = 0;
};

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new testing::TempRoot;
        features::settings::load_settings_runtime(ovra::storage::storage_paths());
    }
    static void TearDownTestSuite() {
        window_services() = WindowServices{};
        delete s_root;
    }
    void SetUp() override {
        common::clear_account();
        write_settings(Json::object());
        install_services();
    }
    void TearDown() override {
        m_window.reset();
        window_services() = WindowServices{};
    }

    void install_services() {
        WindowServices& services = window_services();
        services = WindowServices{};
        Record* record = &m_record;
        services.relocation.start_migration_worker = [record](RelocationService::Notify notify,
                                                              RelocationService::VisibleCheck,
                                                              std::shared_ptr<std::atomic<bool>>) {
            record->relocation_notify = std::move(notify);
            return true;
        };
        services.relocation.stop_migration_worker = [record](double timeout) {
            record->steps.push_back("relocation stop " + std::to_string(static_cast<int>(timeout)));
        };
        services.relocation.mark_notified = [record] { record->mark_notified += 1; };
    }

    MainWindow& open(ovra::session::SessionManager* session = nullptr) {
        m_window = std::make_unique<MainWindow>(session, PAGES);
        m_window->resize(1200, 800);
        m_window->show();
        return *m_window;
    }

    // Opens the window and waits for its start page on screen.
    MainWindow& open_revealed(const QString& start = QStringLiteral("dashboard")) {
        MainWindow& window = open();
        QSignalSpy revealed(&window, &MainWindow::pageRevealed);
        EXPECT_TRUE(wait_until([&] { return revealed.count() > 0; }, 30000)) << "start page never revealed";
        EXPECT_EQ(revealed.count() ? revealed.first().first().toString() : QString(), start);
        return window;
    }

    QWebEngineView* view_of(const char* page) { return m_window->html_view_registry().get_view(page); }

    static testing::TempRoot* s_root;
    Record m_record;
    std::unique_ptr<MainWindow> m_window;
};

testing::TempRoot* WindowTest::s_root = nullptr;

TEST_F(WindowTest, ConstructionBuildsTheWindowWithoutShowingAPage) {
    MainWindow window(nullptr, PAGES);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("오브라"));
    EXPECT_EQ(window.minimumSize(), QSize(960, 620));
    EXPECT_TRUE(window.acceptDrops());
    EXPECT_EQ(window.current_page(), "dashboard");
    EXPECT_FALSE(window.pending_html_page().has_value());
    EXPECT_EQ(window.initial_start_page(), "dashboard");
    EXPECT_EQ(window.sidebar_view()->minimumWidth(), 240);
    EXPECT_EQ(window.sidebar_view()->maximumWidth(), 320);
    EXPECT_EQ(window.bridge()._sidebar_view_ref->view.data(), window.sidebar_view());
    EXPECT_EQ(window.sidebar_view()->page()->profile(), window.html_profile());
    EXPECT_EQ(window.content_view()->page()->profile(), window.html_profile());
    EXPECT_EQ(window.html_view_registry().get_view(""), window.content_view());
    EXPECT_NE(window.html_view_registry().get_channel("dashboard"), nullptr);
    EXPECT_EQ(window.content_stack()->currentWidget(), window.content_view());
    EXPECT_TRUE(window.insurance_drop_banner()->isHidden());
    EXPECT_EQ(window.insurance_drop_banner()->parentWidget(), window.content_shell());
    EXPECT_TRUE(window.content_view()->url().isEmpty());
    EXPECT_TRUE(window.sidebar_view()->url().isEmpty());
    EXPECT_FALSE(window.html_profile()->isOffTheRecord());
    EXPECT_EQ(window.html_profile()->persistentCookiesPolicy(), QWebEngineProfile::ForcePersistentCookies);
}

TEST_F(WindowTest, StartUpRemovesDemoCustomersAndMovesAnniversariesIntoSchedules) {
    namespace customers = features::customers;
    const auto& sig = ovra::features::customer_views::SAMPLE_CUSTOMER_SIGS[0];
    customers::add_customer({{"name", sig[0]}, {"email", sig[1]}, {"resident_number", sig[2]}});
    const std::string code = customers::add_customer({{"name", "홍길동"}})["code"];
    testing::write_bytes(features::customer_register::_customer_anniversaries_file(),
                         "id,customer_code,kind,date,memo,recurring,calendar_sync,calendar_event_id,"
                         "calendar_sync_status,created_at,updated_at\r\n1," +
                             code + ",생일,1990-01-01,,True,False,,,x,y\r\n");
    bind_customer_data_jobs(window_services());
    testing::LogCapture logs;
    ::testing::internal::CaptureStdout();
    { MainWindow window(nullptr, PAGES); }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("[sample] 더미 자동 정리 완료: {\"names\": [\"") + sig[0] +
                       "\"], \"customers\": 1, \"schedules\": 0, \"activities\": 0, \"records\": 0}\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(logs.find(spdlog::level::info, "anniv → schedules migration: inserted=1 skipped=0 renamed=True").size(),
              1u);
    const auto hook =
        logs.find(spdlog::level::info, "저장형식 전환 기동 훅 비활성(1.3.2 긴급 릴리스) — 기존 데이터 미변경");
    ASSERT_EQ(hook.size(), 1u);
    EXPECT_EQ(hook[0].logger, "ovra.p2b_step3");
    const Json left = customers::get_customers_basic();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["name"], "홍길동");
    const Json schedules = features::schedules::get_schedules();
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0]["title"], "생일");
    EXPECT_EQ(schedules[0]["customer_name"], "홍길동");
    EXPECT_EQ(schedules[0]["schedule_type"], "기념일");

    // A second window finds nothing left to do: no demo line, no move logged.
    logs.clear();
    ::testing::internal::CaptureStdout();
    { MainWindow window(nullptr, PAGES); }
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("[sample]"), std::string::npos);
    EXPECT_TRUE(logs.find(spdlog::level::info, "anniv → schedules").empty());
}

TEST_F(WindowTest, StartPageFromSettingsComesAfterTheSidebar) {
    write_settings({{"startup_page", " schedules "}});
    MainWindow& window = open_revealed(QStringLiteral("schedules"));
    EXPECT_EQ(window.current_page(), "schedules");
    // The web engine shows the sidebar's address only once its navigation begins, which may
    // come after the start page is already on screen.
    const QUrl sidebar_url = QUrl::fromLocalFile(QString::fromStdString((PAGES / "sidebar.html").string()));
    EXPECT_TRUE(wait_until([&] { return window.sidebar_view()->url() == sidebar_url; }, 20000))
        << window.sidebar_view()->url().toString().toStdString();
    // The sidebar marks the start page once its own load finishes.
    ASSERT_TRUE(wait_until(
        [&] {
            return evaluate(window.sidebar_view(), QStringLiteral("window.navCalls.join(',')"))
                .endsWith(QStringLiteral("schedules"));
        },
        20000));
}

TEST_F(WindowTest, FirstShowLoadsHiddenThenRevealsWithHookAndAdminGlobals) {
    MainWindow& window = open_revealed();
    QWebEngineView* dashboard = view_of("dashboard");
    testing::LogCapture logs;
    QSignalSpy revealed(&window, &MainWindow::pageRevealed);

    window._on_show_page(QStringLiteral(" records "));
    EXPECT_EQ(logs.find(spdlog::level::info, "page enter: records (first_load=True)").size(), 1u);
    EXPECT_EQ(window.current_page(), "records");
    EXPECT_EQ(window.pending_html_page(), "records");
    QWebEngineView* records = view_of("records");
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(window.content_stack()->currentWidget(), dashboard);  // the old page stays meanwhile

    ASSERT_TRUE(wait_until([&] { return revealed.count() > 0; }, 30000));
    EXPECT_EQ(revealed.first().first().toString(), QStringLiteral("records"));
    EXPECT_EQ(window.content_stack()->currentWidget(), records);
    EXPECT_FALSE(window.pending_html_page().has_value());
    EXPECT_EQ(records->url().fileName(), QStringLiteral("records.html"));
    EXPECT_EQ(records->url().query(), QStringLiteral("embed=1"));
    ASSERT_TRUE(wait_until(
        [&] { return evaluate(records, QStringLiteral("String(window.showCount)")) == QStringLiteral("1"); }, 10000));
    EXPECT_EQ(evaluate(records, QStringLiteral("String(window.__OVRA_IS_ADMIN_ACCOUNT__) + '/' + "
                                               "String(window.__OVRA_ALLOW_NATIVE_CONTEXT_MENU__)")),
              QStringLiteral("false/true"));

    // A loaded page comes back at once, without loading again.
    logs.clear();
    revealed.clear();
    window._on_show_page(QStringLiteral("dashboard"));
    EXPECT_EQ(revealed.count(), 1);
    EXPECT_EQ(window.content_stack()->currentWidget(), dashboard);
    EXPECT_EQ(logs.find(spdlog::level::info, "page enter: dashboard (first_load=False)").size(), 1u);
    window._on_show_page(QStringLiteral("dashboard"));  // the current page again: ignored
    EXPECT_EQ(revealed.count(), 1);
}

// A page switch never waits for the customer data: with its lock held elsewhere (as the
// storage-format conversion holds it for a while after protection is switched), a loaded page
// comes back at once and a new one loads and shows, its list asked for on a worker.
TEST_F(WindowTest, APageSwitchAnswersWhileTheCustomerDataIsLocked) {
    MainWindow& window = open_revealed();
    QSignalSpy revealed(&window, &MainWindow::pageRevealed);
    window._on_show_page(QStringLiteral("records"));
    ASSERT_TRUE(wait_until([&] { return revealed.count() > 0; }, 30000));

    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&locked, released = release.get_future()] {
        std::lock_guard guard(features::customer_register::data_io_lock());
        locked.set_value();
        released.wait();
    });
    locked.get_future().wait();
    revealed.clear();
    window._on_show_page(QStringLiteral("dashboard"));
    EXPECT_EQ(revealed.count(), 1);
    EXPECT_EQ(window.content_stack()->currentWidget(), view_of("dashboard"));
    window._on_show_page(QStringLiteral("customers"));
    EXPECT_EQ(window.current_page(), "customers");
    EXPECT_TRUE(wait_until([&] { return revealed.count() == 2; }, 30000));
    EXPECT_EQ(window.content_stack()->currentWidget(), view_of("customers"));
    release.set_value();
    holder.join();
}

TEST_F(WindowTest, PagesOffScreenStayDrawnWhileTheWindowShows) {
    MainWindow& window = open_revealed();
    QWebEngineView* dashboard = view_of("dashboard");
    QSignalSpy revealed(&window, &MainWindow::pageRevealed);
    window._on_show_page(QStringLiteral("records"));
    ASSERT_TRUE(wait_until([&] { return revealed.count() > 0; }, 30000));
    QWebEngineView* records = view_of("records");
    const auto state = [&](QWebEngineView* view) { return evaluate(view, QStringLiteral("document.visibilityState")); };

    // Off screen the dashboard keeps its drawing: a switch back shows it without drawing anew.
    EXPECT_FALSE(dashboard->isVisible());
    EXPECT_TRUE(dashboard->page()->isVisible());
    EXPECT_EQ(state(dashboard), QStringLiteral("visible"));
    window._on_show_page(QStringLiteral("dashboard"));
    EXPECT_EQ(window.content_stack()->currentWidget(), dashboard);
    EXPECT_FALSE(records->isVisible());
    EXPECT_TRUE(records->page()->isVisible());

    // With the window hidden no page is drawn, on screen or off; shown again, both are.
    window.hide();
    EXPECT_FALSE(dashboard->page()->isVisible());
    EXPECT_FALSE(records->page()->isVisible());
    EXPECT_EQ(state(records), QStringLiteral("hidden"));
    EXPECT_EQ(state(dashboard), QStringLiteral("hidden"));
    window.show();
    EXPECT_TRUE(dashboard->page()->isVisible());
    EXPECT_TRUE(records->page()->isVisible());
    EXPECT_EQ(state(records), QStringLiteral("visible"));
}

// The page the window moves away from is marked off screen, for a page that does not hear of the
// move through its channel (one still connecting then); the page shown is not.
TEST_F(WindowTest, ThePageLeftIsMarkedOffScreen) {
    MainWindow& window = open_revealed();
    QSignalSpy revealed(&window, &MainWindow::pageRevealed);
    window._on_show_page(QStringLiteral("records"));
    ASSERT_TRUE(wait_until([&] { return revealed.count() > 0; }, 30000));
    const QString mark = QStringLiteral("String(window.__OVRA_PAGE_LEFT__)");
    EXPECT_EQ(evaluate(view_of("dashboard"), mark), QStringLiteral("true"));
    EXPECT_EQ(evaluate(view_of("records"), mark), QStringLiteral("undefined"));
    // Asked for the page already on screen, the window leaves it unmarked.
    window._on_show_page(QStringLiteral("records"));
    EXPECT_EQ(evaluate(view_of("records"), mark), QStringLiteral("undefined"));
}

// A page opened from the sidebar takes the keys: what is typed into its dialog reaches the page,
// not the sidebar that was clicked.
TEST_F(WindowTest, APageOpenedFromTheSidebarTakesTheKeyboard) {
    MainWindow& window = open_revealed();
    QApplication::setActiveWindow(&window);
    for (const char* page : {"records", "dashboard"}) {
        window.sidebar_view()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(wait_until([&] { return window.sidebar_view()->hasFocus(); }, 5000)) << page;
        QSignalSpy revealed(&window, &MainWindow::pageRevealed);
        window._on_show_page(QString::fromUtf8(page));
        ASSERT_TRUE(wait_until([&] { return revealed.count() > 0; }, 30000)) << page;
        EXPECT_TRUE(view_of(page)->hasFocus()) << page;
        EXPECT_FALSE(window.sidebar_view()->hasFocus()) << page;
    }
}

TEST_F(WindowTest, ReadyReportBeforeTheLoadRevealsOnce) {
    MainWindow& window = open_revealed();
    QSignalSpy revealed(&window, &MainWindow::pageRevealed);
    window._on_show_page(QStringLiteral("schedules"));
    window._handle_page_ready(QStringLiteral("schedules"));
    EXPECT_EQ(revealed.count(), 1);
    EXPECT_FALSE(window.pending_html_page().has_value());
    ASSERT_TRUE(wait_until([&] { return window.html_view_registry().is_loaded("schedules"); }, 30000));
    ASSERT_TRUE(wait_channel(view_of("schedules")));  // its own ready report has come and gone too
    EXPECT_EQ(revealed.count(), 1);
}

TEST_F(WindowTest, PageThatNeverReportsReadyIsRevealedByItsLoadAndAMissingPageFallsBack) {
    MainWindow& window = open_revealed();
    QSignalSpy revealed(&window, &MainWindow::pageRevealed);
    window._on_show_page(QStringLiteral("silent"));
    ASSERT_TRUE(wait_until([&] { return revealed.count() > 0; }, 30000));
    EXPECT_EQ(window.content_stack()->currentWidget(), view_of("silent"));

    revealed.clear();
    window._on_show_page(QStringLiteral("no_such_page"));
    EXPECT_EQ(window.current_page(), "dashboard");
    EXPECT_EQ(revealed.count(), 1);
}

TEST_F(WindowTest, RoutesForLogoutExportAndTheAdminOnlyPage) {
    MainWindow& window = open_revealed();
    QSignalSpy logout(&window, &MainWindow::logoutRequested);
    QSignalSpy toasts(&window.bridge(), &ovra::bridge::Bridge::toastMessage);
    std::vector<std::pair<std::string, std::string>> exports;
    window_services().export_csv = [&](ovra::bridge::Bridge&, const std::string& type, const std::string& path) {
        exports.emplace_back(type, path);
    };
    window_services().downloads_dir = [] { return fs::path("/dl"); };
    QStringList dialogs;
    window.set_save_dialog([&](QWidget*, const QString& title, const QString& proposed, const QString&) {
        dialogs << title << proposed;
        return dialogs.size() > 2 ? QString() : QStringLiteral("/dl/list");
    });

    emit window.bridge().showPage(QStringLiteral(" logout "));
    EXPECT_EQ(logout.count(), 1);
    emit window.bridge().showPage(QStringLiteral("export:customers"));
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0], std::make_pair(std::string("customers"), std::string("/dl/list.csv")));
    EXPECT_EQ(dialogs, (QStringList{QStringLiteral("고객목록 CSV 내보내기"), QStringLiteral("/dl/OVRA_고객목록.csv")}));
    emit window.bridge().showPage(QStringLiteral("export:schedules"));  // cancelled
    EXPECT_EQ(exports.size(), 1u);

    emit window.bridge().showPage(QStringLiteral("ad_remote"));
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts.first().at(0).toString(), QStringLiteral("admin 계정에서만 광고 리모콘을 사용할 수 있습니다."));
    EXPECT_EQ(toasts.first().at(1).toString(), QStringLiteral("error"));
    EXPECT_EQ(window.current_page(), "dashboard");
    EXPECT_EQ(window.html_view_registry().get_view("ad_remote"), nullptr);
}

TEST_F(WindowTest, BoundExportRouteWritesTheListWhereTheUserChose) {
    bind_window_exports(window_services());
    MainWindow& window = open_revealed();
    QSignalSpy toasts(&window.bridge(), &ovra::bridge::Bridge::toastMessage);
    const fs::path chosen = s_root->path() / "chosen" / "고객.csv";
    fs::create_directories(chosen.parent_path());
    QString proposed;
    window.set_save_dialog([&](QWidget*, const QString&, const QString& offered, const QString&) {
        proposed = offered;
        return QString::fromStdString(chosen.string());
    });
    emit window.bridge().showPage(QStringLiteral("export:customers"));
    EXPECT_EQ(proposed.toStdString(), (ovra::features::exports::downloads_dir() / "OVRA_고객목록.csv").string());
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts.first().at(0).toString().toStdString(), "CSV 내보내기 완료: " + chosen.string());
    EXPECT_TRUE(fs::exists(chosen));
}

TEST_F(WindowTest, SidebarWidthFollowsContentsAndFontScale) {
    MainWindow& window = open_revealed();
    page_host::DevToolsWebView* sidebar = window.sidebar_view();
    ASSERT_TRUE(wait_channel(sidebar));
    auto calls = [&](QWebEngineView* view) {
        return evaluate(view, QStringLiteral("String(window.fontScaleCalls)")).toInt();
    };
    // The first font-scale reading after the sidebar's load sets the width of its scale; it
    // calls the sidebar's hook once that width is set, so widths set before it would be lost.
    ASSERT_TRUE(wait_until([&] { return calls(sidebar) > 0; }, 20000));
    // The page's own content-size reports would race the widths set here: cut them off and let
    // a width of its own replace any report still waiting.
    QObject::disconnect(sidebar->page(), &QWebEnginePage::contentsSizeChanged, &window, nullptr);
    window._on_sidebar_contents_size_changed(QSizeF(250, 100));
    ASSERT_TRUE(wait_until([&] { return sidebar->width() == 250; }, 5000));
    window._show_html_page("records");
    ASSERT_TRUE(wait_until([&] { return window.html_view_registry().is_loaded("records"); }, 30000));

    const int before = calls(view_of("records"));
    const int sidebar_before = calls(sidebar);
    evaluate(sidebar, QStringLiteral("localStorage.setItem('ovra_font_scale', '110'); 'ok'"));
    ASSERT_TRUE(wait_until([&] { return sidebar->width() == 270; }, 10000));
    // Every view's hook runs, each in its own time.
    EXPECT_TRUE(wait_until([&] { return calls(view_of("records")) > before; }, 10000));
    EXPECT_TRUE(wait_until([&] { return calls(view_of("dashboard")) > 0; }, 10000));
    EXPECT_TRUE(wait_until([&] { return calls(sidebar) > sidebar_before; }, 10000));
    evaluate(sidebar, QStringLiteral("localStorage.setItem('ovra_font_scale', '125'); 'ok'"));
    ASSERT_TRUE(wait_until([&] { return sidebar->width() == 310; }, 10000));
    evaluate(sidebar, QStringLiteral("localStorage.removeItem('ovra_font_scale'); 'ok'"));
    ASSERT_TRUE(wait_until([&] { return sidebar->width() == 240; }, 10000));

    // Contents sizes: a burst applies only its last width.
    window._on_sidebar_contents_size_changed(QSizeF(500.9, 100));
    window._on_sidebar_contents_size_changed(QSizeF(100, 100));
    window._on_sidebar_contents_size_changed(QSizeF(287.6, 100));
    ASSERT_TRUE(wait_until([&] { return sidebar->width() == 287; }, 5000));
    window._on_sidebar_contents_size_changed(QSizeF(500.9, 100));
    ASSERT_TRUE(wait_until([&] { return sidebar->width() == 320; }, 5000));
}

TEST_F(WindowTest, SettingsEventsRepaintEveryViewAndFollowTheSupportSwitch) {
    MainWindow& window = open_revealed();
    window._show_html_page("records");
    write_settings({{"theme", " Dark "}});
    window.bridge().emit_data_ready(QStringLiteral("appSettingsUpdated"),
                                    QStringLiteral("{\"support_notifications_enabled\": true}"));
    EXPECT_EQ(window.sidebar_view()->styleSheet(), QStringLiteral("background:#05070d;"));
    for (const char* page : {"dashboard", "records"}) {
        EXPECT_EQ(view_of(page)->styleSheet(), QStringLiteral("background:#05070d;")) << page;
        EXPECT_EQ(view_of(page)->page()->backgroundColor(), QColor(QStringLiteral("#05070d"))) << page;
    }
    EXPECT_TRUE(window.support_notifications_enabled());
    write_settings({{"theme", "light"}});
    window.bridge().emit_data_ready(QStringLiteral("appSettings"), QStringLiteral("not json"));
    EXPECT_EQ(view_of("records")->styleSheet(), QStringLiteral("background:#ffffff;"));
    EXPECT_TRUE(window.support_notifications_enabled());
    window.bridge().emit_data_ready(QStringLiteral("appSettings"),
                                    QStringLiteral("{\"support_notifications_enabled\": 0}"));
    EXPECT_FALSE(window.support_notifications_enabled());

    // An administrator account gets the native menu on every page view.
    EXPECT_EQ(view_of("records")->contextMenuPolicy(), Qt::NoContextMenu);
    common::set_login_account({{"token", "t"}, {"user", {{"login_id", "boss"}, {"is_admin", true}}}});
    window.bridge().emit_data_ready(QStringLiteral("currentAccountUpdated"), QStringLiteral("{}"));
    for (const char* page : {"dashboard", "records"}) {
        EXPECT_EQ(view_of(page)->contextMenuPolicy(), Qt::DefaultContextMenu) << page;
        EXPECT_TRUE(view_of(page)->property("allow_admin_context_menu").toBool()) << page;
    }
    EXPECT_EQ(static_cast<page_host::InsuranceDropWebView*>(view_of("records"))->context_menu_entries(),
              (QStringList{QStringLiteral("개발자 도구"), QString(), QStringLiteral("Download HTML")}));
}

// The first disclosure result and the first insurance upload read are recorded as this PC's
// first analyses; a plain reload of the coverage workspace, also one after a failed upload,
// is no analysis.
TEST_F(WindowTest, TheFirstAnalysesAreRecordedFromTheirEventsAlone) {
    std::filesystem::remove(session::usage_state_file());
    MainWindow& window = open();
    const auto first_events = [] {
        const std::filesystem::path file = session::usage_state_file();
        const Json state = std::filesystem::exists(file) ? Json::parse(testing::read_bytes(file)) : Json::object();
        Json codes = Json::array();
        if (state.contains("first_events"))
            for (auto it = state["first_events"].begin(); it != state["first_events"].end(); ++it)
                codes.push_back(it.key());
        return codes;
    };
    const auto send = [&](const char* action, const char* payload) {
        emit window.bridge().native()->dataReady(QString::fromUtf8(action), QString::fromUtf8(payload));
    };
    send("insurance", R"({"customers": []})");
    send("insuranceLoading", R"({"loading": true, "message": ""})");
    send("insuranceLoading", R"({"loading": false, "message": ""})");
    QCoreApplication::processEvents();
    send("insurance", R"({"customers": []})");
    EXPECT_EQ(first_events(), Json::array());

    send("insuranceLoading", R"({"loading": false, "message": ""})");
    send("insurance", R"({"customers": []})");
    send("disclosure_analysis", R"({"ok": true})");
    EXPECT_EQ(first_events(), Json::parse(R"(["insurance_analysis_first", "records_analysis_first"])"));
}

TEST_F(WindowTest, InsurancePageTakesDroppedPdfs) {
    MainWindow& window = open_revealed();
    page_host::PageBridge& bridge = window.bridge();
    QSignalSpy toasts(&bridge, &ovra::bridge::Bridge::toastMessage);
    QSignalSpy data(bridge.native(), &ovra::bridge::NativeEvents::dataReady);
    const fs::path in = s_root->path() / "in";
    const fs::path report = fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "keyword_report.pdf";
    fs::create_directories(in);
    fs::copy_file(report, in / "a.pdf", fs::copy_options::overwrite_existing);
    fs::copy_file(report, in / "c.PDF", fs::copy_options::overwrite_existing);
    const std::vector<std::string> mixed = {(in / "a.pdf").string(), (in / "b.PNG").string(), (in / "c.PDF").string()};
    EXPECT_FALSE(window._handle_content_file_drop("drop", mixed));  // not on the insurance page
    window._on_show_page(QStringLiteral("insurance"));

    // A real drop on the page view reaches the window's handler.
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& path : mixed)
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    mime.setUrls(urls);
    QWebEngineView* insurance = view_of("insurance");
    testing::LogCapture dnd;
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(insurance, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(dnd.find(spdlog::level::info,
                       "drag-enter page=insurance formats=['text/uri-list'] has_urls=True "
                       "local_files=3 ext=['.pdf', '.png']")
                  .size(),
              1u);
    data.clear();
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QCoreApplication::sendEvent(insurance, &drop);
    EXPECT_TRUE(drop.isAccepted());

    // The two PDFs, in drag order, go to the page first, whose password check passes them on to
    // the upload.
    ASSERT_GE(data.count(), 1);
    EXPECT_EQ(data.first().at(0).toString(), QStringLiteral("insuranceFilesPicked"));
    const Json picked = common::json_parse(data.first().at(1).toString().toStdString());
    std::vector<std::string> offered;
    for (const Json& file : picked["files"])
        offered.push_back(file["name"]);
    EXPECT_EQ(offered, (std::vector<std::string>{"a.pdf", "c.PDF"}));
    EXPECT_EQ(picked["files"][0]["content_base64"], common::base64_encode(testing::read_bytes(in / "a.pdf")));
    EXPECT_TRUE(bridge._insurance_upload_threads.empty());

    toasts.clear();
    EXPECT_TRUE(window._handle_content_file_drop("drop", {"/in/b.png"}));
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts.first().at(0).toString(), QStringLiteral("PDF 파일만 업로드할 수 있습니다."));
    EXPECT_EQ(toasts.first().at(1).toString(), QStringLiteral("info"));
    EXPECT_FALSE(window._handle_content_file_drop("enter", {"/in/b.png"}));
    EXPECT_TRUE(bridge._insurance_upload_threads.empty());
}

// Bytes this process has read from files so far (every thread's).
long long bytes_read() {
    const std::string io = testing::read_bytes("/proc/self/io");
    const size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// A report of 200 MB dropped on the insurance page is refused by its size before a byte of it
// is read, and another page's call is answered right after.
TEST_F(WindowTest, AHugeDroppedReportIsRefusedBeforeItIsRead) {
    MainWindow& window = open_revealed();
    ASSERT_TRUE(wait_channel(window.sidebar_view()));
    window._on_show_page(QStringLiteral("insurance"));
    QSignalSpy toasts(&window.bridge(), &ovra::bridge::Bridge::toastMessage);
    QSignalSpy data(window.bridge().native(), &ovra::bridge::NativeEvents::dataReady);
    const fs::path in = s_root->path() / "huge";
    fs::create_directories(in);
    const fs::path small = in / "a.pdf";
    fs::copy_file(fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "keyword_report.pdf", small,
                  fs::copy_options::overwrite_existing);
    const fs::path huge = in / "큰 보장분석.pdf";
    testing::write_bytes(huge, "%PDF-1.7\n");
    fs::resize_file(huge, std::uintmax_t{200} << 20);  // sparse: nothing is written

    const long long before = bytes_read();
    ASSERT_GE(before, 0);
    const auto dropped_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(window._handle_content_file_drop("drop", {small.string(), huge.string()}));
    EXPECT_LT(bytes_read() - before, 50ll << 20) << "the dropped files were read";
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(
        toasts.first().at(0).toString(),
        QStringLiteral("KB 보장분석 PDF 업로드 실패: 큰 보장분석.pdf 파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 "
                       "있습니다."));
    EXPECT_EQ(toasts.first().at(1).toString(), QStringLiteral("error"));
    for (const QList<QVariant>& event : data)
        EXPECT_NE(event.at(0).toString(), QStringLiteral("insuranceFilesPicked"));

    // The sidebar's call is answered at once: nothing holds the window's thread.
    evaluate(window.sidebar_view(),
             QStringLiteral("window.answered = false;"
                            " window.bridge.takeFormDraft('none', () => { window.answered = true; }); 0"));
    ASSERT_TRUE(wait_until(
        [&] {
            return evaluate(window.sidebar_view(), QStringLiteral("String(window.answered)")) == QStringLiteral("true");
        },
        10000));
    EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, std::chrono::seconds(5));
}

TEST_F(WindowTest, ErrorToastSitsInTheBottomRightCorner) {
    MainWindow& window = open();
    window.resize(1570, 860);
    window.notify_runtime_exception(QStringLiteral("  ValueError: bad\nsecond line \n"));
    EXPECT_EQ(window.last_error_summary(), "ValueError: bad\nsecond line");
    ErrorReportToast* toast = window.error_report_toast();
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->width(), 420);
    EXPECT_EQ(toast->detail_label()->text(), QStringLiteral("ValueError: bad\nsecond line"));
    EXPECT_EQ(toast->detail_label()->objectName(), QStringLiteral("detail"));
    EXPECT_EQ(toast->layout()->contentsMargins(), QMargins(12, 10, 12, 10));
    for (const char* rule :
         {"QWidget#errorReportToast { background: rgba(18, 26, 42, 0.96); border: 1px solid rgba(255, 255, 255, 0.14);"
          " border-radius: 8px; }",
          "QLabel#title { color: #ffe082; font-size: 12px; font-weight: 700; }",
          "QLabel#detail { color: #e8edf5; font-size: 12px; }",
          "QPushButton:hover { background: rgba(255, 224, 130, 0.24); }"})
        EXPECT_TRUE(toast->styleSheet().contains(QString::fromUtf8(rule))) << rule;
    EXPECT_EQ(toast->pos(), QPoint(1570 - 420 - 18, 860 - toast->height() - 18));
    EXPECT_GE(toast->hide_timer()->interval(), 10000);
    window.notify_runtime_exception(QString());
    EXPECT_EQ(toast->detail_label()->text(), QStringLiteral("원인을 확인할 수 없는 오류입니다."));
}

TEST_F(WindowTest, ErrorToastButtonsCopyReportAndClose) {
    bool composed = false;
    common::set_login_account({{"token", "t"}, {"session_token", "s"}, {"user", {{"login_id", "planner"}}}});
    MainWindow& window = open();
    window.set_support_window_factory([&](SupportWindowOptions options) {
        composed = options.compose_bug;
        return new QWidget(&window);
    });
    ErrorReportToast* toast = window.error_report_toast();
    toast->set_clock([] { return QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7)); });
    window.notify_runtime_exception(QStringLiteral("KeyError: 'x'"));

    QTest::mouseClick(toast->copy_button(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("[Ovra 오류] 2026-03-01 09:05:07\n앱 버전: 1.3.7\n메시지: KeyError: 'x'"));
    EXPECT_EQ(toast->copy_button()->text(), QStringLiteral("복사됨"));
    ASSERT_TRUE(wait_until([&] { return toast->copy_button()->text() == QStringLiteral("오류 코드 복사"); }, 3000));

    QTest::mouseClick(toast->report_button(), Qt::LeftButton);
    EXPECT_TRUE(composed);
    QTest::mouseClick(toast->close_button(), Qt::LeftButton);
    EXPECT_FALSE(toast->isVisible());

    window.notify_runtime_exception(QStringLiteral("again"));
    EXPECT_EQ(toast->hide_timer()->interval(), 10000);
    toast->show_error(QStringLiteral("short"), 500);
    EXPECT_EQ(toast->hide_timer()->interval(), 3000);
}

TEST_F(WindowTest, RelocationNoticeFromTheWorkerIsMarkedAfterTheBoxCloses) {
    MainWindow& window = open();
    ASSERT_TRUE(wait_until([&] { return window.relocation_link()->visible.load(); }, 5000));
    QSignalSpy toasts(&window.bridge(), &ovra::bridge::Bridge::toastMessage);
    QString shown;
    int marks_when_shown = -1;
    window.set_notice_box([&](QWidget*, const QString& title, const QString& text) {
        shown = title + QStringLiteral("|") + text;
        marks_when_shown = m_record.mark_notified;
        return true;  // "폴더 열기"
    });
    window.set_folder_opener([](const QString&) { return false; });
    ASSERT_TRUE(m_record.relocation_notify);
    std::thread worker([&] {
        m_record.relocation_notify(
            {{"migrated_count", 3}, {"failed_count", 2}, {"duplicate_count", 1}, {"dest_dir", "/docs/원본PDF"}});
    });
    worker.join();
    ASSERT_TRUE(wait_until([&] { return m_record.mark_notified == 1; }, 5000));
    EXPECT_EQ(marks_when_shown, 0);
    EXPECT_TRUE(
        shown.startsWith(QStringLiteral("원본 진료기록 이관 완료|원본 진료기록 PDF 3개를 아래 폴더로 이동했습니다.")));
    EXPECT_TRUE(shown.contains(QStringLiteral("\n\n이관 실패: 2개 (로그 확인 필요)\n정리 대기(duplicate): 1개")));
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts.first().at(0).toString(), QStringLiteral("폴더 열기 실패: QDesktopServices.openUrl 실패"));
    EXPECT_EQ(toasts.first().at(1).toString(), QStringLiteral("warning"));

    // A notice for a window already gone is refused, so the worker keeps it for later.
    auto notify = m_record.relocation_notify;
    m_window.reset();
    EXPECT_THROW(notify({{"migrated_count", 1}}), RuntimeError);
}

TEST_F(WindowTest, LogoutPreparationClosesSupportWindowsAndKeepsTheRest) {
    MainWindow& window = open();
    QWidget first, second;
    first.show();
    second.show();
    window.support_windows() = {&first, &second};
    window.prepare_for_logout();
    EXPECT_FALSE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
    EXPECT_TRUE(window.support_windows().empty());
    EXPECT_FALSE(window.bridge()._shutting_down);
    EXPECT_FALSE(window.relocation_stop_event()->load());
}

TEST_F(WindowTest, CloseStopsEverythingInOrderAndQuitsEvenWhenTheBridgeFails) {
    ovra::session::SessionManager session;
    session.start("login-token", "session-token");
    MainWindow& window = open(&session);
    Strings& steps = m_record.steps;
    window.set_bridge_shutdown([&](ovra::bridge::Bridge&) {
        steps.push_back("bridge shutdown");
        throw RuntimeError("shutdown failed");
    });
    QWidget support;
    support.show();
    window.support_windows() = {&support};
    int quits = 0;
    window.set_quit([&] { ++quits; });

    EXPECT_TRUE(window.close());
    EXPECT_TRUE(window.relocation_stop_event()->load());
    EXPECT_EQ(steps, (Strings{"relocation stop 30", "bridge shutdown"}));
    EXPECT_FALSE(session.heartbeat_active());
    EXPECT_FALSE(support.isVisible());
    EXPECT_EQ(window.support_windows().size(), 1u);  // close does not empty the list
    EXPECT_EQ(quits, 0);                             // from the event loop, after the handler
    ASSERT_TRUE(wait_until([&] { return quits == 1; }, 5000));
}

TEST(RenderCrash, KilledRendererIsReloadedOnceThenLeftAlone) {
    QWebEngineProfile profile;  // a renderer of its own
    QWebEngineView view;
    auto* page = new LoggingWebEnginePage(QStringLiteral(" crash "), &profile, &view);
    view.setPage(page);
    view.resize(300, 200);
    view.show();
    testing::LogCapture logs;
    QSignalSpy loads(&view, &QWebEngineView::loadFinished);
    QSignalSpy reloads(page, &LoggingWebEnginePage::autoReloadTriggered);
    QSignalSpy ends(page, &QWebEnginePage::renderProcessTerminated);
    view.load(QUrl::fromLocalFile(QString::fromStdString((PAGES / "records.html").string())));
    ASSERT_TRUE(wait_until([&] { return loads.count() == 1; }, 30000));

    auto kill_renderer = [&] {
        const qint64 pid = page->renderProcessPid();
        ASSERT_GT(pid, 0);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    };
    kill_renderer();
    ASSERT_TRUE(wait_until([&] { return ends.count() == 1; }, 15000));
    EXPECT_EQ(page->render_crash_count(), 1);
    EXPECT_EQ(logs.find(spdlog::level::err, "renderer terminated: page=crash status=KilledTerminationStatus").size(),
              1u);
    ASSERT_TRUE(wait_until([&] { return reloads.count() == 1; }, 5000));
    ASSERT_TRUE(wait_until([&] { return loads.count() == 2; }, 30000));

    kill_renderer();
    ASSERT_TRUE(wait_until([&] { return ends.count() == 2; }, 15000));
    EXPECT_EQ(page->render_crash_count(), 2);
    EXPECT_EQ(logs.find(spdlog::level::err, "renderer terminated again on page=crash").size(), 1u);
    EXPECT_EQ(reloads.count(), 1);

    page->set_page_name(QStringLiteral("again"));
    EXPECT_EQ(page->render_crash_count(), 0);
}

// A normal end counts like any other, in the log line too; a crash after it is the second end
// and is left alone.
TEST(RenderCrash, ANormalEndIsCountedAndNotReloaded) {
    QWebEngineProfile profile;
    LoggingWebEnginePage page(QStringLiteral("dashboard"), &profile);
    testing::LogCapture logs;
    page.handle_render_process_terminated(RendererEnd::Normal, 0);
    EXPECT_EQ(page.render_crash_count(), 1);
    EXPECT_EQ(logs.find(spdlog::level::err,
                        "renderer terminated: page=dashboard status=NormalTerminationStatus exit_code=0 (count=1)")
                  .size(),
              1u);
    page.handle_render_process_terminated(RendererEnd::Crashed, 139);
    EXPECT_EQ(page.render_crash_count(), 2);
    EXPECT_EQ(logs.find(spdlog::level::err, "renderer terminated again on page=dashboard").size(), 1u);
}

TEST(PageConsoleLog, ConsoleMessagesReachStandardErrorWithThePageName) {
    testing::TempRoot root;  // before the web engine starts: it sets the folder variables
    QWebEngineProfile profile;
    QWebEngineView view;
    view.setPage(new LoggingWebEnginePage(QStringLiteral("dashboard"), &profile, &view));
    QSignalSpy loads(&view, &QWebEngineView::loadFinished);
    view.setHtml(QStringLiteral("<html><body>x</body></html>"));
    ASSERT_TRUE(wait_until([&] { return loads.count() == 1; }, 30000));

    const fs::path capture = root.path() / "stderr.txt";
    fflush(stderr);
    const int saved = dup(2);
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    view.page()->runJavaScript(QStringLiteral("console.error('msg   ')"));
    const bool seen = wait_until(
        [&] {
            return testing::read_bytes(capture).find("[js-console][dashboard][ErrorMessageLevel] ") !=
                   std::string::npos;
        },
        10000);
    fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    ::close(file);
    ASSERT_TRUE(seen);
    const std::string text = testing::read_bytes(capture);
    EXPECT_NE(text.find("[js-console][dashboard][ErrorMessageLevel] "), std::string::npos) << text;
    EXPECT_NE(text.find(" msg\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace ovra::main_window
