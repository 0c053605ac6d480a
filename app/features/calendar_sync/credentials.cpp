#include "app/features/calendar_sync/credentials.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/common/base64.h"
#include "app/common/datetime.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::calendar_sync {

const std::vector<std::string> SCOPES = {"https://www.googleapis.com/auth/calendar"};

namespace {

// This store's own entropy: a blob made with any other cannot be opened here.
constexpr std::string_view kTokenStoreEntropy = "Gc4-Rv calendar lantern 27b";
constexpr auto kExpirySkew = std::chrono::seconds(225);

std::string member(const Json& info, const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : common::text_form(*it);
}

void remove_if_exists(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return;
    if (!fs::remove(path, ec) && ec)
        throw_os_error(ec.value(), path.string());
}

}  // namespace

bool Credential::expired(Clock::time_point now) const {
    return expiry && now >= *expiry - kExpirySkew;
}

bool Credential::usable(Clock::time_point now) const {
    return !token.empty() && !expired(now);
}

Json Credential::to_json() const {
    Json out = Json::object();
    if (!token.empty())
        out["token"] = token;
    out["refresh_token"] = refresh_token;
    out["token_uri"] = token_uri;
    out["client_id"] = client_id;
    out["client_secret"] = client_secret;
    out["scopes"] = scopes;
    if (rapt_token)
        out["rapt_token"] = *rapt_token;
    out["universe_domain"] = universe_domain;
    out["account"] = account;
    if (expiry)
        out["expiry"] = format_expiry(*expiry);
    return out;
}

Credential Credential::from_json(const Json& info) {
    if (!info.is_object())
        throw ValueError("credential info must be an object");
    for (const char* key : {"refresh_token", "client_id", "client_secret"}) {
        if (!info.contains(key))
            throw ValueError(std::string("credential info is missing ") + key);
    }
    Credential creds;
    creds.token = member(info, "token");
    creds.refresh_token = member(info, "refresh_token");
    creds.client_id = member(info, "client_id");
    creds.client_secret = member(info, "client_secret");
    creds.scopes = SCOPES;
    creds.token_uri = standard_token_uri();
    if (info.contains("rapt_token") && !info["rapt_token"].is_null())
        creds.rapt_token = member(info, "rapt_token");
    if (info.contains("universe_domain") && !info["universe_domain"].is_null())
        creds.universe_domain = member(info, "universe_domain");
    creds.account = member(info, "account");
    const std::string expiry = member(info, "expiry");
    if (expiry.empty()) {
        creds.expiry = Clock::now() - kExpirySkew;
    } else {
        creds.expiry = parse_expiry(expiry);
        if (!creds.expiry)
            throw ValueError("credential expiry does not parse: " + expiry);
    }
    return creds;
}

std::string format_expiry(Clock::time_point value) {
    return common::utc_iso_text(value) + "Z";
}

std::optional<Clock::time_point> parse_expiry(std::string text) {
    while (!text.empty() && text.back() == 'Z')
        text.pop_back();
    text = text.substr(0, text.find('.'));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) !=
            6 ||
        used != static_cast<int>(text.size()))
        return std::nullopt;
    if (!common::is_valid_date(year, month, day) || hour > 23 || minute > 59 || second > 61 || hour < 0 || minute < 0 ||
        second < 0)
        return std::nullopt;
    // Only years the clock holds: further out the conversion to its ticks overflows.
    if (year < 1970 || year > 2200)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return Clock::from_time_t(timegm(&tm));
}

std::string standard_token_uri() {
    const char* value = std::getenv("OVRA_GOOGLE_TOKEN_URI");
    if (value && *value)
        return value;
    return "https://oauth2.googleapis.com/token";
}

fs::path _auth_root() {
    const fs::path root = storage::local_appdata_dir() / "Ovra" / "auth";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec)
        throw_os_error(ec.value(), "cannot create " + root.string());
    return root;
}

fs::path _repo_root() {
    std::error_code ec;
    const fs::path root = fs::canonical(storage::storage_paths().root_dir, ec);
    return ec ? storage::storage_paths().root_dir : root;
}

fs::path _token_path() {
    return _auth_root() / "token.json";
}
fs::path _legacy_token_json_path() {
    return _repo_root() / "token.json";
}
fs::path _legacy_token_path() {
    return _repo_root() / "token.pickle";
}

void _save_credentials(const Credential& creds) {
    const fs::path path = _token_path();
    const std::string blob = storage::protect_secure_bytes(common::json_compact(creds.to_json()), kTokenStoreEntropy,
                                                           TOKEN_STORE_DESCRIPTION);
    const Json payload{{"scheme", TOKEN_STORE_SCHEME}, {"protected", common::base64_encode(blob)}};
    common::atomic_write_bytes(path, common::json_compact(payload));
    remove_if_exists(_legacy_token_json_path());
    remove_if_exists(_legacy_token_path());
}

Json _load_saved_token_info(const fs::path& token_path) {
    try {
        const std::string text = common::decode(common::read_file_bytes(token_path), "utf-8");
        Json value = common::json_parse(text);
        return value.is_object() ? value : Json::object();
    } catch (const Error&) {
        return Json::object();
    }
}

Credential _load_credentials_from_token_file(const fs::path& token_path) {
    const Json payload = _load_saved_token_info(token_path);
    if (payload.value("scheme", Json()) == TOKEN_STORE_SCHEME &&
        common::json_truthy(payload.value("protected", Json()))) {
        try {
            const std::string text = common::text_form(payload["protected"]);
            for (unsigned char c : text) {
                if (c > 0x7F)
                    throw ValueError("protected text is not ASCII");
            }
            const std::string raw = storage::unprotect_secure_bytes(common::base64_decode(text), kTokenStoreEntropy);
            return Credential::from_json(common::json_parse(common::decode(raw, "utf-8")));
        } catch (const Error&) {
            throw CalendarError(INVALID_TOKEN_MESSAGE, INVALID_TOKEN_TEXT);
        }
    }
    Credential creds;
    try {
        creds = Credential::from_json(common::json_parse(common::decode(common::read_file_bytes(token_path), "utf-8")));
    } catch (const Error&) {
        throw CalendarError(INVALID_TOKEN_MESSAGE, INVALID_TOKEN_TEXT);
    }
    _save_credentials(creds);
    return creds;
}

std::optional<Credential> _read_saved_credentials() {
    fs::path path = _token_path();
    std::error_code ec;
    const fs::path legacy = _legacy_token_json_path();
    if (!fs::exists(path, ec) && fs::exists(legacy, ec)) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            throw_os_error(ec.value(), "cannot create " + path.parent_path().string());
        fs::rename(legacy, path, ec);
        if (ec)
            path = legacy;
    }
    if (!fs::exists(path, ec))
        return std::nullopt;
    return _load_credentials_from_token_file(path);
}

}  // namespace ovra::features::calendar_sync
