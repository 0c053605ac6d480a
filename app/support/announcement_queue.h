#pragma once
// The memory of the announcement pop-up: the server's announcements turned into items, the
// queue of those waiting to be shown (one on screen at a time), the ones closed in this
// session and the "7일간 보지 않기" suppressions kept for 7 days in
// "announcement_popup_state.json" in the temporary data folder.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/common/json.h"

namespace ovra::support {

inline constexpr int SUPPRESS_DAYS = 7;
inline constexpr const char* ANNOUNCEMENT_STATE_FILE = "announcement_popup_state.json";

struct AnnouncementItem {
    std::string key;  // SHA-256 of title and body: the announcement's identity
    std::string id;
    std::string title;
    std::string body;
    std::string level;
};

using Clock = std::chrono::system_clock;

// The 64 hex digits identifying an announcement by its trimmed title and body.
std::string announcement_key(const std::string& title, const std::string& body);
// The item of one server record; nullopt for a record that is no object or has neither a
// title nor a body.
std::optional<AnnouncementItem> normalize_announcement(const Json& record);
// A stored "hidden_until" as a moment; nullopt when it is no ISO date-time of the stored form.
std::optional<Clock::time_point> normalize_timestamp(const Json& raw);
// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00".
std::string suppression_time_text(Clock::time_point moment);

std::filesystem::path announcement_state_file();
// The suppressions still in force; expired and damaged entries are dropped and the file
// rewritten (or removed once empty). `now` is the moment they are measured against.
Json load_announcement_state(Clock::time_point now);
// Writes the suppressions; an empty map removes the file.
void save_announcement_state(const Json& state);
bool is_suppressed(const AnnouncementItem& item, const Json& state);

// The queue of one pop-up. The pop-up window puts `current` on screen and hides it again.
class AnnouncementQueue {
public:
    // The clock of the suppressions (tests set their own).
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // Appends the new announcements of `records` (never one already waiting or on screen;
    // without `force` none suppressed or closed in this session). Cleans the state file
    // on every call.
    void enqueue(const Json& records, bool force);
    // The first waiting item, made current; nullopt while one is current or none waits.
    std::optional<AnnouncementItem> take_next();
    bool has_pending() const { return !m_queue.empty(); }
    const std::optional<AnnouncementItem>& current() const { return m_current; }
    // Closes the current item for this session (and for 7 days when `skip`).
    void dismiss_current(bool skip);
    // Records a 7-day suppression of `item` from now.
    void persist_skip(const AnnouncementItem& item);
    // Keeps a ticked suppression of the current item and forgets the queue and the current
    // item (nothing counts as closed).
    void shutdown(bool skip);

    const std::deque<AnnouncementItem>& queue() const { return m_queue; }
    const std::set<std::string>& session_dismissed_keys() const { return m_session_dismissed_keys; }

private:
    std::deque<AnnouncementItem> m_queue;
    std::set<std::string> m_queued_keys;
    std::set<std::string> m_session_dismissed_keys;
    std::optional<AnnouncementItem> m_current;
};

}  // namespace ovra::support
