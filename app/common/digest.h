#pragma once
// Message digests as lower-case hexadecimal text.

#include <filesystem>
#include <string>
#include <string_view>

namespace ovra::common {

// SHA-256 of the bytes: 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// SHA-256 of the file's bytes, read piece by piece; raises OSError when it cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace ovra::common
