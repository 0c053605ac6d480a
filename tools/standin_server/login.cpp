// Login pages and endpoints.
//   GET  /login.html                           ID/password form posting to /api/auth/login, then
//                                              on to the success page; social buttons that go to
//                                              /api/oauth/<provider>/redirect
//   POST /api/auth/login  {"login_id" | "username", "password"}
//                                              knob "login": {"login_id", "password"} (the demo
//                                              account planner01 / ovra-demo); answers {"token",
//                                              "session_token", "expires_at", "user": "account"}
//   GET  /oauth-success.html                   the page a finished login ends on
//   GET  /api/oauth/<provider>/redirect?pickup_id=P
//                                              the provider login (done at once): P becomes
//                                              ready, then 302 to oauth-success.html?token=…&session_token=…
//                                              (both success addresses carry the account as the item "user")
//   GET  /api/oauth/pickup/<P>                 knob "oauth": {"pickup"}: "auto" (ready once the
//                                              redirect saw P), "ready", "pending" (never ready),
//                                              "refuse" ({"ok": false}); "delay_ms" answers late
// Tokens are unsigned JSON Web Tokens naming the account; session tokens are listed in
// "issued_sessions" (revoke one through "revoked_sessions", or all through "session").

#include "tools/standin_server/standin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace standin {
namespace {

// A fresh login for the account knob: tokens, expiry and the user.
Json issue_login(State& state, const std::string& provider) {
    static std::atomic<int> counter{0};
    const int n = ++counter;
    Json account = state.get(Json::json_pointer("/account"), Json::object());
    Json claims{{"sub", account.value("id", Json())},
                {"login_id", account.value("login_id", Json())},
                {"name", account.value("display_name", Json())},
                {"role", account.value("role", Json())},
                {"provider", provider}};
    const std::string token = base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims.dump()) + ".standin";
    const std::string session_token = "standin-session-" + std::to_string(n);
    Json issued = state.get(Json::json_pointer("/issued_sessions"), Json::array());
    issued.push_back(session_token);
    state.set(Json::json_pointer("/issued_sessions"), issued);
    account["provider"] = provider;
    account["ads_enabled"] = state.get(Json::json_pointer("/ads/enabled"), true);
    return Json{
        {"token", token}, {"session_token", session_token}, {"expires_at", "2099-12-31T23:59:59"}, {"user", account}};
}

std::string success_target(const Json& login) {
    return "/oauth-success.html?token=" + percent_encode(login["token"].get<std::string>()) +
           "&session_token=" + percent_encode(login["session_token"].get<std::string>()) +
           "&expires_at=" + percent_encode(login["expires_at"].get<std::string>()) +
           "&login_id=" + percent_encode(login["user"].value("login_id", "")) +
           "&display_name=" + percent_encode(login["user"].value("display_name", "")) +
           "&user=" + percent_encode(login["user"].dump());
}

const char* const kLoginPage = R"(<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<title>오브라 로그인</title>
<style>
body{margin:0;font-family:'Noto Sans CJK KR',sans-serif;background:#f0f4f9;display:flex;justify-content:center;}
main{width:340px;margin-top:48px;background:#fff;border-radius:12px;padding:28px;box-shadow:0 1px 3px #0002;}
h1{font-size:22px;margin:0 0 20px;}
.field{margin-bottom:12px;}
label{display:block;font-size:13px;color:#4b5563;margin-bottom:4px;}
input[type=text],input[type=password]{width:100%;box-sizing:border-box;padding:10px;border:1px solid #d1d5db;border-radius:8px;font-size:15px;}
button{width:100%;padding:11px;border:0;border-radius:8px;background:#1a5fb4;color:#fff;font-size:15px;cursor:pointer;}
#error{color:#b91c1c;font-size:13px;min-height:18px;margin:8px 0;}
.social{display:flex;gap:8px;margin-top:16px;}
.social a{flex:1;text-align:center;padding:9px 0;border:1px solid #d1d5db;border-radius:8px;color:#374151;text-decoration:none;font-size:13px;}
</style>
</head>
<body>
<main>
<h1>오브라 로그인</h1>
<form id="loginForm">
<div class="field"><label for="login_id">아이디</label><input type="text" id="login_id" name="login_id" autocomplete="username"></div>
<div class="field"><label for="password">비밀번호</label><input type="password" id="password" name="password" autocomplete="current-password"></div>
<div id="error"></div>
<button type="submit" id="submit">로그인</button>
</form>
<div class="social">
<a id="google" href="/api/oauth/google/redirect">구글</a>
<a id="kakao" href="/api/oauth/kakao/redirect">카카오</a>
<a id="naver" href="/api/oauth/naver/redirect">네이버</a>
</div>
</main>
<script>
document.getElementById('loginForm').addEventListener('submit', function (event) {
  event.preventDefault();
  var error = document.getElementById('error');
  error.textContent = '';
  fetch('/api/auth/login', {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({login_id: document.getElementById('login_id').value,
                          password: document.getElementById('password').value})
  }).then(function (response) { return response.json(); }).then(function (reply) {
    if (!reply.ok) { error.textContent = reply.message || '로그인에 실패했습니다.'; return; }
    var d = reply.data;
    location.href = '/oauth-success.html?token=' + encodeURIComponent(d.token) +
      '&session_token=' + encodeURIComponent(d.session_token) +
      '&expires_at=' + encodeURIComponent(d.expires_at) +
      '&login_id=' + encodeURIComponent(d.user.login_id || '') +
      '&display_name=' + encodeURIComponent(d.user.display_name || '') +
      '&user=' + encodeURIComponent(JSON.stringify(d.user));
  }).catch(function () { error.textContent = '서버에 연결할 수 없습니다.'; });
});
</script>
</body>
</html>
)";

Reply login_page(const Call&, State&) {
    return Reply::text(kLoginPage, 200, "text/html; charset=utf-8");
}

Reply success_page(const Call&, State&) {
    return Reply::text(
        "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><title>로그인 완료</title></head>"
        "<body><p>로그인이 완료되었습니다. 앱으로 돌아가 주세요.</p></body></html>",
        200, "text/html; charset=utf-8");
}

Reply login(const Call& call, State& state) {
    std::string login_id;
    std::string password;
    if (call.json.is_object()) {
        login_id = call.json.value("login_id", call.json.value("username", ""));
        password = call.json.value("password", "");
    } else {
        login_id = call.has_param("login_id") ? call.param("login_id") : call.param("username");
        password = call.param("password");
    }
    login_id.erase(0, login_id.find_first_not_of(" \t"));
    login_id.erase(login_id.find_last_not_of(" \t") + 1);
    Json expected = state.get(Json::json_pointer("/login"), Json::object());
    if (login_id != expected.value("login_id", "") || password != expected.value("password", "") || password.empty())
        return Reply::json(error_envelope("invalid_credentials", "아이디 또는 비밀번호가 올바르지 않습니다."), 401);
    return Reply::json(ok_envelope(issue_login(state, "local")));
}

const std::string kRedirectPrefix = "/api/oauth/";

Reply oauth(const Call& call, State& state) {
    const std::string rest = call.path.substr(kRedirectPrefix.size());
    if (rest.rfind("pickup/", 0) == 0) {
        const std::string id = rest.substr(7);
        const long long delay = state.get(Json::json_pointer("/oauth/delay_ms"), 0).get<long long>();
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const std::string mode = state.get(Json::json_pointer("/oauth/pickup"), "auto").get<std::string>();
        if (mode == "refuse")
            return Reply::json(Json{{"ok", false}, {"error", "pickup_not_found"}});
        Json completed = state.get(Json::json_pointer("/oauth/completed"), Json::object());
        const bool ready = mode == "ready" || (mode == "auto" && completed.contains(id));
        if (!ready)
            return Reply::json(ok_envelope(Json{{"ready", false}}));
        Json login = issue_login(state, completed.value(id, "google"));
        Json data{{"ready", true}};
        for (const auto& [key, value] : login.items())
            data[key] = value;
        return Reply::json(ok_envelope(data));
    }
    const size_t slash = rest.find('/');
    const std::string provider = rest.substr(0, slash);
    if (slash == std::string::npos || rest.substr(slash) != "/redirect" ||
        (provider != "google" && provider != "kakao" && provider != "naver"))
        return Reply::json(error_envelope("not_found", "no such endpoint: " + call.path), 404);
    const std::string pickup_id = call.param("pickup_id");
    if (!pickup_id.empty())
        state.set(Json::json_pointer("/oauth/completed/" + pickup_id), provider);
    Reply reply = Reply::text("", 302, "text/plain");
    reply.headers.push_back({"Location", success_target(issue_login(state, provider))});
    return reply;
}

GroupRegistration login_group("login", [](Registry& r) {
    r.defaults(Json{{"login", {{"login_id", "planner01"}, {"password", "ovra-demo"}}},
                    {"oauth", {{"pickup", "auto"}, {"delay_ms", 0}, {"completed", Json::object()}}},
                    {"issued_sessions", Json::array()}});
    r.route("GET", "/login.html", login_page);
    r.route("GET", "/oauth-success.html", success_page);
    r.route("POST", "/api/auth/login", login);
    r.route("GET", "/api/oauth/*", oauth);
});

}  // namespace
}  // namespace standin
