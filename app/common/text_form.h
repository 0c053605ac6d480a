#pragma once
// The text a loose value stands for where no value means "nothing": str(value), but "" for null.

#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::common {

inline std::string text_form(const Json& value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return json_text(value);
}

// The text of a value read leniently: every value that counts as false (null, false, 0, "",
// [], {}) is the empty text, any other its text form.
inline std::string truthy_text(const Json& value) {
    return json_truthy(value) ? text_form(value) : std::string();
}

// The member `key` of an object, or null when `object` is no object or lacks the key.
inline const Json& member_or_null(const Json& object, std::string_view key) {
    static const Json kNull;
    if (!object.is_object())
        return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

}  // namespace ovra::common
