#include "app/main_window/main_window.h"

#include <cstdio>
#include <exception>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/logging.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/common/toasts.h"
#include "app/features/ads/ad_debug_helpers.h"
#include "app/features/ads/ad_popup_helpers.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/handler.h"
#include "app/features/settings/runtime.h"
#include "app/features/support/handler.h"
#include "app/main_window/error_report_toast.h"
#include "app/main_window/external_links.h"
#include "app/main_window/logging_web_engine_page.h"
#include "app/main_window/window_rules.h"
#include "app/main_window/window_shutdown_helpers.h"
#include "app/page_host/content_drop_helpers.h"
#include "app/page_host/devtools_web_view.h"
#include "app/page_host/html_view_setup.h"
#include "app/page_host/insurance_drop_widgets.h"
#include "app/page_host/page_bridge.h"
#include "app/page_host/page_objects.h"
#include "app/page_host/page_routes.h"
#include "app/page_host/sidebar_host_helpers.h"
#include "app/page_host/ui_host_theme.h"
#include "app/platform/platform_paths.h"
#include "app/platform/process.h"
#include "app/session/session_manager.h"
#include "app/session/usage_tracker.h"
#include "app/storage/storage_paths.h"
#include "app/support/notification_state.h"
#include "app/support/support_controller.h"

namespace ovra::main_window {

namespace fs = std::filesystem;
using page_host::InsuranceDropWebView;

namespace {

// Quiet time after the last page shown or data sent before freed memory goes back.
constexpr int MEMORY_RELEASE_IDLE_MS = 3000;
constexpr int MEMORY_RELEASE_LONGEST_WAIT_MS = 30000;

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

// Local pages may read their own files and nothing else on the disk.
class PageFileGuard : public QWebEngineUrlRequestInterceptor {
public:
    PageFileGuard(fs::path root, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_root(std::move(root)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (!url.isLocalFile())
            return;
        const fs::path relative =
            fs::path(url.toLocalFile().toStdString()).lexically_normal().lexically_relative(m_root);
        if (relative.empty() || *relative.begin() == "..") {
            common::log::get("ovra.app")
                ->warn("page file outside the page folder refused: {}", url.fileName().toStdString());
            info.block(true);
        }
    }

private:
    fs::path m_root;
};

Json parse_or_empty(const QString& payload) {
    try {
        return common::json_parse(payload.toStdString());
    } catch (const std::exception&) {
        return Json::object();
    }
}

}  // namespace

fs::path html_dir() {
    return platform::installation_dir() / "app" / "assets";
}

MainWindow::MainWindow(session::SessionManager* session_manager, fs::path pages)
    : QMainWindow(nullptr), m_html_dir(pages.empty() ? html_dir() : std::move(pages)) {
    WindowServices& services = window_services();
    setWindowTitle(QStringLiteral("오브라"));
    setMinimumSize(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
    setAcceptDrops(true);
    m_session_manager = session_manager;
    m_support_notifications_enabled =
        common::json_truthy(features::settings::get_app_setting("support_notifications_enabled", false));
    m_support_notification_state = support::make_snapshot(Json::object());
    if (services.make_support_notifier) {
        m_support_notifier = services.make_support_notifier(this);
        m_support_notifier->notification_clicked = [this](int ticket_id) {
            _open_support_ticket_from_notification(ticket_id);
        };
    } else {
        log_absent_once("the support tray notifier (announcements and support)");
    }

    QScreen* screen = QGuiApplication::primaryScreen();
    setGeometry(initial_window_geometry(screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt));

    run_startup_data_jobs();

    m_bridge = std::make_unique<page_host::PageBridge>();
    connect(m_bridge.get(), &bridge::Bridge::showPage, this, &MainWindow::_on_show_page);
    connect(m_bridge->native(), &ovra::bridge::NativeEvents::dataReady, this, &MainWindow::_handle_bridge_data_ready);
    connect(m_bridge.get(), &bridge::Bridge::pageReady, this, &MainWindow::_handle_page_ready);
    connect(m_bridge.get(), &bridge::Bridge::requestBannerAd, this, &MainWindow::_show_banner_ad);
    connect(m_bridge.get(), &bridge::Bridge::requestAdDebugAction, this, &MainWindow::_handle_ad_debug_action);
    m_bridge->forward("_settings_handler", "resume_local_encryption_mode",
                      &features::settings::SettingsBridgeHandler::resume_local_encryption_mode);

    if (services.init_ad_state)
        services.init_ad_state(storage::storage_paths().local_data_dir / "ad_state.json");
    if (services.make_ad_popup)
        m_ad_popup = services.make_ad_popup(m_session_manager, this);
    else
        log_absent_once("the sponsored pop-up window (ad pop-up)");
    if (services.make_announcement_popup)
        m_announcement_popup = services.make_announcement_popup(this);
    else
        log_absent_once("the announcement pop-up (announcements and support)");
    if (services.make_ad_scheduler)
        m_ad_scheduler = services.make_ad_scheduler(m_session_manager, this);
    else
        log_absent_once("the sponsored pop-up scheduler (ad scheduler)");
    if (m_ad_scheduler && m_ad_popup) {
        AdPopup* popup = m_ad_popup.get();
        m_ad_scheduler->config_changed = [popup](const Json& config) { popup->set_config(config); };
        m_ad_scheduler->show_banner_requested = [popup](const QString& slot) { popup->show_banner(slot); };
        m_ad_scheduler->show_advertise_requested = [popup](const QString& value) { popup->show_advertise(value); };
    }
    if (m_ad_popup)
        m_ad_popup->ad_closed = [this] { _on_ad_closed(); };
    m_pending_banner_slot.clear();
    m_bridge->_session_manager = m_session_manager;

    m_sidebar_view = new page_host::DevToolsWebView(nullptr, QStringLiteral("sidebar"));
    m_html_profile = _build_html_profile();
    m_sidebar_view->setPage(new LoggingWebEnginePage(QStringLiteral("sidebar"), m_html_profile, m_sidebar_view));
    m_sidebar_view->setMinimumWidth(page_host::SIDEBAR_MIN_WIDTH);
    m_sidebar_view->setMaximumWidth(page_host::SIDEBAR_MAX_WIDTH);
    QPointer<QWebEngineView> sidebar = m_sidebar_view;
    m_bridge->_sidebar_view_ref = bridge::SidebarViewRef{m_sidebar_view, [sidebar](const QString& script) {
                                                             if (sidebar.isNull())
                                                                 throw RuntimeError("the sidebar view is gone");
                                                             sidebar->page()->runJavaScript(script);
                                                         }};
    m_sidebar_width_timer = nullptr;
    connect(m_sidebar_view->page(), &QWebEnginePage::contentsSizeChanged, this,
            &MainWindow::_on_sidebar_contents_size_changed);

    auto drop_handler = [this](const std::string& phase, const std::vector<std::string>& paths) {
        return _handle_content_file_drop(phase, paths);
    };
    m_content_view = new InsuranceDropWebView(drop_handler);
    m_content_view->setPage(new LoggingWebEnginePage(QStringLiteral("dashboard"), m_html_profile, m_content_view));
    m_content_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_content_stack = new QStackedWidget;
    m_content_stack->setAcceptDrops(true);
    m_content_stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_content_stack->addWidget(m_content_view);
    m_insurance_drop_banner = new page_host::InsuranceDropBanner(
        drop_handler,
        [this] { m_bridge->selectStandaloneInsuranceFiles(); },
        [this] { _on_show_page(QStringLiteral("customers")); });
    m_content_shell = new page_host::InsuranceDropSurface(drop_handler);
    m_content_shell->set_resize_callback([this] { _sync_content_overlay_geometry(); });
    m_content_shell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* shell_layout = new QVBoxLayout(m_content_shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    shell_layout->addWidget(m_content_stack, 1);
    m_insurance_drop_banner->setParent(m_content_shell);
    m_insurance_drop_banner->hide();
    m_insurance_drop_banner->raise();

    m_support_windows.clear();
    m_last_error_summary.clear();
    m_current_page = "dashboard";
    m_pending_html_page.reset();
    m_page_preloader = std::make_unique<page_host::PagePreloader>(
        page_host::preload_pages(), [this](const std::string& page) { return page == m_current_page; },
        [this](const std::string& page) { return m_html_view_registry.is_loaded(page); },
        [this](const std::string& page) { _show_html_page(page, true); });
    m_page_timing_marks.clear();

    m_error_report_toast = new ErrorReportToast(this);
    connect(m_error_report_toast, &ErrorReportToast::reportRequested, this, [this] { open_support_window(true); });

    m_sidebar_channel = new QWebChannel(m_sidebar_view->page());
    page_host::attach_page_objects(*m_sidebar_view->page(), *m_sidebar_channel, *m_bridge);
    connect(m_sidebar_view, &QWebEngineView::loadFinished, this, [this](bool) { _sync_sidebar_state(); });
    connect(m_sidebar_view, &QWebEngineView::loadFinished, this, [this](bool) { start_font_scale_poll(); });
    _register_html_view("dashboard", m_content_view);

    auto* central = new QWidget;
    central->setAcceptDrops(true);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_sidebar_view);
    layout->addWidget(m_content_shell, 1);
    setCentralWidget(central);

    m_support_shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+H")), this);
    m_support_shortcut->setContext(Qt::WindowShortcut);
    connect(m_support_shortcut, &QShortcut::activated, this, [this] { open_support_window(); });

    if (m_session_manager != nullptr) {
        connect(m_session_manager, &session::SessionManager::support_notifications_updated, this,
                &MainWindow::_handle_support_notifications_updated);
        connect(m_session_manager, &session::SessionManager::support_notification_alert, this,
                &MainWindow::_handle_support_notification_alert);
        connect(m_session_manager, &session::SessionManager::accountInfoUpdated, this,
                &MainWindow::_on_account_info_updated);
    }

    m_initial_start_page = choose_start_page(features::settings::get_app_setting("startup_page", ""),
                                             features::settings::get_app_setting("show_dashboard_on_start", true));
    QTimer::singleShot(0, this, [this] { _load_initial_shell(); });

    if (services.make_notification_scheduler) {
        m_notification_scheduler = services.make_notification_scheduler(*m_bridge, this);
        m_bridge->_notification_scheduler_ref = dynamic_cast<QObject*>(m_notification_scheduler.get());
    } else {
        log_absent_once("the notification scheduler (customer date notifications)");
    }
}

MainWindow::~MainWindow() {
    // Pages going away answer their pending scripts; nothing may act on those answers now.
    m_tearing_down = true;
    {
        std::lock_guard lock(m_relocation_link->mutex);
        m_relocation_link->window = nullptr;
        m_relocation_link->visible = false;
    }
    if (m_font_scale_timer)
        m_font_scale_timer->stop();
    // Child windows (support windows a logout closed and took off the list among them) would
    // report their end to a window already taken apart: the lambdas would write into freed members.
    for (QObject* child : children())
        child->disconnect(this);
    for (const QPointer<QWidget>& window : std::vector<QPointer<QWidget>>(m_support_windows)) {
        if (window) {
            window->disconnect(this);
            delete window.data();
        }
    }
    m_support_windows.clear();
    // The views and their channels go before the bridge they carry, and the pages before
    // their profile.
    delete takeCentralWidget();
    m_bridge.reset();
}

// --- start-up data jobs

void MainWindow::run_startup_data_jobs() {
    WindowServices& services = window_services();

    // 1. Demo data.
    if (services.purge_sample_data) {
        try {
            const Json result = services.purge_sample_data();
            for (const char* key : {"customers", "records", "schedules", "activities"}) {
                if (result.is_object() && result.contains(key) && common::json_truthy(result[key])) {
                    std::fputs(("[sample] 더미 자동 정리 완료: " + common::json_compact(result) + "\n").c_str(),
                               stdout);
                    std::fflush(stdout);
                    break;
                }
            }
        } catch (const std::exception& error) {
            std::fputs((std::string("[sample] 더미 자동 정리 건너뜀: ") + error.what() + "\n").c_str(), stdout);
            std::fflush(stdout);
        }
    } else {
        log_absent_once("the demo-data removal (customer views)");
    }

    // 2. Pending insurance CSVs. Guarded like the others: an unreadable pending folder must
    // not make the window unbuildable after every login.
    if (services.load_pending_insurance_csvs) {
        try {
            services.load_pending_insurance_csvs();
        } catch (const std::exception& error) {
            common::log::get("ovra.app")->error("pending insurance CSV load failed: {}", error.what());
        }
    } else {
        log_absent_once("the pending insurance CSV cache (insurance)");
    }

    // 3. Anniversaries into schedules.
    if (services.migrate_anniversaries_to_schedules) {
        try {
            const Json result = services.migrate_anniversaries_to_schedules();
            if (!(result.is_object() && common::json_truthy(result.value("already_done", Json(false))))) {
                auto member = [&](const char* key, const Json& fallback) {
                    return common::json_text(result.is_object() ? result.value(key, fallback) : fallback);
                };
                common::log::get("ovra.app")
                    ->info("anniv → schedules migration: inserted={} skipped={} renamed={}", member("inserted", 0),
                           member("skipped", 0), member("renamed", false));
            }
        } catch (const std::exception& error) {
            common::log::get("ovra.app")
                ->error("Failed to migrate customer_anniversaries to schedules\n{}", error.what());
        }
    } else {
        log_absent_once("the anniversary move into schedules (customer views)");
    }

    // 4. Original-PDF relocation on its own thread.
    m_p2a2_stop_event = std::make_shared<std::atomic<bool>>(false);
    m_relocation_link = std::make_shared<RelocationLink>();
    m_relocation_link->window = this;
    connect(this, &MainWindow::_p2a2_migration_signal, this,
            [this](const QString& info) { _on_p2a2_migration_done(parse_or_empty(info)); });
    if (services.relocation.start_migration_worker) {
        std::shared_ptr<RelocationLink> link = m_relocation_link;
        try {
            services.relocation.start_migration_worker(
                [link](const Json& info) {
                    std::lock_guard lock(link->mutex);
                    if (link->window == nullptr)
                        throw RuntimeError("the main window is gone");
                    emit link->window->_p2a2_migration_signal(qtext(common::json_compact(info)));
                },
                [link] { return link->visible.load(); }, m_p2a2_stop_event);
        } catch (const std::exception& error) {
            common::log::get("ovra.p2_a2")->warn("이관 워커 시작 실패: {}", error.what());
        }
    } else {
        log_absent_once("the original-PDF relocation");
    }

    // 5. Storage-format hook: switched off, nothing converts here; a protection switch the
    // program was stopped in is finished once the bridge exists, so that its outcome reaches the pages.
    try {
        common::log::get("ovra.p2b_step3")
            ->info("저장형식 전환 기동 훅 비활성(1.3.2 긴급 릴리스) — 기존 데이터 미변경");
    } catch (const std::exception& error) {
        common::log::get("ovra.p2b_step3")->warn("진료CSV 저장형식 마이그레이션 실패(앱 기동 계속): {}", error.what());
    }

    // 6. Record file-name de-identification (guarded and logged by the customer runtime).
    features::customers::run_startup_records_filename_migration();
}

// --- the shared profile and the views

QWebEngineProfile* MainWindow::_build_html_profile() {
    const fs::path root = storage::resolve_runtime_dir(storage::storage_paths().web_profile_dir) / "app_shell";
    fs::create_directories(root / "cache");
    fs::create_directories(root / "storage");
    auto* profile = new QWebEngineProfile(QStringLiteral("app_shell"), this);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile->setCachePath(qtext((root / "cache").string()));
    profile->setPersistentStoragePath(qtext((root / "storage").string()));
    try {
        // Pages reach their own files only; nothing remote from a local page.
        profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        profile->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        profile->setUrlRequestInterceptor(new PageFileGuard(m_html_dir.lexically_normal(), profile));
    } catch (const std::exception& error) {
        common::log::get("ovra.app")->warn("WebEngine 로컬 콘텐츠 접근 설정 실패(기본값 유지): {}", error.what());
    }
    return profile;
}

QWebEngineView* MainWindow::_ensure_html_view(const std::string& page) {
    const std::string key = page_host::normalize_html_page_key(page);
    if (QWebEngineView* existing = m_html_view_registry.get_view(key))
        return existing;
    auto* view = new InsuranceDropWebView([this](const std::string& phase, const std::vector<std::string>& paths) {
        return _handle_content_file_drop(phase, paths);
    });
    view->setPage(new LoggingWebEnginePage(qtext(key), m_html_profile, view));
    m_content_stack->addWidget(view);
    _register_html_view(key, view);
    _sync_html_viewport_size(view);
    return view;
}

QWebEngineView* MainWindow::_register_html_view(const std::string& page, QWebEngineView* view) {
    const std::string key = page_host::normalize_html_page_key(page);
    const std::string color = page_host::theme_background_color();
    view->setStyleSheet(qtext(page_host::background_style_sheet(color)));
    view->page()->setBackgroundColor(QColor(qtext(color)));
    page_host::preserve_load_started_property(view);
    if (auto* logging_page = qobject_cast<LoggingWebEnginePage*>(view->page()))
        logging_page->set_page_name(qtext(key));
    if (auto* drop_view = qobject_cast<InsuranceDropWebView*>(view))
        drop_view->set_page_key(qtext(key));
    _apply_web_context_menu_policy(view);
    auto* channel = new QWebChannel(view->page());
    page_host::attach_page_objects(*view->page(), *channel, *m_bridge);
    connect(view, &QWebEngineView::loadFinished, this, [this, key](bool) { _on_html_view_load_finished(key); });
    m_html_view_registry.register_view(key, view, channel);
    return view;
}

void MainWindow::run_script(QWebEngineView* view, const std::string& script) const {
    if (view != nullptr && view->page() != nullptr)
        view->page()->runJavaScript(qtext(script));
}

// --- start page, account, outside links, export

void MainWindow::_load_initial_shell() {
    _load_sidebar();
    _show_html_page(m_initial_start_page.empty() ? std::string("dashboard") : m_initial_start_page);
    // The start page's reminders and the customers page ask for the customer list at once: a
    // large book is built on a worker while the window starts, not when the planner opens it.
    m_bridge->prepare_customer_list();
}

bool MainWindow::_is_admin_account() const {
    return common::is_admin_account();
}

std::string MainWindow::_resolve_chrome_executable() const {
    return resolve_chrome_executable();
}

bool MainWindow::_open_external_url(const std::string& url) const {
    if (m_open_external)
        return m_open_external(url);
    const std::string chrome = _resolve_chrome_executable();
    return open_external_url(url, chrome);
}

void MainWindow::_handle_export(const std::string& data_type) {
    WindowServices& services = window_services();
    if (!services.export_csv) {
        common::log::get("ovra.app")->warn("CSV export is not available in this build: {}", data_type);
        return;
    }
    const fs::path folder = services.downloads_dir ? services.downloads_dir() : storage::home_dir();
    const QString path = select_export_csv_path(this, qtext(data_type), folder, m_save_dialog);
    if (path.isEmpty())
        return;
    services.export_csv(*m_bridge, data_type, path.toStdString());
}

// --- page routes and pages

void MainWindow::_on_show_page(const QString& page) {
    const std::string current = m_current_page;
    const bool admin = _is_admin_account();
    const page_host::ShowPageAction route = page_host::build_show_page_action(page.toStdString(), current, admin);
    if (route.action == "ignore")
        return;
    if (route.action == "logout") {
        emit logoutRequested();
    } else if (route.action == "export") {
        _handle_export(route.data_type);
    } else if (route.action == "support_center") {
        open_support_window(false, 0, true);
    } else if (route.action == "manual") {
        open_manual_window();
    } else if (route.action == "blocked_admin_page") {
        emit m_bridge->toastMessage(QStringLiteral("admin 계정에서만 광고 리모콘을 사용할 수 있습니다."),
                                    QStringLiteral("error"));
        _show_html_page(route.fallback_page.empty() ? std::string("dashboard") : route.fallback_page);
    } else {
        _show_html_page(route.page);
    }
}

void MainWindow::mark_page_timing(const std::string& page) {
    m_page_timing_marks[page] = std::chrono::steady_clock::now();
}

void MainWindow::_show_html_page(const std::string& page, bool from_preload) {
    const auto [key, target] = page_host::resolve_html_page(m_html_dir, page);
    QWebEngineView* view = _ensure_html_view(key);
    const bool first_load = !page_host::is_html_loaded(view);
    _sync_html_viewport_size(view);
    if (!from_preload) {
        common::log::get("ovra.nav")->info("page enter: {} (first_load={})", key, common::py_bool(first_load));
        mark_page_timing(key);
        if (key != m_current_page)
            if (QWebEngineView* left = m_html_view_registry.get_view(m_current_page))
                run_script(left, page_host::build_page_left_script());
        m_current_page = key;
        // A page shown again reports no new render: the bridge hears of the change here.
        m_bridge->_set_current_page(key);
        if (first_load)
            m_pending_html_page = key;
        else
            m_pending_html_page.reset();
        if (key == "dashboard")
            _drain_announcement_popup();
        m_content_stack->setVisible(true);
        m_content_shell->setVisible(true);
    }
    _update_insurance_drop_banner();
    const bool already_loading =
        page_host::is_view_already_loading(page_host::is_load_started(view), m_html_view_registry.is_loaded(key));
    if (first_load && !already_loading) {
        QUrl url = QUrl::fromLocalFile(qtext(target.string()));
        url.setQuery(QStringLiteral("embed=1"));
        page_host::mark_load_started(view);
        view->load(url);
        // The list is built while the page loads: the page asks for it only once it runs.
        if (key == "customers")
            m_bridge->prepare_customer_list();
    } else if (first_load) {
        if (!from_preload)
            m_pending_html_page = key;
    } else if (!from_preload) {
        _reveal_html_page(key, view);
    }
    if (!from_preload)
        _sync_sidebar_state();
}

void MainWindow::_on_html_view_load_finished(const std::string& page) {
    QWebEngineView* view = m_html_view_registry.get_view(page);
    if (view == nullptr)
        return;
    _sync_html_viewport_size(view);
    _apply_web_context_menu_policy(view);
    run_script(view, page_host::build_admin_context_script(_is_admin_account()));
    page_host::mark_html_loaded(view);
    m_html_view_registry.mark_loaded(page);
    if (m_page_preloader->started() && page != m_current_page)
        m_page_preloader->schedule_next(page_host::preload_after_load_delay_ms());
    if (page_host::should_reveal_after_load(m_current_page, m_pending_html_page.value_or(""), page))
        _reveal_html_page(page, view);
}

void MainWindow::_handle_page_ready(const QString& page) {
    const std::string key = m_page_reveal_tracker.mark_ready(page.toStdString());
    if (key.empty())
        return;
    if (auto mark = m_page_timing_marks.find(key); mark != m_page_timing_marks.end()) {
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mark->second);
        common::log::get("ovra.nav")->info("page ready: {} ({:.0f}ms)", key, elapsed.count());
    }
    if (!m_page_reveal_tracker.should_reveal_ready_page(key, m_current_page))
        return;
    QWebEngineView* view = m_html_view_registry.get_view(key);
    if (view == nullptr)
        return;
    _reveal_html_page(key, view);
}

void MainWindow::_reveal_html_page(const std::string& page, QWebEngineView* view) {
    if (m_current_page != page)
        return;
    _apply_theme_backgrounds();
    _sync_html_viewport_size(view);
    QWidget* previous = m_content_stack->currentWidget();
    m_content_stack->setCurrentWidget(view);
    if (previous != view)
        _keep_drawn_off_screen(previous);
    // The keys go to the page on screen: left with the sidebar that opened it, they would move
    // through the sidebar while the page's dialog shows a focused field.
    if (QWidget* focused = QApplication::focusWidget(); !focused || focused == this || isAncestorOf(focused))
        view->setFocus(Qt::OtherFocusReason);
    m_content_shell->setVisible(true);
    m_content_stack->setVisible(true);
    run_script(view, page_host::build_page_show_script());
    m_page_reveal_tracker.mark_revealed(page);
    if (m_pending_html_page && *m_pending_html_page == page)
        m_pending_html_page.reset();
    if (page == m_current_page)
        _update_insurance_drop_banner();
    m_page_preloader->start(page_host::preload_start_delay_ms());
    _schedule_memory_release();
    if (auto mark = m_page_timing_marks.find(page); mark != m_page_timing_marks.end()) {
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mark->second);
        common::log::get("ovra.nav")->info("page reveal: {} ({:.0f}ms)", page, elapsed.count());
    }
    emit pageRevealed(qtext(page));
}

// A page put off screen stays visible to the web engine while the window is shown: a hidden
// page's drawing is thrown away, and showing it again would wait for the whole page to be
// drawn anew (a blank content area for about a tenth of a second on every switch).
void MainWindow::_keep_drawn_off_screen(QWidget* widget) {
    auto* view = qobject_cast<QWebEngineView*>(widget);
    if (view != nullptr && view->page() != nullptr && isVisible())
        view->page()->setVisible(true);
}

// Each page's data reaches every page view as text, in copies the allocator keeps once they are
// freed (a customer's records: a few hundred MB). They go back to the system once the pages are
// idle, off the GUI thread, never during a switch.
// Pages that keep sending data put it off by MEMORY_RELEASE_LONGEST_WAIT_MS at most.
void MainWindow::_schedule_memory_release() {
    if (m_memory_release_timer == nullptr) {
        m_memory_release_timer = new QTimer(this);
        m_memory_release_timer->setSingleShot(true);
        connect(m_memory_release_timer, &QTimer::timeout, this,
                [] { QThreadPool::globalInstance()->start([] { platform::release_free_memory(); }); });
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_memory_release_timer->isActive())
        m_memory_release_wait_start = now;
    else if (now - m_memory_release_wait_start > std::chrono::milliseconds(MEMORY_RELEASE_LONGEST_WAIT_MS))
        return;
    m_memory_release_timer->start(MEMORY_RELEASE_IDLE_MS);
}

// With the window hidden no page is on screen: the pages kept drawn off screen are hidden too,
// and kept drawn again once the window shows.
void MainWindow::_set_off_screen_pages_drawn(bool drawn) {
    QWidget* current = m_content_stack != nullptr ? m_content_stack->currentWidget() : nullptr;
    for (const auto& [key, view] : m_html_view_registry.views()) {
        if (view != nullptr && view != current && view->page() != nullptr)
            view->page()->setVisible(drawn);
    }
}

// --- sidebar, font scale, theme, sizes, context menus

void MainWindow::_load_sidebar() {
    const fs::path file = page_host::resolve_sidebar_file(m_html_dir);
    m_sidebar_view->load(QUrl::fromLocalFile(qtext(file.string())));
}

void MainWindow::_sync_sidebar_state() {
    m_sidebar_loaded = true;
    run_script(m_sidebar_view, page_host::build_active_nav_script(m_current_page));
}

void MainWindow::_on_sidebar_contents_size_changed(const QSizeF& size) {
    const int width = page_host::sidebar_width_for_contents(
        size.isNull() ? std::nullopt : std::optional<std::pair<double, double>>({size.width(), size.height()}));
    if (m_sidebar_width_timer != nullptr) {
        m_sidebar_width_timer->stop();
        m_sidebar_width_timer->deleteLater();
    }
    m_sidebar_width_timer = new QTimer(this);
    m_sidebar_width_timer->setSingleShot(true);
    connect(m_sidebar_width_timer, &QTimer::timeout, this, [this, width] { _apply_sidebar_width(width); });
    m_sidebar_width_timer->start(page_host::SIDEBAR_WIDTH_DELAY_MS);
}

void MainWindow::_apply_sidebar_width(int width) {
    if (m_sidebar_view == nullptr || m_sidebar_view->width() == width)
        return;
    m_sidebar_view->setFixedWidth(width);
    m_sidebar_view->updateGeometry();
    if (QWidget* parent = m_sidebar_view->parentWidget(); parent != nullptr && parent->layout() != nullptr) {
        parent->layout()->invalidate();
        parent->layout()->activate();
    }
}

void MainWindow::start_font_scale_poll() {
    m_last_font_scale_seen.reset();
    if (m_font_scale_timer == nullptr) {
        m_font_scale_timer = new QTimer(this);
        connect(m_font_scale_timer, &QTimer::timeout, this, &MainWindow::_poll_font_scale);
    }
    m_font_scale_timer->start(page_host::FONT_SCALE_POLL_MS);
}

void MainWindow::_poll_font_scale() {
    if (m_sidebar_view == nullptr || m_sidebar_view->page() == nullptr)
        return;
    QPointer<MainWindow> self(this);
    m_sidebar_view->page()->runJavaScript(QString::fromUtf8(page_host::FONT_SCALE_POLL_SCRIPT),
                                          [self](const QVariant& value) {
                                              if (self && !self->m_tearing_down)
                                                  self->_on_font_scale_polled(value);
                                          });
}

void MainWindow::_on_font_scale_polled(const QVariant& value) {
    std::string scale = value.isValid() ? value.toString().toStdString() : std::string();
    if (scale.empty())
        scale = "100";
    if (m_last_font_scale_seen && *m_last_font_scale_seen == scale)
        return;
    m_last_font_scale_seen = scale;
    const int width = page_host::sidebar_width_for_font_scale(scale);
    m_sidebar_view->setFixedWidth(width);
    m_sidebar_view->updateGeometry();
    if (QWidget* parent = m_sidebar_view->parentWidget(); parent != nullptr && parent->layout() != nullptr) {
        parent->layout()->invalidate();
        parent->layout()->activate();
    }
    run_script(m_sidebar_view, page_host::APPLY_FONT_SCALE_SCRIPT);
    for (const auto& [key, view] : m_html_view_registry.views())
        run_script(view, page_host::APPLY_FONT_SCALE_SCRIPT);
}

void MainWindow::_apply_theme_backgrounds() {
    const std::string bg = page_host::theme_background_palette().bg;
    const QString sheet = qtext(page_host::background_style_sheet(bg));
    const QColor color(qtext(bg));
    // Called on every reveal: a style sheet set again re-polishes the view, and a background set
    // again makes its page draw anew, so only a changed theme touches the views.
    auto paint = [&](QWebEngineView* view) {
        if (view == nullptr)
            return;
        if (view->styleSheet() != sheet)
            view->setStyleSheet(sheet);
        if (view->page()->backgroundColor() != color)
            view->page()->setBackgroundColor(color);
    };
    paint(m_sidebar_view);
    for (const auto& [key, view] : m_html_view_registry.views())
        paint(view);
}

void MainWindow::_sync_html_viewport_size(QWidget* view) {
    if (view == nullptr)
        return;
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QWidget* host = m_content_stack != nullptr ? static_cast<QWidget*>(m_content_stack) : view->parentWidget();
    if (host != nullptr) {
        const QSize size = host->size();
        if (size.isValid() && size.width() > 0 && size.height() > 0)
            view->resize(size);
    }
    view->updateGeometry();
}

void MainWindow::_apply_web_context_menu_policy(QWidget* view) {
    if (view == nullptr)
        return;
    const bool admin = _is_admin_account();
    view->setContextMenuPolicy(admin ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    view->setProperty(page_host::ALLOW_ADMIN_CONTEXT_MENU_PROPERTY, admin);
}

// --- drops

bool MainWindow::_handle_content_file_drop(const std::string& phase, const std::vector<std::string>& paths) {
    const page_host::DropDecision decision = page_host::build_content_drop_decision(phase, paths, m_current_page);
    if (decision.action == "ignore")
        return false;
    if (decision.action == "accept_drag")
        return true;
    if (decision.action == "pdf_only_toast") {
        emit m_bridge->toastMessage(qtext(common::toast_text("main_window.pdf_only")), QStringLiteral("info"));
        return true;
    }
    m_bridge->offer_insurance_files(decision.pdf_files);
    return decision.accept;
}

void MainWindow::_update_insurance_drop_banner() {
    if (m_insurance_drop_banner != nullptr)
        m_insurance_drop_banner->hide();
}

template <class Event>
static bool window_drag(MainWindow& window, const char* phase, Event* event) {
    if (!window._handle_content_file_drop(phase, page_host::extract_local_file_paths(event->mimeData())))
        return false;
    event->acceptProposedAction();
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!window_drag(*this, "enter", event))
        QMainWindow::dragEnterEvent(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!window_drag(*this, "move", event))
        QMainWindow::dragMoveEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (!window_drag(*this, "drop", event))
        QMainWindow::dropEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (QWebEngineView* view = m_html_view_registry.get_view(m_current_page))
        _sync_html_viewport_size(view);
    _update_insurance_drop_banner();
    _position_error_toast();
}

// --- reactions to bridge events

void MainWindow::_handle_bridge_data_ready(const QString& action, const QString& payload) {
    _schedule_memory_release();
    if (action == QStringLiteral("currentAccount") || action == QStringLiteral("currentAccountUpdated")) {
        for (const auto& [key, view] : m_html_view_registry.views())
            _apply_web_context_menu_policy(view);
    }
    if (action == QStringLiteral("appSettingsUpdated") || action == QStringLiteral("appSettings")) {
        _apply_theme_backgrounds();
        const Json settings = parse_or_empty(payload);
        if (settings.is_object() && settings.contains("support_notifications_enabled"))
            m_support_notifications_enabled = common::json_truthy(settings["support_notifications_enabled"]);
    }
    if (action == QStringLiteral("announcements")) {
        const Json result = parse_or_empty(payload);
        const Json items = result.is_object() && result.contains("items") ? result["items"] : Json::array();
        try {
            if (m_announcement_popup)
                m_announcement_popup->queue_announcements(items, false, false);
        } catch (const std::exception& error) {
            common::log::get("ovra.app")->warn("announcements could not be queued: {}", error.what());
        }
        _drain_announcement_popup();
        return;
    }
    // A disclosure result is the analysis of a person's records.
    if (action == QStringLiteral("disclosure_analysis")) {
        _send_first_use_event("records_analysis_first");
        return;
    }
    if (action == QStringLiteral("insuranceLoading")) {
        const Json state = parse_or_empty(payload);
        // An upload that read its reports sends their workspace right after it stops loading,
        // in the same turn of the event loop; a failed one sends none.
        if (state.is_object() && state.contains("loading") && !common::json_truthy(state["loading"])) {
            m_insurance_upload_ending = true;
            QTimer::singleShot(0, this, [this] { m_insurance_upload_ending = false; });
        }
        return;
    }
    if (action != QStringLiteral("insurance"))
        return;
    if (m_insurance_upload_ending) {
        m_insurance_upload_ending = false;
        _send_first_use_event("insurance_analysis_first");
    }
    _update_insurance_drop_banner();
    if (m_current_page == "insurance" && (!m_pending_html_page || m_pending_html_page->empty())) {
        if (QWebEngineView* view = m_html_view_registry.get_view("insurance"))
            m_content_stack->setCurrentWidget(view);
    }
}

void MainWindow::_send_first_use_event(const std::string& event_code) {
    try {
        // Recorded before it is sent: a failed send is not repeated.
        if (session::mark_first_usage_event(event_code))
            m_bridge->_track_usage_quiet(event_code);
    } catch (const std::exception& error) {
        common::log::get("ovra.app")->warn("first use of {} not recorded: {}", event_code, error.what());
    }
}

// --- runtime errors

void MainWindow::notify_runtime_exception(const QString& summary) {
    m_last_error_summary = common::strip(summary.toStdString());
    m_error_report_toast->show_error(qtext(m_last_error_summary));
    _position_error_toast();
}

void MainWindow::_position_error_toast() {
    if (m_error_report_toast == nullptr || !m_error_report_toast->isVisible())
        return;
    m_error_report_toast->move(error_toast_position(size(), m_error_report_toast->size()));
}

// --- relocation notice

void MainWindow::_on_p2a2_migration_done(const Json& info) {
    try {
        _show_p2a2_migration_notice(info);
    } catch (const std::exception& error) {
        common::log::get("ovra.p2_a2")->warn("이관 알림 표시 실패: {}", error.what());
    }
}

void MainWindow::_show_p2a2_migration_notice(const Json& info) {
    const QString text = qtext(relocation_notice_text(info));
    const std::string dest = relocation_dest_dir(info);
    const QString title = QStringLiteral("원본 진료기록 이관 완료");
    bool open_folder = false;
    if (m_notice_box) {
        open_folder = m_notice_box(this, title, text);
    } else {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, this);
        QPushButton* folder_button = box.addButton(QStringLiteral("폴더 열기"), QMessageBox::ActionRole);
        box.addButton(QStringLiteral("확인"), QMessageBox::AcceptRole);
        box.exec();
        open_folder = box.clickedButton() == folder_button;
    }
    if (open_folder && !dest.empty()) {
        try {
            auto opener = m_open_folder ? m_open_folder : [](const QString& path) {
                return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
            };
            if (!opener(qtext(dest)))
                throw RuntimeError("QDesktopServices.openUrl 실패");
        } catch (const std::exception& error) {
            common::log::get("ovra.p2_a2")->warn("폴더 열기 실패: {}", error.what());
            try {
                m_bridge->_toast_text(
                    QStringLiteral("폴더 열기 실패: ") + QString::fromStdString(failure_text(error)),
                    QStringLiteral("warning"));
            } catch (const std::exception&) {
            }
        }
    }
    // Marked only now that the box has closed, so a notice is never lost with the window.
    try {
        if (window_services().relocation.mark_notified)
            window_services().relocation.mark_notified();
    } catch (const std::exception& error) {
        common::log::get("ovra.p2_a2")->warn("알림 마킹 실패: {}", error.what());
    }
}

// --- support, manual, sponsored pop-ups

namespace {

std::string web_base_setting() {
    return support::normalize_web_base(
        common::strip(common::truthy_text(features::settings::get_app_setting("web_base", common::PRODUCT_WEB_BASE))),
        common::PRODUCT_WEB_BASE);
}

}  // namespace

void MainWindow::open_support_window(bool compose_bug, int ticket_id, bool mark_viewed) {
    const std::string token = common::strip(common::get_token());
    const std::string session_token = common::strip(common::get_session_token());
    if (!support::can_open_support_window(token, session_token)) {
        emit m_bridge->toastMessage(QStringLiteral("로그인 세션이 없어 1:1 문의를 열 수 없습니다. 다시 로그인해 주세요."),
                                    QStringLiteral("error"));
        return;
    }
    if (mark_viewed && m_session_manager != nullptr)
        m_session_manager->mark_support_notifications_viewed();
    SupportWindowOptions options = support::build_support_window_options(
        web_base_setting(), token, session_token, _build_support_context(), compose_bug, ticket_id,
        [this](const std::string& message) { _notify_from_webview(message); }, this);
    options.open_external = [this](const QUrl& url) { return _open_external_url(url.toString().toStdString()); };
    QWidget* window = m_make_support_window ? m_make_support_window(std::move(options))
                                            : new SupportWindow(std::move(options));
    if (window == nullptr)
        return;
    if (auto* support_window = qobject_cast<SupportWindow*>(window))
        connect(support_window, &SupportWindow::sessionExpired, this, &MainWindow::_notify_session_expired);
    connect(window, &QObject::destroyed, this, [this, window] { _on_support_window_destroyed(window); });
    m_support_windows.emplace_back(window);
    window->show();
    window->activateWindow();
    window->raise();
}

Json MainWindow::_build_support_context() const {
    return support::build_support_context(
        common::truthy_text(features::settings::get_app_setting("app_version", "desktop")), m_current_page,
        m_last_error_summary);
}

void MainWindow::_on_support_window_destroyed(QObject* window_obj) {
    // By identity; a window already gone from its pointer counts as that window too.
    m_support_windows = support::remove_support_window(m_support_windows, window_obj);
}

void MainWindow::_notify_session_expired() {
    emit m_bridge->toastMessage(QStringLiteral("세션이 만료되었습니다. 다시 로그인해 주세요."), QStringLiteral("error"));
}

void MainWindow::_notify_from_webview(const std::string& message) {
    const std::string text = support::support_notify_text(message, m_support_notifications_enabled);
    if (text.empty())
        return;
    const bool shown =
        m_support_notifier && m_support_notifier->show_reply_notification(QStringLiteral("오브라"), qtext(text), 0);
    if (!shown)
        m_bridge->_toast_text(qtext(text), QStringLiteral("info"));
}

void MainWindow::_open_support_ticket_from_notification(int ticket_id) {
    open_support_window(false, ticket_id, true);
}

void MainWindow::open_manual_window() {
    const std::string url = web_base_setting() + "/manual";
    if (!_open_external_url(url))
        emit m_bridge->toastMessage(
            QStringLiteral(
                "브라우저를 열 수 없어 사용 설명서를 띄우지 못했습니다. 브라우저에서 이 주소를 열어 주세요: ") +
                qtext(url),
            QStringLiteral("warning"));
}

void MainWindow::_force_show_announcements() {
    _emit_ad_debug_status("공지사항을 서버에서 가져오는 중...");
    // The fetch runs on a thread of its own; the window polls its outcome every 100 ms.
    struct Pending {
        std::atomic<bool> done{false};
        Json items;
        std::string error;
    };
    auto pending = std::make_shared<Pending>();
    std::thread([pending, url = bridge::announcements_url(), token = common::get_token()] {
        try {
            pending->items = features::support::fetch_announcements(url, token)["items"];
        } catch (const std::exception& error) {
            // The planner's words on the remote control; the transfer's own stay in the log.
            pending->error = failure_text(error);
            if (pending->error != error.what())
                common::log::get("ovra.app")->warn("forced announcements failed: {}", error.what());
        }
        pending->done = true;
    }).detach();
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, pending, weak = std::weak_ptr<std::function<void()>>(check)] {
        if (!pending->done) {
            if (auto again = weak.lock())
                QTimer::singleShot(100, this, [again] { (*again)(); });
            return;
        }
        try {
            if (!pending->error.empty())
                throw RuntimeError(pending->error);
            if (pending->items.empty()) {
                _emit_ad_debug_status("공지사항이 없습니다.");
            } else {
                if (m_announcement_popup)
                    m_announcement_popup->queue_announcements(pending->items, true, true);
                _emit_ad_debug_status("공지사항 " + std::to_string(pending->items.size()) + "건을 강제 표시합니다.");
            }
        } catch (const std::exception& error) {
            _emit_ad_debug_status(std::string("공지사항 로드 실패: ") + error.what());
        }
    };
    QTimer::singleShot(100, this, [check] { (*check)(); });
}

void MainWindow::_drain_announcement_popup() {
    if (m_current_page != "dashboard" || !m_announcement_popup)
        return;
    if (m_ad_popup && m_ad_popup->isVisible())
        return;
    m_announcement_popup->show_next_if_available();
}

void MainWindow::_show_banner_ad(const QString& slot_code) {
    const std::string slot = common::strip(slot_code.toStdString());
    const bool ads_enabled = m_session_manager != nullptr && m_session_manager->ads_enabled();
    _print_ad_packet("banner.request.manual", Json{{"slot", slot}, {"ads_enabled", ads_enabled}});
    if (slot.empty()) {
        m_bridge->emit_data_ready(QStringLiteral("bannerAdClosed"),
                                  qtext(common::json_compact(Json{{"slot", ""}, {"shown", false}})));
        return;
    }
    if (m_session_manager != nullptr && !ads_enabled) {
        _print_ad_packet("banner.blocked", Json{{"slot", slot}, {"reason", "ads_disabled"}});
        m_bridge->emit_data_ready(
            QStringLiteral("bannerAdClosed"),
            qtext(common::json_compact(Json{{"slot", slot}, {"shown", false}, {"reason", "ads_disabled"}})));
        return;
    }
    if (m_announcement_popup && m_announcement_popup->isVisible())
        m_announcement_popup->hide();
    if (m_ad_popup && m_ad_popup->isVisible()) {
        // The interrupted banner's closing runs inside this hide and reports nothing.
        m_pending_banner_slot.clear();
        m_ad_popup->hide();
    }
    m_pending_banner_slot = qtext(slot);
    if (m_ad_popup)
        m_ad_popup->show_banner(qtext(slot));
}

void MainWindow::_on_ad_closed() {
    const std::string slot = common::strip(m_pending_banner_slot.toStdString());
    if (!slot.empty()) {
        m_pending_banner_slot.clear();
        _print_ad_packet("banner.closed", Json{{"slot", slot}});
        m_bridge->emit_data_ready(QStringLiteral("bannerAdClosed"),
                                  qtext(common::json_compact(Json{{"slot", slot}, {"shown", true}})));
    }
    _drain_announcement_popup();
}

void MainWindow::_print_ad_packet(const std::string& event, const Json& payload) {
    features::ads::ad_packet("main", event, payload);
}

Json MainWindow::_ad_debug_status() const {
    const Json status = m_ad_scheduler ? m_ad_scheduler->debug_status() : Json::object();
    return features::ads::build_debug_status(status, _is_admin_account(), m_ad_popup && m_ad_popup->isVisible(),
                                             m_current_page);
}

void MainWindow::_emit_ad_debug_status(const std::string& message) {
    Json status = _ad_debug_status();
    if (!message.empty())
        status["message"] = message;
    m_bridge->emit_data_ready(QStringLiteral("adDebugStatus"), qtext(common::json_compact(status)));
}

void MainWindow::_handle_ad_debug_action(const QString& action, const QString& payload_json) {
    const Json command = features::ads::build_ad_debug_command(action.toStdString(), payload_json.toStdString());
    const bool admin = _is_admin_account();
    _print_ad_packet("debug.action", Json{{"action", command["action"]}, {"payload", command["payload"]}, {"admin", admin}});
    if (!admin) {
        emit m_bridge->toastMessage(QStringLiteral("admin 계정에서만 광고 리모콘을 사용할 수 있습니다."),
                                    QStringLiteral("error"));
        _emit_ad_debug_status("권한이 없습니다.");
        return;
    }
    const std::string name = command["command"].get<std::string>();
    if (name == "status") {
        _emit_ad_debug_status();
    } else if (name == "start") {
        if (m_ad_scheduler)
            m_ad_scheduler->start(command.value("immediate_app_start", false));
        _emit_ad_debug_status("광고 스케줄러를 시작했습니다.");
    } else if (name == "stop") {
        if (m_ad_scheduler)
            m_ad_scheduler->stop();
        if (m_ad_popup)
            m_ad_popup->hide();
        _emit_ad_debug_status("광고 스케줄러를 중지했습니다.");
    } else if (name == "reload_config") {
        if (m_ad_scheduler)
            m_ad_scheduler->reload_config();
        _emit_ad_debug_status("광고 설정을 다시 요청했습니다.");
    } else if (name == "banner") {
        const bool requested =
            m_ad_scheduler && m_ad_scheduler->request_test_banner(command["banner_key"].get<std::string>(), true);
        _emit_ad_debug_status(requested ? "배너 광고를 요청했습니다." : "배너 광고 요청이 차단되었습니다.");
    } else if (name == "reload_html") {
        if (m_ad_popup)
            m_ad_popup->reload_view();
        _emit_ad_debug_status("광고 HTML을 새로고침했습니다.");
    } else if (name == "close") {
        if (m_ad_popup)
            m_ad_popup->hide();
        _emit_ad_debug_status("광고 팝업을 닫았습니다.");
    } else if (name == "announcement") {
        _force_show_announcements();
    } else {
        emit m_bridge->toastMessage(QStringLiteral("알 수 없는 광고 리모콘 명령입니다."), QStringLiteral("error"));
        _emit_ad_debug_status("알 수 없는 명령입니다.");
    }
}

void MainWindow::_handle_support_notifications_updated(const Json& snapshot) {
    m_support_notification_state = support::make_snapshot(snapshot);
    m_bridge->emit_data_ready(QStringLiteral("supportNotifications"),
                              qtext(common::json_compact(m_support_notification_state)));
}

void MainWindow::_handle_support_notification_alert(const Json& payload) {
    std::optional<Json> alert;
    try {
        alert = support::build_support_reply_alert(payload);
    } catch (const std::exception& error) {
        common::log::get("ovra.support")->warn("support reply alert skipped: {}", error.what());
        return;
    }
    if (!alert || !m_support_notifications_enabled)
        return;
    if (m_support_notifier)
        m_support_notifier->show_reply_notification(qtext((*alert)["title"].get<std::string>()),
                                                    qtext((*alert)["body"].get<std::string>()),
                                                    static_cast<int>((*alert)["ticket_id"].get<long long>()));
    if (isVisible() && !isMinimized() && QApplication::activeWindow() != nullptr)
        m_bridge->emit_data_ready(QStringLiteral("supportNotificationToast"),
                                  qtext(common::json_compact((*alert)["toast_payload"])));
}

void MainWindow::_on_account_info_updated(const Json& profile) {
    try {
        const Json shown = profile.is_object() ? profile : common::get_profile();
        m_bridge->emit_data_ready("currentAccount", common::json_compact(shown));
    } catch (const std::exception&) {
    }
}

void MainWindow::start_ad_scheduler(bool immediate_app_start) {
    if (m_ad_scheduler)
        m_ad_scheduler->start(immediate_app_start);
}

// --- lifecycle

void MainWindow::start_notification_scheduler() {
    try {
        if (m_notification_scheduler)
            m_notification_scheduler->start();
    } catch (const std::exception&) {
    }
}

void MainWindow::stop_notification_scheduler() {
    try {
        if (m_notification_scheduler)
            m_notification_scheduler->stop();
    } catch (const std::exception&) {
    }
}

void MainWindow::prepare_for_logout() {
    shutdown_ad_surfaces(m_ad_scheduler.get(), m_ad_popup.get(), m_announcement_popup.get());
    stop_notification_scheduler();
    close_windows_safely(m_support_windows);
    m_support_windows.clear();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    shutdown_ad_surfaces(m_ad_scheduler.get(), m_ad_popup.get(), m_announcement_popup.get());
    stop_notification_scheduler();
    try {
        m_p2a2_stop_event->store(true);
        if (window_services().relocation.stop_migration_worker)
            window_services().relocation.stop_migration_worker(30);
    } catch (const std::exception&) {
    }
    try {
        if (m_session_manager != nullptr)
            m_session_manager->stop();
    } catch (const std::exception&) {
    }
    try {
        if (m_bridge_shutdown)
            m_bridge_shutdown(*m_bridge);
        else
            m_bridge->shutdown();
    } catch (const std::exception&) {
    }
    close_windows_safely(m_support_windows);
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && QCoreApplication::instance() != nullptr) {
        auto quit = m_quit ? m_quit : [] { QCoreApplication::quit(); };
        QTimer::singleShot(0, QCoreApplication::instance(), quit);
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isVisible() || isMinimized())
        return;
    try {
        if (window_services().relocation.check_and_notify_on_ui_resume) {
            window_services().relocation.check_and_notify_on_ui_resume(
                [this](const Json& info) { emit _p2a2_migration_signal(qtext(common::json_compact(info))); },
                [this] { return isVisible(); });
        }
    } catch (const std::exception&) {
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    m_relocation_link->visible = true;
    _set_off_screen_pages_drawn(true);
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    m_relocation_link->visible = false;
    _set_off_screen_pages_drawn(false);
}

}  // namespace ovra::main_window
