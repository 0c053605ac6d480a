// The agency portal's JSON replies as they come off the wire: any bytes are decoded in the
// portal's encodings and parsed loosely; a reply is a value or nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/features/pams/collect/pams_http.h"

namespace pc = ovra::features::pams::collect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto reply = pc::parse_json_loose(pc::decode_pams(bytes));
    if (reply && reply->is_null())
        __builtin_trap();
    return 0;
}
