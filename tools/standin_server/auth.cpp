// Session and account endpoints.
//   GET  /api/auth/session/check?session_token=T   knob "session": {"status", "error"}; a token in
//                                                  "revoked_sessions" answers "revoked"
//   POST /api/auth/logout                          adds the bearer token to "logged_out_tokens"
//   GET  /api/auth/me                              {"ok", "data": {"user": the "account" knob}}
//   POST /api/auth/sso-ticket  {"redirect"}        {"ok", "data": {"sso_url"}}
//   PATCH  /api/account/me  {"display_name", "phone", "email"}   merged into "account"
//   DELETE /api/account/me                         sets "account_withdrawn"
//   GET  /api/calendar/credentials                 {"ok", "data": the "calendar_credentials" knob}
// Every endpoint but the session check wants "Authorization: Bearer <token>"; tokens listed in
// "revoked_tokens" are refused with 401.

#include "tools/standin_server/standin.h"

#include <algorithm>

namespace standin {
namespace {

bool listed(const Json& list, const std::string& value) {
    if (!list.is_array())
        return false;
    return std::any_of(list.begin(), list.end(), [&](const Json& item) { return item == value; });
}

Reply session_check(const Call& call, State& state) {
    std::string session_token = call.param("session_token");
    if (session_token.empty())
        return Reply::json(error_envelope("session_not_found"), 401);
    if (listed(state.get(Json::json_pointer("/revoked_sessions")), session_token))
        return Reply::json(ok_envelope(Json{{"status", "revoked"}}));
    std::string error = state.get(Json::json_pointer("/session/error"), "").get<std::string>();
    if (!error.empty())
        return Reply::json(error_envelope(error), 401);
    Json status = state.get(Json::json_pointer("/session/status"), "active");
    return Reply::json(ok_envelope(Json{{"status", status}, {"server_time", server_time_now()}}));
}

Reply account_me(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    if (state.get(Json::json_pointer("/account_withdrawn"), false) == true)
        return Reply::json(error_envelope("account_not_found", "계정을 찾을 수 없습니다."), 404);
    return Reply::json(ok_envelope(Json{{"user", state.get(Json::json_pointer("/account"), Json::object())}}));
}

Reply account_update(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    if (!call.json.is_object())
        return Reply::json(error_envelope("bad_request", "JSON 본문이 필요합니다."), 400);
    Json account = state.get(Json::json_pointer("/account"), Json::object());
    for (const char* key : {"display_name", "phone", "email"}) {
        if (call.json.contains(key))
            account[key] = call.json[key];
    }
    account["updated_at"] = server_time_now();
    state.set(Json::json_pointer("/account"), account);
    return Reply::json(ok_envelope(Json{{"user", account}}));
}

Reply account_withdraw(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    state.set(Json::json_pointer("/account_withdrawn"), true);
    return Reply::json(ok_envelope(Json::object()));
}

Reply logout(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    Json tokens = state.get(Json::json_pointer("/logged_out_tokens"), Json::array());
    tokens.push_back(call.bearer());
    state.set(Json::json_pointer("/logged_out_tokens"), tokens);
    return Reply::json(Json{{"ok", true}});
}

Reply sso_ticket(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    std::string redirect = "home";
    if (call.json.is_object() && call.json.value("redirect", Json()).is_string())
        redirect = call.json["redirect"].get<std::string>();
    std::string url = state.base_url() + "/sso?ticket=standin-ticket&redirect=" + redirect;
    return Reply::json(ok_envelope(Json{{"sso_url", url}}));
}

Reply calendar_credentials(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    return Reply::json(ok_envelope(state.get(Json::json_pointer("/calendar_credentials"), Json::object())));
}

GroupRegistration auth("auth", [](Registry& r) {
    r.defaults(Json{{"session", {{"status", "active"}, {"error", ""}}},
                    {"revoked_sessions", Json::array()},
                    {"revoked_tokens", Json::array()},
                    {"logged_out_tokens", Json::array()},
                    {"account_withdrawn", false},
                    {"account",
                     {{"id", 1001},
                      {"login_id", "planner01"},
                      {"display_name", "김설계"},
                      {"email", "planner01@example.com"},
                      {"phone", "010-1234-5678"},
                      {"role", "user"},
                      {"is_admin", false},
                      {"provider", "local"},
                      {"organization_id", 7},
                      {"organization_name", "오브라 지점"},
                      {"updated_at", "2026-01-02T09:00:00"}}},
                    {"calendar_credentials",
                     {{"installed",
                       {{"client_id", "standin-client.apps.example"},
                        {"client_secret", "standin-secret"},
                        {"auth_uri", "http://127.0.0.1/oauth/auth"},
                        {"token_uri", "http://127.0.0.1/oauth/token"},
                        {"redirect_uris", Json::array({"http://localhost"})}}}}}});
    r.route("GET", "/api/auth/session/check", session_check);
    r.route("POST", "/api/auth/logout", logout);
    r.route("GET", "/api/auth/me", account_me);
    r.route("POST", "/api/auth/sso-ticket", sso_ticket);
    r.route("PATCH", "/api/account/me", account_update);
    r.route("DELETE", "/api/account/me", account_withdraw);
    r.route("GET", "/api/calendar/credentials", calendar_credentials);
});

}  // namespace
}  // namespace standin
