#pragma once
// Host facts for the diagnostics snapshot: memory, the volume that holds a folder, and the
// security products registered with the system. Each answers a status object, never throws.

#include <filesystem>

#include "app/common/json.h"

namespace ovra::platform {

// {"status": "ok", "total_mb", "available_mb", "usage_percent"} or {"status": "query_failed"}.
Json memory_status();

// {"path", "total_mb", "free_mb"} of the volume holding `folder`, or {"path", "error"}.
Json volume_space(const std::filesystem::path& folder);

// {"status": "ok", "products": [...]}; where the system keeps no register of security
// products (Linux) {"status": "unavailable", "products": []}.
Json security_products();

}  // namespace ovra::platform
