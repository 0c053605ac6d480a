#include "app/features/calendar_sync/authorization.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "app/common/base64.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::calendar_sync {

namespace {

// What the planner's browser shows once it has handed the answer back: the outcome is shown in
// the program, so the page says only where to look.
constexpr const char* kCompletedPage =
    "Google Calendar 연결 응답을 오브라에 전달했습니다. 이 창을 닫고 오브라로 돌아가세요.";
constexpr std::string_view kVerifierAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

std::mutex g_lock;
std::optional<Json> g_runtime_client_config;
BrowserOpener g_opener;
SignInListener g_sign_in_listener;
std::chrono::milliseconds g_consent_timeout{std::chrono::minutes(5)};
std::atomic<bool> g_cancelled{false};

std::string random_text(size_t length, std::string_view alphabet) {
    std::string bytes(length, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(length)) != 1)
        throw CalendarError("no random bytes for the authorisation",
                            "캘린더 연결을 준비하지 못했습니다. 다시 시도하세요.");
    std::string out;
    for (unsigned char b : bytes)
        out += alphabet[b % alphabet.size()];
    return out;
}

// base64url of the SHA-256 of the verifier, without padding.
std::string pkce_challenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    std::string text = common::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

common::HttpResponse post_form(const std::string& url, const common::HttpQuery& form) {
    require_secure_url(url);
    common::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = common::url_with_query("", form).substr(1);
    request.has_body = true;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    return common::http_send(request);
}

// "error: description" of an OAuth error reply.
[[noreturn]] void raise_oauth_error(const common::HttpResponse& response) {
    std::string message;
    try {
        const Json body = response.json();
        message = common::text_form(body.value("error", Json("")));
        const std::string description = common::text_form(body.value("error_description", Json("")));
        if (!description.empty())
            message += ": " + description;
    } catch (const Error&) {
    }
    if (message.empty())
        message = "token endpoint answered " + std::to_string(response.status);
    throw CalendarError(message, "Google에서 캘린더 연결을 거절했습니다. 다시 연결하세요.");
}

void refresh(Credential& creds) {
    const common::HttpResponse response = post_form(creds.token_uri, {{"grant_type", "refresh_token"},
                                                                      {"refresh_token", creds.refresh_token},
                                                                      {"client_id", creds.client_id},
                                                                      {"client_secret", creds.client_secret}});
    if (response.status >= 400)
        raise_oauth_error(response);
    const Json body = response.json();
    const std::string token = common::text_form(body.value("access_token", Json("")));
    if (token.empty())
        throw CalendarError("No access token in response.",
                            "Google에서 캘린더 연결 정보를 받지 못했습니다. 다시 연결하세요.");
    creds.token = token;
    if (const std::string renewed = common::text_form(body.value("refresh_token", Json(""))); !renewed.empty())
        creds.refresh_token = renewed;
    const auto expires_in = common::int_form(body.value("expires_in", Json()));
    creds.expiry = expires_in ? std::optional(Clock::now() + std::chrono::seconds(*expires_in)) : std::nullopt;
}

// The inner object of the client configuration ("web" over "installed").
Json client_settings(const Json& config) {
    const char* kind = config.is_object() && config.contains("web")         ? "web"
                       : config.is_object() && config.contains("installed") ? "installed"
                                                                            : nullptr;
    if (!kind)
        throw ValueError("Client secrets must be for a web or installed app.");
    const Json& inner = config[kind];
    for (const char* key : {"client_id", "auth_uri", "token_uri"}) {
        if (!inner.is_object() || !inner.contains(key))
            throw ValueError("Client secrets is not in the correct format.");
    }
    return inner;
}

void open_in_browser(const std::string& url) {
    BrowserOpener opener;
    {
        std::lock_guard guard(g_lock);
        opener = g_opener;
    }
    if (opener) {
        opener(url);
        return;
    }
    const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(url));
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        QDesktopServices::openUrl(target);
    else
        QMetaObject::invokeMethod(
            app, [target] { QDesktopServices::openUrl(target); }, Qt::QueuedConnection);
}

void answer(QTcpSocket& socket, const char* status, const std::string& text) {
    const std::string reply = std::string("HTTP/1.1 ") + status +
                              "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(text.size()) + "\r\n\r\n" + text;
    socket.write(reply.data(), static_cast<qint64>(reply.size()));
    socket.waitForBytesWritten(2000);
    socket.disconnectFromHost();
}

// Waits on the loopback listener for the browser's redirect to "/"; its query.
QUrlQuery wait_for_redirect(QTcpServer& server) {
    std::chrono::milliseconds timeout;
    {
        std::lock_guard guard(g_lock);
        timeout = g_consent_timeout;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (g_cancelled.load())
            throw CalendarError("google calendar sign-in was cancelled", "연결을 취소했습니다.");
        if (std::chrono::steady_clock::now() >= deadline)
            throw CalendarError("google calendar sign-in was not completed in time; please try again",
                                "5분 안에 브라우저에서 연결을 마치지 못했습니다. 다시 시도하세요.");
        if (!server.waitForNewConnection(100))
            continue;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        if (!socket)
            continue;
        QByteArray head;
        while (!head.contains("\r\n\r\n") && head.size() < 16384 && socket->waitForReadyRead(3000))
            head += socket->readAll();
        const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
        const QUrl target = request_line.size() >= 2
                                ? QUrl(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(request_line[1]))
                                : QUrl();
        const QUrlQuery query(target);
        if (target.path() != QStringLiteral("/") ||
            !(query.hasQueryItem(QStringLiteral("code")) || query.hasQueryItem(QStringLiteral("error")))) {
            answer(*socket, "404 Not Found", "Not Found");
            continue;
        }
        answer(*socket, "200 OK", kCompletedPage);
        return query;
    }
}

Credential run_authorization(const Json& config) {
    const Json settings = client_settings(config);
    g_cancelled = false;
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw CalendarError("cannot open the sign-in listener: " + server.errorString().toStdString(),
                            "브라우저의 연결 응답을 받을 준비를 하지 못했습니다. 잠시 후 다시 시도하세요.");
    const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/";
    const std::string state = random_text(30, kVerifierAlphabet.substr(0, 62));
    const std::string verifier = random_text(128, kVerifierAlphabet);
    const std::string client_id = common::text_form(settings["client_id"]);
    const std::string client_secret = common::text_form(settings.value("client_secret", Json("")));
    const std::string url =
        common::url_with_query(common::text_form(settings["auth_uri"]), {{"response_type", "code"},
                                                                         {"client_id", client_id},
                                                                         {"redirect_uri", redirect_uri},
                                                                         {"scope", common::join(SCOPES, " ")},
                                                                         {"state", state},
                                                                         {"code_challenge", pkce_challenge(verifier)},
                                                                         {"code_challenge_method", "S256"},
                                                                         {"access_type", "offline"}});
    std::cout << "Please visit this URL to authorize this application: " << url << std::endl;
    SignInListener listener;
    {
        std::lock_guard guard(g_lock);
        listener = g_sign_in_listener;
    }
    if (listener)
        listener(url);
    open_in_browser(url);
    const QUrlQuery query = wait_for_redirect(server);
    server.close();
    auto item = [&query](const char* name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toStdString();
    };
    if (query.hasQueryItem(QStringLiteral("error")))
        throw CalendarError("(" + item("error") + ") google calendar authorization was refused",
                            "Google 계정에서 접근을 허용하지 않았습니다.");
    if (item("state") != state)
        throw CalendarError("(mismatching_state) CSRF Warning! State not equal in request and response.",
                            "브라우저의 연결 응답이 이 요청의 것이 아닙니다. 다시 연결하세요.");
    const std::string token_uri = common::text_form(settings["token_uri"]);
    const common::HttpResponse response = post_form(token_uri, {{"grant_type", "authorization_code"},
                                                                {"code", item("code")},
                                                                {"redirect_uri", redirect_uri},
                                                                {"client_id", client_id},
                                                                {"client_secret", client_secret},
                                                                {"code_verifier", verifier}});
    if (response.status >= 400)
        raise_oauth_error(response);
    const Json body = response.json();
    Credential creds;
    creds.token = common::text_form(body.value("access_token", Json("")));
    if (creds.token.empty())
        throw CalendarError("No access token in response.",
                            "Google에서 캘린더 연결 정보를 받지 못했습니다. 다시 연결하세요.");
    creds.refresh_token = common::text_form(body.value("refresh_token", Json("")));
    creds.token_uri = token_uri;
    creds.client_id = client_id;
    creds.client_secret = client_secret;
    creds.scopes = SCOPES;
    if (const auto expires_in = common::int_form(body.value("expires_in", Json())))
        creds.expiry = Clock::now() + std::chrono::seconds(*expires_in);
    return creds;
}

Json read_client_config() {
    {
        std::lock_guard guard(g_lock);
        if (g_runtime_client_config && common::json_truthy(*g_runtime_client_config))
            return *g_runtime_client_config;
    }
    const std::filesystem::path path = _credentials_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw CalendarError("credentials.json not found",
                            "캘린더 연결 설정을 받지 못했습니다. 다시 로그인한 뒤 시도하세요.");
    return common::json_parse(common::decode(common::read_file_bytes(path), "utf-8"));
}

bool remove_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    if (!std::filesystem::remove(path, ec) && ec)
        throw_os_error(ec.value(), path.string());
    return true;
}

}  // namespace

CalendarClient::CalendarClient(std::string base, std::string access_token)
    : m_base(std::move(base)), m_token(std::move(access_token)) {}

Json CalendarClient::call(const std::string& method, const std::string& path, const common::HttpQuery& query,
                          const Json& body) const {
    common::HttpRequest request;
    request.method = method;
    request.url = m_base + path;
    request.query = query;
    request.headers = {{"Authorization", "Bearer " + m_token}, {"Accept", "application/json"}};
    if (!body.is_null()) {
        request.body = common::json_compact(body);
        request.has_body = true;
        request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    }
    require_secure_url(request.url);
    const common::HttpResponse response = common::http_send(request);
    if (response.status >= 400) {
        std::string reason;
        try {
            reason = common::text_form(response.json()["error"].value("message", Json("")));
        } catch (const std::exception&) {
        }
        throw CalendarError("HttpError " + std::to_string(response.status) + " when requesting " + request.url +
                                " returned \"" + (reason.empty() ? std::string("error") : reason) + "\"",
                            "Google Calendar가 요청을 처리하지 못했습니다 (HTTP " + std::to_string(response.status) +
                                "). 잠시 후 다시 시도하세요.");
    }
    if (common::strip(response.body).empty())
        return nullptr;
    return response.json();
}

std::string calendar_api_base() {
    const char* value = std::getenv("OVRA_GOOGLE_CALENDAR_API");
    if (value && *value)
        return value;
    return "https://www.googleapis.com/calendar/v3";
}

void require_secure_url(const std::string& url) {
    const common::UrlParts parts = common::url_parts(url);
    if (parts.scheme == "https")
        return;
    if (parts.scheme == "http" &&
        (parts.host == "127.0.0.1" || parts.host == "localhost" || parts.host == "[::1]" || parts.host == "::1"))
        return;
    throw CalendarError("refusing to send credentials to " + parts.scheme + "://" + parts.host,
                        "안전하지 않은 주소로는 캘린더 연결 정보를 보내지 않습니다.");
}

void set_runtime_credentials(const Json& cfg) {
    std::lock_guard guard(g_lock);
    if (cfg.is_null())
        g_runtime_client_config.reset();
    else if (cfg.is_object())
        g_runtime_client_config = cfg;
}

Json runtime_credentials() {
    std::lock_guard guard(g_lock);
    return g_runtime_client_config.value_or(Json());
}

bool is_available() {
    return true;
}

bool has_saved_authentication() {
    std::error_code ec;
    return std::filesystem::exists(_token_path(), ec) || std::filesystem::exists(_legacy_token_json_path(), ec);
}

Json get_auth_status() {
    std::filesystem::path token_path = _token_path();
    std::error_code ec;
    bool connected = std::filesystem::exists(token_path, ec);
    if (!connected && std::filesystem::exists(_legacy_token_json_path(), ec)) {
        connected = true;
        token_path = _legacy_token_json_path();
    }
    const bool available = is_available();
    return Json{{"available", available},
                {"connected", connected},
                {"identity", connected && available ? _get_connected_identity() : std::string()},
                {"token_path", token_path.string()}};
}

bool ensure_authenticated(bool interactive) {
    _build_service(interactive);
    return true;
}

bool clear_authentication() {
    bool removed = false;
    for (const std::filesystem::path& path : {_token_path(), _legacy_token_json_path(), _legacy_token_path()})
        removed = remove_file(path) || removed;
    return removed;
}

Credential _load_credentials(bool interactive) {
    if (!is_available())
        throw CalendarError("google calendar dependencies are not installed",
                            "이 설치본에서는 캘린더 연결을 쓸 수 없습니다.");
    if (std::optional<Credential> creds = _read_saved_credentials()) {
        if (creds->usable())
            return *creds;
        if (creds->expired() && !creds->refresh_token.empty()) {
            refresh(*creds);
            _save_credentials(*creds);
            return *creds;
        }
    }
    std::error_code ec;
    if (std::filesystem::exists(_legacy_token_path(), ec))
        throw CalendarError("legacy google calendar token format is no longer supported; please reconnect",
                            "저장된 연결 정보를 읽을 수 없습니다. 다시 연결하세요.");
    if (!interactive)
        throw CalendarError("google calendar authentication is required",
                            "Google Calendar가 연결되어 있지 않습니다. 먼저 연결하세요.");
    const Credential creds = run_authorization(read_client_config());
    _save_credentials(creds);
    return creds;
}

std::string _get_connected_identity() {
    try {
        const Json reply = _build_service(false).call("GET", "/calendars/primary");
        return reply.is_object() ? common::strip(common::text_form(reply.value("id", Json("")))) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

CalendarClient _build_service(bool interactive) {
    const Credential creds = _load_credentials(interactive);
    return CalendarClient(calendar_api_base(), creds.token);
}

std::filesystem::path _credentials_path() {
    const char* env = std::getenv("OVRA_GOOGLE_CREDENTIALS_JSON");
    const std::string value = common::strip(env ? env : "");
    if (!value.empty()) {
        if (value == "~" || common::starts_with(value, "~/"))
            return storage::home_dir() / value.substr(std::min<size_t>(value.size(), 2));
        return value;
    }
    const std::filesystem::path own = _auth_root() / "credentials.json";
    std::error_code ec;
    if (std::filesystem::exists(own, ec))
        return own;
    const std::filesystem::path legacy = _repo_root() / "credentials.json";
    if (std::filesystem::exists(legacy, ec)) {
        try {
            common::copy_file_with_times(legacy, own);
            return own;
        } catch (const OSError&) {
            return legacy;
        }
    }
    return own;
}

void set_browser_opener(BrowserOpener opener) {
    std::lock_guard guard(g_lock);
    g_opener = std::move(opener);
}

void set_sign_in_listener(SignInListener listener) {
    std::lock_guard guard(g_lock);
    g_sign_in_listener = std::move(listener);
}

void set_consent_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard guard(g_lock);
    g_consent_timeout = timeout;
}

void cancel_pending_authorization() {
    g_cancelled = true;
}

}  // namespace ovra::features::calendar_sync
