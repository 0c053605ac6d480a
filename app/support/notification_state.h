#pragma once
// What the support-reply notifications remember between runs: the server time of the last
// answer ("last_seen_reply_at") and the ids of replies already announced (last 100), in
// "support_notifications.json" in the local data folder.

#include <filesystem>
#include <optional>
#include <string>

#include "app/common/json.h"

namespace ovra::support {

inline constexpr size_t MAX_NOTIFIED_REPLY_IDS = 100;

std::filesystem::path notification_state_file();
Json load_state();
// Lays `state`'s members over the file's and writes the result.
void save_state(const Json& state);
// A copy of `data` with the missing counts, "new_replies" and "server_time" defaulted.
Json make_snapshot(const Json& data);
// `state` with `ids` appended to "notified_reply_ids" (no repeats, last 100 kept).
Json remember_reply_ids(const Json& state, const Json& ids);
std::string get_since(const Json& state);
// The alert for the replies `payload` lists: "title" "1:1 문의 답변이 도착했습니다", "body" the
// first reply's subject ("새 답변" without one) with " 외 N건" for more replies, "ticket_id"
// the first reply's inquiry (0 when none) and "toast_payload" for the pages; nullopt when it
// lists none. A "new_admin_reply_count" that is no whole number raises ValueError.
std::optional<Json> build_support_reply_alert(const Json& payload);
// A reply id as a whole number: numbers cut toward zero, texts of a whole number.
std::optional<long long> reply_id(const Json& value);

}  // namespace ovra::support
