#pragma once
// Little-endian fields of binary Office structures; a field past the end of its bytes raises
// ValueError, so a cut-short file ends in an error, never in a read outside the buffer.

#include <cstdint>
#include <string_view>

#include "app/common/errors.h"

namespace ovra::documents {

inline uint16_t le16(std::string_view b, size_t at) {
    if (at > b.size() || b.size() - at < 2)
        throw ValueError("truncated binary data");
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

inline uint32_t le32(std::string_view b, size_t at) {
    return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

inline uint64_t le64(std::string_view b, size_t at) {
    return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

}  // namespace ovra::documents
