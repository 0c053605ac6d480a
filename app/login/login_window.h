#pragma once
// The login window: the server's login page in a small fixed window, with the social logins
// diverted to the system browser and fetched back by polling, and the remembered ID and
// password offered to the page through the web channel.

#include <filesystem>
#include <functional>
#include <string>

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <QWebEngineHistory>  // complete for the Json signal's stream-operator check
#include <QWebEnginePage>

#include "app/common/json.h"
#include "app/login/login_profile.h"
#include "app/support/external_browser.h"

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QWebChannel;
class QWebEngineProfile;

namespace ovra::page_host {
class DevToolsWebView;
class UnreachablePanel;
}

namespace ovra::login {

// Opens a social-login address in the system browser: Chromium's app window when one is
// found ("--app=<url>", "--lang=ko-KR"), else (and when that start fails) the desktop's
// handler. Only http and https addresses are passed on.
struct SystemBrowser {
    support::external_browser::UrlOpeners openers;
    std::function<std::string()> find_chromium;
};
void open_browser_new_window(const std::string& url, const SystemBrowser& browser = {});

class LoginWindow;

// The login view's page: social-login redirects on the server never load in it, and pop-ups
// load in the same view.
class LoginPage : public QWebEnginePage {
    Q_OBJECT
public:
    LoginPage(QWebEngineProfile* profile, QObject* parent);

signals:
    void external_oauth_requested(const QString& provider);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// "loginCredentialsBridge" on the login page's channel; acts only while a page of the server
// is shown.
class LoginCredentialsBridge : public QObject {
    Q_OBJECT
public:
    explicit LoginCredentialsBridge(LoginWindow* window);

public slots:
    void requestSavedCredentials();
    void updateCredentialDraft(const QString& payload_json);
    void clearSavedCredentials();

signals:
    void savedCredentialsReady(const QString& record_json);

private:
    LoginWindow* m_window;
};

struct LoginWindowOptions {
    SystemBrowser browser;
    int pickup_interval_ms = login::PICKUP_INTERVAL_MS;
    // Folder of the injected page script ("login/credential_save.js"); the installed assets
    // when empty.
    std::filesystem::path assets_dir;
};

class LoginWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit LoginWindow(LoginWindowOptions options = {}, QWidget* parent = nullptr);
    ~LoginWindow() override;

    // Hides the window for the signed-in period without ending the program.
    void close_for_login_transition();
    // Ends any social login and loads the login page afresh.
    void load_login_page();
    // Forgets the server session of the signed-in person: cookies, cache and the server
    // pages' storage (at the next load of the login page).
    void clear_session_data();

    QString login_url() const { return m_login_url; }
    const Json& credential_draft() const { return m_credential_draft; }
    void update_credential_draft(const Json& payload);
    // True while the view shows a page with the server's scheme, host and port.
    bool showing_server_page() const;

    const QString& pickup_id() const { return m_pickup_id; }
    int pickup_attempts() const { return m_pickup_attempts; }
    QTimer* pickup_timer() const { return m_pickup_timer; }
    QLabel* error_label() const { return m_error_label; }
    page_host::UnreachablePanel* unreachable_panel() const { return m_unreachable; }
    page_host::DevToolsWebView* view() const { return m_view; }
    LoginPage* page() const { return m_page; }
    QWebEngineProfile* profile() const { return m_profile; }

signals:
    void login_completed(const ovra::Json& result);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void on_load_finished(bool ok);
    void on_url_changed(const QUrl& url);
    void extract_token_from_url(const QUrl& url);
    void on_external_oauth_requested(const QString& provider);
    void poll_pickup();
    void on_pickup_reply(QNetworkReply* reply, const QString& pickup_id);
    void stop_pickup_polling();
    void inject_account_save_script();

    LoginWindowOptions m_options;
    QString m_login_url;
    QUrl m_server;
    bool m_quit_on_close = true;
    bool m_clear_storage_on_load = false;
    QWebEngineProfile* m_profile = nullptr;
    LoginPage* m_page = nullptr;
    page_host::DevToolsWebView* m_view = nullptr;
    Json m_credential_draft;
    LoginCredentialsBridge* m_credentials_bridge = nullptr;
    QWebChannel* m_channel = nullptr;
    QString m_pickup_id;
    int m_pickup_attempts = 0;
    QString m_pickup_provider;
    QTimer* m_pickup_timer = nullptr;
    QNetworkAccessManager* m_nam = nullptr;
    QLabel* m_error_label = nullptr;
    page_host::UnreachablePanel* m_unreachable = nullptr;
};

// Scheme, host and port of `url` equal the server's (a missing port differs from any given one).
bool same_origin(const QUrl& url, const QUrl& server);

}  // namespace ovra::login
