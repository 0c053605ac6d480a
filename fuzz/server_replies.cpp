// Replies of the product server: version texts and account records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The order is a strict one: never both a < b and b < a.
    const size_t half = text.size() / 2;
    const std::string_view a = text.substr(0, half);
    const std::string_view b = text.substr(half);
    if (ovra::common::version_lt(a, b) && ovra::common::version_lt(b, a))
        __builtin_trap();
    if (ovra::common::version_lt(a, a))
        __builtin_trap();
    try {
        const ovra::Json record = ovra::common::json_parse(text);
        const ovra::Json profile = ovra::common::normalize_profile(record);
        if (profile.size() != 13)
            __builtin_trap();
        (void)ovra::common::normalize_profile(profile);
    } catch (const ovra::JsonError&) {
    }
    return 0;
}
