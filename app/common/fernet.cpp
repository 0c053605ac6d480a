#include "app/common/fernet.h"

#include <chrono>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "app/common/base64.h"

namespace ovra::common {

namespace {

constexpr unsigned char kVersion = 0x80;
constexpr size_t kIvLen = 16;
constexpr size_t kMacLen = 32;
constexpr size_t kHeaderLen = 1 + 8 + kIvLen;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

struct Keys {
    std::string signing;
    std::string encryption;
};

Keys split_key(std::string_view key_text) {
    std::string raw;
    try {
        raw = base64_urlsafe_decode(key_text);
    } catch (const Base64Error&) {
        throw ValueError("Fernet key must be 32 url-safe base64-encoded bytes.");
    }
    if (raw.size() != 32)
        throw ValueError("Fernet key must be 32 url-safe base64-encoded bytes.");
    return {raw.substr(0, 16), raw.substr(16)};
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(data), data.size(), mac, &size))
        throw RuntimeError("HMAC-SHA256 is not available");
    return std::string(reinterpret_cast<char*>(mac), size);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128-CBC with PKCS#7 padding; false when decryption finds bad padding.
bool aes_cbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view in, std::string& out) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, bytes_of(key), bytes_of(iv), encrypt ? 1 : 0) != 1)
        throw RuntimeError("AES-128-CBC is not available");
    out.assign(in.size() + 16, '\0');
    int written = 0;
    int last = 0;
    auto* dest = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(context.get(), dest, &written, bytes_of(in), static_cast<int>(in.size())) != 1)
        return false;
    if (EVP_CipherFinal_ex(context.get(), dest + written, &last) != 1)
        return false;
    out.resize(static_cast<size_t>(written + last));
    return true;
}

}  // namespace

std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, int iterations, size_t length) {
    std::string out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes_of(salt),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(length),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw RuntimeError("PBKDF2-HMAC-SHA256 failed");
    return out;
}

std::string random_bytes(size_t count) {
    std::string out(count, '\0');
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw RuntimeError("the random source failed");
    return out;
}

std::string fernet_encrypt(std::string_view key_text, std::string_view plain) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return fernet_encrypt_at(key_text, plain, static_cast<std::uint64_t>(now.count()), random_bytes(kIvLen));
}

std::string fernet_encrypt_at(std::string_view key_text, std::string_view plain, std::uint64_t unix_seconds,
                              std::string_view iv) {
    if (iv.size() != kIvLen)
        throw ValueError("the IV must be 16 bytes");
    const Keys keys = split_key(key_text);
    std::string token(1, static_cast<char>(kVersion));
    for (int shift = 56; shift >= 0; shift -= 8)
        token.push_back(static_cast<char>((unix_seconds >> shift) & 0xFF));
    token += iv;
    std::string cipher;
    if (!aes_cbc(true, keys.encryption, iv, plain, cipher))
        throw RuntimeError("AES-128-CBC encryption failed");
    token += cipher;
    token += hmac_sha256(keys.signing, token);
    return base64_urlsafe_encode(token);
}

std::string fernet_decrypt(std::string_view key_text, std::string_view token) {
    const Keys keys = split_key(key_text);
    std::string data;
    try {
        data = base64_urlsafe_decode(token);
    } catch (const Base64Error&) {
        throw InvalidToken();
    }
    if (data.size() < kHeaderLen + kMacLen || static_cast<unsigned char>(data[0]) != kVersion)
        throw InvalidToken();
    const std::string_view body(data.data(), data.size() - kMacLen);
    const std::string expected = hmac_sha256(keys.signing, body);
    if (CRYPTO_memcmp(expected.data(), data.data() + body.size(), kMacLen) != 0)
        throw InvalidToken();
    const std::string_view cipher = body.substr(kHeaderLen);
    if (cipher.empty() || cipher.size() % 16 != 0)
        throw InvalidToken();
    std::string plain;
    if (!aes_cbc(false, keys.encryption, body.substr(9, kIvLen), cipher, plain))
        throw InvalidToken();
    return plain;
}

}  // namespace ovra::common
