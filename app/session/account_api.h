#pragma once
// The product server's account endpoints: read, change and withdraw the signed-in account,
// a single sign-on ticket for the browser, and the calendar client configuration. Every
// call blocks its thread (up to the time-out): call from workers, never the GUI thread.

#include <optional>
#include <string>

#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/json.h"

namespace ovra::session {

inline constexpr double ACCOUNT_TIMEOUT_SECONDS = 10.0;
// Each read attempt, over its whole transfer: three attempts and their pauses end within
// about 13.5 s, well before the page stops waiting (20 s).
inline constexpr double ACCOUNT_READ_ATTEMPT_SECONDS = 4.0;
inline constexpr const char* ACCOUNT_READ_URL = "/auth/me";
inline constexpr const char* ACCOUNT_WRITE_URL = "/account/me";
inline constexpr const char* SSO_TICKET_URL = "/auth/sso-ticket";
inline constexpr const char* CALENDAR_CREDENTIALS_URL = "/calendar/credentials";
// Pauses before the second and third read attempts, in seconds.
inline constexpr double ACCOUNT_READ_RETRY_DELAYS[] = {0.5, 1.0};

// An unusable server answer or a refused request; `status_code` only when the server
// refused (error status or "ok": false).
class AccountApiError : public RuntimeError {
public:
    explicit AccountApiError(const std::string& message, std::optional<long> status_code = std::nullopt)
        : RuntimeError(message), m_status_code(status_code) {}
    std::optional<long> status_code() const { return m_status_code; }

private:
    std::optional<long> m_status_code;
};

// The reply body as a JSON object; AccountApiError when it is not JSON or not an object.
Json read_api_json(const common::HttpResponse& reply);
// AccountApiError with the server's message (or "계정 API 요청 실패 (<status>)") when the
// status is 400 or above or "ok" is literally false.
void raise_for_api_error(const common::HttpResponse& reply, const Json& payload);

// The profile of a "/auth/me" reply, normalised; the e-mail and phone the reply leaves out
// come from `snapshot`. AccountApiError for an unusable or refusing reply.
Json read_profile_reply(const common::HttpResponse& reply, const Json& snapshot);
// That profile merged into the account state, with "_meta" {"source": "api", "api_error": ""}.
Json merge_account_reply(const common::HttpResponse& reply, const Json& snapshot);
// The browser address of a "/auth/sso-ticket" reply; AccountApiError for any other reply.
std::string read_sso_ticket_reply(const common::HttpResponse& reply);

common::HttpHeaders account_headers(const std::string& token);
Json unwrap_profile(const Json& envelope);
Json sanitize_update_patch(const Json& patch);
// Connection failures, time-outs and refusals with status 500, 502, 503 or 504.
bool is_retryable_account_error(std::exception_ptr error);
// A planner's words for a server that could not be reached (common::ConnectionError) or did
// not answer in time (TimeoutError); nothing for any other failure. The transport's own text
// belongs in the log.
std::optional<std::string> transport_failure_text(std::exception_ptr error);

// The server profile (merged into the account state) with "_meta" {"source": "api",
// "api_error": ""}; on any failure the held profile with "source" "login" and the error text
// (transport_failure_text for a server down or silent).
Json get_current_account(const std::string& token);
// Sends the page's "name", "phone", "email" as "display_name", "phone", "email"; a
// TimeoutError once ACCOUNT_SAVE_SECONDS have passed.
Json update_current_account(const std::string& token, const Json& patch);
// {"ok": true}; the account state is cleared.
Json withdraw_current_account(const std::string& token);
// The browser address carrying a one-time ticket; `redirect` is "home", "mypage" or "support".
std::string request_sso_ticket(const std::string& token, const std::string& redirect = "home");
// The calendar's OAuth client configuration, or nothing (failures only logged at debug level).
std::optional<Json> fetch_calendar_credentials(const std::string& token);

}  // namespace ovra::session
