#pragma once
// What the performance page receives of a stored PAMS snapshot: seven fields per contract
// and a time stamp.

#include <filesystem>
#include <optional>

#include "app/common/json.h"

namespace ovra::features::pams {

// An amount text ("204,864") as an integer; anything else that is not a whole number gives 0.
long long _num(const Json& value);
// {records: [{agent, date, conv, prem, status, company, product}], ts}.
Json _to_dashboard(const std::optional<Json>& snapshot);
// The payload of the newest stored snapshot (opens and closes its own store).
Json fetch_stored(const std::filesystem::path& db_path);

}  // namespace ovra::features::pams
