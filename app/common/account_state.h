#pragma once
// The signed-in account, in memory only: login token, server session token and the
// normalised profile, behind one lock. Every profile handed out is a copy.

#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::common {

// --- profile normalisation (pure; reads only OVRA_TEST_ORG)

// The thirteen fields "id", "login_id", "name", "role", "is_admin", "provider", "phone",
// "address", "email", "card", "updated_at", "organization_id", "organization_name" from any
// account record, each from the first present of its aliases.
Json normalize_profile(const Json& source);
std::string normalize_provider(const Json& value);
bool normalize_is_admin(const Json& value);
// "brand", "last4", "expiry", "holder", "label"; a value that is no object becomes the label.
Json normalize_card(const Json& value);
// "" for a value that is not present, else its text trimmed.
std::string profile_text(const Json& value);

// --- account state

// Stores the login result's top-level "token" and "session_token" and the profile made of
// its "user" object over its top-level account keys. Returns the stored profile.
Json set_login_account(const Json& token_data);
// The held profile ({} when nobody is signed in).
Json get_profile();
// One member of the held profile (null when absent), without copying the rest.
Json get_profile_value(std::string_view key);
std::string get_token();
std::string get_session_token();
// Lays `patch` over the held profile and normalises the result; returns it.
Json update_profile(const Json& patch);
void clear_account();
// True when the server calls the account an administrator: its admin flag, or a role among
// "admin", "administrator", "staff", "superuser", "superadmin". Names the user can choose
// (login id, name, e-mail) never count.
bool is_admin_account();

}  // namespace ovra::common
