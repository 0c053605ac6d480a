#pragma once
// Keeps the signed-in server session alive: a heartbeat (session check and support poll)
// every 30000 ms, the version check before login, logout and usage events. Lives on the GUI
// thread; every request runs on a background thread and its answer is handled back on the
// GUI thread, so the user interface never waits for the network.

#include <functional>
#include <string>

#include <QObject>
#include <QString>
#include <QTimer>

#include "app/common/app_identity.h"
#include "app/common/http_client.h"
#include "app/common/json.h"
#include "app/session/usage_tracker.h"

namespace ovra::session {

inline constexpr int HEARTBEAT_INTERVAL_MS = 30000;
inline constexpr double SESSION_REQUEST_TIMEOUT_SECONDS = 10.0;

// The flag rule of the version reply: booleans as they are, numbers when not zero, texts
// "1", "true", "on", "y", "yes" (trimmed, any case).
bool coerce_bool(const Json& value);

// Whether a login result lets the account see sponsored pop-ups: its "ads_enabled", at the top
// or in "user", by coerce_bool; off when the server sends neither.
bool login_ads_enabled(const Json& token_data);

// The user-facing text for a session-ending reason ("session_revoked" / "revoked", ...).
QString session_end_message(const std::string& reason);

class SessionManager : public QObject, public UsageEventTracker {
    Q_OBJECT

public:
    explicit SessionManager(QObject* parent = nullptr);

    // Stores both tokens (trimmed), starts the heartbeat and beats once right away.
    void start(const std::string& token, const std::string& session_token);
    // Stops the heartbeat only; tokens stay and answers in flight are still handled.
    void stop();
    // Asks the server to end the session (fire and forget); needs a login token.
    void logout();

    const std::string& jwt_token() const { return m_jwt_token; }
    const std::string& session_token() const { return m_session_token; }
    // The server's ad settings for the signed-in account (login_ads_enabled of its login).
    bool ads_enabled() const { return m_ads_enabled; }
    void set_ads_enabled(bool enabled) { m_ads_enabled = enabled; }
    // {"Authorization": "Bearer <login token>"}.
    common::HttpHeaders auth_header() const;

    // Asks the server for the current version; calls `on_done` when no update is due (or the
    // check failed), else emits version_update_required and does not call it.
    void check_version_and_start(std::function<void()> on_done);

    // Sends one usage event in the background; nothing without a login token.
    void track_usage(const std::string& event_code, const Json& quantity = 1, const Json& metadata = Json()) override;

    // Clears the support counts locally and remembers the listed replies as seen.
    void mark_support_notifications_viewed();
    const Json& support_notification_snapshot() const { return m_support_notification_snapshot; }

    bool heartbeat_active() const { return m_timer->isActive(); }
    int heartbeat_interval() const { return m_timer->interval(); }
    // Bound of each request (10 s unless changed).
    void set_request_timeout(double seconds) { m_request_timeout = seconds; }

    // One finished request as the reply handlers see it.
    struct ServerReply {
        bool failed = false;  // no reply at all (connection, time-out, address)
        long status = 0;
        std::string body;
    };
    // Reply handlers (GUI thread): the session check, the support poll, the version check.
    void on_heartbeat_reply(const ServerReply& reply);
    void on_support_notifications_reply(const ServerReply& reply);
    void on_version_reply(const ServerReply& reply, const std::function<void()>& on_done);
    // The heartbeat's account read: accountInfoUpdated the first time in a session and
    // whenever the details change.
    void on_account_reply(const ServerReply& reply);

public slots:
    // One beat: the session check, the support poll, then the account read (the beat that
    // `start` runs at once has no account read).
    void do_heartbeat();

signals:
    void session_revoked(const QString& message);
    void support_notifications_updated(const ovra::Json& snapshot);
    void support_notification_alert(const ovra::Json& alert);
    void version_update_required(const QString& download_url, const QString& release_notes, bool forced,
                                 const QString& latest_version);
    void accountInfoUpdated(const ovra::Json& profile);

private:
    using ReplyHandler = std::function<void(const ServerReply&)>;

    void beat(bool with_account);
    void send(common::HttpRequest request, ReplyHandler handler);
    void request_session_check();
    void request_support_notifications();
    void request_account();
    void revoke(const std::string& reason);

    std::string m_jwt_token;
    std::string m_session_token;
    Json m_support_notification_state;
    Json m_support_notification_snapshot;
    QTimer* m_timer = nullptr;
    double m_request_timeout = SESSION_REQUEST_TIMEOUT_SECONDS;
    bool m_revoked = false;  // until the next start
    bool m_ads_enabled = false;
    Json m_last_account;  // the details last reported; null until the first in a session
};

}  // namespace ovra::session
