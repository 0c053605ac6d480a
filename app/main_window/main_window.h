#pragma once
// The one application window a planner works in after login: the sidebar page on the
// left, one content page at a time on the right (each page in its own web view on one
// shared web profile, all talking to the one bridge), the runtime-error toast, and the
// order in which everything starts, closes and prepares for a logout.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "app/common/json.h"
#include "app/main_window/external_links.h"
#include "app/main_window/support_window.h"
#include "app/main_window/window_services.h"
#include "app/page_host/html_view_registry.h"
#include "app/page_host/page_preloader.h"
#include "app/page_host/page_reveal_tracker.h"

class QShortcut;
class QStackedWidget;
class QTimer;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace ovra::bridge {
class Bridge;
}
namespace ovra::session {
class SessionManager;
}
namespace ovra::page_host {
class PageBridge;
class DevToolsWebView;
class InsuranceDropBanner;
class InsuranceDropSurface;
class InsuranceDropWebView;
}  // namespace ovra::page_host

namespace ovra::main_window {

class ErrorReportToast;

// The page files: "app/assets" beside the program, wherever it was started from.
std::filesystem::path html_dir();

// What the relocation worker may touch from its own thread: whether the window is visible
// and, while it exists, the window itself.
struct RelocationLink {
    std::mutex mutex;
    class MainWindow* window = nullptr;
    std::atomic<bool> visible{false};
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `pages` replaces the page folder (tests use their own pages).
    explicit MainWindow(session::SessionManager* session_manager = nullptr, std::filesystem::path pages = {});
    ~MainWindow() override;

    page_host::PageBridge& bridge() const { return *m_bridge; }
    session::SessionManager* session_manager() const { return m_session_manager; }
    const std::string& current_page() const { return m_current_page; }
    const std::optional<std::string>& pending_html_page() const { return m_pending_html_page; }
    const std::string& initial_start_page() const { return m_initial_start_page; }
    const std::string& last_error_summary() const { return m_last_error_summary; }
    bool support_notifications_enabled() const { return m_support_notifications_enabled; }
    const Json& support_notification_state() const { return m_support_notification_state; }
    page_host::DevToolsWebView* sidebar_view() const { return m_sidebar_view; }
    page_host::InsuranceDropWebView* content_view() const { return m_content_view; }
    QStackedWidget* content_stack() const { return m_content_stack; }
    page_host::InsuranceDropSurface* content_shell() const { return m_content_shell; }
    page_host::InsuranceDropBanner* insurance_drop_banner() const { return m_insurance_drop_banner; }
    ErrorReportToast* error_report_toast() const { return m_error_report_toast; }
    QWebEngineProfile* html_profile() const { return m_html_profile; }
    const page_host::HtmlViewRegistry& html_view_registry() const { return m_html_view_registry; }
    const page_host::PageRevealTracker& page_reveal_tracker() const { return m_page_reveal_tracker; }
    page_host::PagePreloader& page_preloader() { return *m_page_preloader; }
    std::vector<QPointer<QWidget>>& support_windows() { return m_support_windows; }
    const std::filesystem::path& pages_dir() const { return m_html_dir; }
    AdScheduler* ad_scheduler() const { return m_ad_scheduler.get(); }
    AdPopup* ad_popup() const { return m_ad_popup.get(); }
    AnnouncementPopup* announcement_popup() const { return m_announcement_popup.get(); }
    SupportNotifier* support_notifier() const { return m_support_notifier.get(); }
    NotificationScheduler* notification_scheduler() const { return m_notification_scheduler.get(); }

    // --- start page, account, outside links, export
    void _load_initial_shell();
    bool _is_admin_account() const;
    std::string _resolve_chrome_executable() const;
    bool _open_external_url(const std::string& url) const;
    void _handle_export(const std::string& data_type);

    // --- page routes and pages
    void _on_show_page(const QString& page);
    void _show_html_page(const std::string& page, bool from_preload = false);
    QWebEngineView* _ensure_html_view(const std::string& page);
    QWebEngineView* _register_html_view(const std::string& page, QWebEngineView* view);
    void _on_html_view_load_finished(const std::string& page);
    void _handle_page_ready(const QString& page);
    void _reveal_html_page(const std::string& page, QWebEngineView* view);

    // --- sidebar, font scale, theme, sizes, context menus
    void _load_sidebar();
    void _sync_sidebar_state();
    void _on_sidebar_contents_size_changed(const QSizeF& size);
    void _apply_sidebar_width(int width);
    void start_font_scale_poll();
    void _poll_font_scale();
    void _on_font_scale_polled(const QVariant& value);
    void _apply_theme_backgrounds();
    void _keep_drawn_off_screen(QWidget* widget);
    void _set_off_screen_pages_drawn(bool drawn);
    void _schedule_memory_release();
    void _sync_html_viewport_size(QWidget* view);
    void _apply_web_context_menu_policy(QWidget* view);
    void _sync_content_overlay_geometry() {}

    // --- drops
    bool _handle_content_file_drop(const std::string& phase, const std::vector<std::string>& paths);
    void _update_insurance_drop_banner();

    // --- reactions, errors, relocation notice, support
    void _handle_bridge_data_ready(const QString& action, const QString& payload);
    // Sends a one-time usage event the first time this local data folder sees it.
    void _send_first_use_event(const std::string& event_code);
    Q_INVOKABLE void notify_runtime_exception(const QString& summary);
    void _position_error_toast();
    void _on_p2a2_migration_done(const Json& info);
    void _show_p2a2_migration_notice(const Json& info);
    void open_support_window(bool compose_bug = false, int ticket_id = 0, bool mark_viewed = true);
    Json _build_support_context() const;
    void _on_support_window_destroyed(QObject* window_obj);
    void _notify_session_expired();
    void _notify_from_webview(const std::string& message);
    void _open_support_ticket_from_notification(int ticket_id);
    void open_manual_window();
    void _force_show_announcements();
    void _drain_announcement_popup();
    void _show_banner_ad(const QString& slot);
    void _on_ad_closed();
    void _handle_ad_debug_action(const QString& action, const QString& payload_json);
    void _print_ad_packet(const std::string& event, const Json& payload);
    Json _ad_debug_status() const;
    void _emit_ad_debug_status(const std::string& message = "");
    void _handle_support_notifications_updated(const Json& snapshot);
    void _handle_support_notification_alert(const Json& alert);
    // A changed profile from the session to every page as "currentAccount".
    void _on_account_info_updated(const Json& profile);
    void start_ad_scheduler(bool immediate_app_start = false);

    // --- lifecycle
    void start_notification_scheduler();
    void stop_notification_scheduler();
    void prepare_for_logout();

    // The message box of the relocation notice (tests answer it): returns whether the
    // "폴더 열기" button closed it.
    using NoticeBox = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
    void set_notice_box(NoticeBox box) { m_notice_box = std::move(box); }
    // The CSV export's save dialog (tests answer it).
    void set_save_dialog(SaveDialog dialog) { m_save_dialog = std::move(dialog); }
    // How the close shuts the bridge down (tests make it fail).
    void set_bridge_shutdown(std::function<void(bridge::Bridge&)> shutdown) { m_bridge_shutdown = std::move(shutdown); }
    // How an accepted close ends the application (tests watch it).
    void set_quit(std::function<void()> quit) { m_quit = std::move(quit); }
    // Builds each support window (tests watch the options).
    using SupportWindowFactory = std::function<QWidget*(SupportWindowOptions options)>;
    void set_support_window_factory(SupportWindowFactory factory) { m_make_support_window = std::move(factory); }
    // Opens an outside address (tests replace it).
    void set_external_opener(std::function<bool(const std::string& url)> opener) { m_open_external = std::move(opener); }
    // Opens a folder with the desktop (tests replace it).
    void set_folder_opener(std::function<bool(const QString& path)> opener) { m_open_folder = std::move(opener); }
    // The stop request shared with the relocation worker.
    const std::shared_ptr<std::atomic<bool>>& relocation_stop_event() const { return m_p2a2_stop_event; }
    const std::shared_ptr<RelocationLink>& relocation_link() const { return m_relocation_link; }

signals:
    void logoutRequested();
    // The relocation record as JSON text (emitted from the relocation worker's thread too).
    void _p2a2_migration_signal(const QString& info);
    // After a page was put on screen (its view became the current content widget).
    void pageRevealed(const QString& page);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWebEngineProfile* _build_html_profile();
    void run_startup_data_jobs();
    void run_script(QWebEngineView* view, const std::string& script) const;
    void mark_page_timing(const std::string& page);

    std::filesystem::path m_html_dir;
    session::SessionManager* m_session_manager = nullptr;
    bool m_support_notifications_enabled = false;
    // True from the end of an insurance upload until the event loop runs again: the coverage
    // workspace sent in that moment is the upload's result, not a plain reload.
    bool m_insurance_upload_ending = false;
    Json m_support_notification_state;
    std::unique_ptr<SupportNotifier> m_support_notifier;
    std::shared_ptr<std::atomic<bool>> m_p2a2_stop_event;
    std::shared_ptr<RelocationLink> m_relocation_link;
    std::unique_ptr<page_host::PageBridge> m_bridge;
    std::unique_ptr<AdPopup> m_ad_popup;
    std::unique_ptr<AnnouncementPopup> m_announcement_popup;
    std::unique_ptr<AdScheduler> m_ad_scheduler;
    QString m_pending_banner_slot;
    page_host::DevToolsWebView* m_sidebar_view = nullptr;
    QWebEngineProfile* m_html_profile = nullptr;
    QTimer* m_sidebar_width_timer = nullptr;
    page_host::InsuranceDropWebView* m_content_view = nullptr;
    QStackedWidget* m_content_stack = nullptr;
    page_host::InsuranceDropBanner* m_insurance_drop_banner = nullptr;
    page_host::InsuranceDropSurface* m_content_shell = nullptr;
    std::vector<QPointer<QWidget>> m_support_windows;
    std::string m_last_error_summary;
    std::string m_current_page = "dashboard";
    std::optional<std::string> m_pending_html_page;
    page_host::HtmlViewRegistry m_html_view_registry;
    page_host::PageRevealTracker m_page_reveal_tracker;
    bool m_sidebar_loaded = false;
    std::unique_ptr<page_host::PagePreloader> m_page_preloader;
    std::map<std::string, std::chrono::steady_clock::time_point> m_page_timing_marks;
    ErrorReportToast* m_error_report_toast = nullptr;
    QWebChannel* m_sidebar_channel = nullptr;
    std::string m_initial_start_page;
    std::unique_ptr<NotificationScheduler> m_notification_scheduler;
    QShortcut* m_support_shortcut = nullptr;
    QTimer* m_font_scale_timer = nullptr;
    QTimer* m_memory_release_timer = nullptr;
    std::chrono::steady_clock::time_point m_memory_release_wait_start;
    std::optional<std::string> m_last_font_scale_seen;
    NoticeBox m_notice_box;
    std::function<bool(const QString& path)> m_open_folder;
    SaveDialog m_save_dialog;
    bool m_tearing_down = false;
    std::function<void()> m_quit;
    std::function<void(bridge::Bridge&)> m_bridge_shutdown;
    SupportWindowFactory m_make_support_window;
    std::function<bool(const std::string& url)> m_open_external;
};

}  // namespace ovra::main_window
