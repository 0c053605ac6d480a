#pragma once
// When a sponsored banner is due: a while after start (or at once after login, forced), after
// idle time and on return to the program, under the server's ad settings ("/ads/config",
// cached in "ad_config_cache.json"), their daily caps per trigger and the shared cool-down.
// Each banner is counted in the exposure store and reported to the server as an impression
// before showBannerRequested asks the pop-up for it. Lives on the GUI thread.

#include <filesystem>
#include <optional>
#include <string>

#include <QMetaObject>
#include <QObject>
#include <QString>

#include "app/common/datetime.h"
#include "app/common/json.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace ovra::session {
class SessionManager;
}

namespace ovra::features::ads {

// The built-in ad settings: sponsored pop-ups on, slots named after their keys, a 30-second
// banner, caps of 1 / 5 / 3 a day, a 30-second start delay, 5 idle minutes and cool-downs of
// 120 and 180 minutes.
Json default_ad_config();
// Any payload as a complete, bounded configuration over the defaults.
Json normalize_ad_config(const Json& payload);
bool coerce_bool(const Json& value, bool fallback);
long long coerce_int(const Json& value, long long fallback, long long minimum);

// The three trigger keys and their counters in the exposure store.
inline constexpr const char* APP_START = "app_start";
inline constexpr const char* IDLE_POPUP = "idle_popup";
inline constexpr const char* FOCUS_RETURN = "focus_return";

class AdScheduler : public QObject {
    Q_OBJECT
public:
    // Starts stopped with the cached configuration ("ad_config_cache.json" in the local data
    // folder unless `config_cache_file` names another), or the defaults.
    explicit AdScheduler(session::SessionManager* session_manager = nullptr, QObject* parent = nullptr,
                         std::filesystem::path config_cache_file = {});
    ~AdScheduler() override;

    // Installs the input watch, emits configChanged, arms the timers and asks the server for
    // the settings; when already running only asks again. `immediate_app_start` queues a
    // forced start banner for the next turn of the event loop.
    void start(bool immediate_app_start = false);
    void stop();
    void reload_config();
    // A banner of `key` past caps and cool-downs (and, with `force`, past the enabled switch);
    // false for an unknown key.
    bool request_test_banner(const std::string& key, bool force = false);
    // {"running", "token_present", "config_enabled", "config", "counts", "limits", "last_banner_at"}.
    Json debug_status() const;
    void report_ad_click(const std::string& slot, std::optional<long long> ad_id = std::nullopt);

    bool running() const { return m_running; }
    const Json& config() const { return m_config; }
    const std::filesystem::path& config_cache_file() const { return m_config_cache_file; }
    QTimer* app_start_timer() const { return m_app_start_timer; }
    QTimer* idle_timer() const { return m_idle_timer; }
    const common::DateTime& last_activity_at() const { return m_last_activity_at; }

    // --- the triggers and their checks (timers, the input watch and the application state)
    void _try_app_start(bool force = false);
    void _try_idle();
    void _on_application_state_changed(Qt::ApplicationState state);
    bool _recently_active(int seconds = 30) const;
    bool _ads_enabled() const;
    std::string _slot(const std::string& key) const;
    long long _daily_limit(const std::string& key) const;
    long long _daily_count(const std::string& key) const;
    bool _limit_ok(const std::string& key) const;
    std::optional<common::DateTime> _last_banner_at() const;
    bool _cooldown_ok(long long minutes) const;
    void _request_banner(const std::string& key);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void configChanged(const ovra::Json& config);
    void showBannerRequested(const QString& slot);

private:
    std::string token() const;
    void start_timers();
    void fetch_server_config();
    void on_config_reply(QNetworkReply* reply);
    void save_cached_config() const;
    Json load_cached_config() const;
    void mark_banner(const std::string& key, std::optional<long long> ad_id = std::nullopt);
    void send_ad_event(const std::string& slot, const std::string& event, std::optional<long long> ad_id);

    session::SessionManager* m_session_manager = nullptr;
    bool m_running = false;
    common::DateTime m_last_activity_at;
    std::filesystem::path m_config_cache_file;
    Json m_config;
    QNetworkAccessManager* m_nam = nullptr;
    QTimer* m_app_start_timer = nullptr;
    QTimer* m_idle_timer = nullptr;
    QMetaObject::Connection m_state_connection;
};

// The local date-time written as "%Y-%m-%dT%H:%M:%S" read back: a date alone or a date, one
// separator and hours[:minutes[:seconds[.fff|.ffffff]]]; nothing for other text.
std::optional<common::DateTime> parse_local_iso(const std::string& text);

}  // namespace ovra::features::ads
