#include "app/login/login_window.h"

#include <algorithm>
#include <thread>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include "app/common/errors.h"
#include "app/common/server_base.h"
#include "app/common/text_form.h"
#include "app/page_host/devtools_web_view.h"
#include "app/page_host/unreachable_panel.h"
#include "app/platform/platform_paths.h"
#include "app/platform/system_browser.h"
#include "app/storage/storage_paths.h"

namespace ovra::login {

namespace {

const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";
const char* const kAcceptLanguage = "ko-KR,ko;q=0.9,en-US;q=0.5,en;q=0.3";

const QRegularExpression& oauth_redirect_path() {
    static const QRegularExpression pattern(QStringLiteral("^/api/oauth/(google|kakao|naver)/redirect$"));
    return pattern;
}

QUrl server_url() {
    return QUrl(QString::fromStdString(common::server_base()));
}

std::string text(const QString& value) {
    return value.toStdString();
}

}  // namespace

bool same_origin(const QUrl& url, const QUrl& server) {
    return url.scheme() == server.scheme() && url.host() == server.host() && url.port() == server.port();
}

void open_browser_new_window(const std::string& url, const SystemBrowser& browser) {
    const std::optional<QString> address = support::external_browser::web_address(url);
    if (!address)
        return;
    auto find_chromium =
        browser.find_chromium ? browser.find_chromium : [] { return platform::resolve_chromium_exe(); };
    auto start_detached = browser.openers.start_detached ? browser.openers.start_detached
                                                         : [](const QString& program, const QStringList& arguments) {
                                                               return QProcess::startDetached(program, arguments);
                                                           };
    auto open_with_desktop =
        browser.openers.open_with_desktop ? browser.openers.open_with_desktop : [](const QString& target) {
            // The desktop services belong to the GUI thread.
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [target] { QDesktopServices::openUrl(QUrl(target)); }, Qt::QueuedConnection);
            return true;
        };
    const std::string chromium = find_chromium();
    if (!chromium.empty() && start_detached(QString::fromStdString(chromium),
                                            {QStringLiteral("--app=") + *address, QStringLiteral("--lang=ko-KR")}))
        return;
    open_with_desktop(*address);
}

// --- page

LoginPage::LoginPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool LoginPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (!is_main_frame || !same_origin(url, server_url()))
        return true;
    const QRegularExpressionMatch match = oauth_redirect_path().match(url.path());
    if (!match.hasMatch())
        return true;
    if (QUrlQuery(url).hasQueryItem(QStringLiteral("pickup_id"))) {
        login_debug("oauth redirect with pickup_id reached webview; blocked");
        return false;
    }
    const QString provider = match.captured(1);
    login_debug("oauth navigation intercepted: provider=" + text(provider));
    QTimer::singleShot(0, this, [this, provider] { emit external_oauth_requested(provider); });
    return false;
}

QWebEnginePage* LoginPage::createWindow(WebWindowType) {
    return this;
}

// --- credentials bridge

LoginCredentialsBridge::LoginCredentialsBridge(LoginWindow* window) : QObject(window), m_window(window) {}

void LoginCredentialsBridge::requestSavedCredentials() {
    if (!m_window->showing_server_page())
        return;
    emit savedCredentialsReady(QString::fromStdString(saved_credentials_text(load_saved_credentials())));
}

void LoginCredentialsBridge::updateCredentialDraft(const QString& payload_json) {
    if (!m_window->showing_server_page())
        return;
    Json payload = Json::object();
    if (!payload_json.isEmpty()) {
        try {
            payload = common::json_parse(payload_json.toStdString());
        } catch (const std::exception&) {
            payload = Json::object();
        }
    }
    if (payload.is_object())
        m_window->update_credential_draft(payload);
}

void LoginCredentialsBridge::clearSavedCredentials() {
    if (m_window->showing_server_page())
        clear_saved_credentials();
}

// --- window

LoginWindow::LoginWindow(LoginWindowOptions options, QWidget* parent)
    : QMainWindow(parent), m_options(std::move(options)) {
    m_server = server_url();
    m_login_url = QString::fromStdString(common::server_base() + "/login.html");
    if (m_options.assets_dir.empty())
        m_options.assets_dir = platform::installation_dir() / "app" / "assets";
    m_quit_on_close = true;
    setWindowTitle(QStringLiteral("오브라 (Ovra) — 로그인"));
    setFixedSize(430, 740);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    // Centred on the screen's free area (never above it): left to itself, a window manager
    // may put the window against an edge of a small screen. A screen lower than the window
    // and its title bar (768 pixels at 125 %) gets a lower window, whose page scrolls: the
    // sign-in button is never below the screen's edge.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        setFixedSize(430, std::clamp(room.height() - 48, 400, 740));
        move(room.x() + std::max((room.width() - width()) / 2, 0),
             room.y() + std::max((room.height() - height()) / 2, 0));
    }

    // In the per-user web-profile folder, but not in the folders the logout clean-up deletes:
    // the hidden window keeps this profile open, and its caches must not vanish under it.
    // A logout clears it through clear_session_data instead.
    const fs::path profile_dir =
        storage::resolve_runtime_dir(storage::storage_paths().web_profile_dir) / "login_window";
    // Earlier versions kept a disk cache here, which can still hold a login token.
    std::error_code no_old_cache;
    fs::remove_all(profile_dir / "cache", no_old_cache);
    m_profile = new QWebEngineProfile(QStringLiteral("login_profile"), this);
    m_profile->setPersistentStoragePath(QString::fromStdString(profile_dir.string()));
    m_profile->setCachePath(QString::fromStdString((profile_dir / "cache").string()));
    // The success address carries the login token: a cache in memory never writes it to disk.
    // Clearing a disk cache after the login is no way out: the web engine tells no end of the
    // clear, and a profile removed before it ends (at the latest when the program ends)
    // corrupts the heap.
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    login_debug("login window initializing");
    m_profile->setHttpUserAgent(QString::fromLatin1(kUserAgent));
    m_profile->setHttpAcceptLanguage(QString::fromLatin1(kAcceptLanguage));

    m_page = new LoginPage(m_profile, this);
    m_view = new page_host::DevToolsWebView(this, QStringLiteral("login"));
    m_view->setPage(m_page);
    connect(m_view, &QWebEngineView::urlChanged, this, &LoginWindow::on_url_changed);
    connect(m_view, &QWebEngineView::loadFinished, this, &LoginWindow::on_load_finished);
    connect(m_page, &LoginPage::external_oauth_requested, this, &LoginWindow::on_external_oauth_requested);

    m_credential_draft = Json{{"username", ""}, {"password", ""}, {"remember", false}};
    m_credentials_bridge = new LoginCredentialsBridge(this);
    m_channel = new QWebChannel(m_page);
    m_channel->registerObject(QStringLiteral("loginCredentialsBridge"), m_credentials_bridge);
    m_page->setWebChannel(m_channel);

    m_pickup_timer = new QTimer(this);
    m_pickup_timer->setInterval(m_options.pickup_interval_ms);
    connect(m_pickup_timer, &QTimer::timeout, this, &LoginWindow::poll_pickup);
    m_nam = new QNetworkAccessManager(this);

    m_error_label = new QLabel(this);
    m_error_label->setAlignment(Qt::AlignCenter);
    m_error_label->setStyleSheet(QStringLiteral("color:#b91c1c; font-size:14px; padding:24px;"));
    m_error_label->hide();

    auto* container = new QWidget(this);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    layout->addWidget(m_error_label);
    m_unreachable = new page_host::UnreachablePanel(
        m_view, layout, QStringLiteral("서버에 연결할 수 없습니다.\n인터넷 연결을 확인한 뒤 다시 시도해 주세요."),
        [this] { load_login_page(); });
    connect(m_unreachable, &page_host::UnreachablePanel::offered, this,
            [] { login_debug("server unreachable: retry offered"); });
    setCentralWidget(container);

    load_login_page();
}

LoginWindow::~LoginWindow() {
    m_pickup_timer->stop();
    // The view and its page go before the profile they use.
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
}

void LoginWindow::load_login_page() {
    stop_pickup_polling();
    m_error_label->hide();
    login_debug("loading login page: " + text(m_login_url));
    m_view->load(QUrl(m_login_url));
}

void LoginWindow::close_for_login_transition() {
    m_quit_on_close = false;
    try {
        close();
    } catch (...) {
        m_quit_on_close = true;
        throw;
    }
    m_quit_on_close = true;
}

void LoginWindow::clear_session_data() {
    m_profile->cookieStore()->deleteAllCookies();
    m_profile->clearAllVisitedLinks();
    m_clear_storage_on_load = true;
}

void LoginWindow::closeEvent(QCloseEvent* event) {
    stop_pickup_polling();
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && m_quit_on_close) {
        if (auto* app = QCoreApplication::instance())
            QTimer::singleShot(0, app, &QCoreApplication::quit);
    }
}

bool LoginWindow::showing_server_page() const {
    return same_origin(m_view->url(), m_server);
}

void LoginWindow::update_credential_draft(const Json& payload) {
    m_credential_draft = ovra::login::credential_draft(payload);
}

void LoginWindow::on_load_finished(bool ok) {
    if (!ok) {
        login_debug("page load failed: " + text(m_view->url().toString()));
        return;
    }
    const QUrl url = m_view->url();
    const QString url_text = url.toString();
    if (url_text.contains(QStringLiteral("oauth-success.html")))
        return;
    if (url.host() != m_server.host())
        return;
    // The social login's waiting page has no form: its empty draft would replace the login
    // page's and erase the remembered ID and password once the pickup succeeds.
    if (!m_pickup_id.isEmpty())
        return;
    if (m_clear_storage_on_load) {
        m_clear_storage_on_load = false;
        m_page->runJavaScript(
            QStringLiteral("try { localStorage.clear(); sessionStorage.clear(); } catch (e) { /* no storage */ }"));
    }
    login_debug("injecting credential save script: " + text(url_text));
    inject_account_save_script();
}

void LoginWindow::inject_account_save_script() {
    static QString script;
    if (script.isEmpty()) {
        QFile file(QString::fromStdString((m_options.assets_dir / "login" / "credential_save.js").string()));
        if (file.open(QIODevice::ReadOnly))
            script = QString::fromUtf8(file.readAll());
    }
    if (!script.isEmpty())
        m_page->runJavaScript(script);
}

void LoginWindow::on_url_changed(const QUrl& url) {
    const QString url_text = url.toString();
    if (!m_pickup_id.isEmpty() && url_text.contains(QStringLiteral("login.html"))) {
        login_debug("login page reached during pickup polling; cancelling poll");
        stop_pickup_polling();
        return;
    }
    if (url_text.contains(QStringLiteral("oauth-success.html")) && same_origin(url, m_server)) {
        login_debug("oauth success url detected: " + mask_query_values(text(url_text)));
        extract_token_from_url(url);
    }
}

void LoginWindow::extract_token_from_url(const QUrl& url) {
    const QUrlQuery query(url);
    const std::string token = text(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
    const std::string session_token = text(query.queryItemValue(QStringLiteral("session_token"), QUrl::FullyDecoded));
    const std::string expires_at = text(query.queryItemValue(QStringLiteral("expires_at"), QUrl::FullyDecoded));
    const Json user = merge_user_profile(
        {extract_user_from_token(token, m_credential_draft.value("username", "")), extract_user_from_query(query)});
    if (token.empty() || session_token.empty()) {
        login_debug("oauth success url missing token or session_token");
        load_login_page();
        return;
    }
    stop_pickup_polling();
    m_error_label->hide();
    persist_credentials_after_success_if_drafted(m_credential_draft);
    login_debug("login token extracted successfully");
    emit login_completed(make_login_result(token, session_token, expires_at, user));
}

// --- social login

void LoginWindow::on_external_oauth_requested(const QString& provider) {
    stop_pickup_polling();
    m_pickup_id = QString::fromStdString(new_pickup_id());
    m_pickup_attempts = 0;
    m_pickup_provider = provider;
    login_debug(text(provider) + " external flow started pickup_id=" + text(m_pickup_id));
    const std::string redirect = social_redirect_url(common::server_base(), text(provider), text(m_pickup_id));
    // Finding and starting a browser must never hold the window up.
    std::thread([redirect, browser = m_options.browser] { open_browser_new_window(redirect, browser); }).detach();
    login_debug(text(provider) + " external browser opened: " + redirect);
    const QString html = provider_waiting_html(provider, QString::fromStdString(redirect), m_login_url);
    QTimer::singleShot(0, this, [this, html] { m_view->setHtml(html, m_server); });
    m_pickup_timer->start();
}

void LoginWindow::poll_pickup() {
    ++m_pickup_attempts;
    if (m_pickup_attempts >= PICKUP_MAX_ATTEMPTS) {
        const QString label = m_pickup_provider.isEmpty() ? QStringLiteral("소셜") : provider_label(m_pickup_provider);
        stop_pickup_polling();
        login_debug(text(label) + " pickup timed out");
        m_error_label->setText(label +
                               QStringLiteral(" 로그인 시간이 초과되었습니다.\n브라우저에서 로그인을 완료했는지 "
                                              "확인한 뒤 다시 시도해 주세요."));
        m_error_label->show();
        m_view->load(QUrl(m_login_url));
        return;
    }
    const QString pickup_id = m_pickup_id;
    const QUrl url(QString::fromStdString(common::server_base() + "/api/oauth/pickup/") + pickup_id);
    login_debug(text(m_pickup_provider) + " pickup poll attempt=" + std::to_string(m_pickup_attempts));
    QNetworkRequest request(url);
    // A server that never answers must not keep requests open for ever.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = m_nam->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, pickup_id] { on_pickup_reply(reply, pickup_id); });
}

void LoginWindow::on_pickup_reply(QNetworkReply* reply, const QString& pickup_id) {
    reply->deleteLater();
    if (pickup_id != m_pickup_id) {
        login_debug("stale pickup reply ignored");
        return;
    }
    const std::string provider = text(m_pickup_provider);
    try {
        if (reply->error() != QNetworkReply::NoError) {
            login_debug(provider + " pickup network error: " + std::to_string(static_cast<int>(reply->error())));
            return;
        }
        const Json body = common::json_parse(reply->readAll().toStdString());
        if (!body.is_object())
            throw ValueError("pickup reply is not an object");
        if (!common::json_truthy(body.value("ok", Json()))) {
            login_debug(provider + " pickup not ok: " + common::text_form(body.value("error", Json(""))));
            stop_pickup_polling();
            load_login_page();
            return;
        }
        const Json data = body.contains("data") ? body["data"] : Json::object();
        if (!data.is_object())
            throw ValueError("pickup data is not an object");
        if (!common::json_truthy(data.value("ready", Json()))) {
            login_debug(provider + " pickup not ready");
            return;
        }
        stop_pickup_polling();
        m_error_label->hide();
        persist_credentials_after_success(m_credential_draft);
        login_debug("social pickup token received");
        const Json token = data.value("token", Json(""));
        const Json server_user = data.contains("user") && data["user"].is_object() ? data["user"] : Json::object();
        const Json user =
            merge_user_profile({extract_user_from_token(token, m_credential_draft.value("username", "")), server_user});
        if (!data.contains("token"))
            throw KeyError("'token'");
        if (!data.contains("session_token"))
            throw KeyError("'session_token'");
        emit login_completed(
            make_login_result(data["token"], data["session_token"], data.value("expires_at", Json("")), user));
    } catch (const std::exception& error) {
        login_debug(provider + " pickup reply error: " + error.what());
    }
}

void LoginWindow::stop_pickup_polling() {
    m_pickup_timer->stop();
    m_pickup_id.clear();
    m_pickup_attempts = 0;
    m_pickup_provider.clear();
}

}  // namespace ovra::login
