#include "app/login/login_profile.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>

#include <openssl/rand.h>

#include <QByteArray>

#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/storage/privacy_cleanup.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::login {

namespace {

const common::Regex& secret_pattern() {
    static const common::Regex pattern(
        "(?i)(^|[?&\\s])((?:[A-Za-z0-9_.~-]*token[A-Za-z0-9_.~-]*|pickup_id)=)([^&\\s#]+)");
    return pattern;
}

std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

// The text of a loose value where null and false stand for nothing.
std::string loose_text(const Json& value) {
    if (value.is_null() || (value.is_boolean() && !value.get<bool>()))
        return {};
    return common::text_form(value);
}

// Empty for merging: "", null or {} (false, 0 and [] count as values).
bool merge_empty(const Json& value) {
    return value.is_null() || (value.is_string() && value.get<std::string>().empty()) ||
           (value.is_object() && value.empty());
}

struct Aliases {
    const char* key;
    std::vector<const char*> names;
};

const std::vector<Aliases>& token_aliases() {
    static const std::vector<Aliases> table = {
        {"id", {"id", "user_id", "account_id", "sub"}},
        {"login_id", {"login_id", "username", "preferred_username", "uid", "account"}},
        {"name", {"name", "display_name", "nickname"}},
        {"role", {"role", "user_role", "account_role"}},
        {"is_admin", {"is_admin", "admin", "is_staff", "staff"}},
        {"provider", {"provider", "signup_method", "auth_provider"}},
        {"email", {"email", "mail"}},
        {"phone", {"phone", "phone_number", "mobile"}},
        {"address", {"address", "addr"}},
    };
    return table;
}

const std::vector<Aliases>& query_aliases() {
    static const std::vector<Aliases> table = {
        {"id", {"id", "user_id", "account_id"}},
        {"login_id", {"login_id", "username", "uid"}},
        {"name", {"name", "display_name", "nickname"}},
        {"role", {"role", "user_role", "account_role"}},
        {"is_admin", {"is_admin", "admin", "is_staff", "staff"}},
        {"provider", {"provider", "signup_method", "auth_provider"}},
        {"email", {"email", "mail"}},
        {"phone", {"phone", "phone_number", "mobile"}},
        {"address", {"address", "addr"}},
    };
    return table;
}

const std::vector<Aliases>& card_aliases() {
    static const std::vector<Aliases> table = {
        {"brand", {"card_brand", "brand"}},
        {"last4", {"card_last4", "last4"}},
        {"expiry", {"card_expiry", "expiry"}},
        {"holder", {"card_holder", "holder"}},
    };
    return table;
}

// The first non-empty query item of `names`, "" when none. Values are fully decoded: the
// "pretty" form keeps quotes, braces, "@" and ":" escaped, which spoils JSON and e-mails.
std::string first_query_item(const QUrlQuery& query, const std::vector<const char*>& names) {
    for (const char* name : names) {
        QString value = query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
        if (!value.isEmpty())
            return value.toStdString();
    }
    return {};
}

// The saved file is shared with the privacy clean-up, which takes this lock first.
common::DataLock& credentials_lock() {
    static common::DataLock lock;
    static std::once_flag registered;
    std::call_once(registered, [] { storage::register_residue_lock(storage::ResidueStore::LoginCredentials, lock); });
    return lock;
}

Json empty_record() {
    return Json{{"username", ""}, {"password", ""}, {"remember", false}};
}

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

const char* const kWaitingHtmlTemplate = R"(<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<style>
body{margin:0;display:flex;align-items:center;justify-content:center;min-height:100vh;background:#f0f4f9;font-family:'Apple SD Gothic Neo',sans-serif;}
.card{text-align:center;padding:40px 28px;max-width:340px;}
.spinner{width:44px;height:44px;border:4px solid #e5e7eb;border-top-color:#1a5fb4;border-radius:50%;animation:spin .8s linear infinite;margin:0 auto 20px;}
@keyframes spin{to{transform:rotate(360deg);}}
.message{color:#374151;font-size:15px;margin:0 0 8px;}
.note{color:#9ca3af;font-size:13px;}
.fallback{margin-top:22px;padding:14px 12px;background:#fff;border:1px solid #e5e7eb;border-radius:8px;text-align:left;}
.guide{color:#6b7280;font-size:12px;margin:0 0 8px;}
.address{display:block;color:#1a5fb4;font-size:12px;word-break:break-all;font-family:Consolas,monospace;line-height:1.5;user-select:text;}
.cancel{margin-top:18px;padding:8px 20px;border:1px solid #d1d5db;border-radius:8px;background:#fff;cursor:pointer;color:#374151;font-size:14px;}
.cancel:hover{background:#f9fafb;}
</style>
</head>
<body>
<div class="card">
<div class="spinner"></div>
<p class="message">시스템 브라우저에서 {label} 로그인 중...</p>
<small class="note">로그인 완료 후 자동으로 앱으로 연결됩니다</small>
<div class="fallback">
<p class="guide">브라우저가 자동으로 열리지 않으면 아래 주소로 접속하세요.</p>
<code class="address">{redirect_url}</code>
</div>
<button class="cancel" onclick="location.href='{login_url}'">취소</button>
</div>
</body>
</html>
)";

}  // namespace

// --- debug log

fs::path login_debug_log_file() {
    return storage::storage_paths().local_data_dir / "login_debug.log";
}

std::string redact_login_debug_message(std::string_view message) {
    const common::Regex& pattern = secret_pattern();
    std::string out;
    size_t position = 0;
    while (position <= message.size()) {
        auto match = pattern.search_match(message, position);
        if (!match)
            break;
        out.append(message.substr(position, match->start() - position));
        out += match->group(message, 1).value_or("");
        out += match->group(message, 2).value_or("");
        out += "***";
        position = match->end();
    }
    if (position < message.size())
        out.append(message.substr(position));
    return out;
}

std::string mask_query_values(std::string_view url) {
    const size_t query = url.find('?');
    if (query == std::string_view::npos)
        return std::string(url);
    const size_t fragment = url.find('#', query);
    const std::string_view items =
        url.substr(query + 1, fragment == std::string_view::npos ? url.npos : fragment - query - 1);
    std::string out(url.substr(0, query + 1));
    size_t start = 0;
    while (start <= items.size()) {
        size_t end = items.find('&', start);
        std::string_view item = items.substr(start, end == std::string_view::npos ? items.npos : end - start);
        const size_t equals = item.find('=');
        if (equals != std::string_view::npos && equals + 1 < item.size())
            out.append(item.substr(0, equals + 1)).append("***");
        else
            out.append(item);
        if (end == std::string_view::npos)
            break;
        out += '&';
        start = end + 1;
    }
    if (fragment != std::string_view::npos)
        out.append(url.substr(fragment));
    return out;
}

void login_debug(std::string_view message) {
    try {
        const fs::path file = login_debug_log_file();
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::app | std::ios::binary);
        if (!out)
            return;
        out << '[' << local_time_text() << "] " << redact_login_debug_message(message) << '\n';
    } catch (...) {
        // The trace never disturbs the login.
    }
}

// --- login result and profile

Json decode_jwt_payload(const Json& token) {
    const std::string text = loose_text(token);
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return Json::object();
    const size_t next = text.find('.', dot + 1);
    std::string segment = text.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
    segment.append((4 - segment.size() % 4) % 4, '=');
    try {
        for (unsigned char c : segment) {
            if (c >= 0x80)
                throw ValueError("payload is not ASCII");
        }
        auto decoded =
            QByteArray::fromBase64Encoding(QByteArray::fromStdString(segment),
                                           QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw ValueError("Invalid base64-encoded string");
        Json claims = common::json_parse(decoded.decoded.toStdString());
        return claims.is_object() ? claims : Json::object();
    } catch (const std::exception& error) {
        login_debug(std::string("jwt payload decode failed: ") + error.what());
        return Json::object();
    }
}

Json extract_user_from_token(const Json& token, const std::string& draft_username) {
    Json claims = decode_jwt_payload(token);
    for (const char* name : {"user", "account", "profile"}) {
        const Json nested = claims.value(name, Json());
        if (!common::json_truthy(nested))
            continue;
        if (nested.is_object()) {
            for (const auto& [key, value] : nested.items())
                claims[key] = value;
        }
        break;
    }
    Json profile = Json::object();
    for (const Aliases& row : token_aliases()) {
        for (const char* name : row.names) {
            auto found = claims.find(name);
            if (found != claims.end() && common::json_truthy(*found)) {
                profile[row.key] = *found;
                break;
            }
        }
    }
    if (!profile.contains("login_id") && !draft_username.empty())
        profile["login_id"] = draft_username;
    return profile;
}

Json extract_user_from_query(const QUrlQuery& query) {
    Json profile = Json::object();
    const std::string raw = first_query_item(query, {"user", "profile", "account"});
    if (!raw.empty()) {
        try {
            Json parsed = common::json_parse(raw);
            if (parsed.is_object())
                profile = parsed;
        } catch (const std::exception&) {
            login_debug("login callback user payload is not json");
        }
    }
    for (const Aliases& row : query_aliases()) {
        if (profile.contains(row.key) && common::json_truthy(profile[row.key]))
            continue;
        std::string value = first_query_item(query, row.names);
        if (!value.empty())
            profile[row.key] = value;
    }
    Json card = Json::object();
    for (const Aliases& row : card_aliases()) {
        std::string value = first_query_item(query, row.names);
        if (!value.empty())
            card[row.key] = value;
    }
    if (!card.empty())
        profile["card"] = card;
    return profile;
}

Json merge_user_profile(std::initializer_list<Json> profiles) {
    Json merged = Json::object();
    for (const Json& profile : profiles) {
        if (!profile.is_object())
            continue;
        for (const auto& [key, value] : profile.items()) {
            if (key == "card" && value.is_object()) {
                Json card = Json::object();
                if (merged.contains("card") && merged["card"].is_object())
                    card = merged["card"];
                for (const auto& [field, field_value] : value.items()) {
                    if (common::json_truthy(field_value))
                        card[field] = field_value;
                }
                merged["card"] = card;
            } else if (!merge_empty(value)) {
                merged[key] = value;
            }
        }
    }
    return merged;
}

Json make_login_result(const Json& token, const Json& session_token, const Json& expires_at, const Json& user) {
    return Json{{"token", token}, {"session_token", session_token}, {"expires_at", expires_at}, {"user", user}};
}

// --- remembered ID and password

fs::path login_credentials_file() {
    return storage::storage_paths().local_data_dir / "login_credentials.json";
}

Json credential_draft(const Json& payload) {
    const Json source = payload.is_object() ? payload : Json::object();
    return Json{{"username", common::strip(common::truthy_text(source.value("username", Json())))},
                {"password", common::truthy_text(source.value("password", Json()))},
                {"remember", common::json_truthy(source.value("remember", Json()))}};
}

Json load_saved_credentials() {
    std::lock_guard guard(credentials_lock());
    const fs::path file = login_credentials_file();
    std::error_code ec;
    if (!fs::exists(file, ec))
        return empty_record();
    try {
        const Json outer = common::json_parse(common::read_file_bytes(file));
        if (!outer.is_object())
            throw ValueError("not an object");
        const std::string encoded = common::truthy_text(outer.value("protected", Json()));
        for (unsigned char c : encoded) {
            if (c >= 0x80)
                throw ValueError("not ASCII");
        }
        const std::string inner_text = storage::_unprotect_secure_bytes(common::base64_decode(encoded));
        const Json inner = common::json_parse(inner_text);
        if (!inner.is_object())
            throw ValueError("not an object");
        return Json{{"username", common::truthy_text(inner.value("username", Json()))},
                    {"password", common::truthy_text(inner.value("password", Json()))},
                    {"remember", common::json_truthy(inner.value("remember", Json()))}};
    } catch (const std::exception&) {
        clear_saved_credentials();
        return empty_record();
    }
}

std::string saved_credentials_text(const Json& record) {
    return common::json_compact(Json{{"username", record.value("username", "")},
                                     {"password", record.value("password", "")},
                                     {"remember", record.value("remember", false)}});
}

void clear_saved_credentials() {
    std::lock_guard guard(credentials_lock());
    std::error_code ec;
    fs::remove(login_credentials_file(), ec);
}

void persist_credentials_after_success(const Json& draft) {
    const Json current = credential_draft(draft);
    if (!current["remember"].get<bool>()) {
        clear_saved_credentials();
        return;
    }
    const std::string username = current["username"].get<std::string>();
    const std::string password = current["password"].get<std::string>();
    if (username.empty() || password.empty())
        return;
    std::lock_guard guard(credentials_lock());
    const fs::path file = login_credentials_file();
    fs::create_directories(file.parent_path());
    const std::string inner =
        common::json_compact(Json{{"username", username}, {"password", password}, {"remember", true}});
    const std::string blob = storage::_protect_secure_bytes(inner);
    common::atomic_write_bytes(file, common::json_compact(Json{{"protected", common::base64_encode(blob)}}));
}

void persist_credentials_after_success_if_drafted(const Json& draft) {
    const Json current = credential_draft(draft);
    if (!current["username"].get<std::string>().empty() || !current["password"].get<std::string>().empty() ||
        current["remember"].get<bool>())
        persist_credentials_after_success(draft);
}

// --- social login

std::string new_pickup_id() {
    unsigned char bytes[12];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw RuntimeError("no secure random bytes");
    static const char* const digits = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        id += digits[byte >> 4];
        id += digits[byte & 0x0f];
    }
    return id;
}

std::string social_redirect_url(const std::string& server_base, const std::string& provider,
                                const std::string& pickup_id) {
    return server_base + "/api/oauth/" + provider + "/redirect?pickup_id=" + pickup_id + "&client_type=" + CLIENT_TYPE +
           "&hl=ko";
}

QString provider_label(const QString& provider) {
    const QString key = provider.toLower();
    if (key == QStringLiteral("google"))
        return QStringLiteral("구글");
    if (key == QStringLiteral("kakao"))
        return QStringLiteral("카카오");
    if (key == QStringLiteral("naver"))
        return QStringLiteral("네이버");
    return provider;
}

QString provider_waiting_html(const QString& provider, const QString& redirect_url, const QString& login_url) {
    QString html = QString::fromUtf8(kWaitingHtmlTemplate);
    html.replace(QStringLiteral("{label}"), provider_label(provider));
    html.replace(QStringLiteral("{redirect_url}"), QString::fromStdString(html_escape(redirect_url.toStdString())));
    html.replace(QStringLiteral("{login_url}"), login_url);
    return html;
}

}  // namespace ovra::login
