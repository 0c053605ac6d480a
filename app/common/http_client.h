#pragma once
// The one HTTP client of the program: synchronous libcurl requests, meant for worker and
// background threads (never the GUI thread). Every request has a time-out.
//
// Failures of the transport are exceptions of app/common/errors.h:
//   TimeoutError     no connection or no reply data within the time-out, or the whole
//                    transfer longer than its total time-out
//   ConnectionError  (an OSError kind) refused, unreachable, name not resolved, TLS failure
//   InvalidUrlError  (a ValueError kind) an address that cannot be requested at all
// A completed reply is never an error, whatever its status: callers read status and body.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/errors.h"
#include "app/common/json.h"

namespace ovra::common {

inline constexpr double HTTP_DEFAULT_TIMEOUT_SECONDS = 10.0;

// Ordered name/value pairs; names are sent as given.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using HttpQuery = std::vector<std::pair<std::string, std::string>>;

// The messages keep the transfer library's words for the log; a planner reads a Korean sentence.
class ConnectionError : public OSError {
public:
    ConnectionError(int code, const std::string& message) : OSError(code, message) {
        set_planner_text("서버에 연결하지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시도하세요.");
    }
};

class InvalidUrlError : public ValueError {
public:
    explicit InvalidUrlError(const std::string& message) : ValueError(message, "접속할 주소가 올바르지 않습니다.") {}
};

// A completed reply whose status a caller treats as a failure (400 and above).
class HttpStatusError : public RuntimeError {
public:
    HttpStatusError(long status, const std::string& message);
    long status() const noexcept { return m_status; }

private:
    long m_status;
};

struct HttpResponse;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpQuery query;  // appended to the url, each name and value percent-encoded
    HttpHeaders headers;
    std::string body;
    bool has_body = false;
    // Bounds the connection set-up and every wait for reply data (not the whole transfer,
    // so a large download that keeps arriving is not cut off).
    double timeout_seconds = HTTP_DEFAULT_TIMEOUT_SECONDS;
    // When above 0, bounds the whole transfer as well: name look-up, connection, request and
    // reply, however slowly the reply keeps arriving (a TimeoutError once it has passed).
    double total_timeout_seconds = 0;
    // The address and every redirect must be https (any other scheme is an InvalidUrlError).
    bool https_only = false;
    // Redirects are followed only within the address's own scheme, host and port; a redirect
    // elsewhere is handed back unfollowed (its status and "location" header in the reply).
    bool same_origin_redirects = false;
    // On: a request with credentials (a Cookie or an authorization header) follows a redirect
    // to another origin too, with those headers left off there; they are sent again when the
    // chain comes back to the address's own origin. Off, such a redirect comes back unfollowed.
    bool credentials_to_own_origin_only = false;
    // Off: a 308, and a 307 answering a POST, come back unfollowed with their body instead of
    // repeating the request elsewhere (301, 302, 303 and a 307 after GET are still followed).
    bool follow_method_keeping_redirects = true;
    // When set, the body goes here piece by piece instead of into the response; `head` holds
    // the status and headers of the reply. What this throws stops the transfer and leaves
    // http_send as it was thrown.
    std::function<void(const HttpResponse& head, std::string_view data)> on_data;
};

struct HttpResponse {
    long status = 0;
    std::string url;  // the address this reply came from (after any redirects followed)
    std::string body;
    HttpHeaders headers;  // names lower-cased, in arrival order (of the final reply)

    // The header's value ("" when absent); `name` compared without regard to case.
    std::string header(std::string_view name) const;
    // The body parsed with json_parse; raises JsonError.
    Json json() const;
    // Raises HttpStatusError for a status of 400 or above.
    void raise_for_status(std::string_view url = {}) const;
};

// Percent-encodes one query name or value: letters, digits and "-._~" stay, everything else
// (space, "+", "&", "=", "/", non-ASCII bytes) becomes %XX with upper-case hex digits.
// Characters in `also_kept` stay as they are too.
std::string url_encode(std::string_view text, std::string_view also_kept = {});

// `url` followed by the encoded items ("?" or "&" as the url needs).
std::string url_with_query(std::string_view url, const HttpQuery& query);

// The scheme, host and port (the scheme's own when none is written) of `url` as http_send
// reads them, lower-cased; raises InvalidUrlError.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};
UrlParts url_parts(std::string_view url);

// Sends one request and waits for the whole reply. Server certificates are always verified,
// against SSL_CERT_FILE when that is set (as OpenSSL's own tools do), else the system's roots.
HttpResponse http_send(const HttpRequest& request);

HttpResponse http_get(const std::string& url, const HttpQuery& query = {}, const HttpHeaders& headers = {},
                      double timeout_seconds = HTTP_DEFAULT_TIMEOUT_SECONDS);

// Sends `body` as JSON text (one line, non-ASCII escaped); adds "Content-Type:
// application/json" unless `headers` has a content type.
HttpResponse http_send_json(const std::string& method, const std::string& url, const Json& body,
                            const HttpHeaders& headers = {}, double timeout_seconds = HTTP_DEFAULT_TIMEOUT_SECONDS);
// The same for a request set up by the caller (its method, address, headers and time-outs).
HttpResponse http_send_json(HttpRequest request, const Json& body);

}  // namespace ovra::common
