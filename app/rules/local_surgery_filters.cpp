#include "app/rules/local_surgery_filters.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/rules/name_normalization.h"
#include "app/rules/rules_storage.h"

namespace ovra::rules::local_surgery_filters {

namespace {

std::recursive_mutex g_lock;  // the cache pair and the file move together
Json g_cache;                 // null until the first load or save
std::string g_cache_path;
std::atomic<std::uint64_t> g_generation{0};

Json empty_data() {
    return Json{{"schema_version", 1}, {"updated_at", ""}, {"items", Json::array()}};
}

Json object_items(const Json& items) {
    Json kept = Json::array();
    if (items.is_array()) {
        for (const Json& item : items) {
            if (item.is_object())
                kept.push_back(item);
        }
    }
    return kept;
}

bool has_normalized_name(const Json& item, const std::string& norm) {
    auto it = item.find("normalized_name");
    return it != item.end() && it->is_string() && it->get_ref<const std::string&>() == norm;
}

Json post_json(const std::string& path, const Json& body, const std::string& token, double timeout) {
    const std::string url = endpoint_url(common::api_base(), path);
    const common::HttpHeaders headers{{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    const common::HttpResponse reply = common::http_send_json("POST", url, body, headers, timeout);
    reply.raise_for_status(url);
    return reply.json();
}

std::string signed_in_token() {
    try {
        return common::strip(common::get_token());
    } catch (const std::exception&) {
        return {};
    }
}

Json skipped(const char* reason) {
    return Json{{"ok", false}, {"skipped", true}, {"reason", reason}};
}

// The item's member when present and set, else `fallback`; the value as it stands.
Json member_or(const Json& item, const char* key, const Json& fallback) {
    if (item.is_object()) {
        auto it = item.find(key);
        if (it != item.end() && is_set(*it))
            return *it;
    }
    return fallback;
}

}  // namespace

std::string normalize_name(std::string_view value) {
    return normalize_procedure_name(value, NameFormSteps{true, false});
}

std::string normalize_name(const Json& value) {
    return normalize_name(std::string_view(value.is_null() ? std::string() : common::text_form(value)));
}

std::string now_iso() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    char offset[8];
    std::strftime(offset, sizeof offset, "%z", &tm);  // "+0900"
    std::string zone(offset);
    if (zone.size() == 5)
        zone.insert(3, ":");
    return std::string(stamp) + zone;
}

fs::path filters_path() {
    return runtime_rules_dir() / FILTER_FILENAME;
}

Json load_filters(bool refresh) {
    std::lock_guard guard(g_lock);
    const fs::path path = filters_path();
    const std::string path_key = path.string();
    if (!g_cache.is_null() && !refresh && g_cache_path == path_key)
        return g_cache;
    Json data = read_json_object(path).value_or(empty_data());
    data["items"] = object_items(data.value("items", Json::array()));
    g_cache = data;
    g_cache_path = path_key;
    g_generation.fetch_add(1, std::memory_order_release);
    return data;
}

std::uint64_t filters_generation() {
    return g_generation.load(std::memory_order_acquire);
}

Json save_filters(Json data) {
    std::lock_guard guard(g_lock);
    const fs::path path = filters_path();
    if (!data.is_object())
        data = empty_data();
    data["schema_version"] = 1;
    data["updated_at"] = now_iso();
    data["items"] = object_items(data.value("items", Json::array()));
    save_json_object(path, data);
    g_cache = data;
    g_cache_path = path.string();
    g_generation.fetch_add(1, std::memory_order_release);
    return data;
}

Json is_excluded(const Json& name) {
    const std::string norm = normalize_name(name);
    if (norm.empty())
        return nullptr;
    const Json data = load_filters();
    for (const Json& item : data["items"]) {
        auto enabled = item.find("enabled");
        if (enabled != item.end() && enabled->is_boolean() && !enabled->get<bool>())
            continue;
        const std::string target_norm = member_text(item, "normalized_name");
        std::string match_type = member_text(item, "match_type");
        if (match_type.empty())
            match_type = "exact";
        if (target_norm.empty())
            continue;
        const bool matched = (match_type == "starts_with" && common::starts_with(norm, target_norm)) ||
                             (match_type == "contains" && norm.find(target_norm) != std::string::npos) ||
                             norm == target_norm;
        if (matched)
            return item;
    }
    return nullptr;
}

Json add_exclusion(const Json& payload) {
    std::string target;
    for (const char* key : {"target", "code_name", "name"}) {
        if (!payload.is_object())
            break;
        auto it = payload.find(key);
        if (it != payload.end() && is_set(*it)) {
            target = common::strip(common::text_form(*it));
            break;
        }
    }
    if (target.empty())
        throw ValueError("제외할 키워드를 입력해 주세요.");
    const std::string norm = normalize_name(std::string_view(target));

    std::lock_guard guard(g_lock);
    Json data = load_filters(true);
    const std::string now = now_iso();
    Json& items = data["items"];
    Json* existing = nullptr;
    for (Json& item : items) {
        if (has_normalized_name(item, norm)) {
            existing = &item;
            break;
        }
    }
    auto text_or = [&payload](const char* key, const char* fallback) {
        const std::string text = member_text(payload, key);
        return text.empty() ? std::string(fallback) : text;
    };
    Json created_at = now;
    if (existing)
        created_at = existing->value("created_at", Json());
    const Json metadata = payload.value("metadata", Json());
    Json entry{{"id", "local_" + common::cp_slice(norm, 0, 24)},
               {"target", target},
               {"normalized_name", norm},
               {"match_type", text_or("match_type", "exact")},
               {"enabled", true},
               {"source", text_or("source", "records")},
               {"reason", text_or("reason", DEFAULT_REASON)},
               {"created_at", created_at},
               {"updated_at", now},
               {"metadata", metadata.is_object() ? metadata : Json::object()}};
    if (existing)
        *existing = entry;
    else
        items.push_back(entry);
    save_filters(std::move(data));
    return entry;
}

bool remove_exclusion(const Json& target) {
    const std::string norm = normalize_name(target);
    std::lock_guard guard(g_lock);
    Json data = load_filters(true);
    bool changed = false;
    for (Json& item : data["items"]) {
        if (has_normalized_name(item, norm)) {
            item["enabled"] = false;
            item["updated_at"] = now_iso();
            changed = true;
        }
    }
    if (changed)
        save_filters(std::move(data));
    return changed;
}

Json submit_feedback(const Json& item, double timeout) {
    const std::string token = signed_in_token();
    if (token.empty())
        return skipped("no_token");
    Json profile;
    try {
        profile = common::get_profile();
    } catch (const std::exception&) {
        profile = Json::object();
    }
    if (!profile.is_object())
        profile = Json::object();
    Json requester = member_or(profile, "display_name", Json());
    if (requester.is_null())
        requester = member_or(profile, "login_id", "");
    const Json metadata = item.is_object() ? item.value("metadata", Json()) : Json();
    const Json body{{"action", "exclude"},
                    {"source", member_or(item, "source", "records")},
                    {"target", member_or(item, "target", "")},
                    {"match_type", member_or(item, "match_type", "exact")},
                    {"reason", member_or(item, "reason", "")},
                    {"requester_name", requester},
                    {"metadata", metadata.is_object() ? metadata : Json::object()}};
    return post_json("/app/rules/surgery-feedback", body, token, timeout);
}

Json cancel_feedback(const Json& target, const Json& source, double timeout) {
    const std::string token = signed_in_token();
    if (token.empty())
        return skipped("no_token");
    const Json body{{"target", target.is_null() ? std::string() : common::strip(common::text_form(target))},
                    {"source", is_set(source) ? source : Json("records")},
                    {"cancel_note", "user restored local surgery exclusion"}};
    if (body["target"].get_ref<const std::string&>().empty())
        return skipped("no_target");
    const Json reply = post_json("/app/rules/surgery-feedback/cancel", body, token, timeout);
    if (!reply.is_object())
        return reply;
    auto ok = reply.find("ok");
    auto data = reply.find("data");
    if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>() || data == reply.end() || !data->is_object())
        return reply;
    Json merged{{"ok", true}};
    for (auto it = data->begin(); it != data->end(); ++it)
        merged[it.key()] = it.value();
    return merged;
}

}  // namespace ovra::rules::local_surgery_filters
