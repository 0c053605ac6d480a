#pragma once
// The text a loose value stands for where no value means "nothing": str(value), but "" for null.

#include <string>

#include "app/common/json.h"

namespace ovra::common {

inline std::string text_form(const Json& value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return json_text(value);
}

}  // namespace ovra::common
