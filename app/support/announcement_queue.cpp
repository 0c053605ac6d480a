#include "app/support/announcement_queue.h"

#include <system_error>

#include "app/common/errors.h"

#include "app/common/datetime.h"
#include "app/common/digest.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/storage/storage_paths.h"

namespace ovra::support {

namespace fs = std::filesystem;

namespace {

// A member as trimmed text: values that count as empty give "".
std::string trimmed_member(const Json& record, const char* name) {
    if (!record.is_object() || !record.contains(name))
        return {};
    return common::strip(common::truthy_text(record[name]));
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

std::string announcement_key(const std::string& title, const std::string& body) {
    return common::sha256_hex(common::json_compact(Json{{"body", body}, {"title", title}}));
}

std::optional<AnnouncementItem> normalize_announcement(const Json& record) {
    if (!record.is_object())
        return std::nullopt;
    AnnouncementItem item;
    item.title = trimmed_member(record, "title");
    item.body = trimmed_member(record, "body");
    if (item.title.empty() && item.body.empty())
        return std::nullopt;
    Json level = "info";
    if (common::json_truthy(record.value("level", Json())))
        level = record["level"];
    else if (common::json_truthy(record.value("type", Json())))
        level = record["type"];
    item.level = common::lower(common::strip(common::text_form(level)));
    if (item.level.empty())
        item.level = "info";
    item.key = announcement_key(item.title, item.body);
    item.id = trimmed_member(record, "id");
    return item;
}

std::optional<Clock::time_point> normalize_timestamp(const Json& raw) {
    const std::string text = common::strip(common::truthy_text(raw));
    if (text.empty())
        return std::nullopt;
    return common::parse_iso_utc(text);
}

std::string suppression_time_text(Clock::time_point moment) {
    return common::utc_iso_text(moment) + "+00:00";
}

fs::path announcement_state_file() {
    return storage::resolve_runtime_dir(storage::storage_paths().temp_data_dir) / ANNOUNCEMENT_STATE_FILE;
}

Json load_announcement_state(Clock::time_point now) {
    const fs::path path = announcement_state_file();
    std::error_code missing;
    if (!fs::exists(path, missing))
        return Json::object();
    Json data;
    try {
        const std::string bytes = common::read_file_bytes(path);
        // A byte-order mark is refused as the strict UTF-8 reader refuses it.
        if (bytes.rfind("\xEF\xBB\xBF", 0) == 0 || !common::is_valid_utf8(bytes))
            throw ValueError("not UTF-8 text");
        data = common::json_parse(bytes);
    } catch (const std::exception&) {
        remove_quietly(path);
        return Json::object();
    }
    if (!data.is_object()) {
        save_announcement_state(Json::object());
        return Json::object();
    }
    Json cleaned = Json::object();
    bool changed = false;
    for (const auto& [key, entry] : data.items()) {
        if (!entry.is_object()) {
            changed = true;
            continue;
        }
        const auto hidden_until = normalize_timestamp(entry.value("hidden_until", Json()));
        if (!hidden_until || *hidden_until <= now) {
            changed = true;
            continue;
        }
        cleaned[key] = Json{{"title", trimmed_member(entry, "title")},
                            {"body", trimmed_member(entry, "body")},
                            {"hidden_until", suppression_time_text(*hidden_until)}};
    }
    if (changed)
        save_announcement_state(cleaned);
    return cleaned;
}

void save_announcement_state(const Json& state) {
    const fs::path path = announcement_state_file();
    if (!state.is_object() || state.empty()) {
        remove_quietly(path);
        return;
    }
    common::atomic_write_text(path, common::json_pretty(state));
}

bool is_suppressed(const AnnouncementItem& item, const Json& state) {
    if (!state.is_object() || !state.contains(item.key) || !state[item.key].is_object())
        return false;
    const Json& entry = state[item.key];
    return trimmed_member(entry, "title") == item.title && trimmed_member(entry, "body") == item.body;
}

void AnnouncementQueue::enqueue(const Json& records, bool force) {
    const Json state = load_announcement_state(now());
    if (!records.is_array())
        return;
    for (const Json& record : records) {
        std::optional<AnnouncementItem> item = normalize_announcement(record);
        if (!item)
            continue;
        if (!force && (is_suppressed(*item, state) || m_session_dismissed_keys.count(item->key)))
            continue;
        if (m_current && m_current->key == item->key)
            continue;
        if (!m_queued_keys.insert(item->key).second)
            continue;
        m_queue.push_back(std::move(*item));
    }
}

std::optional<AnnouncementItem> AnnouncementQueue::take_next() {
    if (m_current || m_queue.empty())
        return std::nullopt;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    m_queued_keys.erase(m_current->key);
    return m_current;
}

void AnnouncementQueue::dismiss_current(bool skip) {
    if (!m_current)
        return;
    m_session_dismissed_keys.insert(m_current->key);
    if (skip)
        persist_skip(*m_current);
    m_current.reset();
}

void AnnouncementQueue::persist_skip(const AnnouncementItem& item) {
    const Clock::time_point moment = now();
    Json state = load_announcement_state(moment);
    state[item.key] = Json{{"title", item.title},
                           {"body", item.body},
                           {"hidden_until", suppression_time_text(moment + std::chrono::days(SUPPRESS_DAYS))}};
    save_announcement_state(state);
}

void AnnouncementQueue::shutdown(bool skip) {
    if (m_current && skip)
        persist_skip(*m_current);
    m_queue.clear();
    m_queued_keys.clear();
    m_current.reset();
}

}  // namespace ovra::support
