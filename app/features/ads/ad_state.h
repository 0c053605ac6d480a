#pragma once
// The day's exposure of sponsored pop-ups ("ad_state.json"): counts per trigger, the start
// banner's flag and the time of the last banner, kept for one calendar day so that daily caps
// and cool-downs hold across restarts. One store per process; every call is thread-safe.

#include <filesystem>
#include <functional>
#include <string>

#include "app/common/datetime.h"
#include "app/common/json.h"

namespace ovra::features::ads {

// The local clock of the sponsored pop-ups (tests set their own; an empty one restores it).
common::DateTime ad_now();
void set_ad_clock(std::function<common::DateTime()> clock);

namespace ad_state {

// Makes `state_file` the store's file (its folder created) and loads it: a record of another
// day, or one that cannot be read, becomes today's fresh record and is written at once.
void init(const std::filesystem::path& state_file);
// The record's value (null when stored as null), or `fallback` when the key is absent.
Json get(const std::string& key, const Json& fallback = nullptr);
// Stores the value and writes the file.
void set(const std::string& key, const Json& value);
// The key's count plus one, stored and written; ValueError for a value that is no number.
long long increment(const std::string& key);

}  // namespace ad_state
}  // namespace ovra::features::ads
