#include "app/main_window/support_window.h"

#include <cstdio>
#include <regex>
#include <system_error>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "app/common/http_client.h"
#include "app/common/json.h"
#include "app/common/logging.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/page_host/unreachable_panel.h"
#include "app/storage/storage_paths.h"

namespace ovra::main_window {

namespace fs = std::filesystem;

namespace {

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

std::string fresh_hex() {
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

std::string route_of(const std::string& route) {
    std::string value = common::strip(route);
    while (!value.empty() && value.front() == '/')
        value.erase(value.begin());
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    return value.empty() ? std::string("support") : value;
}

bool web_address(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
}

// Runs the page script once: the bridge binding, the tokens for documents of the site's own
// origin and the Authorization headers for that origin's requests only.
const char* const kBootstrap = R"JS((function () {
  function installOvraBridge() {
    if (window.ovraBridge) return;
    if (!window.qt || !window.qt.webChannelTransport) return;
    var bind = function () {
      if (typeof QWebChannel === 'undefined') return;
      new QWebChannel(window.qt.webChannelTransport, function (channel) {
        window.ovraBridge = channel.objects.ovraBridge;
      });
    };
    if (typeof QWebChannel !== 'undefined') { bind(); return; }
    var parent = document.head || document.documentElement;
    if (!parent) return;
    var script = document.createElement('script');
    script.src = 'qrc:///qtwebchannel/qwebchannel.js';
    script.addEventListener('load', bind);
    parent.appendChild(script);
  }
  installOvraBridge();
  if (document.addEventListener) document.addEventListener('DOMContentLoaded', installOvraBridge, { once: true });
  const token = __TOKEN__;
  const sessionToken = __SESSION_TOKEN__;
  const appCtx = __APP_CONTEXT__;
  const origin = __ORIGIN__;
  if (window.location.origin !== origin) return 'ready';
  try {
    var local = window.localStorage, session = window.sessionStorage;
    if (local && token) { local.setItem('ovra_token', token); local.setItem('token', token); local.setItem('access_token', token); }
    if (session && token) { session.setItem('ovra_token', token); session.setItem('token', token); session.setItem('access_token', token); }
    if (local && sessionToken) { local.setItem('session_token', sessionToken); local.setItem('ovra_session_token', sessionToken); }
    if (session && sessionToken) { session.setItem('session_token', sessionToken); session.setItem('ovra_session_token', sessionToken); }
    if (session) session.setItem('ovra_app_context', JSON.stringify(appCtx));
  } catch (e) {}
  if (window.__OVRA_SUPPORT_AUTH_PATCHED__) return 'ready';
  window.__OVRA_SUPPORT_AUTH_PATCHED__ = true;
  if (!token) return 'ready';
  var bearer = 'Bearer ' + token;
  var qualifies = function (target) {
    try { return new URL(String(target), document.baseURI).origin === origin; } catch (e) { return false; }
  };
  if (window.fetch) {
    var previousFetch = window.fetch.bind(window);
    window.fetch = function (input, init) {
      var target = (input && typeof input === 'object' && 'url' in input && !(input instanceof URL)) ? input.url : input;
      if (!qualifies(target)) return previousFetch.apply(null, arguments);
      var options = Object.assign({}, init || {});
      var headers = new Headers((init && init.headers) || undefined);
      headers.set('Authorization', bearer);
      headers.set('X-Authorization', bearer);
      options.headers = headers;
      return previousFetch(input, options);
    };
  }
  if (window.XMLHttpRequest && !window.__OVRA_SUPPORT_XHR_PATCHED__) {
    window.__OVRA_SUPPORT_XHR_PATCHED__ = true;
    var PreviousXhr = window.XMLHttpRequest;
    var PatchedXhr = function () {
      var request = new PreviousXhr();
      var open = request.open;
      request.open = function (method, url) {
        var result = open.apply(request, arguments);
        if (qualifies(url)) {
          try { request.setRequestHeader('Authorization', bearer); request.setRequestHeader('X-Authorization', bearer); } catch (e) {}
        }
        return result;
      };
      return request;
    };
    PatchedXhr.prototype = PreviousXhr.prototype;
    window.XMLHttpRequest = PatchedXhr;
  }
  return 'ready';
})())JS";

}  // namespace

QString url_origin(const QUrl& url) {
    QString origin = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower();
    const int port = url.port();
    const bool default_port = (url.scheme() == QStringLiteral("http") && port == 80) ||
                              (url.scheme() == QStringLiteral("https") && port == 443);
    if (port != -1 && !default_port)
        origin += QStringLiteral(":") + QString::number(port);
    return origin;
}

int sweep_support_profiles(const fs::path& root) {
    static const std::regex ticket("ticket_[0-9a-f]{32}");
    int removed = 0;
    std::error_code ec;
    for (const auto& route : fs::directory_iterator(root, ec)) {
        if (!route.is_directory(ec))
            continue;
        std::error_code inner;
        for (const auto& folder : fs::directory_iterator(route.path(), inner)) {
            if (!folder.is_directory(inner) || !std::regex_match(folder.path().filename().string(), ticket))
                continue;
            std::error_code gone;
            if (fs::remove_all(folder.path(), gone) > 0 && !gone)
                ++removed;
        }
    }
    return removed;
}

OvraWebBridge::OvraWebBridge(SupportWindow* window, std::function<void(const std::string&)> notify_callback)
    : QObject(window), m_window(window), m_notify_callback(std::move(notify_callback)) {}

void OvraWebBridge::setTitle(const QString& title) {
    const QString text = title.trimmed();
    if (!text.isEmpty())
        m_window->setWindowTitle(text);
}

void OvraWebBridge::notify(const QString& message) {
    const std::string text = common::strip(message.toStdString());
    if (!text.empty() && m_notify_callback)
        m_notify_callback(text);
}

SupportWebPage::SupportWebPage(QWebEngineProfile* profile, QString origin,
                               std::function<bool(const QUrl&)> open_external, QObject* parent)
    : QWebEnginePage(profile, parent), m_origin(std::move(origin)), m_open_external(std::move(open_external)) {}

bool SupportWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (type != NavigationTypeLinkClicked || !is_main_frame || url_origin(url) == m_origin)
        return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
    // Another site: the system browser, with the link's own address only.
    if (web_address(url)) {
        if (m_open_external)
            m_open_external(url);
        else
            QDesktopServices::openUrl(url);
    }
    return false;
}

QWebEnginePage* SupportWebPage::createWindow(WebWindowType) {
    // A new window of the page: its address goes where a link of that address goes.
    auto* probe = new QWebEnginePage(profile(), this);
    connect(probe, &QWebEnginePage::urlChanged, this, [this, probe](const QUrl& url) {
        if (url_origin(url) == m_origin)
            setUrl(url);
        else if (web_address(url))
            m_open_external ? m_open_external(url) : QDesktopServices::openUrl(url);
        probe->deleteLater();
    });
    return probe;
}

QSize support_window_size(const QScreen* screen) {
    const QSize wanted(900, 760);
    if (screen == nullptr)
        return wanted;
    // The title bar and the frame lie outside the size: keep room for them on a 768-pixel screen.
    const QRect room = screen->availableGeometry();
    return QSize(std::min(wanted.width(), room.width()), std::min(wanted.height(), room.height() - kFrameAllowance))
        .expandedTo(QSize(760, 560));
}

QPoint support_window_position(const QRect& room, const QSize& size) {
    // A window's position is that of its frame, which holds the title bar and the borders.
    const QSize frame = size + QSize(2 * kFrameSide, kFrameAllowance);
    const int x = std::max(room.left(), room.right() + 1 - frame.width());
    const int y = room.top() + std::max(0, (room.height() - frame.height()) / 2);
    return {x, y};
}

SupportWindow::SupportWindow(SupportWindowOptions options) : QMainWindow(options.parent) {
    setWindowTitle(qtext(options.title));
    setMinimumSize(760, 560);
    const QScreen* screen = options.parent ? options.parent->screen() : QGuiApplication::primaryScreen();
    resize(support_window_size(screen));
    if (screen != nullptr)
        move(support_window_position(screen->availableGeometry(), size()));

    m_web_base = options.web_base;
    while (!m_web_base.empty() && m_web_base.back() == '/')
        m_web_base.pop_back();
    m_token = common::strip(options.token);
    m_session_token = common::strip(options.session_token);
    m_app_context = options.app_context.is_object() ? options.app_context : Json::object();
    m_compose_bug = options.compose_bug;
    m_route = route_of(options.route);
    m_ticket_id = options.ticket_id;

    auto* container = new QWidget(this);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_view = new QWebEngineView(container);
    m_profile = _build_profile();
    _install_bootstrap_script(m_profile);
    m_page = new SupportWebPage(m_profile, url_origin(QUrl(qtext(effective_web_base()))),
                                std::move(options.open_external), m_view);
    m_bridge = new OvraWebBridge(this, std::move(options.notify_callback));
    m_channel = new QWebChannel(m_page);
    m_channel->registerObject(QStringLiteral("ovraBridge"), m_bridge);
    m_page->setWebChannel(m_channel);
    m_view->setPage(m_page);
    layout->addWidget(m_view, 1);
    m_unreachable = new page_host::UnreachablePanel(
        m_view, layout,
        QStringLiteral("1:1 문의 화면에 연결할 수 없습니다.\n인터넷 연결을 확인한 뒤 다시 시도해 주세요."),
        [this] { m_view->load(QUrl(_build_support_url())); });
    setCentralWidget(container);

    m_load_connection = connect(m_view, &QWebEngineView::loadFinished, this, &SupportWindow::_on_load_finished);
    m_url_connection = connect(m_view, &QWebEngineView::urlChanged, this, &SupportWindow::_on_url_changed);

    const QString url = _build_support_url();
    const std::string line = "[external-page-url][" + m_route + "] " + _masked_url().toStdString() + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    m_view->load(QUrl(url));
}

std::string SupportWindow::effective_web_base() const {
    return m_web_base.empty() ? std::string(common::PRODUCT_WEB_BASE) : m_web_base;
}

QWebEngineProfile* SupportWindow::_build_profile() {
    m_profile_folder =
        storage::resolve_runtime_dir(storage::storage_paths().web_profile_dir) / m_route / ("ticket_" + fresh_hex());
    fs::create_directories(m_profile_folder / "cache");
    fs::create_directories(m_profile_folder / "storage");
    auto* profile = new QWebEngineProfile(qtext(m_route + "_" + fresh_hex()), this);
    profile->setCachePath(qtext((m_profile_folder / "cache").string()));
    profile->setPersistentStoragePath(qtext((m_profile_folder / "storage").string()));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    // Pages of a signed-in support site are not kept in a disk cache.
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    return profile;
}

void SupportWindow::_install_bootstrap_script(QWebEngineProfile* profile) {
    QWebEngineScript script;
    script.setName(QStringLiteral("ovra-support-bootstrap"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(true);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(_compose_bootstrap_js());
    profile->scripts()->insert(script);
}

QString SupportWindow::_build_support_url() const {
    std::string url = effective_web_base() + "/" + m_route + "/?token=" + common::url_encode(m_token);
    if (m_ticket_id > 0)
        url += "#ticket=" + std::to_string(m_ticket_id);
    else if (m_compose_bug)
        url += "#compose=bug";
    return qtext(url);
}

QString SupportWindow::_masked_url() const {
    QString url = _build_support_url();
    const QString encoded = qtext(common::url_encode(m_token));
    if (!m_token.empty())
        url.replace(QStringLiteral("?token=") + encoded, QStringLiteral("?token=[MASKED]"));
    return url;
}

QString SupportWindow::_compose_bootstrap_js() const {
    std::string script = kBootstrap;
    const auto put = [&script](const std::string& name, const std::string& value) {
        script.replace(script.find(name), name.size(), value);
    };
    put("__TOKEN__", common::json_dense(Json(m_token)));
    put("__SESSION_TOKEN__", common::json_dense(Json(m_session_token)));
    put("__APP_CONTEXT__", common::json_dense(m_app_context));
    put("__ORIGIN__", common::json_dense(Json(url_origin(QUrl(qtext(effective_web_base()))).toStdString())));
    return qtext(script);
}

void SupportWindow::_on_load_finished(bool ok) {
    if (ok && !m_token.empty() && m_page != nullptr)
        m_page->runJavaScript(_compose_bootstrap_js(), QWebEngineScript::MainWorld);
}

void SupportWindow::_on_url_changed(const QUrl& url) {
    const QString text = url.toString().toLower();
    if (text.isEmpty() || !text.contains(QStringLiteral("/login")))
        return;
    close();
    emit sessionExpired();
}

void SupportWindow::closeEvent(QCloseEvent* event) {
    disconnect(m_load_connection);
    disconnect(m_url_connection);
    if (m_page != nullptr) {
        m_page->setWebChannel(nullptr);
        if (m_view != nullptr)
            m_view->setPage(nullptr);
        m_page->deleteLater();
        m_page = nullptr;
    }
    if (m_profile != nullptr) {
        // The folder holds the cookies and the page storage with the tokens: it goes with the
        // profile (and a crash's leftovers at the next start).
        // The web engine may still flush a file there after the profile object has gone: the
        // removal is tried again a few times.
        const fs::path folder = m_profile_folder;
        connect(m_profile, &QObject::destroyed, QCoreApplication::instance(), [folder] {
            for (int delay_ms : {0, 500, 2000, 6000})
                QTimer::singleShot(delay_ms, QCoreApplication::instance(), [folder] {
                    std::error_code ignored;
                    fs::remove_all(folder, ignored);
                });
        });
        m_profile->deleteLater();
        m_profile = nullptr;
    }
    QMainWindow::closeEvent(event);
}

}  // namespace ovra::main_window
