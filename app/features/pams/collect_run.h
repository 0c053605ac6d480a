#pragma once
// One PAMS collection from the page's request to its end: the hidden login session on the
// persistent PAMS web profile, the prompts relayed to the page, the collection on its own
// thread, the protected snapshot and the dashboard payload. Page events leave through `Emit`;
// the bridge's slots call in.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/common/json.h"

class QWebEngineProfile;
class QWebEngineView;

namespace ovra::features::pams {

namespace collect {
class PamsQtSession;
}
class CollectJob;
struct CollectResult;

class PamsCollectRun : public QObject {
    Q_OBJECT
public:
    // A page event (pamsData, pamsProgress, pamsLoginRequired, pamsOtpRequired, pamsError, pamsAborted).
    using Emit = std::function<void(const std::string& action, const Json& data)>;
    // An error toast: catalogue key and its detail.
    using Toast = std::function<void(const std::string& key, const std::string& detail)>;

    // Seconds of a monotonic clock for the login's time limits (the steady clock when empty).
    using SessionClock = std::function<double()>;

    PamsCollectRun(Emit on_emit, Toast on_toast, QObject* parent = nullptr, SessionClock session_clock = {});
    ~PamsCollectRun() override;

    void run_collect(bool silent);
    void submit_login(const std::string& payload);
    void submit_otp(const std::string& payload);
    void abort();
    // Ends any run without an event (a late outcome is dropped) and lets the persistent web
    // profile go once the event loop runs; the next run makes a new one.
    void reset();
    // A run is under way (or held after a login failure) and a new one would be refused.
    bool busy() const { return m_session != nullptr || m_job != nullptr; }
    // The contracts are being fetched on the collection's thread.
    bool collecting() const { return m_job != nullptr; }

private:
    std::optional<Json> _provide_login();
    void _on_session_event(const Json& event);
    void _start_collection(const std::string& cookie_header);
    void _on_collect_done(qint64 run_id, const CollectResult& result);
    void _on_collect_failed(qint64 run_id, const QString& detail);
    void _abort_silent();
    // `about_login`: the failure concerns the login (PAMS turned it down, or a phase of the
    // login failed), so a stored login that was used is forgotten; so is it for a detail that
    // speaks of the login.
    void _fail(const std::string& detail, bool about_login = false);
    void _teardown_view();
    void _stop_thread();
    void _cleanup();

    Emit m_emit;
    Toast m_toast;
    SessionClock m_session_clock;
    Json m_site;
    QWebEngineProfile* m_profile = nullptr;
    std::unique_ptr<collect::PamsQtSession> m_session;
    QPointer<collect::PamsQtSession> m_retired;  // released, its deletion still pending
    QPointer<QWebEngineView> m_view;             // off every screen, during the login
    std::unique_ptr<CollectJob> m_job;
    qint64 m_run_id = 0;
    bool m_silent = false;
    bool m_creds_from_store = false;
    bool m_done_handled = false;
};

}  // namespace ovra::features::pams
