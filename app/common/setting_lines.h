#pragma once
// The entries of a list setting as planners store it: a list of items, or one text with an
// entry per line.

#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::common {

// A text loses its carriage returns and is split at line feeds; a list keeps its items whole
// (their text form). Entries are trimmed and blank ones dropped, order and duplicates kept.
// Any other value gives no entries.
std::vector<std::string> setting_lines(const Json& value);

}  // namespace ovra::common
