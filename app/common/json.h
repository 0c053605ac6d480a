#pragma once
// The dict of the system: an ordered JSON value, and its three text forms.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

namespace ovra {

using Json = nlohmann::ordered_json;

namespace common {

// Indent 2, ": " after keys, one member per line, empty containers as "{}" / "[]",
// non-ASCII kept, NaN / Infinity / -Infinity as bare words, no final newline.
std::string json_pretty(const Json& value, int indent = 2);

// json_pretty of a large value (tens of thousands of values and more), written in parts on a
// few threads; smaller values are written on the calling thread.
std::string json_pretty_parallel(const Json& value, int indent = 2);

// A copy of a large value made in parts on a few threads (as json_pretty_parallel).
Json json_copy_parallel(const Json& value);

// One line with ", " and ": " separators, non-ASCII kept (what pages receive).
std::string json_compact(const Json& value);
// json_compact of a large value, written in parts on a few threads (as json_pretty_parallel).
std::string json_compact_parallel(const Json& value);
// json_compact of an object of these members in this order, each value written where it is
// held: a large one is not copied into an object made only to be written.
std::string json_compact_object(std::initializer_list<std::pair<std::string_view, const Json*>> members);

// json_compact of a value made from its json_pretty text (any indent) without walking the
// value again: newlines and indents go, an item separator keeps its blank.
std::string json_compact_from_pretty(std::string_view pretty);
// The same text appended to `out`.
void json_compact_from_pretty_append(std::string& out, std::string_view pretty);

// Keys in their order, "," and ":" without blanks, non-ASCII kept.
std::string json_dense(const Json& value);
// json_dense written at the end of `out`: a long text made of many values needs no text of
// its own for each.
void json_dense_append(std::string& out, const Json& value);

// Sorted keys, "," and ":" without blanks, non-ASCII kept: the form that gets hashed.
std::string json_canonical(const Json& value);

// One line with ", " and ": " separators and every non-ASCII character escaped as \uXXXX.
std::string json_ascii(const Json& value);

// Parses JSON text: NaN, Infinity and -Infinity are numbers, and of two equal keys in
// one object the later value wins (at the first key's position). A byte-order mark or
// any other text outside the grammar raises JsonError.
Json json_parse(std::string_view text);

// json_parse of a large text (a megabyte and more), the items of its large arrays read in parts
// on a few threads: the same value, and for text outside the grammar the same error. Smaller
// texts are read on the calling thread.
Json json_parse_parallel(std::string_view text);

// The sizes json_parse_parallel cuts a text by. The fuzz target makes them small, so that a
// short text is cut as a large one is.
struct ParallelParseSizes {
    size_t least_text = 1 << 20;   // shorter texts are read on one thread
    size_t part = 256 * 1024;      // the parts scanned for brackets
    size_t least_run = 16 * 1024;  // a run of items is a 64th of the text, at least this
};
Json json_parse_parallel(std::string_view text, const ParallelParseSizes& sizes);

// Python's int() of a value: numbers truncated toward zero, booleans 1/0, decimal text
// (blanks around allowed); nullopt for anything else and for values out of range.
std::optional<long long> json_int(const Json& value);

// Python's truthiness: null, false, 0, 0.0, "", [] and {} are empty.
bool json_truthy(const Json& value);

// The text a value shows as (`str()`): strings as they are, null as "None",
// booleans "True"/"False", numbers in their Python form, containers in compact JSON.
std::string json_text(const Json& value);

// An empty object with room for `members` members. An object that outgrows its room copies
// every member it holds, nested rows and all (const keys cannot be moved).
inline Json json_object_with_capacity(size_t members) {
    Json object(Json::value_t::object);  // Json::object() would go through an initializer list
    object.get_ptr<Json::object_t*>()->reserve(members);  // an object: no type test is needed
    return object;
}

// An empty array with room for `items` items.
inline Json json_array_with_capacity(size_t items) {
    Json array(Json::value_t::array);
    array.get_ptr<Json::array_t*>()->reserve(items);
    return array;
}

// Room for `extra` more members of an object (anything else is left as it is). The values move to the larger store
// instead of being copied as a growing object copies them.
void json_reserve_members(Json& object, size_t extra);

// Frees what `value` holds, which becomes null: the same as letting it go, in about a fifth
// of the steps for a large tree (a person's result). Blocks of the pools go back to their chunks
// at once (common::FreeBatch) instead of waiting for this thread's next blocks.
void json_free(Json& value) noexcept;

// Adds `key` at the end of `object` (an object) without looking for an existing member of
// that name, the search that operator[] makes: the caller guarantees there is none. The value
// is made in its place from `value` (moved when given as a temporary).
template <typename Value>
Json& append_member(Json& object, std::string_view key, Value&& value) {
    // The type is tested in place: get_ref's test is a call, and an extraction makes this step
    // a hundred thousand times.
    Json::object_t* found = object.get_ptr<Json::object_t*>();
    if (!found) [[unlikely]]
        found = &object.get_ref<Json::object_t&>();  // raises the library's type error
    auto& members = static_cast<Json::object_t::Container&>(*found);
    return members
        .emplace_back(std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                      std::forward_as_tuple(std::forward<Value>(value)))
        .second;
}

}  // namespace common
}  // namespace ovra
