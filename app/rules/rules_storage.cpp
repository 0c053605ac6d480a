#include "app/rules/rules_storage.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/storage/storage_paths.h"

namespace ovra::rules {

namespace {

std::mutex g_shipped_lock;
std::optional<fs::path> g_shipped_dir;

}  // namespace

fs::path runtime_rules_dir() {
    // Resolved once per per-user data folder: the settings' change stamp asks for it at every
    // visit of an extraction, and the resolution creates and checks folders. Writers create
    // the folder they write into, so a folder removed meanwhile comes back at the next save.
    static std::mutex lock;
    static std::string resolved_for;
    static fs::path resolved;
    const fs::path preferred = storage::storage_paths().local_data_dir;
    {
        std::lock_guard guard(lock);
        if (!resolved.empty() && resolved_for == preferred.native())
            return resolved;
    }
    fs::path dir = storage::resolve_runtime_dir(preferred) / "rules";
    std::lock_guard guard(lock);
    resolved_for = preferred.native();
    resolved = dir;
    return dir;
}

fs::path shipped_rules_dir() {
    {
        std::lock_guard guard(g_shipped_lock);
        if (g_shipped_dir)
            return *g_shipped_dir;
    }
    std::error_code ec;
    fs::path dir = storage::storage_paths().root_dir / "app" / "runtime" / "rules";
    fs::path resolved = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    return ec ? dir : resolved;
}

void set_shipped_rules_dir(const std::optional<fs::path>& dir) {
    std::lock_guard guard(g_shipped_lock);
    g_shipped_dir = dir;
}

void make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw_os_error(ec.value(), dir.string());
}

void replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw_os_error(errno, to.string());
}

std::optional<Json> read_json_object(const fs::path& path) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            return std::nullopt;
        const std::string bytes = common::read_file_bytes(path);
        if (!common::is_valid_utf8(bytes))
            return std::nullopt;
        Json value = common::json_parse(bytes);
        if (!value.is_object())
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string set_text(const Json& value) {
    return is_set(value) ? common::text_form(value) : std::string();
}

std::string member_text(const Json& object, std::string_view key) {
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it == object.end() ? std::string() : set_text(*it);
}

void save_json_object(const fs::path& path, const Json& value) {
    make_dirs(path.parent_path());
    std::error_code ec;
    if (fs::exists(path, ec) && !read_json_object(path))
        common::quarantine_corrupt_file(path);
    common::atomic_write_text(path, common::json_pretty(value));
}

long long whole_number(const Json& value) {
    if (value.is_null())
        return 0;
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // Numbers a long long cannot hold are refused rather than wrapped into another value.
    if (value.is_number_unsigned()) {
        const unsigned long long n = value.get<unsigned long long>();
        if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            throw ValueError("integer out of range: " + common::text_form(value));
        return static_cast<long long>(n);
    }
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            throw ValueError("cannot convert float " + common::text_form(value) + " to integer");
        const double whole = std::trunc(d);
        // 2^63 is exact as a double; every whole double below it and at or above -2^63 fits.
        if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0)
            throw ValueError("integer out of range: " + common::text_form(value));
        return static_cast<long long>(whole);
    }
    if (value.is_string()) {
        if (auto parsed = common::py_int(value.get_ref<const std::string&>()))
            return *parsed;
        throw ValueError("invalid literal for int() with base 10: '" + value.get<std::string>() + "'");
    }
    throw ValueError("int() argument must be a string or a number");
}

common::HttpHeaders auth_headers(const std::optional<std::string>& token) {
    std::string value = common::strip(token.value_or(""));
    if (value.empty()) {
        try {
            value = common::strip(common::get_token());
        } catch (const std::exception&) {
            value.clear();
        }
    }
    if (value.empty())
        return {};
    return {{"Authorization", "Bearer " + value}, {"X-Authorization", "Bearer " + value}};
}

std::string endpoint_url(std::string_view base, std::string_view path) {
    std::string url(base);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += path;
    return url;
}

std::string envelope_message(const Json& body, std::string_view fallback) {
    std::string message = member_text(body, "message");
    if (message.empty())
        message = member_text(body, "error");
    return message.empty() ? std::string(fallback) : message;
}

std::optional<Json> pull_versioned(const std::optional<std::string>& api_base, std::string_view path,
                                   const std::string& version, double timeout, const std::optional<std::string>& token,
                                   std::string_view failure_fallback,
                                   const std::function<void(const std::string&)>& raise_failure) {
    common::HttpQuery query;
    if (!version.empty())
        query.emplace_back("version", version);
    const std::string url = endpoint_url(api_base.value_or(common::api_base()), path);
    const common::HttpResponse reply = common::http_get(url, query, auth_headers(token), timeout);
    if (reply.status == 401 || reply.status == 403)
        return std::nullopt;
    reply.raise_for_status(url);
    const Json body = reply.json();
    if (!body.is_object())
        throw ValueError("rule data reply is not an object");
    if (!is_set(body.value("ok", Json()))) {
        raise_failure(envelope_message(body, failure_fallback));
        throw ValueError(envelope_message(body, failure_fallback));
    }
    Json data = body.value("data", Json());
    if (!is_set(data))
        return Json::object();
    if (!data.is_object())
        throw ValueError("rule data reply data is not an object");
    return data;
}

}  // namespace ovra::rules
