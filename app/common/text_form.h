#pragma once
// The text a loose value stands for where no value means "nothing": str(value), but "" for null.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/json.h"
#include "app/common/text.h"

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

// Python int() of a loose value: a boolean, an integer, a finite number cut toward zero or
// a text int() reads; nullopt for anything else.
inline std::optional<long long> int_form(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return std::nullopt;
        return static_cast<long long>(std::trunc(number));
    }
    if (value.is_string())
        return py_int(value.get_ref<const std::string&>());
    return std::nullopt;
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
