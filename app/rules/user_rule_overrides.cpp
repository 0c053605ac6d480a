#include "app/rules/user_rule_overrides.h"

#include <mutex>
#include <unordered_set>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/rules/rules_storage.h"

namespace ovra::rules::user_rule_overrides {

const std::vector<std::string> RECORD_RULE_KEYS = {
    "car_accident_keywords",  "car_accident_rules", "surgery_keywords",   "surgery_exclude_keywords",
    "surgery_category_rules", "surgery_tier_rules", "procedure_keywords", "procedure_category_rules"};

namespace {

// The cached record and the path it came from change together.
std::mutex g_cache_lock;
Json g_cache;  // null: nothing cached
std::string g_cache_path;
unsigned long long g_generation = 0;

std::mutex g_sync_lock;
bool g_sync_attempted = false;
std::string g_sync_token;

bool is_record_rule_key(const std::string& key) {
    return std::find(RECORD_RULE_KEYS.begin(), RECORD_RULE_KEYS.end(), key) != RECORD_RULE_KEYS.end();
}

// The generation moves only when what is cached changes: a file that stays missing is read
// again at every load, and must not look changed each time.
void set_cache(Json record, std::string path) {
    std::lock_guard guard(g_cache_lock);
    if (g_cache_path == path && g_cache == record)
        return;
    g_cache = std::move(record);
    g_cache_path = std::move(path);
    ++g_generation;
}

Json result(bool updated, const char* reason) {
    return Json{{"updated", updated}, {"reason", reason}};
}

// The reply of a pull or a push, stored when it is a success envelope.
Json take_reply(const common::HttpResponse& reply, const std::string& url, const char* default_message) {
    if (reply.status == 401)
        return result(false, "unauthorized");
    if (reply.status == 403)
        return result(false, "forbidden");
    if (reply.status == 404)
        return result(false, "not_found");
    if (reply.status >= 400 && reply.status <= 599)
        reply.raise_for_status(url);
    Json payload = Json::object();
    try {
        Json parsed = reply.json();
        if (parsed.is_object())
            payload = std::move(parsed);
    } catch (const JsonError&) {
    }
    if (!is_set(payload.value("ok", Json()))) {
        Json out = result(false, "invalid_response");
        out["message"] = envelope_message(payload, default_message);
        return out;
    }
    Json data = payload.value("data", Json());
    if (!is_set(data))
        data = Json::object();
    if (!data.is_object())
        throw ValueError("user rule override reply data is not an object");
    long long revision = 0;
    const Json raw_revision = data.value("revision", Json());
    if (is_set(raw_revision))
        revision = whole_number(raw_revision);
    const Json record{{"schema_version", 1},
                      {"user_id", data.value("user_id", Json())},
                      {"revision", revision},
                      {"updated_at", member_text(data, "updated_at")},
                      {"record_rules", normalize_record_rules(data.value("record_rules", Json()))}};
    save_overrides(record);
    return Json{{"updated", true}, {"revision", revision}};
}

// Sends one request; a failure to reach the server comes back as "network_error".
std::optional<common::HttpResponse> send(const common::HttpRequest& request, Json& failure) {
    try {
        return common::http_send(request);
    } catch (const TimeoutError& e) {
        failure = Json{{"updated", false}, {"reason", "network_error"}, {"error", e.what()}};
    } catch (const common::ConnectionError& e) {
        failure = Json{{"updated", false}, {"reason", "network_error"}, {"error", e.what()}};
    } catch (const common::InvalidUrlError& e) {
        failure = Json{{"updated", false}, {"reason", "network_error"}, {"error", e.what()}};
    }
    return std::nullopt;
}

}  // namespace

fs::path runtime_overrides_path() {
    // Joined once per rules folder: the settings' change stamp asks for it at every visit.
    static std::mutex lock;
    static fs::path rules_dir;
    static fs::path joined;
    fs::path rules = runtime_rules_dir();
    std::lock_guard guard(lock);
    if (joined.empty() || rules_dir != rules) {
        joined = rules / OVERRIDES_FILENAME;
        rules_dir = std::move(rules);
    }
    return joined;
}

Json load_overrides(bool refresh) {
    const fs::path path = runtime_overrides_path();
    const std::string current = path.string();
    {
        std::lock_guard guard(g_cache_lock);
        if (!g_cache.is_null() && !refresh && g_cache_path == current)
            return g_cache;
    }
    Json record = read_json_object(path).value_or(Json());
    set_cache(record, current);
    return record;
}

void save_overrides(const Json& overrides) {
    const fs::path target = runtime_overrides_path();
    save_json_object(target, overrides);
    set_cache(overrides, target.string());
}

Json normalize_record_rules(const Json& value) {
    Json out = Json::object();
    if (!value.is_object())
        return out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!is_record_rule_key(it.key()) || !it.value().is_array())
            continue;
        Json texts = Json::array();
        std::unordered_set<std::string> seen;
        for (const Json& element : it.value()) {
            const std::string text = common::strip(is_set(element) ? common::text_form(element) : std::string());
            if (text.empty())
                continue;
            if (seen.insert(common::casefold(text)).second)
                texts.push_back(text);
        }
        out[it.key()] = std::move(texts);
    }
    return out;
}

Json record_rule_overrides() {
    const Json record = load_overrides();
    return normalize_record_rules(record.is_object() ? record.value("record_rules", Json()) : Json());
}

Json apply_record_rule_overrides(const Json& settings) {
    const Json overrides = record_rule_overrides();
    if (overrides.empty())
        return settings;
    Json merged = settings;
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        merged[it.key()] = it.value();
    return merged;
}

Json extract_record_rules(const Json& settings) {
    Json picked = Json::object();
    for (const std::string& key : RECORD_RULE_KEYS)
        picked[key] = settings.is_object() ? settings.value(key, Json()) : Json();
    return normalize_record_rules(picked);
}

std::string overrides_stamp() {
    const fs::path path = runtime_overrides_path();
    const std::string& current = path.native();
    bool held = false;
    bool none = false;
    {
        std::lock_guard guard(g_cache_lock);
        held = !g_cache.is_null() && g_cache_path == current;
        none = g_cache.is_null() && g_cache_path == current;
    }
    // A record is held until it is saved or its path moves; without one, load_overrides reads
    // the file again, which only matters once the file is there.
    std::string file = ":record";
    if (none) {
        file = ":none:" + common::file_change_stamp(path);
        if (file != ":none:missing")
            load_overrides();
    } else if (!held) {
        load_overrides();
    }
    std::lock_guard guard(g_cache_lock);
    return g_cache_path + "#" + std::to_string(g_generation) + file;
}

namespace {

// One exchange with the overrides endpoint: the pull (no body) or the push.
Json exchange(const char* method, const std::optional<Json>& body, const std::optional<std::string>& api_base,
              double timeout, const std::optional<std::string>& token, const char* default_message) {
    common::HttpHeaders headers = auth_headers(token);
    if (headers.empty())
        return result(false, "missing_token");
    common::HttpRequest request;
    request.method = method;
    request.url = endpoint_url(api_base.value_or(common::api_base()), "/app/rules/user-overrides");
    if (body) {
        headers.emplace_back("Content-Type", "application/json");
        request.body = common::json_compact(*body);
        request.has_body = true;
    }
    request.headers = std::move(headers);
    request.timeout_seconds = timeout;
    Json failure;
    std::optional<common::HttpResponse> reply = send(request, failure);
    if (!reply)
        return failure;
    return take_reply(*reply, request.url, default_message);
}

}  // namespace

Json sync_from_server(const std::optional<std::string>& api_base, double timeout,
                      const std::optional<std::string>& token) {
    return exchange("GET", std::nullopt, api_base, timeout, token, "user rule override sync failed");
}

Json push_to_server(const Json& record_rules, const std::optional<std::string>& api_base, double timeout,
                    const std::optional<std::string>& token) {
    return exchange("PUT", Json{{"record_rules", normalize_record_rules(record_rules)}}, api_base, timeout, token,
                    "user rule override save failed");
}

Json ensure_synced_once(double timeout) {
    std::string key;
    for (const auto& [name, value] : auth_headers()) {
        if (name == "Authorization")
            key = common::strip(common::starts_with(value, "Bearer ") ? value.substr(7) : value);
    }
    {
        // Tested and marked in one step, so two reads for one token never both pull.
        std::lock_guard guard(g_sync_lock);
        if (g_sync_attempted && g_sync_token == key)
            return result(false, "already_attempted");
        g_sync_attempted = true;
        g_sync_token = key;
    }
    try {
        return sync_from_server(std::nullopt, timeout);
    } catch (...) {
        return result(false, "sync_failed");
    }
}

}  // namespace ovra::rules::user_rule_overrides
