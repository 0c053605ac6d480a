#include "app/common/account_state.h"

#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include "app/common/text.h"

namespace ovra::common {

namespace {

std::recursive_mutex g_lock;
std::string g_token;
std::string g_session_token;
Json g_profile = Json::object();

Json first_present(const Json& source, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = source.find(key);
        if (it != source.end() && json_truthy(*it))
            return *it;
    }
    return nullptr;
}

std::string text_of(const Json& source, std::initializer_list<const char*> keys) {
    return profile_text(first_present(source, keys));
}

std::string local_part(const std::string& email) {
    auto at = email.find('@');
    return at == std::string::npos ? email : email.substr(0, at);
}

}  // namespace

std::string profile_text(const Json& value) {
    if (!json_truthy(value))
        return {};
    return strip(json_text(value));
}

std::string normalize_provider(const Json& value) {
    std::string provider = lower(profile_text(value));
    if (provider == "google" || provider == "naver" || provider == "kakao" || provider == "local")
        return provider;
    if (provider == "idpw" || provider == "email" || provider == "password")
        return "local";
    return provider.empty() ? "local" : provider;
}

bool normalize_is_admin(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    std::string text = lower(profile_text(value));
    for (const char* word :
         {"1", "true", "yes", "y", "on", "admin", "administrator", "staff", "superuser", "super_admin", "superadmin"}) {
        if (text == word)
            return true;
    }
    return false;
}

Json normalize_card(const Json& value) {
    Json source = value.is_object() ? value : Json{{"label", profile_text(value)}};
    return Json{{"brand", text_of(source, {"brand", "card_brand"})},
                {"last4", text_of(source, {"last4", "card_last4"})},
                {"expiry", text_of(source, {"expiry", "expires", "card_expiry"})},
                {"holder", text_of(source, {"holder", "card_holder"})},
                {"label", text_of(source, {"label", "display", "name"})}};
}

Json normalize_profile(const Json& source_in) {
    const Json source = source_in.is_object() ? source_in : Json::object();
    Json card = normalize_card(first_present(source, {"card", "payment_card", "billing_card"}));
    std::string provider = normalize_provider(first_present(source, {"provider", "signup_method", "auth_provider"}));
    std::string role = text_of(source, {"role", "user_role", "account_role", "permission_role"});
    Json flag = first_present(source, {"is_admin", "admin", "is_staff", "staff"});
    bool is_admin = flag.is_null() ? normalize_is_admin(Json(role)) : normalize_is_admin(flag);
    std::string login_id = text_of(source, {"login_id", "username", "account", "uid"});
    std::string email = text_of(source, {"email", "mail"});
    std::string name = text_of(source, {"name", "display_name", "nickname"});
    if (name.empty())
        name = !login_id.empty() ? login_id : local_part(email);
    std::string organization_name = text_of(source, {"organization_name", "company", "org_name"});
    if (organization_name.empty()) {
        const char* env = std::getenv("OVRA_TEST_ORG");
        organization_name = env ? strip(env) : std::string();
    }
    auto org_id = source.find("organization_id");
    return Json{{"id", text_of(source, {"id", "user_id", "account_id"})},
                {"login_id", login_id},
                {"name", name},
                {"role", role},
                {"is_admin", is_admin},
                {"provider", provider},
                {"phone", text_of(source, {"phone", "phone_number", "mobile"})},
                {"address", text_of(source, {"address", "addr"})},
                {"email", email},
                {"card", card},
                {"updated_at", text_of(source, {"updated_at"})},
                {"organization_id", org_id == source.end() ? Json(nullptr) : *org_id},
                {"organization_name", organization_name}};
}

Json set_login_account(const Json& token_data) {
    const Json data = token_data.is_object() ? token_data : Json::object();
    Json base = Json::object();
    for (const char* key : {"role", "provider", "login_id", "name", "email", "phone", "address"}) {
        auto it = data.find(key);
        base[key] = it == data.end() ? Json("") : *it;
    }
    auto card = data.find("card");
    base["card"] = card == data.end() ? Json::object() : *card;
    auto user = data.find("user");
    if (user != data.end() && user->is_object()) {
        for (const auto& [key, value] : user->items())
            base[key] = value;
    }
    Json profile = normalize_profile(base);
    std::string token = profile_text(data.contains("token") ? data["token"] : Json());
    std::string session_token = profile_text(data.contains("session_token") ? data["session_token"] : Json());
    std::lock_guard guard(g_lock);
    g_token = token;
    g_session_token = session_token;
    g_profile = std::move(profile);
    return g_profile;
}

Json get_profile() {
    std::lock_guard guard(g_lock);
    return g_profile;
}

Json get_profile_value(std::string_view key) {
    std::lock_guard guard(g_lock);
    if (!g_profile.is_object())
        return nullptr;
    auto it = g_profile.find(key);
    return it == g_profile.end() ? Json() : *it;
}

std::string get_token() {
    std::lock_guard guard(g_lock);
    return g_token;
}

std::string get_session_token() {
    std::lock_guard guard(g_lock);
    return g_session_token;
}

Json update_profile(const Json& patch) {
    std::lock_guard guard(g_lock);
    Json merged = g_profile.is_object() ? g_profile : Json::object();
    if (patch.is_object()) {
        for (const auto& [key, value] : patch.items())
            merged[key] = value;
    }
    g_profile = normalize_profile(merged);
    return g_profile;
}

void clear_account() {
    std::lock_guard guard(g_lock);
    g_token.clear();
    g_session_token.clear();
    g_profile = Json::object();
}

bool is_admin_account() {
    Json profile = get_profile();
    if (json_truthy(profile.value("is_admin", Json())))
        return true;
    std::string role = lower(strip(profile_text(profile.value("role", Json()))));
    for (const char* admin_role : {"admin", "administrator", "staff", "superuser", "superadmin"}) {
        if (role == admin_role)
            return true;
    }
    return false;
}

}  // namespace ovra::common
