#pragma once
// Usage events for the product server, sent from short-lived background threads so that
// network trouble never holds up the user; and the local record of one-time first uses.

#include <filesystem>
#include <string>

#include "app/common/json.h"

namespace ovra::session {

inline constexpr double USAGE_HTTP_TIMEOUT_SECONDS = 5.0;

// The metadata without keys that could carry personal data or secrets (any letter case):
// "phone", "passwd", "password", "email", "jwt", "authorization", "token", "file_name",
// "secret", "customer_name", "resident_number"; keys trimmed, empty keys dropped, list and
// object values turned into text. A value that is no object gives {}.
Json sanitize_metadata(const Json& metadata);

// Posts `payload` as JSON to `url` with `headers` (a JSON object of texts, or null) on its own
// thread and returns at once; every failure is dropped. Nothing is sent for an empty url or
// a payload without a non-blank "event_code".
void track_usage_async(const std::string& url, const Json& headers, const Json& payload);

// "usage_state.json" in the local data folder.
std::filesystem::path usage_state_file();

// True when this call recorded `event_code` (trimmed) as used for the first time; false when
// it is blank or was recorded before. A failed write raises.
bool mark_first_usage_event(const std::string& event_code);

// What the bridge needs of the server session (the session manager is one): the usage-event entry. It returns at once
// and sends on a thread of its own.
class UsageEventTracker {
public:
    virtual ~UsageEventTracker() = default;
    virtual void track_usage(const std::string& event_code, const Json& quantity, const Json& metadata) = 0;
};

}  // namespace ovra::session
