#include "app/session/usage_tracker.h"

#include <mutex>

#include "app/common/exception_hooks.h"
#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/storage/storage_paths.h"

namespace ovra::session {

namespace {

common::DataLock g_state_lock;

const char* const kSensitiveKeys[] = {"phone",  "passwd",        "password",       "email",
                                      "jwt",    "authorization", "token",          "file_name",
                                      "secret", "customer_name", "resident_number"};

bool is_sensitive(const std::string& key) {
    std::string folded = common::lower(key);
    for (const char* sensitive : kSensitiveKeys) {
        if (folded == sensitive)
            return true;
    }
    return false;
}

Json read_usage_state() {
    std::error_code ec;
    if (!std::filesystem::exists(usage_state_file(), ec))
        return Json{{"first_events", Json::object()}};
    try {
        Json state = common::json_parse(common::read_file_bytes(usage_state_file()));
        if (state.is_object())
            return state;
    } catch (const std::exception&) {
    }
    return Json{{"first_events", Json::object()}};
}

void write_usage_state(const Json& state) {
    std::filesystem::create_directories(usage_state_file().parent_path());
    common::write_json(usage_state_file(), state, g_state_lock);
}

}  // namespace

Json sanitize_metadata(const Json& metadata) {
    Json clean = Json::object();
    if (!metadata.is_object())
        return clean;
    for (const auto& [raw_key, value] : metadata.items()) {
        std::string key = common::strip(raw_key);
        if (key.empty() || is_sensitive(key))
            continue;
        if (value.is_null() || value.is_string() || value.is_number() || value.is_boolean())
            clean[key] = value;
        else
            clean[key] = common::json_text(value);
    }
    return clean;
}

void track_usage_async(const std::string& url, const Json& headers, const Json& payload) {
    std::string target = common::strip(url);
    Json body = payload.is_object() ? payload : Json::object();
    Json code = body.contains("event_code") ? body["event_code"] : Json();
    std::string code_text =
        code.is_string() ? code.get<std::string>() : (code.is_null() ? "" : common::json_text(code));
    if (target.empty() || common::strip(code_text).empty())
        return;
    if (body.contains("metadata") && body["metadata"].is_object())
        body["metadata"] = sanitize_metadata(body["metadata"]);
    common::HttpHeaders header_list;
    if (headers.is_object()) {
        for (const auto& [name, value] : headers.items())
            header_list.emplace_back(name, common::text_form(value));
    }
    common::start_daemon_thread("ovra-usage-tracker", [target, header_list, body] {
        try {
            common::http_send_json("POST", target, body, header_list, USAGE_HTTP_TIMEOUT_SECONDS);
        } catch (...) {
            // A lost usage event is acceptable; the user's work must never notice.
        }
    });
}

std::filesystem::path usage_state_file() {
    return storage::storage_paths().local_data_dir / "usage_state.json";
}

bool mark_first_usage_event(const std::string& event_code) {
    std::string code = common::strip(event_code);
    if (code.empty())
        return false;
    std::lock_guard guard(g_state_lock);
    Json state = read_usage_state();
    if (!state.contains("first_events") || !state["first_events"].is_object())
        state["first_events"] = Json::object();
    Json& first_events = state["first_events"];
    if (first_events.contains(code) && common::json_truthy(first_events[code]))
        return false;
    first_events[code] = common::now_text();
    write_usage_state(state);
    return true;
}

}  // namespace ovra::session
