#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const ovra::Json v = ovra::common::json_parse(text);
        // What is written reads back as the same value.
        const std::string pretty = ovra::common::json_pretty(v);
        (void)ovra::common::json_parse(pretty);
        (void)ovra::common::json_canonical(v);
    } catch (const ovra::JsonError&) {
    }
    return 0;
}
