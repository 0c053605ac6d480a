#pragma once
// User-local surgery exclusion filters and feedback submission: the planner's own list of
// surgery names that are not to count as surgeries, and the reports of it to the server.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::rules::local_surgery_filters {

namespace fs = std::filesystem;

inline constexpr const char* FILTER_FILENAME = "surgery_local_exclusions.json";
inline constexpr const char* DEFAULT_REASON = "사용자 제외 요청";

// Trim; drop a final "_(...)" remark and every bracket group; drop white space and
// - _ , . / : ( ) [ ] { }; full case folding. Middle dots and ";" stay.
std::string normalize_name(const Json& value);
std::string normalize_name(std::string_view value);

fs::path filters_path();
// {schema_version, updated_at, items}: a copy of the cached record, read when needed. An
// unreadable file gives empty data (and is set aside before the next save).
Json load_filters(bool refresh = false);
// Changes whenever the in-memory filters may have changed (a fresh read or a save), so a
// caller can tell that answers it derived from them are stale.
std::uint64_t filters_generation();
// Stamps and writes `data`, returning it as written.
Json save_filters(Json data);
// A copy of the first enabled item matching the name, or null.
Json is_excluded(const Json& name);
// Adds or re-enables the exclusion named by the payload's "target", "code_name" or "name";
// ValueError("target is required") without one. Returns the stored item.
Json add_exclusion(const Json& payload);
// Disables every item of the name; true when one was found.
bool remove_exclusion(const Json& target);

// Reports an exclusion item to the server; {"ok": false, "skipped": true, "reason": "no_token"}
// when nobody is signed in, else the server's reply.
Json submit_feedback(const Json& item, double timeout = 6.0);
// Withdraws the report of a name ("no_token" / "no_target" when skipped).
Json cancel_feedback(const Json& target, const Json& source = "records", double timeout = 6.0);

// Local time as ISO 8601 with whole seconds and the UTC offset ("2026-03-01T14:05:09+09:00").
std::string now_iso();

}  // namespace ovra::rules::local_surgery_filters
