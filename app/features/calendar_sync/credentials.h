#pragma once
// The calendar's OAuth credential and its protected token file "token.json" in the per-user
// auth folder: saving, reading (both the protected and the older plain form) and taking over
// the files an earlier installation left.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/errors.h"
#include "app/common/json.h"

namespace ovra::features::calendar_sync {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Every failure of the calendar client; its text reaches the page.
class CalendarError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

inline constexpr const char* TOKEN_STORE_SCHEME = "secure-json-v1";
inline constexpr const char* TOKEN_STORE_DESCRIPTION = "Ovra Google Calendar Token";
inline constexpr const char* INVALID_TOKEN_MESSAGE = "saved google calendar token is invalid; please reconnect";
inline constexpr const char* INVALID_TOKEN_TEXT = "저장된 연결 정보를 읽을 수 없습니다. 다시 연결하세요.";
// The calendar's full read-write scope.
extern const std::vector<std::string> SCOPES;

struct Credential {
    std::string token;
    std::string refresh_token;
    std::string token_uri;
    std::string client_id;
    std::string client_secret;
    std::vector<std::string> scopes;
    std::optional<std::string> rapt_token;
    std::string universe_domain = "googleapis.com";
    std::string account;
    std::optional<Clock::time_point> expiry;  // UTC

    // Expired from 225 s before the expiry on.
    bool expired(Clock::time_point now = Clock::now()) const;
    // Holds an access token that has not expired.
    bool usable(Clock::time_point now = Clock::now()) const;
    // The credential's own JSON form, members in their fixed order.
    Json to_json() const;
    // From that form: refresh token, client id and secret required (ValueError otherwise);
    // the program's scopes and the standard token endpoint, whatever the file says.
    static Credential from_json(const Json& info);
};

// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z" and back; nullopt for text that does not parse.
std::string format_expiry(Clock::time_point value);
std::optional<Clock::time_point> parse_expiry(std::string text);

// The standard token endpoint: OVRA_GOOGLE_TOKEN_URI, else the outside service's own.
std::string standard_token_uri();

// --- the files
fs::path _auth_root();  // created when missing (OSError otherwise)
fs::path _repo_root();
fs::path _token_path();
fs::path _legacy_token_json_path();
fs::path _legacy_token_path();

void _save_credentials(const Credential& creds);
Json _load_saved_token_info(const fs::path& token_path);
// Raises CalendarError(INVALID_TOKEN_MESSAGE) for anything that does not give a credential.
Credential _load_credentials_from_token_file(const fs::path& token_path);
// The saved credential, taking over the installation folder's "token.json" first; nullopt
// when there is none.
std::optional<Credential> _read_saved_credentials();

}  // namespace ovra::features::calendar_sync
