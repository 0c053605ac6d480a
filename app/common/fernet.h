#pragma once
// Password-derived keys and Fernet tokens (version 0x80, big-endian seconds, 16-byte IV,
// AES-128-CBC with PKCS#7 padding, HMAC-SHA256 over everything before it, URL-safe Base64).

#include <cstdint>
#include <string>
#include <string_view>

#include "app/common/errors.h"

namespace ovra::common {

// Any fault of a token: its Base64, version, length, signature or padding.
class InvalidToken : public ValueError {
public:
    InvalidToken() : ValueError("invalid token") {}
};

// `length` bytes of PBKDF2-HMAC-SHA256 over the password's bytes as given.
std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, int iterations, size_t length);

// Bytes from the system's cryptographic random source.
std::string random_bytes(size_t count);

// `key_text` is the URL-safe Base64 of 32 bytes: the signing key, then the encryption key.
// A key text that is not that raises ValueError.
std::string fernet_encrypt(std::string_view key_text, std::string_view plain);
// The same with a given time and 16-byte IV.
std::string fernet_encrypt_at(std::string_view key_text, std::string_view plain, std::uint64_t unix_seconds,
                              std::string_view iv);
// The plain bytes of a token; the token's time is not checked. Raises InvalidToken.
std::string fernet_decrypt(std::string_view key_text, std::string_view token);

}  // namespace ovra::common
