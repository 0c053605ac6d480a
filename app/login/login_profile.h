#pragma once
// What the login window works with besides its widgets: its own debug trace with secrets
// masked, the login result's user profile (token claims, success-URL hints, server user
// object), the remembered ID and password in a protected file, and the social-login
// addresses and waiting page.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include <QString>
#include <QUrlQuery>

#include "app/common/json.h"

namespace ovra::login {

namespace fs = std::filesystem;

inline constexpr const char* CLIENT_TYPE = "desktop";
inline constexpr int PICKUP_INTERVAL_MS = 3000;
inline constexpr int PICKUP_MAX_ATTEMPTS = 40;

// --- debug log ("login_debug.log" in the local data folder; plain text, secrets masked)

fs::path login_debug_log_file();
// Values of "token"-like and "pickup_id" parameters replaced by "***".
std::string redact_login_debug_message(std::string_view message);
// Every query value of an address replaced by "***" (the success address carries contact
// details and card hints besides its tokens).
std::string mask_query_values(std::string_view url);
// Appends "[<local time>] <redacted message>"; never fails.
void login_debug(std::string_view message);

// --- login result and profile

// The claims of a JSON Web Token's payload (unverified); {} for anything else.
Json decode_jwt_payload(const Json& token);
// The profile the token's claims name; "login_id" falls back to `draft_username`.
Json extract_user_from_token(const Json& token, const std::string& draft_username);
// The profile hints of the success address's query.
Json extract_user_from_query(const QUrlQuery& query);
// Later profiles win where they give a value other than "", null or {}; cards merge by field.
Json merge_user_profile(std::initializer_list<Json> profiles);
// {"token", "session_token", "expires_at", "user"}, in this order.
Json make_login_result(const Json& token, const Json& session_token, const Json& expires_at, const Json& user);

// --- remembered ID and password ("login_credentials.json" = {"protected": Base64 blob})

fs::path login_credentials_file();
// The draft a page report gives: trimmed "username", "password" as it is, "remember" as truth.
Json credential_draft(const Json& payload);
// {"username", "password", "remember"}; the empty record when there is no file. A file that
// does not open is deleted and reads as the empty record.
Json load_saved_credentials();
// The record as the page receives it (", " and ": " separators, non-ASCII kept).
std::string saved_credentials_text(const Json& record);
// Deletes the file; a missing file or a failed delete is no error.
void clear_saved_credentials();
// After a login: stores the draft when "remember" is ticked and both fields are given,
// deletes the file when it is not ticked.
void persist_credentials_after_success(const Json& draft);
// The same, but an entirely empty draft leaves the file alone.
void persist_credentials_after_success_if_drafted(const Json& draft);

// --- social login

// 12 random bytes as 24 lower-case hex digits.
std::string new_pickup_id();
// <server>/api/oauth/<provider>/redirect?pickup_id=<id>&client_type=desktop&hl=ko
std::string social_redirect_url(const std::string& server_base, const std::string& provider,
                                const std::string& pickup_id);
// "구글", "카카오", "네이버" for the three providers (any case), else the key unchanged.
QString provider_label(const QString& provider);
// The page shown in the login view while the system browser signs in.
QString provider_waiting_html(const QString& provider, const QString& redirect_url, const QString& login_url);

}  // namespace ovra::login
