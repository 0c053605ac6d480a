#pragma once
// The PAMS login in an embedded-browser page that is never on screen: a timer-driven machine
// of named phases fills the login form, relays the one-time-code dialog, waits for the form to
// go, opens the contract page once and hands back the captured session cookies.

#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/common/json.h"

class QWebEngineProfile;
class QWebEnginePage;

namespace ovra::features::pams::collect {

// The page scripts; "%s" places are filled, in order, with `_q` texts.
extern const char* const _JS_VISIBLE;
extern const char* const _JS_EXISTS;
extern const char* const _JS_FILL;
extern const char* const _JS_CLICK;
extern const char* const _JS_CHECK;

// `text` as a JSON string literal with every non-ASCII character escaped: safe inside a script.
std::string _q(const std::string& text);

class PamsQtSession : public QObject {
    Q_OBJECT
public:
    using EventCallback = std::function<void(const Json& event)>;
    using Provider = std::function<std::optional<Json>()>;
    // Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    static constexpr double T_WAIT_FORM = 60;
    static constexpr double T_WAIT_LOGIN_INPUT = 300;
    static constexpr double T_WAIT_AFTER_SUBMIT = 120;
    static constexpr double T_WAIT_OTP_INPUT = 300;
    static constexpr double T_WAIT_DONE = 120;
    static constexpr double T_RENDER = 45;
    static constexpr int COOKIE_SETTLE_MS = 900;
    static constexpr int POLL_MS = 400;
    // Ticks that a site message and a form still shown must last to count as a refusal.
    static constexpr int REFUSAL_TICKS = 3;

    struct Options {
        EventCallback on_event;
        Provider login_provider;
        Provider otp_provider;
        std::vector<std::string> required_cookies;
        std::optional<std::string> cookie_domain;  // the site's cookie domain when absent
        Clock clock;                               // the steady clock when absent
    };

    PamsQtSession(QWebEngineProfile* profile, QString login_url, QString target_url, Json selectors,
                  Options options = {}, QObject* parent = nullptr);
    ~PamsQtSession() override;

    void start();
    void set_login(const Json& creds) { m_creds = creds; }
    void set_otp(const Json& otp) { m_otp = otp; }
    void cancel();
    QWebEnginePage* page() const { return m_page; }
    std::string cookie_header() const;
    const std::string& phase() const { return m_phase; }
    bool running() const { return m_timer->isActive(); }

private:
    using CookieKey = std::tuple<std::string, std::string, std::string>;

    void _tick();
    void _set_phase(const std::string& name);
    double _elapsed() const;
    void _emit(const Json& event);
    void _progress(const char* stage, const char* message);
    void _goto(const QString& url);
    void _fail(const std::string& code, const std::string& message);
    void _finish();
    void _start_render();

    const std::string& _selector(const char* key) const;
    bool _has_selector(const char* key) const;
    void _run(const std::string& script);
    void _js(const std::string& key, const std::string& script);
    void _visible(const char* key);
    void _exists(const char* key);
    bool _cached_true(const std::string& key) const;
    bool _cached_zero(const std::string& key) const;
    void _do_fill_login();
    void _do_fill_otp();
    void _expect_answer();
    bool _refused();

    static CookieKey _ck_key(const QNetworkCookie& cookie);
    void _on_cookie_added(const QNetworkCookie& cookie);
    void _on_cookie_removed(const QNetworkCookie& cookie);
    bool _cookies_ok() const;
    bool _cookies_settled() const;

    void _ph_wait_form();
    void _ph_get_creds();
    void _ph_wait_login_input();
    void _ph_submit_click();
    void _ph_after_submit();
    void _ph_get_otp();
    void _ph_wait_otp_input();
    void _ph_otp_click();
    void _ph_wait_done();
    void _ph_render();
    void _ph_cookie_settle();

    QWebEnginePage* m_page;
    QTimer* m_timer;
    QString m_login_url;
    QString m_target_url;
    Json m_sel;
    EventCallback m_on_event;
    Provider m_login_provider;
    Provider m_otp_provider;
    std::vector<std::string> m_required;
    std::string m_cookie_domain;
    Clock m_clock;

    std::string m_phase = "init";
    double m_phase_t0 = 0;
    std::optional<Json> m_creds;
    std::optional<Json> m_otp;
    bool m_target_loaded = false;
    bool m_load_watch_connected = false;
    std::map<std::string, QVariant> m_js_cache;
    std::vector<std::pair<CookieKey, std::string>> m_cookies;
    double m_last_cookie_change = 0;
    bool m_site_message = false;             // the page raised a dialog since the last login or code went in
    bool m_login_page_server_error = false;  // the login page came back with a 5xx status
    int m_refusal_ticks = 0;
};

}  // namespace ovra::features::pams::collect
