#pragma once
// The catalog of toast messages shown on pages, and the one way to fill them in.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::common {

struct ToastMessage {
    std::string_view key;
    std::string_view text;  // placeholders are names in braces: "{name} 고객을 등록했습니다."
};

// Every template, in catalog order. Fixed at build time.
extern const std::array<ToastMessage, 132> TOAST_MESSAGES;

// The template of `key` (exact, case-sensitive), or nothing.
std::optional<std::string_view> toast_template(std::string_view key);

// The template of `key` with each placeholder replaced by the value of the same name in the
// object `values` (texts as they are, whole numbers in plain decimal). Unused values are
// ignored and inserted values are not scanned again. Raises KeyError for a key the catalog
// lacks or a placeholder without a value.
std::string toast_text(std::string_view key, const Json& values = Json::object());

}  // namespace ovra::common
