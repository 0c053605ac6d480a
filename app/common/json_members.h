#pragma once
// Building large objects member by member. Indexing an ordered object first looks for an
// equal key among all members so far; records built from keys known to be distinct skip it.

#include <string_view>
#include <utility>

#include "app/common/json.h"

namespace ovra::common {

// Adds `key` at the end of `object` (an object) without looking for an existing member of
// that name: the caller guarantees there is none.
inline Json& append_member(Json& object, std::string_view key, Json value) {
    return object.get_ref<Json::object_t&>().emplace_back(std::string(key), std::move(value)).second;
}

}  // namespace ovra::common
