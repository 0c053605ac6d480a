#pragma once
// The 1:1 support window: one section of the product's web site in a web view of its own,
// signed in with the login token (in the address, and handed by a page script only to
// documents and requests of the site's own origin). Each window has a fresh web profile whose
// folder is removed once the window has closed; a link to another host opens in the system
// browser, without the token. The site falling back to its login page closes the window.

#include <filesystem>
#include <functional>
#include <string>

#include <QMainWindow>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include "app/common/json.h"
#include "app/support/support_controller.h"

class QScreen;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace ovra::page_host {
class UnreachablePanel;
}

namespace ovra::main_window {

class SupportWindow;

using support::SupportWindowOptions;

// The object the support page calls as "ovraBridge".
class OvraWebBridge : public QObject {
    Q_OBJECT
public:
    OvraWebBridge(SupportWindow* window, std::function<void(const std::string&)> notify_callback);

public slots:
    void setTitle(const QString& title);
    void notify(const QString& message);

private:
    SupportWindow* m_window;
    std::function<void(const std::string&)> m_notify_callback;
};

// The support page: links to another origin leave for the system browser.
class SupportWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    SupportWebPage(QWebEngineProfile* profile, QString origin, std::function<bool(const QUrl&)> open_external,
                   QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QString m_origin;
    std::function<bool(const QUrl&)> m_open_external;
};

// "scheme://host[:port]" of `url` as a browser writes an origin (lower-case, no default port).
QString url_origin(const QUrl& url);
// Removes the profile folders ("<route>/ticket_<32 hex>") a crashed run left under `root`;
// returns how many went.
int sweep_support_profiles(const std::filesystem::path& root);

// Height kept free under a window's own size for its title bar and frame.
inline constexpr int kFrameAllowance = 40;
// Width kept free on either side of a window for its frame.
inline constexpr int kFrameSide = 8;
// 900 by 760, made smaller to fit `screen`'s free area with its frame, never below 760 by 560.
QSize support_window_size(const QScreen* screen);
// Where a support window of `size` opens in the free area `room`: against its right edge, where
// it leaves the main window's sidebar (and its logout button) in sight, and centred from top to
// bottom, its title bar and frame inside the area too.
QPoint support_window_position(const QRect& room, const QSize& size);

class SupportWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit SupportWindow(SupportWindowOptions options);

    const std::string& web_base() const { return m_web_base; }
    const std::string& route() const { return m_route; }
    long long ticket_id() const { return m_ticket_id; }
    bool compose_bug() const { return m_compose_bug; }
    const std::filesystem::path& profile_folder() const { return m_profile_folder; }
    QWebEngineView* view() const { return m_view; }
    page_host::UnreachablePanel* unreachable_panel() const { return m_unreachable; }
    QWebEnginePage* page() const { return m_page; }
    QWebEngineProfile* profile() const { return m_profile; }

    QString _build_support_url() const;
    QString _compose_bootstrap_js() const;
    QString _masked_url() const;

signals:
    void sessionExpired();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWebEngineProfile* _build_profile();
    void _install_bootstrap_script(QWebEngineProfile* profile);
    void _on_load_finished(bool ok);
    void _on_url_changed(const QUrl& url);
    std::string effective_web_base() const;

    std::string m_web_base;
    std::string m_token;
    std::string m_session_token;
    Json m_app_context;
    bool m_compose_bug = false;
    std::string m_route;
    long long m_ticket_id = 0;
    std::filesystem::path m_profile_folder;
    QWebEngineView* m_view = nullptr;
    page_host::UnreachablePanel* m_unreachable = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    QWebEnginePage* m_page = nullptr;
    OvraWebBridge* m_bridge = nullptr;
    QWebChannel* m_channel = nullptr;
    QMetaObject::Connection m_load_connection;
    QMetaObject::Connection m_url_connection;
};

}  // namespace ovra::main_window
