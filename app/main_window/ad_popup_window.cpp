#include "app/main_window/ad_popup_window.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QDesktopServices>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/ads/ad_addresses.h"
#include "app/features/ads/ad_popup_helpers.h"
#include "app/main_window/window_rules.h"
#include "app/platform/platform_paths.h"
#include "app/platform/process.h"
#include "app/session/session_manager.h"
#include "app/storage/storage_paths.h"

namespace ovra::main_window {

namespace ads = features::ads;

namespace {

constexpr int MAX_WIDGET_SIZE = 16777215;
constexpr int RENDER_CHECK_FIRST_MS = 120;
constexpr int RENDER_CHECK_EVERY_MS = 200;
constexpr int DEFAULT_DISPLAY_MS = 15000;
constexpr int SLIDE_MS = 300;
constexpr int CLOSE_FALLBACK_MS = 500;

void packet(std::string_view event, const Json& payload = nullptr) {
    ads::ad_packet("popup", event, payload);
}

std::string safe_url(const QUrl& url) {
    return ads::safe_url_for_log(url.toString().toStdString());
}

// A script's answer as JSON: text stays text, anything else as its JSON form.
Json script_value(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return nullptr;
    if (value.typeId() == QMetaType::QString)
        return value.toString().toStdString();
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isObject() || json.isArray()) {
        const QByteArray text = json.isObject() ? QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact)
                                                : QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact);
        return common::json_parse(text.toStdString());
    }
    return value.toString().toStdString();
}

const char* const kBridgeInstallScript = R"JS((function () {
  if (window.__ovraBridgeInstalling) return;
  window.__ovraBridgeInstalling = true;
  function describe(el) {
    if (!el) return '';
    var out = (el.tagName || 'node').toLowerCase();
    if (el.id) out += '#' + el.id;
    var cls = (typeof el.className === 'string') ? el.className.trim() : '';
    if (cls) out += '.' + cls.split(/\s+/).join('.');
    var text = ((el.innerText || '') || (el.textContent || '')).trim().replace(/\s+/g, ' ').slice(0, 60);
    if (text) out += ' text="' + text + '"';
    var onclick = el.getAttribute ? el.getAttribute('onclick') : '';
    if (onclick) out += ' onclick="' + onclick + '"';
    return out;
  }
  function installClickLogger() {
    if (window.__ovraClickLoggerInstalled) return;
    window.__ovraClickLoggerInstalled = true;
    document.addEventListener('click', function (event) {
      var target = event.target && event.target.nodeType === 1 ? event.target : (event.target && event.target.parentElement);
      var closest = target && target.closest ? target.closest('button, a[href], [onclick], [role="button"]') : null;
      var button = target && target.closest ? target.closest('button') : null;
      var link = target && target.closest ? target.closest('a[href]') : null;
      var line = '[ovra] html click target=' + describe(target) + ' closest=' + describe(closest) +
        ' button=' + describe(button);
      if (link) line += ' href=' + link.href;
      line += ' point=' + event.clientX + ',' + event.clientY +
        ' elementAtPoint=' + describe(document.elementFromPoint(event.clientX, event.clientY));
      console.log(line);
    }, true);
  }
  function installBridge() {
    installClickLogger();
    if (!window.qt || !qt.webChannelTransport || !window.QWebChannel) {
      setTimeout(installBridge, 50);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      window.adBridge = channel.objects.adBridge;
      window.ovraBridge = channel.objects.ovraBridge || channel.objects.adBridge;
      console.log('[ovra] web channel bridge ready');
    });
  }
  if (window.QWebChannel) { installBridge(); return; }
  var script = document.createElement('script');
  script.src = 'qrc:///qtwebchannel/qwebchannel.js';
  script.onload = installBridge;
  script.onerror = function () {
    console.log('[ovra] failed to load qwebchannel.js');
    installClickLogger();
  };
  document.documentElement.appendChild(script);
})();)JS";

const char* const kRenderCheckScript = R"JS((function () {
  try {
    var body = document.body;
    var active = document.querySelectorAll('.ad-slide.active').length;
    var slides = document.querySelectorAll('.ad-slide').length;
    var mobon = document.getElementById('mobon-wrap');
    var mobonVisible = !!mobon && getComputedStyle(mobon).display !== 'none';
    var visible = document.querySelectorAll('.visible').length;
    var iframeCount = document.querySelectorAll('iframe').length;
    var imageCount = document.querySelectorAll('img').length;
    var linkCount = document.querySelectorAll('a').length;
    var text = body ? (body.innerText || '').trim() : '';
    var childCount = body ? body.children.length : 0;
    var ready = active > 0 || mobonVisible || visible > 0 || iframeCount > 0 || imageCount > 0 ||
      text.length > 0 || childCount > 0;
    var html = document.documentElement ? document.documentElement.outerHTML.slice(0, 240) : '';
    return JSON.stringify({ok: true, ready: ready, readyState: document.readyState, active: active, slides: slides,
      mobonVisible: mobonVisible, visible: visible, iframeCount: iframeCount, imageCount: imageCount,
      linkCount: linkCount, textLength: text.length, childCount: childCount, title: document.title || '',
      bodyPreview: text.slice(0, 160), htmlPreview: html});
  } catch (e) {
    return JSON.stringify({ok: false, ready: false, error: (e && e.message) ? e.message : String(e)});
  }
})())JS";

const char* const kRenderSnapshotScript = R"JS((function () {
  try {
    var body = document.body;
    var root = document.documentElement;
    var text = body ? (body.innerText || '').trim() : '';
    return JSON.stringify({ok: true, readyState: document.readyState, title: document.title || '',
      url: location.href, bodyTextLength: text.length, bodyChildCount: body ? body.children.length : 0,
      bodyBg: body ? getComputedStyle(body).backgroundColor : '',
      htmlBg: root ? getComputedStyle(root).backgroundColor : '',
      viewport: {width: window.innerWidth, height: window.innerHeight},
      bodyPreview: text.slice(0, 160), htmlPreview: root ? root.outerHTML.slice(0, 240) : ''});
  } catch (e) {
    return JSON.stringify({ok: false, error: (e && e.message) ? e.message : String(e)});
  }
})())JS";

bool is_web_scheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
}

}  // namespace

int remove_ended_runs_popup_profiles(const std::filesystem::path& folder, long long own) {
    // Not static: the sweep runs on a detached thread that may outlast the exit's destructors.
    const QRegularExpression name(QStringLiteral("^ad_popup_\\d+_(\\d+)_\\d+$"));
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const QRegularExpressionMatch match = name.match(QString::fromStdString(entry.path().filename().string()));
        if (!match.hasMatch() || !platform::is_own_dir(entry.path()))
            continue;
        bool ok = false;
        const long long pid = match.captured(1).toLongLong(&ok);
        if (!ok || pid == own || platform::is_process_alive(pid))
            continue;
        std::error_code gone;
        if (std::filesystem::remove_all(entry.path(), gone) > 0 && !gone)
            ++removed;
    }
    return removed;
}

Json default_popup_config() {
    return Json{{"popup",
                 {{"duration_seconds", 30}, {"rotation_count", 3}, {"rotation_interval_ms", 5000}, {"transition", "fade"}}}};
}

// --- AdBridge

void AdBridge::onAdClosed() {
    emit closeRequested();
}

void AdBridge::onAdError(const QString& error) {
    emit errorReported(error.trimmed());
}

void AdBridge::onRotationComplete() {
    emit closeRequested();
}

void AdBridge::adRotationComplete() {
    emit closeRequested();
}

void AdBridge::openExternal(const QString& url) {
    emit externalOpenRequested(url.trimmed());
}

void AdBridge::requestAdResize(int content_width, int content_height) {
    emit resizeRequested(content_width, content_height);
}

// --- AdWebEnginePage

AdWebEnginePage::AdWebEnginePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

void AdWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                               int line_number, const QString& source_id) {
    const QMetaEnum levels = QMetaEnum::fromType<JavaScriptConsoleMessageLevel>();
    const char* name = levels.valueToKey(level);
    packet("console", Json{{"level", name != nullptr ? std::string(name) : std::to_string(static_cast<int>(level))},
                           {"source", ads::safe_url_for_log(source_id.toStdString())},
                           {"line", line_number},
                           {"message", ads::safe_text_for_log(message.toStdString())}});
    QWebEnginePage::javaScriptConsoleMessage(level, message, line_number, source_id);
}

QWebEnginePage* AdWebEnginePage::createWindow(WebWindowType) {
    auto* page = new QWebEnginePage(profile(), this);
    connect(page, &QWebEnginePage::urlChanged, this, [this, page](const QUrl& url) {
        QTimer::singleShot(0, this, [this, url, page] { _open_in_browser(url, page); });
    });
    return page;
}

void AdWebEnginePage::_open_in_browser(const QUrl& url, QWebEnginePage* page) {
    const QString text = url.toString();
    if (text.isEmpty() || text.startsWith(QStringLiteral("about:")) || !is_web_scheme(url))
        return;
    packet("external.open", Json{{"url", ads::safe_url_for_log(text.toStdString())}});
    QDesktopServices::openUrl(url);
    if (page != nullptr)
        page->deleteLater();
}

// --- AdPopupWindow: construction

AdPopupWindow::AdPopupWindow(session::SessionManager* session_manager, QWidget* parent)
    : QWidget(parent), m_session_manager(session_manager), m_config(default_popup_config()) {
    m_auto_close_timer = new QTimer(this);
    m_auto_close_timer->setSingleShot(true);
    connect(m_auto_close_timer, &QTimer::timeout, this, &AdPopupWindow::_auto_close);
    m_load_timeout_timer = new QTimer(this);
    m_load_timeout_timer->setSingleShot(true);
    connect(m_load_timeout_timer, &QTimer::timeout, this, &AdPopupWindow::_on_load_timeout);

    // The frameless window shows no title; it names the window for the desktop's tools.
    setWindowTitle(QStringLiteral("오브라 광고"));
    setWindowFlags(_window_flags(true));
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setAttribute(Qt::WA_TranslucentBackground, true);

    m_shell = new QWidget(this);
    m_shell->setObjectName(QStringLiteral("adPopupShell"));
    m_shell->setStyleSheet(QStringLiteral(
        "QWidget#adPopupShell { background: #101827; border: 1px solid rgba(255,255,255,0.14); border-radius: 8px; }"
        "QLabel#adPopupTitle { color: #eef5ff; font-size: 11px; font-weight: 700; }"
        "QPushButton#adPopupClose { color: #b9c7d9; background: rgba(255,255,255,0.06); border: none; "
        "border-radius: 4px; min-width: 20px; min-height: 18px; max-height: 18px; }"
        "QPushButton#adPopupClose:hover { color: #ffffff; background: rgba(240,97,74,0.30); }"));

    m_title = new QLabel(QStringLiteral("오브라 광고"));
    m_title->setObjectName(QStringLiteral("adPopupTitle"));
    m_title->installEventFilter(this);
    m_close_btn = new QPushButton(QStringLiteral("\u00d7"));
    m_close_btn->setObjectName(QStringLiteral("adPopupClose"));
    connect(m_close_btn, &QPushButton::clicked, this, &AdPopupWindow::_auto_close);

    auto* title_bar = new QHBoxLayout;
    title_bar->setContentsMargins(10, 3, 8, 2);
    title_bar->setSpacing(6);
    title_bar->addWidget(m_title, 1);
    title_bar->addWidget(m_close_btn);

    m_view = new QWebEngineView(m_shell);
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_view->setFocusPolicy(Qt::StrongFocus);

    // The window's address names its profile. A released window's profile may still be torn
    // down by the web engine, and another run of the program may hold the folder of the same
    // name: either leaves the new page without a network (or crashes it), so the process id and
    // a running number follow the address.
    static int s_windows = 0;
    const QString profile_name = QStringLiteral("ad_popup_") + QString::number(reinterpret_cast<quintptr>(this)) +
                                 QLatin1Char('_') + QString::number(QCoreApplication::applicationPid()) +
                                 QLatin1Char('_') + QString::number(++s_windows);
    // In the program's own cache folder, which goes with its data, not in a system temporary
    // folder every user and program shares.
    const std::filesystem::path profiles = storage::storage_paths().cache_data_dir / "QtWebEngine";
    m_profile = new QWebEngineProfile(profile_name, this);
    // Making a named profile writes its preferences into the web engine's default folder for it
    // (the application data folder's "QtWebEngine"), before the paths below move it: that
    // folder is left behind by each window as well.
    const std::filesystem::path defaults =
        std::filesystem::path(m_profile->persistentStoragePath().toStdString()).parent_path();
    // Once a run, beside the window: the folders of the windows of ended runs would pile up in
    // both places (hundreds of them take a while to remove).
    static std::once_flag swept;
    std::call_once(swept, [&profiles, &defaults] {
        // Earlier versions kept them in the system temporary folder, which every user shares:
        // only a folder of this user's own, and no link, is looked into there.
        std::error_code no_temp;
        std::filesystem::path earlier = std::filesystem::temp_directory_path(no_temp) / "Ovra" / "QtWebEngine";
        if (no_temp)
            earlier.clear();
        std::thread([profiles, defaults, earlier, own = static_cast<long long>(QCoreApplication::applicationPid())] {
            remove_ended_runs_popup_profiles(profiles, own);
            if (!defaults.empty() && defaults != profiles)
                remove_ended_runs_popup_profiles(defaults, own);
            if (!earlier.empty() && platform::is_own_dir(earlier.parent_path()) && platform::is_own_dir(earlier))
                remove_ended_runs_popup_profiles(earlier, own);
        }).detach();
    });
    const std::filesystem::path root = profiles / profile_name.toStdString();
    std::filesystem::create_directories(root);
    m_profile->setCachePath(QString::fromStdString((root / "cache").string()));
    m_profile->setPersistentStoragePath(QString::fromStdString((root / "storage").string()));
    // A cache in memory: NoCache (like any cache clear) starts a clear of the profile's cache
    // in the background that nothing reports the end of, and a profile removed while it runs
    // (with its window, or at the latest when the program ends) has the web engine read freed
    // memory. A memory cache starts none and is gone with the profile all the same.
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);

    m_page = new AdWebEnginePage(m_profile, m_view);
    m_view->setPage(m_page);
    connect(m_view, &QWebEngineView::loadStarted, this, &AdPopupWindow::_on_load_started);
    connect(m_view, &QWebEngineView::loadProgress, this, &AdPopupWindow::_on_load_progress);
    connect(m_view, &QWebEngineView::loadFinished, this, &AdPopupWindow::_on_load_finished);
    connect(m_view, &QWebEngineView::urlChanged, this,
            [](const QUrl& url) { packet("webview.url_changed", Json{{"url", safe_url(url)}}); });
    connect(m_view, &QWebEngineView::titleChanged, this, [](const QString& title) {
        packet("webview.title_changed", Json{{"title", ads::safe_text_for_log(title.toStdString())}});
    });
    m_view->setContextMenuPolicy(Qt::NoContextMenu);

    m_ad_bridge = new AdBridge(this);
    connect(m_ad_bridge, &AdBridge::closeRequested, this, &AdPopupWindow::_auto_close);
    connect(m_ad_bridge, &AdBridge::externalOpenRequested, this, &AdPopupWindow::_open_external_url);
    connect(m_ad_bridge, &AdBridge::resizeRequested, this, &AdPopupWindow::_resize_for_ad_content);

    m_channel = new QWebChannel(m_page);
    m_channel->registerObject(QStringLiteral("adBridge"), m_ad_bridge);
    m_channel->registerObject(QStringLiteral("ovraBridge"), m_ad_bridge);
    m_page->setWebChannel(m_channel);

    auto* shell_layout = new QVBoxLayout(m_shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);
    shell_layout->addLayout(title_bar);
    shell_layout->addWidget(m_view, 1);

    auto* root_layout = new QVBoxLayout(this);
    root_layout->setContentsMargins(8, 8, 8, 8);
    root_layout->addWidget(m_shell);

    QTimer::singleShot(0, this, &AdPopupWindow::_refresh_masks);
}

AdPopupWindow::~AdPopupWindow() {
    // The view and its pages go before the profile they use.
    delete m_view;
    m_view = nullptr;
    m_page = nullptr;
}

Qt::WindowFlags AdPopupWindow::_window_flags(bool accept_focus) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (!accept_focus)
        flags |= Qt::WindowDoesNotAcceptFocus;
    return flags;
}

void AdPopupWindow::_apply_interaction_mode(bool accept_focus) {
    const bool was_visible = isVisible();
    setWindowFlags(_window_flags(accept_focus));
    setAttribute(Qt::WA_ShowWithoutActivating, !accept_focus);
    setFocusPolicy(Qt::StrongFocus);
    m_view->setFocusPolicy(Qt::StrongFocus);
    if (was_visible)
        show();
}

void AdPopupWindow::_inject_web_channel_bridge() {
    if (m_closing)
        return;
    m_page->runJavaScript(QString::fromUtf8(kBridgeInstallScript));
}

QString AdPopupWindow::_render_check_script() {
    return QString::fromUtf8(kRenderCheckScript);
}

// --- loading and reveal

void AdPopupWindow::set_config(const Json& config) {
    if (!config.is_object())
        return;
    Json merged = default_popup_config();
    const Json popup = config.value("popup", Json());
    if (popup.is_object()) {
        for (const auto& [key, value] : popup.items())
            merged["popup"][key] = value;
    }
    m_config = std::move(merged);
}

std::string AdPopupWindow::_token() const {
    return m_session_manager != nullptr ? common::strip(m_session_manager->jwt_token()) : std::string();
}

QUrl AdPopupWindow::_ad_url(const QString& slot_code) const {
    const Json popup = m_config.value("popup", Json::object());
    auto member = [&popup](const char* key, const Json& fallback) {
        return common::text_form(popup.is_object() ? popup.value(key, fallback) : fallback);
    };
    const std::string slot = slot_code.isEmpty() ? std::string("app_start") : slot_code.toStdString();
    const std::vector<std::pair<std::string, std::string>> items = {
        {"token", _token()},
        {"rotate", member("rotation_count", 3)},
        {"interval", member("rotation_interval_ms", 5000)},
        {"transition", member("transition", "fade")},
        {"slot", slot},
    };
    std::string query;
    for (const auto& [name, value] : items) {
        if (!query.empty())
            query += '&';
        query += name + "=" + ads::form_encode(value);
    }
    return QUrl(QString::fromStdString(ads::ads_page_base() + "/banner.html?" + query));
}

void AdPopupWindow::show_banner(const QString& slot_code) {
    const std::string token = _token();
    if (token.empty()) {
        packet("banner.skip", Json{{"reason", "no_token"}});
        return;
    }
    m_mode = "banner";
    _apply_interaction_mode(true);
    m_title->setText(QStringLiteral("오브라 광고"));
    // Stopped here, not in every size change: a creative that reports its size after the reveal
    // (a busy machine) keeps the banner's display time.
    m_auto_close_timer->stop();
    _apply_popup_size(BANNER_WIDTH, BANNER_HEIGHT);
    _prepare_load(ads::banner_prepare_payload(slot_code.toStdString(), m_config));
    const QUrl url = _ad_url(slot_code);
    const std::string redacted = safe_url(url);
    packet("banner.load", ads::banner_load_packet_payload(slot_code.toStdString(), redacted, true, m_config));
    ads::ad_log("popup.banner show url=" + redacted);
    m_loading_url = url;
    m_view->load(url);
    m_load_timeout_timer->start(LOAD_TIMEOUT_MS);
}

void AdPopupWindow::_prepare_load(const Json& show_payload) {
    ++m_close_generation;
    m_closed_emit_generation = -1;
    m_closing = false;
    if (m_animation) {
        m_animation->stop();
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    m_auto_close_timer->stop();
    m_load_timeout_timer->stop();
    m_pending_show = show_payload.is_object() ? show_payload : Json::object();
    if (isVisible()) {
        m_suppress_next_hide_closed = true;
        hide();
    }
}

void AdPopupWindow::_on_load_started() {
    packet("webview.load_started", Json{{"mode", m_mode}, {"url", safe_url(m_view->url())}});
}

void AdPopupWindow::_on_load_progress(int progress) {
    if (progress == 0 || progress == 25 || progress == 50 || progress == 75 || progress >= 95)
        packet("webview.load_progress", Json{{"progress", progress}, {"url", safe_url(m_view->url())}});
}

void AdPopupWindow::_on_load_finished(bool ok) {
    if (m_closing)
        return;
    const std::string url = safe_url(m_view->url());
    m_load_timeout_timer->stop();
    packet("webview.load_finished", Json{{"ok", ok}, {"url", url}});
    ads::ad_log(std::string("popup.load_finished ok=") + (ok ? "True" : "False") + " url=" + url);
    if (!ok) {
        packet("webview.load_failed", Json{{"url", url}, {"mode", m_mode}});
        m_pending_show.reset();
        return;
    }
    _inject_web_channel_bridge();
    _log_render_snapshot("render.snapshot");
    if (!m_pending_show)
        return;
    if (!isVisible()) {
        move(_position_offscreen());
        show();
        m_view->updateGeometry();
        QApplication::processEvents();
        _log_render_snapshot("after_warmup_show");
    }
    QTimer::singleShot(RENDER_CHECK_FIRST_MS, this, [this] { _wait_and_show(30); });
}

void AdPopupWindow::_on_load_timeout() {
    if (m_closing)
        return;
    packet("webview.load_timeout", Json{{"mode", m_mode},
                                        {"url", safe_url(m_view->url())},
                                        {"pending_show", m_pending_show ? *m_pending_show : Json()}});
    _log_render_snapshot("render.snapshot");
    const bool never_reached = m_view->url().isEmpty() && !m_loading_url.isEmpty();
    _show_pending_popup();
    // A first load that never sent its request (a busy machine, a network reset of the new
    // profile) leaves the banner empty: the shown pop-up asks for its page once more.
    if (never_reached) {
        packet("webview.load_retry", Json{{"mode", m_mode}, {"url", safe_url(m_loading_url)}});
        m_view->load(m_loading_url);
    }
}

void AdPopupWindow::_wait_and_show(int retries) {
    if (m_closing || !m_pending_show)
        return;
    QPointer<AdPopupWindow> self(this);
    m_page->runJavaScript(_render_check_script(), [self, retries](const QVariant& value) {
        if (self.isNull() || self->m_closing || !self->m_pending_show)
            return;
        const Json raw = script_value(value);
        const Json parsed = ads::parse_script_result(raw);
        const bool ready = common::json_truthy(parsed.value("ready", Json(false)));
        packet("render.check",
               Json{{"ready", ready}, {"retries_left", retries}, {"result", parsed.empty() ? raw : parsed}});
        if (ready) {
            self->_show_pending_popup();
            return;
        }
        if (retries > 0) {
            QTimer::singleShot(RENDER_CHECK_EVERY_MS, self.data(), [self, retries] {
                if (!self.isNull())
                    self->_wait_and_show(retries - 1);
            });
            return;
        }
        packet("render.check_timeout", Json{{"mode", self->m_mode}});
        self->_show_pending_popup();
    });
}

void AdPopupWindow::_show_pending_popup() {
    if (m_closing)
        return;
    Json payload = m_pending_show && !m_pending_show->empty() ? *m_pending_show : Json{{"mode", m_mode}};
    m_pending_show.reset();
    _show_banner_without_activating();
    const long long duration = common::json_int(payload.value("duration_ms", Json(0))).value_or(0);
    const long long interval = duration > 0 ? duration : DEFAULT_DISPLAY_MS;
    // QTimer takes an int of milliseconds: longer display times are held at its limit.
    m_auto_close_timer->start(static_cast<int>(std::min<long long>(interval, std::numeric_limits<int>::max())));
}

void AdPopupWindow::_log_render_snapshot(const std::string& event) {
    if (m_closing)
        return;
    m_page->runJavaScript(QString::fromUtf8(kRenderSnapshotScript), [event](const QVariant& value) {
        const Json raw = script_value(value);
        const Json parsed = ads::parse_script_result(raw);
        packet(event, parsed.empty() ? Json{{"result", raw}} : parsed);
    });
}

void AdPopupWindow::reload_view() {
    if (isVisible())
        m_view->reload();
}

void AdPopupWindow::_open_external_url(const QString& url) {
    const QString text = url.trimmed();
    if (text.isEmpty() || !is_web_scheme(QUrl(text)))
        return;
    packet("external.open", Json{{"url", ads::safe_url_for_log(text.toStdString())}});
    QDesktopServices::openUrl(QUrl(text));
}

// --- geometry, placement and closing

void AdPopupWindow::_apply_popup_size(int width, int height) {
    if (m_animation) {
        m_animation->stop();
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    setMinimumSize(0, 0);
    setMaximumSize(MAX_WIDGET_SIZE, MAX_WIDGET_SIZE);
    resize(width, height);
    setFixedSize(width, height);
    if (layout() != nullptr)
        layout()->activate();
    m_view->updateGeometry();
    updateGeometry();
    QApplication::processEvents();
}

void AdPopupWindow::_resize_for_ad_content(int content_width, int content_height) {
    if (content_width <= 0 || content_height <= 0)
        return;
    const int current_width = width();
    const int current_height = height();
    int target_width = std::max(current_width, content_width + 32);
    int target_height = std::max(current_height, content_height + 88);
    const QRect available = _screen_geometry();
    target_width = std::min(target_width, std::max(240, available.width() - 40));
    target_height = std::min(target_height, std::max(240, available.height() - 40));
    if (target_width == current_width && target_height == current_height) {
        packet("resize.skip", Json{{"content_width", content_width},
                                   {"content_height", content_height},
                                   {"width", current_width},
                                   {"height", current_height}});
        return;
    }
    packet("resize.apply", Json{{"content_width", content_width},
                                {"content_height", content_height},
                                {"from", {{"width", current_width}, {"height", current_height}}},
                                {"to", {{"width", target_width}, {"height", target_height}}}});
    _apply_popup_size(target_width, target_height);
    if (isVisible())
        move(_position_bottom_right().first);
}

QScreen* AdPopupWindow::_screen() const {
    if (QWidget* parent = parentWidget(); parent != nullptr) {
        if (QWindow* handle = parent->windowHandle(); handle != nullptr && handle->screen() != nullptr)
            return handle->screen();
    }
    return QGuiApplication::primaryScreen();
}

QRect AdPopupWindow::_screen_geometry() const {
    QScreen* screen = _screen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

QRect AdPopupWindow::_full_screen_geometry() const {
    QScreen* screen = _screen();
    return screen != nullptr ? screen->geometry() : QRect(0, 0, 1920, 1080);
}

std::pair<QPoint, QPoint> AdPopupWindow::_position_bottom_right() const {
    const QRect available = _screen_geometry();
    const QRect full = _full_screen_geometry();
    const int end_x = available.x() + available.width() - width() - 18;
    const int end_y = available.y() + available.height() - height() - 18;
    const int start_y = full.y() + full.height() + 8;
    return {QPoint(end_x, end_y), QPoint(end_x, start_y)};
}

QPoint AdPopupWindow::_position_offscreen() const {
    const QRect full = _full_screen_geometry();
    return {full.x() + full.width() + 24, full.y() + full.height() + 24};
}

void AdPopupWindow::_refresh_masks() {
    try {
        setMask(rounded_region(rect(), 10));
    } catch (...) {
    }
    if (m_shell != nullptr) {
        try {
            m_shell->setMask(rounded_region(m_shell->rect(), 8));
        } catch (...) {
        }
    }
}

void AdPopupWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _refresh_masks();
}

void AdPopupWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &AdPopupWindow::_refresh_masks);
}

void AdPopupWindow::hideEvent(QHideEvent* event) {
    if (m_suppress_next_hide_closed)
        m_suppress_next_hide_closed = false;
    else
        emit_ad_closed_once();
    QWidget::hideEvent(event);
}

void AdPopupWindow::emit_ad_closed_once() {
    if (m_closed_emit_generation == m_close_generation)
        return;
    m_closed_emit_generation = m_close_generation;
    emit adClosed();
}

bool AdPopupWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_title)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_drag_offset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_drag_offset && (mouse->buttons() & Qt::LeftButton)) {
            move(mouse->globalPosition().toPoint() - *m_drag_offset);
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        m_drag_offset.reset();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void AdPopupWindow::_animate_slide(const QPoint& start_pos, const QPoint& end_pos, std::function<void()> finished) {
    if (m_animation) {
        // Stopping does not report completion; the old animation is dropped.
        m_animation->disconnect(this);
        m_animation->stop();
        m_animation->deleteLater();
    }
    m_animation = new QPropertyAnimation(this, "pos", this);
    m_animation->setDuration(SLIDE_MS);
    m_animation->setStartValue(start_pos);
    m_animation->setEndValue(end_pos);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    if (finished)
        connect(m_animation, &QPropertyAnimation::finished, this, std::move(finished));
    m_animation->start();
}

void AdPopupWindow::_show_banner_without_activating() {
    if (m_closing)
        return;
    const auto [end_pos, start_pos] = _position_bottom_right();
    if (!isVisible()) {
        move(start_pos);
        show();
    }
    raise();
    activateWindow();
    m_view->setFocus(Qt::ActiveWindowFocusReason);
    m_view->updateGeometry();
    QTimer::singleShot(120, this, [this] { _log_render_snapshot("after_final_show"); });
    _animate_slide(pos(), end_pos);
}

void AdPopupWindow::_auto_close() {
    if (m_closing)
        return;
    m_closing = true;
    m_pending_show.reset();
    if (!isVisible())
        return;
    m_auto_close_timer->stop();
    m_load_timeout_timer->stop();
    const int generation = ++m_close_generation;
    const QRect full = _full_screen_geometry();
    const QPoint exit_pos(pos().x(), full.y() + full.height() + 8);
    _animate_slide(pos(), exit_pos, [this, generation] { _finish_auto_close(generation); });
    QTimer::singleShot(CLOSE_FALLBACK_MS, this, [this, generation] { _finish_auto_close(generation); });
}

void AdPopupWindow::_finish_auto_close(int close_generation) {
    if (close_generation != m_close_generation)
        return;
    if (isVisible())
        hide();
}

}  // namespace ovra::main_window
