#include "app/features/ads/ad_scheduler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/ads/ad_addresses.h"
#include "app/features/ads/ad_popup_helpers.h"
#include "app/features/ads/ad_state.h"
#include "app/session/session_manager.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::ads {

namespace {

constexpr int IDLE_CHECK_MS = 30000;
constexpr int FOCUS_AWAY_SECONDS = 30;

void packet(std::string_view event, const Json& payload = nullptr) {
    ad_packet("scheduler", event, payload);
}

std::string py_bool_text(bool value) {
    return value ? "True" : "False";
}

// Seconds from `earlier` to `later` (negative when `later` comes first).
double seconds_between(const common::DateTime& later, const common::DateTime& earlier) {
    const long long days = common::day_ordinal(later.year, later.month, later.day) -
                           common::day_ordinal(earlier.year, earlier.month, earlier.day);
    const double later_s = later.hour * 3600.0 + later.minute * 60.0 + later.second + later.microsecond / 1e6;
    const double earlier_s =
        earlier.hour * 3600.0 + earlier.minute * 60.0 + earlier.second + earlier.microsecond / 1e6;
    return static_cast<double>(days) * 86400.0 + later_s - earlier_s;
}

bool digits(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size())
        return false;
    for (size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// The "Authorization" value of the session's bearer header ("" when it has none).
std::string authorization_value(const session::SessionManager& session) {
    for (const auto& [name, value] : session.auth_header()) {
        if (name == "Authorization")
            return value;
    }
    return {};
}

int number(std::string_view text, size_t at, size_t count) {
    return std::stoi(std::string(text.substr(at, count)));
}

}  // namespace

std::optional<common::DateTime> parse_local_iso(const std::string& text) {
    const std::string_view s = text;
    if (s.size() < 10 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
        return std::nullopt;
    common::DateTime value;
    value.year = number(s, 0, 4);
    value.month = number(s, 5, 2);
    value.day = number(s, 8, 2);
    if (!common::is_valid_date(value.year, value.month, value.day))
        return std::nullopt;
    if (s.size() == 10)
        return value;
    const std::string_view time = s.substr(11);
    auto two = [&time](size_t at) { return digits(time, at, 2); };
    if (!two(0))
        return std::nullopt;
    value.hour = number(time, 0, 2);
    size_t used = 2;
    if (time.size() > used) {
        if (time[used] != ':' || !two(used + 1))
            return std::nullopt;
        value.minute = number(time, used + 1, 2);
        used += 3;
    }
    if (time.size() > used) {
        if (time[used] != ':' || !two(used + 1))
            return std::nullopt;
        value.second = number(time, used + 1, 2);
        used += 3;
    }
    if (time.size() > used) {
        const size_t fraction = time.size() - used - 1;
        if (time[used] != '.' || (fraction != 3 && fraction != 6) || !digits(time, used + 1, fraction))
            return std::nullopt;
        value.microsecond = number(time, used + 1, fraction) * (fraction == 3 ? 1000 : 1);
    }
    if (value.hour > 23 || value.minute > 59 || value.second > 59)
        return std::nullopt;
    return value;
}

Json default_ad_config() {
    return Json{{"enabled", true},
                {"network_code", ""},
                {"slots", {{APP_START, APP_START}, {IDLE_POPUP, IDLE_POPUP}, {FOCUS_RETURN, FOCUS_RETURN}}},
                {"fallback_enabled", true},
                {"popup", {{"duration_seconds", 30}, {"rotation_count", 3}, {"rotation_interval_ms", 5000}, {"transition", "fade"}}},
                {"daily_limits", {{APP_START, 1}, {IDLE_POPUP, 5}, {FOCUS_RETURN, 3}}},
                {"schedule",
                 {{"app_start_delay_seconds", 30},
                  {"idle_minutes", 5},
                  {"idle_cooldown_minutes", 120},
                  {"focus_cooldown_minutes", 180}}}};
}

bool coerce_bool(const Json& value, bool fallback) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string()) {
        const std::string text = common::lower(common::strip(value.get<std::string>()));
        if (text == "1" || text == "true" || text == "yes" || text == "y" || text == "on")
            return true;
        if (text == "0" || text == "false" || text == "no" || text == "n" || text == "off")
            return false;
    }
    return fallback;
}

long long coerce_int(const Json& value, long long fallback, long long minimum) {
    std::optional<long long> number;
    if (!value.is_number_float() || std::isfinite(value.get<double>()))
        number = common::json_int(value);
    return std::max(number.value_or(fallback), minimum);
}

Json normalize_ad_config(const Json& payload) {
    Json config = default_ad_config();
    if (!payload.is_object())
        return config;
    for (const char* key : {"enabled", "network_code", "fallback_enabled"}) {
        if (payload.contains(key))
            config[key] = payload[key];
    }
    for (const char* section : {"slots", "popup", "daily_limits", "schedule"}) {
        const Json value = payload.value(section, Json());
        if (value.is_object()) {
            for (const auto& [key, member] : value.items())
                config[section][key] = member;
        }
    }
    config["enabled"] = coerce_bool(config["enabled"], true);
    config["fallback_enabled"] = coerce_bool(config["fallback_enabled"], true);
    Json& popup = config["popup"];
    popup["duration_seconds"] = coerce_int(popup["duration_seconds"], 30, 1);
    popup["rotation_count"] = coerce_int(popup["rotation_count"], 3, 1);
    popup["rotation_interval_ms"] = coerce_int(popup["rotation_interval_ms"], 5000, 500);
    const Json defaults = default_ad_config();
    for (const char* section : {"daily_limits", "schedule"}) {
        for (const auto& [key, fallback] : defaults[section].items())
            config[section][key] = coerce_int(config[section][key], fallback.get<long long>(), 0);
    }
    return config;
}

AdScheduler::AdScheduler(session::SessionManager* session_manager, QObject* parent,
                         std::filesystem::path config_cache_file)
    : QObject(parent), m_session_manager(session_manager), m_last_activity_at(ad_now()) {
    m_config_cache_file = config_cache_file.empty()
                              ? storage::storage_paths().local_data_dir / "ad_config_cache.json"
                              : std::move(config_cache_file);
    m_config = load_cached_config();
    m_nam = new QNetworkAccessManager(this);
    m_app_start_timer = new QTimer(this);
    m_app_start_timer->setSingleShot(true);
    connect(m_app_start_timer, &QTimer::timeout, this, [this] { _try_app_start(false); });
    m_idle_timer = new QTimer(this);
    m_idle_timer->setInterval(IDLE_CHECK_MS);
    connect(m_idle_timer, &QTimer::timeout, this, &AdScheduler::_try_idle);
}

AdScheduler::~AdScheduler() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

std::string AdScheduler::token() const {
    return m_session_manager != nullptr ? common::strip(m_session_manager->jwt_token()) : std::string();
}

bool AdScheduler::_ads_enabled() const {
    return coerce_bool(m_config.value("enabled", Json(true)), true);
}

void AdScheduler::start(bool immediate_app_start) {
    packet("start.request", Json{{"immediate_app_start", immediate_app_start},
                                 {"running", m_running},
                                 {"token_present", !token().empty()},
                                 {"config_enabled", m_config.value("enabled", Json(true))}});
    auto queue_forced = [this, immediate_app_start] {
        if (immediate_app_start)
            QTimer::singleShot(0, this, [this] { _try_app_start(true); });
    };
    if (m_running) {
        ad_log("scheduler.start ignored already_running=1");
        fetch_server_config();
        queue_forced();
        return;
    }
    m_running = true;
    ad_log("scheduler.start token=" + py_bool_text(!token().empty()) + " config_enabled=" + py_bool_text(_ads_enabled()));
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->installEventFilter(this);
        m_state_connection =
            connect(app, &QGuiApplication::applicationStateChanged, this, &AdScheduler::_on_application_state_changed);
    }
    m_last_activity_at = ad_now();
    emit configChanged(m_config);
    start_timers();
    fetch_server_config();
    queue_forced();
}

void AdScheduler::stop() {
    packet("stop.request", Json{{"running", m_running}});
    if (!m_running)
        return;
    ad_log("scheduler.stop");
    m_running = false;
    m_app_start_timer->stop();
    m_idle_timer->stop();
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    if (m_state_connection)
        disconnect(m_state_connection);
    m_state_connection = {};
}

void AdScheduler::reload_config() {
    fetch_server_config();
}

void AdScheduler::start_timers() {
    m_app_start_timer->stop();
    m_idle_timer->stop();
    if (!m_running || !_ads_enabled()) {
        const Json enabled = m_config.value("enabled", Json(true));
        packet("timers.blocked", Json{{"running", m_running}, {"config_enabled", enabled}});
        ad_log("timers.blocked running=" + py_bool_text(m_running) + " config_enabled=" +
               py_bool_text(common::json_truthy(enabled)));
        return;
    }
    const long long delay = coerce_int(m_config["schedule"].value("app_start_delay_seconds", Json(30)), 30, 0);
    const long long count = _daily_count(APP_START);
    const long long limit = _daily_limit(APP_START);
    if (count < limit) {
        packet("timer.app_start", Json{{"delay_seconds", delay}, {"count", count}, {"limit", limit}});
        ad_log("timer.app_start start delay_seconds=" + std::to_string(delay));
        m_app_start_timer->start(static_cast<int>(std::max(1LL, delay) * 1000));
    } else {
        packet("timer.app_start_skipped", Json{{"reason", "daily_limit"}, {"count", count}, {"limit", limit}});
        ad_log("timer.app_start skipped count=" + std::to_string(count) + " limit=" + std::to_string(limit));
    }
    m_idle_timer->start();
}

void AdScheduler::_try_app_start(bool force) {
    if (!m_running || !_ads_enabled()) {
        packet("app_start.blocked", Json{{"running", m_running},
                                         {"force", force},
                                         {"ads_enabled", _ads_enabled()},
                                         {"status", debug_status()}});
        return;
    }
    if (!force && !_limit_ok(APP_START)) {
        packet("app_start.blocked", Json{{"reason", "daily_limit"},
                                         {"force", force},
                                         {"count", _daily_count(APP_START)},
                                         {"limit", _daily_limit(APP_START)}});
        return;
    }
    if (force)
        packet("app_start.force", Json{{"count", _daily_count(APP_START)}, {"limit", _daily_limit(APP_START)}});
    _request_banner(APP_START);
}

void AdScheduler::_try_idle() {
    if (!m_running || !_ads_enabled())
        return;
    const long long idle_minutes = coerce_int(m_config["schedule"].value("idle_minutes", Json(5)), 5, 0);
    if (seconds_between(ad_now(), m_last_activity_at) < static_cast<double>(idle_minutes) * 60.0)
        return;
    if (!_limit_ok(IDLE_POPUP))
        return;
    if (!_cooldown_ok(coerce_int(m_config["schedule"].value("idle_cooldown_minutes", Json(120)), 120, 0)))
        return;
    _request_banner(IDLE_POPUP);
}

void AdScheduler::_on_application_state_changed(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive)
        return;
    if (!m_running || !_ads_enabled())
        return;
    if (_recently_active(FOCUS_AWAY_SECONDS))
        return;
    if (!_limit_ok(FOCUS_RETURN))
        return;
    if (!_cooldown_ok(coerce_int(m_config["schedule"].value("focus_cooldown_minutes", Json(180)), 180, 0)))
        return;
    _request_banner(FOCUS_RETURN);
}

bool AdScheduler::_recently_active(int seconds) const {
    return seconds_between(ad_now(), m_last_activity_at) < seconds;
}

bool AdScheduler::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        m_last_activity_at = ad_now();
        break;
    default:
        break;
    }
    Q_UNUSED(watched);
    return false;
}

// --- limits, requests and events

std::string AdScheduler::_slot(const std::string& key) const {
    const Json slot_map = m_config.value("slots", Json::object());
    const Json value = slot_map.is_object() ? slot_map.value(key, Json()) : Json();
    return common::json_truthy(value) ? common::text_form(value) : key;
}

long long AdScheduler::_daily_limit(const std::string& key) const {
    return common::json_int(m_config["daily_limits"].value(key, Json(0))).value_or(0);
}

long long AdScheduler::_daily_count(const std::string& key) const {
    auto count_of = [](const char* name) {
        const Json value = ad_state::get(name, 0);
        return common::json_truthy(value) ? common::json_int(value).value_or(0) : 0;
    };
    if (key == APP_START) {
        const long long count = count_of("app_start_count");
        if (count != 0)
            return count;
        return common::json_truthy(ad_state::get("app_start_shown", false)) ? 1 : 0;
    }
    if (key == IDLE_POPUP)
        return count_of("idle_count");
    if (key == FOCUS_RETURN)
        return count_of("focus_return_count");
    return 0;
}

bool AdScheduler::_limit_ok(const std::string& key) const {
    const long long limit = _daily_limit(key);
    if (limit <= 0)
        return true;
    return _daily_count(key) < limit;
}

std::optional<common::DateTime> AdScheduler::_last_banner_at() const {
    const std::string text = common::strip(common::truthy_text(ad_state::get("last_banner_at", "")));
    if (text.empty())
        return std::nullopt;
    return parse_local_iso(text);
}

bool AdScheduler::_cooldown_ok(long long minutes) const {
    const std::optional<common::DateTime> last = _last_banner_at();
    if (!last)
        return true;
    return seconds_between(ad_now(), *last) >= static_cast<double>(minutes) * 60.0;
}

void AdScheduler::mark_banner(const std::string& key, std::optional<long long> ad_id) {
    common::DateTime now = ad_now();
    now.microsecond = 0;
    ad_state::set("last_banner_at", common::format_isoformat(now));
    if (key == APP_START) {
        ad_state::set("app_start_shown", true);
        ad_state::increment("app_start_count");
    } else if (key == IDLE_POPUP) {
        ad_state::increment("idle_count");
    } else if (key == FOCUS_RETURN) {
        ad_state::increment("focus_return_count");
    }
    send_ad_event(_slot(key), "impression", ad_id);
}

void AdScheduler::_request_banner(const std::string& key) {
    mark_banner(key);
    const std::string slot = _slot(key);
    packet("banner.request", Json{{"key", key}, {"slot", slot}});
    ad_log("banner.request key=" + key + " slot=" + slot);
    emit showBannerRequested(QString::fromStdString(slot));
}

void AdScheduler::send_ad_event(const std::string& slot, const std::string& event, std::optional<long long> ad_id) {
    if (token().empty())
        return;
    Json body = {{"slot", common::strip(slot)}, {"event", common::strip(event)}};
    if (ad_id)
        body["ad_id"] = *ad_id;
    QNetworkRequest request(QUrl(QString::fromStdString(ads_api_base() + "/events/ad")));
    const std::string authorization = authorization_value(*m_session_manager);
    if (!authorization.empty())
        request.setRawHeader("Authorization", QByteArray::fromStdString(authorization));
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply* reply = m_nam->post(request, QByteArray::fromStdString(common::json_compact(body)));
    connect(reply, &QNetworkReply::finished, this, [reply, body] {
        packet("event.sent", Json{{"slot", body["slot"]}, {"event", body["event"]}, {"ad_id", body.value("ad_id", Json())}});
        reply->deleteLater();
    });
}

void AdScheduler::report_ad_click(const std::string& slot, std::optional<long long> ad_id) {
    send_ad_event(slot, "click", ad_id);
    packet("click.reported", Json{{"slot", slot}, {"ad_id", ad_id ? Json(*ad_id) : Json()}});
}

bool AdScheduler::request_test_banner(const std::string& raw_key, bool force) {
    const std::string key = common::strip(raw_key);
    if (key == "dashboard_side") {
        packet("test_banner.rejected", Json{{"key", key}, {"reason", "non_bottom_right_disabled"}});
        return false;
    }
    if (key != APP_START && key != IDLE_POPUP && key != FOCUS_RETURN) {
        packet("test_banner.rejected", Json{{"key", key}, {"reason", "invalid_key"}});
        return false;
    }
    if (!force && !_ads_enabled()) {
        packet("test_banner.rejected",
               Json{{"key", key}, {"reason", "ads_disabled"}, {"config_enabled", _ads_enabled()}});
        return false;
    }
    packet("test_banner.request", Json{{"key", key}, {"slot", _slot(key)}, {"force", force}});
    _request_banner(key);
    return true;
}

Json AdScheduler::debug_status() const {
    Json counts = Json::object();
    Json limits = Json::object();
    for (const char* key : {APP_START, IDLE_POPUP, FOCUS_RETURN}) {
        counts[key] = _daily_count(key);
        limits[key] = _daily_limit(key);
    }
    return Json{{"running", m_running},
                {"token_present", !token().empty()},
                {"session_ads_enabled", m_session_manager != nullptr && m_session_manager->ads_enabled()},
                {"config_enabled", _ads_enabled()},
                {"config", m_config},
                {"counts", counts},
                {"limits", limits},
                {"last_banner_at", common::truthy_text(ad_state::get("last_banner_at", ""))}};
}

// --- configuration

void AdScheduler::fetch_server_config() {
    if (token().empty()) {
        ad_log("ads/config skipped no_token=1");
        packet("config.skip", Json{{"reason", "no_token"}});
        return;
    }
    const std::string url = ads_api_base() + "/ads/config";
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    const std::string value = authorization_value(*m_session_manager);
    const bool authorization = !value.empty();
    if (authorization)
        request.setRawHeader("Authorization", QByteArray::fromStdString(value));
    packet("config.request", Json{{"method", "GET"}, {"url", url}, {"authorization_present", authorization}});
    QNetworkReply* reply = m_nam->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { on_config_reply(reply); });
}

void AdScheduler::on_config_reply(QNetworkReply* reply) {
    try {
        const QVariant status_value = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const Json status = status_value.isValid() ? Json(status_value.toInt()) : Json();
        if (reply->error() != QNetworkReply::NoError) {
            packet("config.response_error", Json{{"status", status}, {"error", reply->errorString().toStdString()}});
            reply->deleteLater();
            return;
        }
        const Json payload = common::json_parse(QString::fromUtf8(reply->readAll()).toStdString());
        packet("config.response", Json{{"status", status}, {"payload", payload}});
        if (!payload.is_object() || payload.value("ok", Json()) == Json(false)) {
            packet("config.ignored", Json{{"reason", "not_ok"}, {"payload", payload}});
            reply->deleteLater();
            return;
        }
        const Json data = payload.value("data", Json());
        m_config = normalize_ad_config(data.is_object() ? data : Json::object());
        save_cached_config();
        ad_log("ads/config loaded enabled=" + py_bool_text(_ads_enabled()) + " delay=" +
               common::json_text(m_config["schedule"]["app_start_delay_seconds"]) +
               " app_start_limit=" + common::json_text(m_config["daily_limits"][APP_START]));
        emit configChanged(m_config);
        if (m_running)
            start_timers();
    } catch (const std::exception& error) {
        packet("config.parse_error", Json{{"error", error.what()}});
    }
    reply->deleteLater();
}

Json AdScheduler::load_cached_config() const {
    try {
        std::ifstream in(m_config_cache_file, std::ios::binary);
        if (!in)
            return default_ad_config();
        std::ostringstream text;
        text << in.rdbuf();
        return normalize_ad_config(common::json_parse(text.str()));
    } catch (const std::exception&) {
        return default_ad_config();
    }
}

void AdScheduler::save_cached_config() const {
    try {
        std::filesystem::create_directories(m_config_cache_file.parent_path());
        std::ofstream out(m_config_cache_file, std::ios::binary | std::ios::trunc);
        out << common::json_pretty(m_config, 2);
    } catch (const std::exception&) {
        // The new settings hold for this run all the same.
    }
}

}  // namespace ovra::features::ads
