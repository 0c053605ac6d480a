#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* enc : {"utf-8", "cp949", "euc-kr"}) {
        try {
            const std::string text = ovra::common::decode(bytes, enc);
            // A strict decode must encode back to the same bytes.
            if (ovra::common::encode(text, enc) != bytes)
                std::abort();
        } catch (const ovra::ValueError&) {
        }
    }
    const std::string any = ovra::common::decode_utf8_replace(bytes);
    (void)ovra::common::strip(any);
    (void)ovra::common::casefold(any);
    (void)ovra::common::nfkc(any);
    (void)ovra::common::py_int(any);
    return 0;
}
