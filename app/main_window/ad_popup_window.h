#pragma once
// The sponsored pop-up: a small frameless window above the others that loads a banner page of
// the product web site (the login token in its address), waits until the page has rendered,
// slides in at the bottom right, closes itself after the banner's display time and reports
// each closing once. The page talks back through "adBridge" / "ovraBridge".

#include <filesystem>
#include <optional>
#include <string>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include "app/common/json.h"

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScreen;
class QTimer;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace ovra::session {
class SessionManager;
}

namespace ovra::main_window {

// The object the sponsored page calls: each call becomes a signal for the pop-up.
class AdBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void closeRequested();
    void errorReported(const QString& error);
    void externalOpenRequested(const QString& url);
    void resizeRequested(int width, int height);

public slots:
    void onAdClosed();
    void onAdError(const QString& error);
    void onRotationComplete();
    void adRotationComplete();
    void openExternal(const QString& url);
    void requestAdResize(int content_width, int content_height);
};

// The pop-up's page: console lines become packets (token masked) and new windows go to the
// default browser, web addresses only.
class AdWebEnginePage : public QWebEnginePage {
    Q_OBJECT
public:
    AdWebEnginePage(QWebEngineProfile* profile, QObject* parent);
    void _open_in_browser(const QUrl& url, QWebEnginePage* page);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                  const QString& source_id) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

inline constexpr int BANNER_WIDTH = 316;
inline constexpr int BANNER_HEIGHT = 297;
inline constexpr int LOAD_TIMEOUT_MS = 8000;

// {"popup": {"duration_seconds": 30, "rotation_count": 3, "rotation_interval_ms": 5000, "transition": "fade"}}.
Json default_popup_config();

// Removes the profile folders below `folder` ("ad_popup_<address>_<process>_<n>", folders of this
// user's own) of runs of the program that have ended; each window leaves one behind in the cache
// folder and one in the web engine's default profile folder, in use until its run ends. Folders
// of the run `own_pid` and of runs still going, and anything else, stay. How many were removed.
int remove_ended_runs_popup_profiles(const std::filesystem::path& folder, long long own_pid);

class AdPopupWindow : public QWidget {
    Q_OBJECT
public:
    explicit AdPopupWindow(session::SessionManager* session_manager = nullptr, QWidget* parent = nullptr);
    ~AdPopupWindow() override;

    // The ad settings' "popup" section over the defaults; a value that is no object is ignored.
    void set_config(const Json& config);
    // Loads the slot's banner and reveals it once rendered; without a login token only a
    // "banner.skip" packet.
    void show_banner(const QString& slot_code);
    // Reloads the page of a visible pop-up.
    void reload_view();

    const Json& config() const { return m_config; }
    const std::string& mode() const { return m_mode; }
    const std::optional<Json>& pending_show() const { return m_pending_show; }
    bool closing() const { return m_closing; }
    int close_generation() const { return m_close_generation; }
    QWebEngineView* view() const { return m_view; }
    QWebEngineProfile* profile() const { return m_profile; }
    AdBridge* ad_bridge() const { return m_ad_bridge; }
    QLabel* title_label() const { return m_title; }
    QPushButton* close_button() const { return m_close_btn; }
    QTimer* auto_close_timer() const { return m_auto_close_timer; }
    QTimer* load_timeout_timer() const { return m_load_timeout_timer; }

    static Qt::WindowFlags _window_flags(bool accept_focus);
    void _apply_interaction_mode(bool accept_focus = true);
    QUrl _ad_url(const QString& slot_code) const;
    std::string _token() const;
    void _prepare_load(const Json& show_payload);
    void _on_load_started();
    void _on_load_progress(int progress);
    void _on_load_finished(bool ok);
    void _on_load_timeout();
    void _wait_and_show(int retries = 30);
    void _show_pending_popup();
    void _log_render_snapshot(const std::string& event = "render.snapshot");
    void _open_external_url(const QString& url);
    void _inject_web_channel_bridge();
    static QString _render_check_script();

    void _apply_popup_size(int width, int height);
    void _resize_for_ad_content(int content_width, int content_height);
    QScreen* _screen() const;
    QRect _screen_geometry() const;
    QRect _full_screen_geometry() const;
    std::pair<QPoint, QPoint> _position_bottom_right() const;
    QPoint _position_offscreen() const;
    void _refresh_masks();
    void _animate_slide(const QPoint& start_pos, const QPoint& end_pos, std::function<void()> finished = {});
    void _show_banner_without_activating();
    void _auto_close();
    void _finish_auto_close(int close_generation);

signals:
    // Once per shown page, when the pop-up is hidden (not when a new banner replaces it).
    void adClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void emit_ad_closed_once();

    session::SessionManager* m_session_manager = nullptr;
    std::string m_mode = "banner";
    Json m_config;
    std::optional<Json> m_pending_show;
    QUrl m_loading_url;
    QPointer<QPropertyAnimation> m_animation;
    int m_close_generation = 0;
    int m_closed_emit_generation = -1;
    bool m_closing = false;
    bool m_suppress_next_hide_closed = false;
    std::optional<QPoint> m_drag_offset;
    QTimer* m_auto_close_timer = nullptr;
    QTimer* m_load_timeout_timer = nullptr;
    QWidget* m_shell = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_close_btn = nullptr;
    QWebEngineView* m_view = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    AdWebEnginePage* m_page = nullptr;
    AdBridge* m_ad_bridge = nullptr;
    QWebChannel* m_channel = nullptr;
};

}  // namespace ovra::main_window
