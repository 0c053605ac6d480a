#pragma once
// Building large objects member by member. Indexing an ordered object first looks for an
// equal key among all members so far; records built from keys known to be distinct skip it.

#include <string_view>
#include <tuple>
#include <utility>

#include "app/common/json.h"

namespace ovra::common {

// Adds `key` at the end of `object` (an object) without looking for an existing member of
// that name: the caller guarantees there is none. The value is made in its place from
// `value` (moved when given as a temporary), with no intermediate Json to move and destroy.
template <typename Value>
Json& append_member(Json& object, std::string_view key, Value&& value) {
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    return members
        .emplace_back(std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                      std::forward_as_tuple(std::forward<Value>(value)))
        .second;
}

}  // namespace ovra::common
