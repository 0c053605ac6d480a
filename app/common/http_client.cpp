#include "app/common/http_client.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "app/common/app_identity.h"
#include "app/common/text.h"

namespace ovra::common {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxRedirects = 30;

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    HttpResponse* response = nullptr;
    const HttpRequest* request = nullptr;
    std::exception_ptr sink_error;
    Clock::time_point last_activity;
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    std::chrono::milliseconds idle_limit{0};
    bool idle_timed_out = false;
    // Redirects are followed by the caller: a redirect reply's body is kept, never streamed.
    bool manual_redirects = false;
};

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->request->on_data || (transfer->manual_redirects && is_redirect_status(transfer->response->status))) {
        transfer->response->body.append(data, size * count);
        return size * count;
    }
    // Nothing may unwind through libcurl: the sink's error waits until the transfer is over.
    try {
        transfer->request->on_data(*transfer->response, std::string_view(data, size * count));
    } catch (...) {
        transfer->sink_error = std::current_exception();
        return 0;
    }
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (redirect, 100 Continue): only the final reply's headers count.
        transfer->response->headers.clear();
        char* address = nullptr;
        if (curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &address) == CURLE_OK && address != nullptr)
            transfer->response->url = address;
        auto blank = line.find(' ');
        transfer->response->status =
            blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1)).c_str());
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name = ascii_lower(std::string(line.substr(0, colon)));
        std::string value = strip(std::string(line.substr(colon + 1)));
        transfer->response->headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
}

// libcurl has no "time between bytes" limit of its own; the progress callback (called at
// least once a second) aborts a transfer on which nothing moved for the time-out.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* transfer = static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (down != transfer->last_down || up != transfer->last_up) {
        transfer->last_down = down;
        transfer->last_up = up;
        transfer->last_activity = now;
        return 0;
    }
    if (now - transfer->last_activity > transfer->idle_limit) {
        transfer->idle_timed_out = true;
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool has_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (ascii_lower(key) == ascii_lower(std::string(name)))
            return true;
    }
    return false;
}

std::string format_seconds(double seconds) {
    if (seconds == std::floor(seconds))
        return std::to_string(static_cast<long long>(seconds));
    return format_fixed(seconds, 2);
}

[[noreturn]] void raise_transfer_error(CURLcode code, const std::string& detail, long os_errno,
                                       const HttpRequest& request, const Transfer& transfer) {
    std::string text = detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.idle_timed_out)
        throw TimeoutError("Read timed out. (read timeout=" + format_seconds(request.timeout_seconds) + ")");
    if (code == CURLE_OPERATION_TIMEDOUT)
        throw TimeoutError(text);
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
        throw InvalidUrlError("Invalid URL '" + request.url + "': " + text);
    int errno_code = os_errno != 0 ? static_cast<int>(os_errno) : EIO;
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY)
        errno_code = EHOSTUNREACH;
    throw ConnectionError(errno_code, text);
}

}  // namespace

HttpStatusError::HttpStatusError(long status, const std::string& message) : RuntimeError(message), m_status(status) {
    const std::string code = " (HTTP " + std::to_string(status) + ")";
    if (status >= 500)
        set_planner_text("서버에 일시적인 문제가 있습니다" + code + ". 잠시 후 다시 시도하세요.");
    else if (status == 401 || status == 403)
        set_planner_text("서버가 요청을 거절했습니다" + code + ". 다시 로그인한 뒤 시도하세요.");
    else
        set_planner_text("서버가 요청을 받아들이지 않았습니다" + code + ".");
}

std::string HttpResponse::header(std::string_view name) const {
    std::string wanted = ascii_lower(std::string(name));
    for (const auto& [key, value] : headers) {
        if (key == wanted)
            return value;
    }
    return {};
}

Json HttpResponse::json() const {
    return json_parse(body);
}

void HttpResponse::raise_for_status(std::string_view url) const {
    if (status < 400)
        return;
    std::string message = std::to_string(status) + (status < 500 ? " Client Error" : " Server Error");
    if (!url.empty())
        message += " for url: " + std::string(url);
    throw HttpStatusError(status, message);
}

std::string url_encode(std::string_view text, std::string_view also_kept) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' ||
                          also_kept.find(static_cast<char>(c)) != std::string_view::npos;
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string url_with_query(std::string_view url, const HttpQuery& query) {
    std::string out(url);
    if (query.empty())
        return out;
    char joint = out.find('?') == std::string::npos ? '?' : '&';
    if (!out.empty() && (out.back() == '?' || out.back() == '&'))
        joint = 0;
    for (const auto& [name, value] : query) {
        if (joint)
            out.push_back(joint);
        joint = '&';
        out += url_encode(name);
        out.push_back('=');
        out += url_encode(value);
    }
    return out;
}

UrlParts url_parts(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        throw InvalidUrlError("Invalid URL '" + std::string(url) + "'");
    auto part = [&handle](CURLUPart which) {
        char* text = nullptr;
        std::string out;
        if (curl_url_get(handle.get(), which, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text != nullptr)
            out = ascii_lower(text);
        curl_free(text);
        return out;
    };
    return {part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT)};
}

namespace {

// Headers that carry the caller's credentials (Authorization, X-Authorization, Cookie, ...).
// libcurl strips only "Authorization" and "Cookie" on a redirect to another host.
bool is_credential_header(const std::string& name) {
    const std::string key = ascii_lower(name);
    return key == "cookie" || key.find("authorization") != std::string::npos || key.find("token") != std::string::npos;
}

bool carries_credentials(const HttpHeaders& headers) {
    for (const auto& header : headers)
        if (is_credential_header(header.first))
            return true;
    return false;
}

HttpHeaders without_credentials(const HttpHeaders& headers) {
    HttpHeaders kept;
    for (const auto& header : headers)
        if (!is_credential_header(header.first))
            kept.push_back(header);
    return kept;
}

// "scheme|host|port" of an address; "" when it cannot be read.
std::string origin_of(std::string_view url) {
    try {
        const UrlParts parts = url_parts(url);
        return parts.scheme + "|" + parts.host + "|" + parts.port;
    } catch (const InvalidUrlError&) {
        return {};
    }
}

// One transfer of `request` to `url`. With `follow` off, `redirect_url` is where a redirect
// reply points ("" for any other reply).
HttpResponse perform(const HttpRequest& request, const std::string& url, bool follow, std::string& redirect_url) {
    ensure_curl_global();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        throw RuntimeError("HTTP client could not be initialised");
    CURL* curl = handle.get();

    HttpResponse response;
    Transfer transfer;
    transfer.curl = curl;
    response.url = url;
    transfer.response = &response;
    transfer.request = &request;
    transfer.manual_redirects = !follow;
    double timeout = request.timeout_seconds > 0 ? request.timeout_seconds : HTTP_DEFAULT_TIMEOUT_SECONDS;
    transfer.idle_limit = std::chrono::milliseconds(static_cast<long long>(timeout * 1000.0));
    transfer.last_activity = Clock::now();

    std::string method = ascii_upper(request.method.empty() ? std::string("GET") : request.method);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const char* protocols = request.https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (const char* roots = std::getenv("SSL_CERT_FILE"); roots != nullptr && *roots != '\0')
        curl_easy_setopt(curl, CURLOPT_CAINFO, roots);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000.0));
    if (request.total_timeout_seconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout_seconds * 1000.0));
    // A name server that never answers: at a time-out libcurl otherwise waits for its resolver
    // thread to give up (tens of seconds) whatever the time-outs say. The thread is left to end
    // on its own instead.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request.has_body || method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }

    curl_slist* raw_list = nullptr;
    auto append = [&raw_list](const std::string& line) {
        curl_slist* next = curl_slist_append(raw_list, line.c_str());
        if (!next)
            throw RuntimeError("HTTP client could not build the request headers");
        raw_list = next;
    };
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    try {
        for (const auto& [name, value] : request.headers) {
            // libcurl drops "Name:" with nothing after it; "Name;" sends the header empty.
            append(value.empty() ? name + ";" : name + ": " + value);
        }
        if (!has_header(request.headers, "User-Agent"))
            append(std::string("User-Agent: ") + common::APP_CODE + "/" + common::APP_VERSION);
        if (!has_header(request.headers, "Expect"))
            append("Expect:");
    } catch (...) {
        curl_slist_free_all(raw_list);
        throw;
    }
    header_list.reset(raw_list);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());

    CURLcode code = curl_easy_perform(curl);
    if (transfer.sink_error)
        std::rethrow_exception(transfer.sink_error);
    if (code != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
        raise_transfer_error(code, error_buffer, os_errno, request, transfer);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char* address = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &address) == CURLE_OK && address != nullptr)
        response.url = address;
    redirect_url.clear();
    char* location = nullptr;
    if (!follow && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        redirect_url = location;
    return response;
}

}  // namespace

HttpResponse http_send(const HttpRequest& request) {
    std::string url = url_with_query(request.url, request.query);
    if (url.find("://") == std::string::npos)
        throw InvalidUrlError("Invalid URL '" + url + "': No scheme supplied");
    std::string redirect_url;
    const bool same_origin = carries_credentials(request.headers) || request.same_origin_redirects;
    if (!same_origin && request.follow_method_keeping_redirects)
        return perform(request, url, true, redirect_url);

    // A request with credentials (or asked to) follows redirects itself and only within its own
    // origin: another host's redirect reply is handed back unfollowed, so the token never leaves for it.
    HttpRequest hop = request;
    const std::string own_origin = origin_of(url);
    const bool follows_elsewhere = request.credentials_to_own_origin_only && !request.same_origin_redirects;
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = perform(hop, url, false, redirect_url);
        const std::string next_origin = redirect_url.empty() ? std::string() : origin_of(redirect_url);
        if (next_origin.empty() || (same_origin && !follows_elsewhere && next_origin != origin_of(url)))
            return response;
        const std::string method = ascii_upper(hop.method.empty() ? std::string("GET") : hop.method);
        if (!request.follow_method_keeping_redirects &&
            (response.status == 308 || (response.status == 307 && method == "POST")))
            return response;
        if (redirects == kMaxRedirects)
            throw ConnectionError(EIO, "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
        // As browsers do: 303 turns into GET, and so does a POST answered by 301 or 302.
        if ((response.status == 303 && method != "HEAD") ||
            ((response.status == 301 || response.status == 302) && method == "POST")) {
            hop.method = "GET";
            hop.body.clear();
            hop.has_body = false;
        }
        url = redirect_url;
        hop.headers = next_origin == own_origin ? request.headers : without_credentials(request.headers);
    }
}

HttpResponse http_get(const std::string& url, const HttpQuery& query, const HttpHeaders& headers,
                      double timeout_seconds) {
    HttpRequest request;
    request.url = url;
    request.query = query;
    request.headers = headers;
    request.timeout_seconds = timeout_seconds;
    return http_send(request);
}

HttpResponse http_send_json(const std::string& method, const std::string& url, const Json& body,
                            const HttpHeaders& headers, double timeout_seconds) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    request.timeout_seconds = timeout_seconds;
    return http_send_json(std::move(request), body);
}

HttpResponse http_send_json(HttpRequest request, const Json& body) {
    if (!has_header(request.headers, "Content-Type"))
        request.headers.emplace_back("Content-Type", "application/json");
    request.body = json_ascii(body);
    request.has_body = true;
    return http_send(request);
}

}  // namespace ovra::common
