#include "app/session/session_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QCoreApplication>
#include <QPointer>

#include "app/common/account_state.h"
#include "app/common/app_identity.h"
#include "app/common/exception_hooks.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/common/version.h"
#include "app/session/account_api.h"
#include "app/session/usage_tracker.h"
#include "app/support/error_reporter.h"
#include "app/support/notification_state.h"

namespace ovra::session {

namespace {

// Text of a reply member: "" for null, false, 0 and "", else its text.
std::string member_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !common::json_truthy(*it))
        return {};
    return common::text_form(*it);
}

// One debug line on standard output for the ad and session diagnostics.
void ad_packet(const std::string& event, const Json& payload) {
    Json body = payload.is_object() ? payload : Json::object();
    std::string line = "[ad-packet][session][" + event + "] " + common::json_compact(body) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

long long usage_quantity(const Json& quantity) {
    long long amount = 1;
    if (quantity.is_number_integer()) {
        amount = quantity.get<long long>();
    } else if (quantity.is_number_float()) {
        double value = quantity.get<double>();
        amount = std::isfinite(value) ? static_cast<long long>(std::trunc(value)) : 1;
    } else if (quantity.is_boolean()) {
        amount = quantity.get<bool>() ? 1 : 0;
    } else if (quantity.is_string()) {
        amount = common::py_int(quantity.get<std::string>()).value_or(1);
    }
    return amount < 1 ? 1 : amount;
}

}  // namespace

bool coerce_bool(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    std::string text = common::lower(common::strip(common::text_form(value)));
    return text == "1" || text == "true" || text == "on" || text == "y" || text == "yes";
}

bool login_ads_enabled(const Json& token_data) {
    if (!token_data.is_object())
        return false;
    if (token_data.contains("ads_enabled"))
        return coerce_bool(token_data["ads_enabled"]);
    const Json user = token_data.value("user", Json());
    return user.is_object() && user.contains("ads_enabled") && coerce_bool(user["ads_enabled"]);
}

QString session_end_message(const std::string& reason) {
    if (reason == "session_revoked" || reason == "revoked")
        return QStringLiteral("다른 기기에서 로그인되어 현재 세션이 종료되었습니다.");
    if (reason == "session_expired" || reason == "expired")
        return QStringLiteral("세션이 만료되었습니다. 다시 로그인해 주세요.");
    if (reason == "session_not_found" || reason == "not_found")
        return QStringLiteral("세션 정보를 찾을 수 없습니다. 다시 로그인해 주세요.");
    return QStringLiteral("세션이 종료되었습니다.");
}

SessionManager::SessionManager(QObject* parent) : QObject(parent) {
    m_support_notification_state = support::load_state();
    m_support_notification_snapshot = support::make_snapshot(Json::object());
    m_timer = new QTimer(this);
    m_timer->setInterval(HEARTBEAT_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &SessionManager::do_heartbeat);
}

void SessionManager::start(const std::string& token, const std::string& session_token) {
    m_jwt_token = common::strip(token);
    m_session_token = common::strip(session_token);
    m_revoked = false;
    m_last_account = nullptr;
    ad_packet("session.start",
              Json{{"token_present", !m_jwt_token.empty()}, {"session_token_present", !m_session_token.empty()}});
    m_timer->start();
    // The login refreshes the account for the pages at this moment: the first beat leaves the
    // account read to it, so the server is asked once.
    QTimer::singleShot(0, this, [this] { beat(false); });
    // Reports that were not confirmed go out again with the new login.
    try {
        support::set_jwt_token(m_jwt_token);
        support::flush_queue_async();
    } catch (...) {
    }
}

void SessionManager::stop() {
    m_timer->stop();
}

void SessionManager::logout() {
    if (m_jwt_token.empty())
        return;
    common::HttpRequest request;
    request.method = "POST";
    request.url = common::api_url("/auth/logout");
    request.headers = {{"Authorization", "Bearer " + m_jwt_token}, {"Content-Type", "application/json"}};
    request.body = "{}";
    request.has_body = true;
    request.timeout_seconds = m_request_timeout;
    send(std::move(request), [](const ServerReply&) {});
}

common::HttpHeaders SessionManager::auth_header() const {
    return {{"Authorization", "Bearer " + m_jwt_token}};
}

void SessionManager::send(common::HttpRequest request, ReplyHandler handler) {
    QPointer<SessionManager> self(this);
    common::start_daemon_thread("ovra-session", [request = std::move(request), handler = std::move(handler), self] {
        ServerReply reply;
        try {
            common::HttpResponse response = common::http_send(request);
            reply.status = response.status;
            reply.body = std::move(response.body);
        } catch (const std::exception&) {
            reply.failed = true;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // Handled on the GUI thread, and only while the manager still exists.
        QMetaObject::invokeMethod(
            app,
            [self, handler, reply] {
                if (self)
                    handler(reply);
            },
            Qt::QueuedConnection);
    });
}

void SessionManager::do_heartbeat() {
    beat(true);
}

void SessionManager::beat(bool with_account) {
    if (m_session_token.empty())
        return;
    request_session_check();
    request_support_notifications();
    if (with_account)
        request_account();
}

void SessionManager::request_session_check() {
    common::HttpRequest request;
    request.url = common::api_url("/auth/session/check");
    request.query = {{"session_token", m_session_token}};
    request.headers = auth_header();
    request.timeout_seconds = m_request_timeout;
    send(std::move(request), [this](const ServerReply& reply) { on_heartbeat_reply(reply); });
}

void SessionManager::request_support_notifications() {
    if (m_jwt_token.empty())
        return;
    common::HttpRequest request;
    request.url = common::api_url("/support/notifications");
    request.query = {{"since", support::get_since(m_support_notification_state)}};
    request.headers = auth_header();
    request.timeout_seconds = m_request_timeout;
    send(std::move(request), [this](const ServerReply& reply) { on_support_notifications_reply(reply); });
}

void SessionManager::request_account() {
    if (m_jwt_token.empty())
        return;
    common::HttpRequest request;
    request.url = common::api_url(ACCOUNT_READ_URL);
    request.headers = account_headers(m_jwt_token);
    request.timeout_seconds = m_request_timeout;
    send(std::move(request), [this](const ServerReply& reply) { on_account_reply(reply); });
}

void SessionManager::on_account_reply(const ServerReply& reply) {
    if (reply.failed || m_revoked)
        return;
    Json profile;
    try {
        common::HttpResponse response;
        response.status = reply.status;
        response.body = reply.body;
        profile = merge_account_reply(response, common::get_profile());
    } catch (const std::exception&) {
        // A refused or unreadable answer changes nothing; the next beat asks again.
        return;
    }
    Json details = profile;
    details.erase("_meta");
    if (details == m_last_account)
        return;
    m_last_account = details;
    emit accountInfoUpdated(profile);
}

void SessionManager::revoke(const std::string& reason) {
    m_timer->stop();
    // Several checks may be in flight when the server revokes: the session ends once.
    if (m_revoked)
        return;
    m_revoked = true;
    emit session_revoked(session_end_message(reason));
}

void SessionManager::on_heartbeat_reply(const ServerReply& reply) {
    // The body decides, whatever the status: a 401 may carry the reason.
    std::string reason;
    try {
        Json payload = common::json_parse(reply.body);
        if (!payload.is_object())
            return;
        auto ok = payload.find("ok");
        if (ok != payload.end() && ok->is_boolean() && !ok->get<bool>()) {
            std::string code = common::strip(member_text(payload, "error"));
            if (code == "session_revoked" || code == "session_expired" || code == "session_not_found")
                reason = code;
        } else {
            Json data = payload.contains("data") ? payload["data"] : Json::object();
            auto status = data.is_object() ? data.find("status") : data.end();
            if (data.is_object() && status != data.end() && status->is_string()) {
                std::string value = status->get<std::string>();
                if (value == "revoked" || value == "expired" || value == "not_found")
                    reason = value;
            }
        }
    } catch (const std::exception&) {
        return;
    }
    if (!reason.empty())
        revoke(reason);
}

void SessionManager::on_support_notifications_reply(const ServerReply& reply) {
    if (reply.failed || reply.status >= 400)
        return;
    Json snapshot;
    Json unseen = Json::array();
    try {
        Json payload = common::json_parse(reply.body);
        if (!payload.is_object())
            return;
        auto ok = payload.find("ok");
        if (ok != payload.end() && ok->is_boolean() && !ok->get<bool>())
            return;
        Json data = payload.contains("data") && payload["data"].is_object() ? payload["data"] : Json::object();
        snapshot = support::make_snapshot(data);
        Json announced = m_support_notification_state.value("notified_reply_ids", Json::array());
        Json reply_ids = Json::array();
        for (const auto& item : snapshot["new_replies"]) {
            if (!item.is_object())
                continue;
            auto id = support::reply_id(item.value("id", Json()));
            if (!id)
                continue;
            reply_ids.push_back(*id);
            if (std::find(announced.begin(), announced.end(), Json(*id)) == announced.end())
                unseen.push_back(item);
        }
        m_support_notification_state = support::remember_reply_ids(m_support_notification_state, reply_ids);
        if (common::json_truthy(snapshot["server_time"]))
            m_support_notification_state["last_seen_reply_at"] = snapshot["server_time"];
        support::save_state(m_support_notification_state);
        m_support_notification_snapshot = snapshot;
    } catch (const std::exception&) {
        return;
    }
    emit support_notifications_updated(snapshot);
    if (!unseen.empty()) {
        Json open_count = snapshot.contains("open_count") ? snapshot["open_count"] : Json(0);
        Json server_time = snapshot.contains("server_time") ? snapshot["server_time"] : Json("");
        emit support_notification_alert(Json{{"new_admin_reply_count", unseen.size()},
                                             {"new_replies", unseen},
                                             {"open_count", open_count},
                                             {"server_time", server_time}});
    }
}

void SessionManager::mark_support_notifications_viewed() {
    Json snapshot = m_support_notification_snapshot;
    Json reply_ids = Json::array();
    for (const auto& item : snapshot["new_replies"]) {
        if (!item.is_object())
            continue;
        if (auto id = support::reply_id(item.value("id", Json())))
            reply_ids.push_back(*id);
    }
    m_support_notification_state = support::remember_reply_ids(m_support_notification_state, reply_ids);
    snapshot["new_admin_reply_count"] = 0;
    snapshot["open_count"] = 0;
    snapshot["badge_count"] = 0;
    snapshot["new_replies"] = Json::array();
    std::string server_time = common::strip(common::text_form(snapshot.value("server_time", Json())));
    if (server_time.empty())
        server_time = support::get_since(m_support_notification_state);
    snapshot["server_time"] = server_time;
    m_support_notification_state["last_seen_reply_at"] = server_time;
    support::save_state(m_support_notification_state);
    m_support_notification_snapshot = snapshot;
    emit support_notifications_updated(snapshot);
}

void SessionManager::check_version_and_start(std::function<void()> on_done) {
    common::HttpRequest request;
    request.url = common::api_url("/app/version");
    request.query = {{"app_code", common::APP_CODE}, {"platform", common::VERSION_CHECK_PLATFORM}};
    request.timeout_seconds = m_request_timeout;
    send(std::move(request),
         [this, on_done = std::move(on_done)](const ServerReply& reply) { on_version_reply(reply, on_done); });
}

void SessionManager::on_version_reply(const ServerReply& reply, const std::function<void()>& on_done) {
    bool needed = false;
    bool forced = false;
    std::string download_url;
    std::string notes;
    std::string latest;
    try {
        if (!reply.failed && reply.status < 400) {
            Json payload = common::json_parse(reply.body);
            if (payload.is_object() && common::json_truthy(payload.value("ok", Json()))) {
                Json data = payload.contains("data") && payload["data"].is_object() ? payload["data"] : Json::object();
                latest = common::strip(member_text(data, "version"));
                std::string minimum = common::strip(member_text(data, "minimum_supported_version"));
                download_url = common::strip(member_text(data, "download_url"));
                notes = member_text(data, "release_notes");
                needed = !latest.empty() && common::version_lt(common::APP_VERSION, latest);
                forced = needed && (coerce_bool(data.value("force_update", Json(false))) ||
                                    common::version_lt(common::APP_VERSION, minimum));
            }
        }
    } catch (const std::exception&) {
        // An unreadable answer must not block the start.
        needed = false;
    }
    if (needed)
        emit version_update_required(QString::fromStdString(download_url), QString::fromStdString(notes), forced,
                                     QString::fromStdString(latest));
    else if (on_done)
        on_done();
}

void SessionManager::track_usage(const std::string& event_code, const Json& quantity, const Json& metadata) {
    if (m_jwt_token.empty())
        return;
    std::string code = common::strip(event_code);
    if (code.empty())
        return;
    Json body{{"event_code", code}, {"quantity", usage_quantity(quantity)}};
    Json clean = session::sanitize_metadata(metadata);
    if (!clean.empty())
        body["metadata"] = clean;
    Json headers = Json::object();
    for (const auto& [name, value] : auth_header())
        headers[name] = value;
    session::track_usage_async(common::api_url("/events/usage"), headers, body);
}

}  // namespace ovra::session
