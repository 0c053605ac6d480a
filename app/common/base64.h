#pragma once

#include <string>
#include <string_view>

namespace ovra::common {

// Standard alphabet, "=" padding, one line.
std::string base64_encode(std::string_view bytes);
// The same text appended to `out`.
void base64_encode_append(std::string& out, std::string_view bytes);

// Lenient decoding: characters outside the alphabet are skipped, decoding stops at the
// padding that completes a group (anything after it is ignored), and a final group of
// one to three characters without its padding raises Base64Error.
std::string base64_decode(std::string_view text);

// Validating decoding: only the standard alphabet, then at most two "=" at the very end, and
// padding that fits; anything else (blanks, line breaks, URL-safe letters) raises Base64Error.
std::string base64_decode_strict(std::string_view text);

// The URL-safe alphabet ("-" and "_" for "+" and "/"), "=" padding; decoding as above.
std::string base64_urlsafe_encode(std::string_view bytes);
std::string base64_urlsafe_decode(std::string_view text);

}  // namespace ovra::common
