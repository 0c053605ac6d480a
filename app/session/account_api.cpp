#include "app/session/account_api.h"

#include <chrono>
#include <thread>
#include <utility>

#include "app/common/account_state.h"
#include "app/common/logging.h"
#include "app/common/server_base.h"
#include "app/common/text.h"

namespace ovra::session {

namespace {

using common::HttpResponse;
using common::json_truthy;
using common::profile_text;

const char* const kNoToken = "로그인 토큰이 없습니다.";

Json with_meta(Json profile, const std::string& source, const std::string& api_error) {
    if (!profile.is_object())
        profile = Json::object();
    profile["_meta"] = Json{{"source", source}, {"api_error", api_error}};
    return profile;
}

Json object_or_empty(const Json& value) {
    return value.is_object() ? value : Json::object();
}

bool any_present(const Json& source, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = source.find(key);
        if (it != source.end() && json_truthy(*it))
            return true;
    }
    return false;
}

Json member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

Json read_profile_once(const std::string& token, const Json& snapshot) {
    common::HttpRequest request;
    request.url = common::api_url(ACCOUNT_READ_URL);
    request.headers = account_headers(token);
    request.timeout_seconds = ACCOUNT_READ_ATTEMPT_SECONDS;
    request.total_timeout_seconds = ACCOUNT_READ_ATTEMPT_SECONDS;
    return merge_account_reply(common::http_send(request), snapshot);
}

}  // namespace

Json read_profile_reply(const HttpResponse& reply, const Json& snapshot) {
    Json payload = read_api_json(reply);
    raise_for_api_error(reply, payload);
    Json profile = unwrap_profile(payload);
    Json data = payload.contains("data") ? payload["data"] : Json::object();
    if (data.is_object() && data.contains("role") && !profile.contains("role"))
        profile["role"] = data["role"];
    Json normalized = common::normalize_profile(profile);
    if (!any_present(profile, {"email", "mail"}) && json_truthy(member(snapshot, "email")))
        normalized["email"] = snapshot["email"];
    if (!any_present(profile, {"phone", "phone_number", "mobile"}) && json_truthy(member(snapshot, "phone")))
        normalized["phone"] = snapshot["phone"];
    return normalized;
}

Json merge_account_reply(const HttpResponse& reply, const Json& snapshot) {
    Json normalized = read_profile_reply(reply, snapshot);
    common::update_profile(normalized);
    return with_meta(normalized, "api", "");
}

Json read_api_json(const HttpResponse& reply) {
    Json payload;
    try {
        payload = common::json_parse(reply.body);
    } catch (const JsonError&) {
        throw AccountApiError("서버 응답을 JSON으로 해석할 수 없습니다.");
    }
    if (!payload.is_object())
        throw AccountApiError("서버 응답 형식이 올바르지 않습니다.");
    return payload;
}

void raise_for_api_error(const HttpResponse& reply, const Json& payload) {
    Json ok = member(payload, "ok");
    bool refused = ok.is_boolean() && !ok.get<bool>();
    if (reply.status < 400 && !refused)
        return;
    Json data = object_or_empty(member(payload, "data"));
    for (const Json& candidate :
         {member(payload, "message"), member(payload, "error"), member(data, "message"), member(data, "error")}) {
        if (json_truthy(candidate))
            throw AccountApiError(candidate.is_string() ? candidate.get<std::string>() : common::json_text(candidate),
                                  reply.status);
    }
    throw AccountApiError("계정 API 요청 실패 (" + std::to_string(reply.status) + ")", reply.status);
}

common::HttpHeaders account_headers(const std::string& token) {
    return {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}, {"Content-Type", "application/json"}};
}

Json unwrap_profile(const Json& envelope) {
    Json source = envelope.is_object() && envelope.contains("data") ? envelope["data"] : envelope;
    if (!source.is_object())
        return Json::object();
    Json picked = source;
    for (const char* key : {"user", "account", "profile"}) {
        auto it = source.find(key);
        if (it != source.end() && json_truthy(*it)) {
            picked = *it;
            break;
        }
    }
    return picked.is_object() ? picked : Json::object();
}

Json sanitize_update_patch(const Json& patch) {
    Json cleaned = Json::object();
    if (!patch.is_object())
        return cleaned;
    static const std::pair<const char*, const char*> mutable_fields[] = {
        {"name", "display_name"}, {"phone", "phone"}, {"email", "email"}};
    for (const auto& [page_key, server_key] : mutable_fields) {
        if (patch.contains(page_key))
            cleaned[server_key] = profile_text(patch[page_key]);
    }
    return cleaned;
}

bool is_retryable_account_error(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError&) {
        return true;
    } catch (const common::ConnectionError&) {
        return true;
    } catch (const AccountApiError& e) {
        auto status = e.status_code();
        return status && (*status == 500 || *status == 502 || *status == 503 || *status == 504);
    } catch (...) {
        return false;
    }
}

std::optional<std::string> transport_failure_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const common::ConnectionError&) {
        return "서버에 연결할 수 없습니다. 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
    } catch (const TimeoutError&) {
        return "서버가 응답하지 않습니다. 잠시 후 다시 시도해 주세요.";
    } catch (...) {
        return std::nullopt;
    }
}

Json get_current_account(const std::string& token) {
    Json snapshot = common::get_profile();
    if (token.empty())
        return with_meta(snapshot, "login", kNoToken);
    const int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1) {
            double pause = ACCOUNT_READ_RETRY_DELAYS[attempt - 2];
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        }
        try {
            return read_profile_once(token, snapshot);
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            if (attempt < attempts && is_retryable_account_error(error))
                continue;
            std::string text;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                text = e.what();
            } catch (...) {
                text = "unknown error";
            }
            if (std::optional<std::string> said = transport_failure_text(error)) {
                common::log::get("app.account_api")->warn("account read failed: {}", text);
                text = *said;
            }
            return with_meta(common::get_profile(), "login", text);
        }
    }
    return with_meta(common::get_profile(), "login", "");
}

Json update_current_account(const std::string& token, const Json& patch) {
    Json cleaned = sanitize_update_patch(patch);
    if (token.empty())
        throw AccountApiError(kNoToken);
    if (cleaned.empty())
        throw AccountApiError("변경할 항목이 없습니다.");
    common::HttpRequest request;
    request.method = "PATCH";
    request.url = common::api_url(ACCOUNT_WRITE_URL);
    request.headers = account_headers(token);
    // Over its whole transfer, name look-up included: a reply that keeps trickling in ends too.
    request.timeout_seconds = ACCOUNT_TIMEOUT_SECONDS;
    request.total_timeout_seconds = ACCOUNT_TIMEOUT_SECONDS;
    HttpResponse reply = common::http_send_json(std::move(request), cleaned);
    Json payload = read_api_json(reply);
    raise_for_api_error(reply, payload);
    Json profile = unwrap_profile(payload);
    Json next;
    if (profile.empty()) {
        Json overlay = cleaned;
        if (overlay.contains("display_name"))
            overlay["name"] = overlay["display_name"];
        next = common::get_profile();
        for (const auto& [key, value] : overlay.items())
            next[key] = value;
    } else {
        next = common::normalize_profile(profile);
        static const std::pair<const char*, const char*> fills[] = {
            {"email", "email"}, {"phone", "phone"}, {"name", "display_name"}};
        for (const auto& [field, patch_key] : fills) {
            if (!json_truthy(next[field]) && json_truthy(member(cleaned, patch_key)))
                next[field] = cleaned[patch_key];
        }
    }
    return with_meta(common::update_profile(next), "api", "");
}

Json withdraw_current_account(const std::string& token) {
    if (token.empty())
        throw AccountApiError(kNoToken);
    common::HttpRequest request;
    request.method = "DELETE";
    request.url = common::api_url(ACCOUNT_WRITE_URL);
    request.headers = account_headers(token);
    request.timeout_seconds = ACCOUNT_TIMEOUT_SECONDS;
    HttpResponse reply = common::http_send(request);
    Json payload = read_api_json(reply);
    raise_for_api_error(reply, payload);
    common::clear_account();
    return Json{{"ok", true}};
}

std::string request_sso_ticket(const std::string& token, const std::string& redirect) {
    if (token.empty())
        throw AccountApiError("missing token");
    std::string target = (redirect == "home" || redirect == "mypage" || redirect == "support") ? redirect : "home";
    HttpResponse reply;
    try {
        reply = common::http_send_json("POST", common::api_url(SSO_TICKET_URL), Json{{"redirect", target}},
                                       account_headers(token), ACCOUNT_TIMEOUT_SECONDS);
    } catch (const TimeoutError&) {
        throw AccountApiError("network error");
    } catch (const common::ConnectionError&) {
        throw AccountApiError("network error");
    }
    return read_sso_ticket_reply(reply);
}

std::string read_sso_ticket_reply(const HttpResponse& reply) {
    Json payload = read_api_json(reply);
    if (reply.status >= 400 || !json_truthy(member(payload, "ok"))) {
        // An error of blanks only would reach the planner as an empty message.
        const std::string error = profile_text(member(payload, "error"));
        throw AccountApiError(error.empty() ? "sso_ticket_failed" : error);
    }
    Json data = member(payload, "data");
    if (!json_truthy(data))
        data = Json::object();
    if (!data.is_object())
        throw AccountApiError("empty sso_url");
    std::string url = profile_text(member(data, "sso_url"));
    if (url.empty())
        throw AccountApiError("empty sso_url");
    return url;
}

std::optional<Json> fetch_calendar_credentials(const std::string& token) {
    if (token.empty())
        return std::nullopt;
    auto logger = common::log::get("app.account_api");
    try {
        HttpResponse reply = common::http_get(common::api_url(CALENDAR_CREDENTIALS_URL), {}, account_headers(token),
                                              ACCOUNT_TIMEOUT_SECONDS);
        if (reply.status >= 400) {
            logger->debug("fetch_calendar_credentials: 서버 응답 {} — 캘린더 credentials 미수령", reply.status);
            return std::nullopt;
        }
        Json payload = reply.json();
        if (!payload.is_object()) {
            logger->debug("fetch_calendar_credentials: 응답 형식 오류 — dict 아님");
            return std::nullopt;
        }
        Json data = member(payload, "data");
        if (!data.is_object() || data.empty()) {
            logger->debug("fetch_calendar_credentials: data 필드 없거나 비어 있음");
            return std::nullopt;
        }
        return data;
    } catch (const std::exception& e) {
        logger->debug("fetch_calendar_credentials: 예외 발생 — {}", e.what());
        return std::nullopt;
    }
}

}  // namespace ovra::session
