#include "app/support/notification_state.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/storage/storage_paths.h"

namespace ovra::support {

namespace {

common::DataLock g_lock;

std::string trimmed_text(const Json& value) {
    return common::strip(common::text_form(value));
}

Json whole_ids(const Json& ids) {
    std::vector<long long> kept;
    if (ids.is_array()) {
        for (const auto& item : ids) {
            if (auto id = reply_id(item))
                kept.push_back(*id);
        }
    }
    if (kept.size() > MAX_NOTIFIED_REPLY_IDS)
        kept.erase(kept.begin(), kept.end() - MAX_NOTIFIED_REPLY_IDS);
    return Json(kept);
}

Json normalized_state(const Json& state) {
    Json source = state.is_object() ? state : Json::object();
    return Json{{"last_seen_reply_at", trimmed_text(source.value("last_seen_reply_at", Json()))},
                {"notified_reply_ids", whole_ids(source.value("notified_reply_ids", Json()))}};
}

}  // namespace

std::optional<long long> reply_id(const Json& value) {
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (!std::isfinite(number))
            return std::nullopt;
        return static_cast<long long>(std::trunc(number));
    }
    if (value.is_string())
        return common::py_int(value.get<std::string>());
    return std::nullopt;
}

std::filesystem::path notification_state_file() {
    return storage::resolve_runtime_dir(storage::storage_paths().local_data_dir) / "support_notifications.json";
}

Json load_state() {
    std::lock_guard guard(g_lock);
    try {
        Json data = common::json_parse(common::read_file_bytes(notification_state_file()));
        return normalized_state(data);
    } catch (const std::exception&) {
        return normalized_state(Json::object());
    }
}

void save_state(const Json& state) {
    std::lock_guard guard(g_lock);
    Json merged = load_state();
    if (state.is_object()) {
        for (const auto& [key, value] : state.items())
            merged[key] = value;
    }
    common::write_json(notification_state_file(), normalized_state(merged), g_lock);
}

Json make_snapshot(const Json& data) {
    Json snapshot = data.is_object() ? data : Json::object();
    for (const char* key : {"new_admin_reply_count", "open_count", "badge_count"}) {
        if (!snapshot.contains(key))
            snapshot[key] = 0;
    }
    if (!snapshot.contains("new_replies") || !snapshot["new_replies"].is_array())
        snapshot["new_replies"] = Json::array();
    if (!snapshot.contains("server_time"))
        snapshot["server_time"] = "";
    return snapshot;
}

Json remember_reply_ids(const Json& state, const Json& ids) {
    Json source = state.is_object() ? state : Json::object();
    Json remembered = whole_ids(source.value("notified_reply_ids", Json()));
    std::vector<long long> all = remembered.get<std::vector<long long>>();
    if (ids.is_array()) {
        for (const auto& item : ids) {
            auto id = reply_id(item);
            if (id && std::find(all.begin(), all.end(), *id) == all.end())
                all.push_back(*id);
        }
    }
    if (all.size() > MAX_NOTIFIED_REPLY_IDS)
        all.erase(all.begin(), all.end() - MAX_NOTIFIED_REPLY_IDS);
    Json result = source;
    result["last_seen_reply_at"] = trimmed_text(source.value("last_seen_reply_at", Json()));
    result["notified_reply_ids"] = all;
    return result;
}

std::optional<Json> build_support_reply_alert(const Json& payload) {
    const Json source = payload.is_object() ? payload : Json::object();
    const Json replies = source.contains("new_replies") && source["new_replies"].is_array() ? source["new_replies"]
                                                                                             : Json::array();
    if (replies.empty())
        return std::nullopt;
    const Json first = replies[0].is_object() ? replies[0] : Json::object();
    std::string subject = common::strip(common::truthy_text(first.value("subject", Json())));
    if (subject.empty())
        subject = "새 답변";
    long long count = static_cast<long long>(replies.size());
    const Json declared = source.value("new_admin_reply_count", Json());
    if (common::json_truthy(declared)) {
        const std::optional<long long> number = common::int_form(declared);
        if (!number)
            throw ValueError("new_admin_reply_count is not a whole number: " + common::text_form(declared));
        count = *number;
    }
    count = std::max(count, 1LL);
    const std::string body = count > 1 ? subject + " 외 " + std::to_string(count - 1) + "건" : subject;
    const Json ticket = first.value("ticket_id", Json());
    const long long ticket_id = common::json_truthy(ticket) ? common::int_form(ticket).value_or(0) : 0;
    return Json{{"title", "1:1 문의 답변이 도착했습니다"},
                {"body", body},
                {"ticket_id", ticket_id},
                {"toast_payload", {{"message", body}, {"level", "info"}, {"duration_ms", 4000}}}};
}

std::string get_since(const Json& state) {
    if (!state.is_object())
        return {};
    return trimmed_text(state.value("last_seen_reply_at", Json()));
}

}  // namespace ovra::support
