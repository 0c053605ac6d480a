#include "app/features/pams/collect/pams_qt_session.h"

#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <chrono>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/features/pams/collect/pams_sites.h"

namespace ovra::features::pams::collect {

const char* const _JS_VISIBLE =
    "(function(){var el=document.querySelector(%s);if(!el)return false;"
    "var st=window.getComputedStyle(el);var r=el.getBoundingClientRect();"
    "return st.display!=='none'&&st.visibility!=='hidden'&&st.opacity!=='0'&&r.width>0&&r.height>0;})()";
const char* const _JS_EXISTS = "(document.querySelector(%s)?1:0)";
const char* const _JS_FILL =
    "(function(sel,val){var el=document.querySelector(sel);if(!el)return false;"
    "var d=Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el),'value');"
    "if(d&&d.set){d.set.call(el,val);}else{el.value=val;}"
    "['input','change','keyup'].forEach(function(t){el.dispatchEvent(new Event(t,{bubbles:true}));});"
    "return true;})(%s,%s)";
const char* const _JS_CLICK =
    "(function(){var el=document.querySelector(%s);if(!el)return false;el.click();return true;})()";
const char* const _JS_CHECK =
    "(function(){var el=document.querySelector(%s);if(!el)return false;el.checked=true;return true;})()";

namespace {

// Fills the "%s" places of `script`, in order.
std::string fill(const char* script, std::initializer_list<std::string> values) {
    std::string out;
    auto it = values.begin();
    for (const char* p = script; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's' && it != values.end()) {
            out += *it++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The text of a record's field ("" when missing); a record that is no record fails the phase.
std::string field(const Json& record, const char* name) {
    if (!record.is_object())
        throw ValueError("record is not a map: " + common::json_text(record));
    if (!record.contains(name) || record[name].is_null())
        return {};
    return common::json_text(record[name]);
}

std::string latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes).toStdString();
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The page is never on screen, so a dialog it raises must not open a window (nor spin a nested
// event loop under the session): its text goes to the session, which reads a message after a
// login or a code as the site's refusal. A question is answered "no".
class SilentDialogPage : public QWebEnginePage {
public:
    SilentDialogPage(QWebEngineProfile* profile, QObject* parent, std::function<void(const QString&)> on_message)
        : QWebEnginePage(profile, parent), m_on_message(std::move(on_message)) {}

protected:
    void javaScriptAlert(const QUrl&, const QString& msg) override { m_on_message(msg); }
    bool javaScriptConfirm(const QUrl&, const QString& msg) override {
        m_on_message(msg);
        return false;
    }
    bool javaScriptPrompt(const QUrl&, const QString& msg, const QString&, QString*) override {
        m_on_message(msg);
        return false;
    }

private:
    std::function<void(const QString&)> m_on_message;
};

}  // namespace

std::string _q(const std::string& text) {
    return common::json_ascii(Json(text));
}

PamsQtSession::PamsQtSession(QWebEngineProfile* profile, QString login_url, QString target_url, Json selectors,
                             Options options, QObject* parent)
    : QObject(parent),
      m_page(new SilentDialogPage(profile, this, [this](const QString&) { m_site_message = true; })),
      m_timer(new QTimer(this)),
      m_login_url(std::move(login_url)),
      m_target_url(std::move(target_url)),
      m_sel(std::move(selectors)),
      m_on_event(options.on_event ? std::move(options.on_event) : EventCallback([](const Json&) {})),
      m_login_provider(std::move(options.login_provider)),
      m_otp_provider(std::move(options.otp_provider)),
      m_required(std::move(options.required_cookies)),
      m_cookie_domain(options.cookie_domain ? *options.cookie_domain : pams_cookie_domain()),
      m_clock(options.clock ? std::move(options.clock) : Clock(steady_seconds)) {
    QWebEngineCookieStore* store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &PamsQtSession::_on_cookie_added);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &PamsQtSession::_on_cookie_removed);
    connect(m_timer, &QTimer::timeout, this, &PamsQtSession::_tick);
    // A server error on the login page is known at once; it holds no form to wait for.
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (m_phase == "wait_form" && info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
            info.errorCode() >= 500)
            m_login_page_server_error = true;
    });
}

PamsQtSession::~PamsQtSession() {
    // The page answers its pending scripts while it is destroyed; their callbacks write into
    // this session, so the page goes first.
    m_timer->stop();
    delete m_page;
}

void PamsQtSession::start() {
    _progress("server_connect", "서버 연결 중");
    _goto(m_login_url);
    _set_phase("wait_form");
    m_timer->start(POLL_MS);
}

void PamsQtSession::cancel() {
    m_timer->stop();
}

void PamsQtSession::_set_phase(const std::string& name) {
    m_phase = name;
    m_phase_t0 = m_clock();
}

double PamsQtSession::_elapsed() const {
    return m_clock() - m_phase_t0;
}

void PamsQtSession::_emit(const Json& event) {
    m_on_event(event);
}

void PamsQtSession::_progress(const char* stage, const char* message) {
    _emit(Json{{"type", "progress"}, {"stage", stage}, {"message", message}});
}

void PamsQtSession::_goto(const QString& url) {
    m_page->load(QUrl(url));
}

void PamsQtSession::_fail(const std::string& code, const std::string& message) {
    m_timer->stop();
    _emit(Json{{"type", "error"}, {"code", code}, {"message", message}});
}

void PamsQtSession::_tick() {
    using Handler = void (PamsQtSession::*)();
    static const std::map<std::string, Handler> handlers = {
        {"wait_form", &PamsQtSession::_ph_wait_form},
        {"get_creds", &PamsQtSession::_ph_get_creds},
        {"wait_login_input", &PamsQtSession::_ph_wait_login_input},
        {"submit_click", &PamsQtSession::_ph_submit_click},
        {"after_submit", &PamsQtSession::_ph_after_submit},
        {"get_otp", &PamsQtSession::_ph_get_otp},
        {"wait_otp_input", &PamsQtSession::_ph_wait_otp_input},
        {"otp_click", &PamsQtSession::_ph_otp_click},
        {"wait_done", &PamsQtSession::_ph_wait_done},
        {"render", &PamsQtSession::_ph_render},
        {"cookie_settle", &PamsQtSession::_ph_cookie_settle},
    };
    const std::string phase = m_phase;
    const auto it = handlers.find(phase);
    if (it == handlers.end())
        return;
    try {
        (this->*(it->second))();
    } catch (const std::exception& e) {
        try {
            _fail("exception", phase + ": " + common::cp_slice(e.what(), 0, 200));
        } catch (...) {
            // A callback that fails again has nobody left to tell; the timer is stopped.
        }
    }
}

// --- page scripts

const std::string& PamsQtSession::_selector(const char* key) const {
    if (!m_sel.is_object() || !m_sel.contains(key) || !m_sel[key].is_string())
        throw KeyError(std::string("'") + key + "'");
    return m_sel[key].get_ref<const std::string&>();
}

bool PamsQtSession::_has_selector(const char* key) const {
    return m_sel.is_object() && m_sel.contains(key) && m_sel[key].is_string() &&
           !m_sel[key].get_ref<const std::string&>().empty();
}

void PamsQtSession::_run(const std::string& script) {
    m_page->runJavaScript(QString::fromStdString(script));
}

void PamsQtSession::_js(const std::string& key, const std::string& script) {
    m_page->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld,
                          [this, key](const QVariant& answer) { m_js_cache[key] = answer; });
}

void PamsQtSession::_visible(const char* key) {
    _js(std::string("vis_") + key, fill(_JS_VISIBLE, {_q(_selector(key))}));
}

void PamsQtSession::_exists(const char* key) {
    _js(std::string("ex_") + key, fill(_JS_EXISTS, {_q(_selector(key))}));
}

bool PamsQtSession::_cached_true(const std::string& key) const {
    const auto it = m_js_cache.find(key);
    return it != m_js_cache.end() && it->second.typeId() == QMetaType::Bool && it->second.toBool();
}

bool PamsQtSession::_cached_zero(const std::string& key) const {
    const auto it = m_js_cache.find(key);
    if (it == m_js_cache.end() || !it->second.isValid() || it->second.isNull())
        return false;
    bool number = false;
    const double value = it->second.toDouble(&number);
    return number && it->second.typeId() != QMetaType::Bool && value == 0;
}

void PamsQtSession::_do_fill_login() {
    _progress("login_submit", "로그인 시도 중");
    const Json creds = m_creds.value_or(Json::object());
    _run(fill(_JS_FILL, {_q(_selector("id")), _q(field(creds, "id"))}));
    _run(fill(_JS_FILL, {_q(_selector("pw")), _q(field(creds, "pw"))}));
    _expect_answer();
    _set_phase("submit_click");
}

void PamsQtSession::_do_fill_otp() {
    const Json otp = m_otp.value_or(Json::object());
    const std::string code = field(otp, "code");
    if (otp.contains("trust_device_30d") && otp["trust_device_30d"] == true && _has_selector("trust"))
        _run(fill(_JS_CHECK, {_q(_selector("trust"))}));
    _run(fill(_JS_FILL, {_q(_selector("otp_input")), _q(code)}));
    _expect_answer();
    _set_phase("otp_click");
}

void PamsQtSession::_expect_answer() {
    m_site_message = false;
    m_refusal_ticks = 0;
}

bool PamsQtSession::_refused() {
    // A message followed by a page that still shows the form: a success message would be
    // followed by the page moving on, which the probes see first.
    const auto it = m_js_cache.find("ex_form_marker");
    const bool form_shown =
        it != m_js_cache.end() && it->second.typeId() != QMetaType::Bool && it->second.toDouble() == 1;
    if (!m_site_message || !form_shown)
        return false;
    return ++m_refusal_ticks >= REFUSAL_TICKS;
}

// --- cookies

PamsQtSession::CookieKey PamsQtSession::_ck_key(const QNetworkCookie& cookie) {
    return {latin1(cookie.name()), cookie.domain().toStdString(), cookie.path().toStdString()};
}

void PamsQtSession::_on_cookie_added(const QNetworkCookie& cookie) {
    if (!cookie.domain().contains(QString::fromStdString(m_cookie_domain)))
        return;
    const CookieKey key = _ck_key(cookie);
    const std::string value = latin1(cookie.value());
    auto it = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const auto& item) { return item.first == key; });
    if (it != m_cookies.end())
        it->second = value;
    else
        m_cookies.emplace_back(key, value);
    m_last_cookie_change = m_clock();
}

void PamsQtSession::_on_cookie_removed(const QNetworkCookie& cookie) {
    if (!cookie.domain().contains(QString::fromStdString(m_cookie_domain)))
        return;
    const CookieKey key = _ck_key(cookie);
    std::erase_if(m_cookies, [&](const auto& item) { return item.first == key; });
    m_last_cookie_change = m_clock();
}

bool PamsQtSession::_cookies_ok() const {
    for (const std::string& name : m_required)
        if (std::none_of(m_cookies.begin(), m_cookies.end(),
                         [&](const auto& item) { return std::get<0>(item.first) == name; }))
            return false;
    return !m_cookies.empty();
}

bool PamsQtSession::_cookies_settled() const {
    return (m_clock() - m_last_cookie_change) * 1000 >= COOKIE_SETTLE_MS;
}

std::string PamsQtSession::cookie_header() const {
    std::vector<std::pair<std::string, std::string>> by_name;
    for (const auto& [key, value] : m_cookies) {
        const std::string& name = std::get<0>(key);
        auto it = std::find_if(by_name.begin(), by_name.end(), [&](const auto& item) { return item.first == name; });
        if (it != by_name.end())
            it->second = value;
        else
            by_name.emplace_back(name, value);
    }
    std::string out;
    for (const auto& [name, value] : by_name) {
        if (!out.empty())
            out += "; ";
        out += name + "=" + value;
    }
    return out;
}

void PamsQtSession::_finish() {
    m_timer->stop();
    Json cookies = Json::object();
    for (const auto& [key, value] : m_cookies)
        cookies[std::get<0>(key)] = value;
    _emit(
        Json{{"type", "done"}, {"cookie_header", cookie_header()}, {"cookies", cookies}, {"count", m_cookies.size()}});
}

// --- phases

void PamsQtSession::_start_render() {
    _progress("login_done", "로그인 완료");
    m_target_loaded = false;
    if (!m_load_watch_connected) {
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) { m_target_loaded = true; });
        m_load_watch_connected = true;
    }
    _goto(m_target_url);
    _set_phase("render");
}

void PamsQtSession::_ph_wait_form() {
    if (m_login_page_server_error) {
        _fail("login_failed", "로그인 실패/시간초과(자격증명·OTP 확인)");
        return;
    }
    _visible("form_marker");
    if (_cached_true("vis_form_marker")) {
        _progress("page_open", "로그인 페이지 접속");
        _set_phase("get_creds");
    } else if (_elapsed() > T_WAIT_FORM) {
        _progress("session_valid", "세션 유효 - 로그인 생략");
        _start_render();
    }
}

void PamsQtSession::_ph_get_creds() {
    if (!m_creds && m_login_provider)
        m_creds = m_login_provider();
    if (!m_creds) {
        _emit(Json{{"type", "login_required"}});
        _set_phase("wait_login_input");
        return;
    }
    _do_fill_login();
}

void PamsQtSession::_ph_wait_login_input() {
    if (m_creds)
        _do_fill_login();
    else if (_elapsed() > T_WAIT_LOGIN_INPUT)
        _fail("login_cancelled", "로그인 입력 시간초과");
}

void PamsQtSession::_ph_submit_click() {
    _run(fill(_JS_CLICK, {_q(_selector("submit"))}));
    _set_phase("after_submit");
}

void PamsQtSession::_ph_after_submit() {
    const bool has_modal = _has_selector("otp_modal");
    if (has_modal)
        _js("vis_otp", fill(_JS_VISIBLE, {_q(_selector("otp_modal"))}));
    _exists("form_marker");
    if (has_modal && _cached_true("vis_otp"))
        _set_phase("get_otp");
    else if (_cached_zero("ex_form_marker"))
        _start_render();
    else if (_refused())
        _fail("login_refused", "아이디 또는 비밀번호가 맞지 않습니다");
    else if (_elapsed() > T_WAIT_AFTER_SUBMIT)
        _fail("login_failed", "로그인 실패/시간초과(자격증명·OTP 확인)");
}

void PamsQtSession::_ph_get_otp() {
    if (!m_otp && m_otp_provider)
        m_otp = m_otp_provider();
    if (!m_otp) {
        _emit(Json{{"type", "otp_required"}, {"trust_supported", _has_selector("trust")}});
        _set_phase("wait_otp_input");
        return;
    }
    _do_fill_otp();
}

void PamsQtSession::_ph_wait_otp_input() {
    if (m_otp)
        _do_fill_otp();
    else if (_elapsed() > T_WAIT_OTP_INPUT)
        _fail("otp_cancelled", "OTP 입력 시간초과");
}

void PamsQtSession::_ph_otp_click() {
    _run(fill(_JS_CLICK, {_q(_selector("otp_ok"))}));
    _set_phase("wait_done");
}

void PamsQtSession::_ph_wait_done() {
    _exists("form_marker");
    if (_cached_zero("ex_form_marker"))
        _start_render();
    else if (_refused())
        _fail("otp_refused", "인증번호가 맞지 않습니다");
    else if (_elapsed() > T_WAIT_DONE)
        _fail("login_failed", "OTP 후 로그인 미완료(폼 미소멸)");
}

void PamsQtSession::_ph_render() {
    if (m_target_loaded) {
        _progress("session_ready", "수집 준비 중");
        _set_phase("cookie_settle");
    } else if (_elapsed() > T_RENDER) {
        _set_phase("cookie_settle");
    }
}

void PamsQtSession::_ph_cookie_settle() {
    if (_cookies_ok() && _cookies_settled()) {
        _progress("session_ready", "수집 준비 완료");
        _finish();
    } else if (_elapsed() > T_RENDER) {
        if (_cookies_ok())
            _finish();
        else
            _fail("no_cookies", "세션 쿠키 미확보");
    }
}

}  // namespace ovra::features::pams::collect
