#include "app/features/ads/ad_popup_helpers.h"

#include <cctype>
#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include <QByteArray>

#include "app/common/http_client.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::ads {

namespace {

std::string form_decode(std::string_view part) {
    QByteArray bytes(part.data(), static_cast<qsizetype>(part.size()));
    bytes.replace('+', ' ');
    return QByteArray::fromPercentEncoding(bytes).toStdString();
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

}  // namespace

std::string form_encode(std::string_view text) {
    std::string encoded = common::url_encode(text);
    std::string out;
    out.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "%20") == 0) {
            out += '+';
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

void safe_print(std::string_view line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ad_log(std::string_view message) {
    safe_print("[ads] " + std::string(message));
}

void ad_packet(std::string_view source, std::string_view event, const Json& payload) {
    const bool empty = payload.is_null() || (payload.is_object() && payload.empty());
    const std::string body = empty ? "{}" : common::json_compact(payload);
    safe_print("[ad-packet][" + std::string(source) + "][" + std::string(event) + "] " + body);
}

std::string safe_url_for_log(std::string_view url) {
    std::string text(url);
    if (text.find("token=") == std::string::npos)
        return text;
    std::string rest = text;
    std::string fragment;
    if (size_t hash = rest.find('#'); hash != std::string::npos) {
        fragment = rest.substr(hash + 1);
        rest.resize(hash);
    }
    std::string query;
    if (size_t mark = rest.find('?'); mark != std::string::npos) {
        query = rest.substr(mark + 1);
        rest.resize(mark);
    }
    std::string scheme;
    if (size_t colon = rest.find(':'); colon != std::string::npos && is_scheme(std::string_view(rest).substr(0, colon))) {
        scheme = common::lower(rest.substr(0, colon));
        rest = rest.substr(colon + 1);
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string_view pair = std::string_view(query).substr(start, end - start);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            std::string name = form_decode(pair.substr(0, equals));
            std::string value = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
            if (name == "token")
                value = "REDACTED";
            pairs.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    std::string encoded;
    for (const auto& [name, value] : pairs) {
        if (!encoded.empty())
            encoded += '&';
        encoded += form_encode(name) + "=" + form_encode(value);
    }
    std::string out = scheme.empty() ? std::string() : scheme + ":";
    out += rest;
    if (!encoded.empty())
        out += "?" + encoded;
    if (!fragment.empty())
        out += "#" + fragment;
    return out;
}

std::string safe_text_for_log(std::string_view text) {
    const size_t at = text.find("token=");
    if (at == std::string_view::npos)
        return std::string(text);
    const std::string before(text.substr(0, at));
    const std::string_view rest = text.substr(at + 6);
    for (char separator : {'&', ' ', '\n', '\t'}) {
        const size_t cut = rest.find(separator);
        if (cut != std::string_view::npos)
            return before + "token=***" + separator + safe_text_for_log(rest.substr(cut + 1));
    }
    return before + "token=***";
}

Json sanitize_script_result(const Json& result) {
    Json copy = result;
    if (copy.contains("url"))
        copy["url"] = copy["url"].is_null() ? std::string() : safe_url_for_log(common::text_form(copy["url"]));
    if (copy.contains("htmlPreview"))
        copy["htmlPreview"] =
            copy["htmlPreview"].is_null() ? std::string() : safe_text_for_log(common::text_form(copy["htmlPreview"]));
    return copy;
}

Json parse_script_result(const Json& result) {
    if (result.is_object())
        return sanitize_script_result(result);
    if (result.is_string() && !common::strip(result.get<std::string>()).empty()) {
        try {
            Json parsed = common::json_parse(result.get<std::string>());
            if (parsed.is_object())
                return sanitize_script_result(parsed);
        } catch (const std::exception&) {
        }
    }
    return Json::object();
}

long long banner_duration_ms(const Json& config) {
    constexpr long long FALLBACK_MS = 30000;
    if (!config.is_object() || config.empty())
        return FALLBACK_MS;
    if (!config.contains("popup"))
        return FALLBACK_MS;
    const Json& popup = config["popup"];
    if (!popup.is_object())
        return FALLBACK_MS;
    if (!popup.contains("duration_seconds"))
        return FALLBACK_MS;
    const std::optional<long long> seconds = common::json_int(popup["duration_seconds"]);
    if (!seconds)
        return FALLBACK_MS;
    return std::max(1LL, *seconds) * 1000;
}

Json banner_prepare_payload(const Json& slot_code, const Json& config) {
    return Json{{"mode", "banner"}, {"slot", slot_code}, {"duration_ms", banner_duration_ms(config)}};
}

Json banner_load_packet_payload(const Json& slot_code, const Json& redacted_url, bool token_present,
                                const Json& config) {
    return Json{{"slot", common::truthy_text(slot_code)},
                {"url", common::truthy_text(redacted_url)},
                {"token_present", token_present},
                {"config", config}};
}

}  // namespace ovra::features::ads

namespace ovra::features::ads {

std::string webengine_user_data_arg() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "Ovra" / "QtWebEngineUserData";
    std::filesystem::create_directories(dir);
    std::string text = dir.string();
    std::replace(text.begin(), text.end(), '\\', '/');
    return "--user-data-dir=" + text;
}

std::string webengine_flags_with_user_data(const std::string& inherited, const std::string& user_data_arg) {
    std::string flags = common::strip(inherited);
    if (flags.find(user_data_arg) == std::string::npos)
        flags = common::strip(flags + " " + user_data_arg);
    return flags;
}

void prepare_webengine_environment() {
    const char* inherited = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const std::string flags = webengine_flags_with_user_data(inherited != nullptr ? inherited : "", webengine_user_data_arg());
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

}  // namespace ovra::features::ads
