#include "app/support/browser_logins.h"

#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/storage/security.h"

namespace ovra::support {

namespace {

constexpr const char* UNSUPPORTED_SITE = "지원하지 않는 사이트 키입니다.";
constexpr const char* NOTHING_TO_SAVE = "저장할 로그인 정보가 없습니다.";

Json selectors(std::initializer_list<const char*> username, std::initializer_list<const char*> password,
               std::initializer_list<const char*> birth_date) {
    auto list = [](std::initializer_list<const char*> items) {
        Json out = Json::array();
        for (const char* item : items)
            out.push_back(item);
        return out;
    };
    return Json{{"username", list(username)}, {"password", list(password)}, {"birth_date", list(birth_date)}};
}

Json empty_store() {
    return Json{{"version", 1}, {"profiles", Json::object()}};
}

// The payload version: 1 when missing, 0 or empty.
long long store_version(const Json& value) {
    if (!common::json_truthy(value))
        return 1;
    const std::optional<long long> version = common::json_int(value);
    if (!version)
        throw ValueError("invalid store version");
    return *version == 0 ? 1 : *version;
}

// A member's text form, trimmed; empty when absent.
std::string member_text(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || object[key].is_null())
        return "";
    const Json& value = object[key];
    return common::strip(value.is_string() ? value.get<std::string>() : common::json_text(value));
}

std::string site_key_of(const Json& site_defs, const Json& site_key) {
    const std::string key = common::strip(
        site_key.is_null() ? std::string()
                           : (site_key.is_string() ? site_key.get<std::string>() : common::json_text(site_key)));
    if (!site_defs.is_object() || !site_defs.contains(key))
        throw ValueError(UNSUPPORTED_SITE);
    return key;
}

}  // namespace

const Json& browser_login_site_defs() {
    // The host names are configuration values of the two outside systems.
    static const Json defs = {
        {"support",
         {{"site_key", "support"},
          {"site_name", "설계지원 시스템"},
          {"url_keywords", {"design.ovra-partner.example"}},
          {"selectors",
           selectors(
               {"input[name='userid']", "input[id='userid']", "input[name='userId']", "input[id='userId']",
                "input[name='username']", "input[id='username']", "input[name='id']", "input[id='id']",
                "input[type='email']", "input[autocomplete='username']"},
               {"input[name='password']", "input[id='password']", "input[name='pwd']", "input[id='pwd']",
                "input[type='password']", "input[autocomplete='current-password']"},
               {"input[name='birthDate']", "input[id='birthDate']", "input[name='birth']", "input[id='birth']",
                "input[name='resNo']", "input[id='resNo']", "input[name='residentNo']", "input[id='residentNo']"})}}},
        {"analysis",
         {{"site_key", "analysis"},
          {"site_name", "보장분석 시스템"},
          {"url_keywords", {"insurer.example", "sales.insurer.example"}},
          {"selectors",
           selectors({"#userid", "input[name='userid']", "input[id='userid']", "input[name='userId']",
                      "input[id='userId']", "input[name='id']", "input[id='id']", "input[autocomplete='username']"},
                     {"#pwd", "input[name='pwd']", "input[id='pwd']", "input[name='password']", "input[id='password']",
                      "input[type='password']", "input[autocomplete='current-password']"},
                     {"#resNo", "input[name='resNo']", "input[id='resNo']", "input[name='birthDate']",
                      "input[id='birthDate']", "input[name='birth']", "input[id='birth']"})}}},
    };
    return defs;
}

Json read_browser_login_store(const fs::path& store_file) {
    std::error_code ec;
    if (!fs::exists(store_file, ec))
        return empty_store();
    try {
        const Json envelope = common::json_parse(common::read_file_bytes(store_file));
        if (!envelope.is_object())
            return empty_store();
        const Json blob = envelope.value("blob", Json(""));
        const std::string raw = common::base64_decode_strict(blob.is_string() ? blob.get<std::string>() : "");
        const std::string plain = storage::_unprotect_secure_bytes(raw);
        if (!common::is_valid_utf8(plain))
            return empty_store();
        const Json payload = common::json_parse(plain);
        if (!payload.is_object())
            return empty_store();
        const Json profiles = payload.value("profiles", Json::object());
        if (!profiles.is_object())
            return empty_store();
        return Json{{"version", store_version(payload.value("version", Json()))}, {"profiles", profiles}};
    } catch (const std::exception&) {
        // Damaged, or protected for another user: read as empty and left as it is.
        return empty_store();
    }
}

void write_browser_login_store(const fs::path& store_file, const Json& payload) {
    const Json profiles = payload.value("profiles", Json::object());
    const Json inner = {{"version", store_version(payload.value("version", Json()))},
                        {"profiles", profiles.is_null() ? Json::object() : profiles}};
    const std::string sealed = storage::_protect_secure_bytes(common::json_compact(inner));
    const Json envelope = {{"version", 1},
                           {"scheme", "dpapi"},
                           {"updated_at", common::now_text()},
                           {"blob", common::base64_encode(sealed)}};
    // Through a sibling, so that a read beside a write sees the old or the new store.
    common::atomic_write_text(store_file, common::json_pretty(envelope));
}

Json normalize_browser_login_profile(const Json& site_defs, const std::string& site_key, const Json& raw) {
    const Json def = site_defs.is_object() && site_defs.contains(site_key) ? site_defs[site_key] : Json::object();
    const Json profile = common::json_truthy(raw) && raw.is_object() ? raw : Json::object();
    const std::string username = member_text(profile, "username");
    const std::string password = member_text(profile, "password");
    const std::string birth_date = member_text(profile, "birth_date");
    const std::string name = member_text(def, "site_name");
    return Json{{"site_key", site_key},
                {"site_name", name.empty() ? site_key : name},
                {"username", username},
                {"password", password},
                {"birth_date", birth_date},
                {"saved", !username.empty() || !password.empty() || !birth_date.empty()},
                {"updated_at", member_text(profile, "updated_at")}};
}

Json get_browser_login_site_defs(const Json& site_defs) {
    Json out = Json::object();
    for (const auto& [key, def] : site_defs.items()) {
        const std::string name = member_text(def, "site_name");
        out[key] = Json{{"site_key", key},
                        {"site_name", name.empty() ? key : name},
                        {"url_keywords", def.value("url_keywords", Json::array())},
                        {"selectors", def.value("selectors", Json::object())}};
    }
    return out;
}

Json get_browser_login_profiles(const Json& site_defs, const fs::path& store_file) {
    const Json profiles = read_browser_login_store(store_file)["profiles"];
    Json records = Json::object();
    for (const auto& [key, def] : site_defs.items())
        records[key] = normalize_browser_login_profile(site_defs, key, profiles.value(key, Json()));
    return Json{{"storage_path", store_file.string()}, {"scheme", "dpapi"}, {"profiles", records}};
}

Json get_browser_login_profile(const Json& site_defs, const fs::path& store_file, const Json& site_key) {
    const std::string key = site_key_of(site_defs, site_key);
    return get_browser_login_profiles(site_defs, store_file)["profiles"][key];
}

Json save_browser_login_profile(const Json& site_defs, const fs::path& store_file, const Json& site_key,
                                const Json& patch) {
    const std::string key = site_key_of(site_defs, site_key);
    Json store = read_browser_login_store(store_file);
    Json profiles = store["profiles"];
    const Json existing = profiles.contains(key) && profiles[key].is_object() ? profiles[key] : Json::object();
    auto pick = [&](const char* field) {
        return member_text(patch.is_object() && patch.contains(field) ? patch : existing, field);
    };
    const std::string username = pick("username");
    const std::string password = pick("password");
    std::string birth_date;
    for (const char c : pick("birth_date"))
        if (c >= '0' && c <= '9' && birth_date.size() < 8)
            birth_date.push_back(c);
    if (username.empty() && password.empty() && birth_date.empty())
        throw ValueError(NOTHING_TO_SAVE);
    profiles[key] = Json{
        {"username", username}, {"password", password}, {"birth_date", birth_date}, {"updated_at", common::now_text()}};
    store["profiles"] = profiles;
    write_browser_login_store(store_file, store);
    return get_browser_login_profile(site_defs, store_file, key);
}

bool delete_browser_login_profile(const Json& site_defs, const fs::path& store_file, const Json& site_key) {
    const std::string key = site_key_of(site_defs, site_key);
    Json store = read_browser_login_store(store_file);
    const bool removed = store["profiles"].erase(key) > 0;
    write_browser_login_store(store_file, store);
    return removed;
}

}  // namespace ovra::support
