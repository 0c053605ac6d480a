#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/common/base64.h"
#include "app/common/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)ovra::common::base64_decode(bytes);
    } catch (const ovra::Base64Error&) {
    }
    if (ovra::common::base64_decode(ovra::common::base64_encode(bytes)) != bytes)
        std::abort();
    return 0;
}
