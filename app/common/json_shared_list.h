#pragma once
// Lists that share records held elsewhere in the same value, as a large result shares the
// records of one of its lists with others, instead of holding copies. The writers of json.h
// write a shared list as if the copies were there.

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::common {

// A list of the items at `positions` of the list `key` of the nearest enclosing object that has
// that member (the object holding the shared list itself first). Written, it is that list of
// records (a position outside the list, or no such list, raises ValueError); it is truthy when
// it has positions. A copy of the value copies the positions only.
Json json_shared_list(std::string_view key, const std::vector<size_t>& positions);
bool json_is_shared_list(const Json& value);
// A copy of the value in which every shared list is a list of copies of its records; a large
// value is copied in parts on a few threads (as json_copy_parallel). Shared lists among the
// records of a large value's shared list are copied as they are.
Json json_copy_filled_parallel(const Json& value);

}  // namespace ovra::common
