#pragma once
// Message digests as lower-case hexadecimal text.

#include <string>
#include <string_view>

namespace ovra::common {

// SHA-256 of the bytes: 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace ovra::common
