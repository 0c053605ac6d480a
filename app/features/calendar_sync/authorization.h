#pragma once
// Where the calendar client's OAuth configuration comes from, the installed-app authorisation
// in the user's browser (loopback redirect, PKCE), loading and refreshing the saved
// credential, the connection status and disconnecting. All of it blocks the calling thread:
// callers run it off the GUI thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/common/http_client.h"
#include "app/common/json.h"
#include "app/features/calendar_sync/credentials.h"

namespace ovra::features::calendar_sync {

// The calendar API reached with one credential's access token.
class CalendarClient {
public:
    CalendarClient(std::string base, std::string access_token);
    // One request under the API base; the reply's JSON (null for an empty body). A status of
    // 400 or more raises CalendarError with the status and the service's message.
    Json call(const std::string& method, const std::string& path, const common::HttpQuery& query = {},
              const Json& body = nullptr) const;

private:
    std::string m_base;
    std::string m_token;
};

// The API base: OVRA_GOOGLE_CALENDAR_API, else the outside service's own.
std::string calendar_api_base();

// The server's configuration after login (held in memory only): null clears it, an object
// replaces it, anything else is ignored.
void set_runtime_credentials(const Json& cfg);
// The configuration held from the server (null when none).
Json runtime_credentials();
bool is_available();
bool has_saved_authentication();
// {"available", "connected", "identity", "token_path"}.
Json get_auth_status();
bool ensure_authenticated(bool interactive = false);
// Deletes the saved token files; true when any went.
bool clear_authentication();

Credential _load_credentials(bool interactive = false);
std::string _get_connected_identity();
CalendarClient _build_service(bool interactive = false);
std::filesystem::path _credentials_path();

// --- the browser step of the authorisation
using BrowserOpener = std::function<void(const std::string& url)>;
// Replaces the opener (the system's default browser); an empty one restores it.
void set_browser_opener(BrowserOpener opener);
// Told the address of each sign-in as it starts (on the thread that runs it), so that a page can
// offer it to be opened by hand when no browser comes up; an empty one stops telling.
using SignInListener = std::function<void(const std::string& url)>;
void set_sign_in_listener(SignInListener listener);
// How long the authorisation waits for the browser's redirect (5 minutes by default).
void set_consent_timeout(std::chrono::milliseconds timeout);
// Ends a waiting authorisation at once with "google calendar sign-in was cancelled".
void cancel_pending_authorization();

// Refuses an address that would carry a secret in the clear: https, or http on the loopback only.
void require_secure_url(const std::string& url);

}  // namespace ovra::features::calendar_sync
