#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "app/common/base64.h"
#include "app/common/fernet.h"

using namespace ovra::common;

namespace {

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The published Fernet generation vector.
const std::string kSecret = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
const std::string kToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
constexpr std::uint64_t kNow = 499162800;  // 1985-10-26T01:20:00-07:00

std::string iv_0_to_15() {
    std::string iv;
    for (int i = 0; i < 16; ++i)
        iv.push_back(static_cast<char>(i));
    return iv;
}

// A token whose body is `body` and whose signature is right, so that only the body is at fault.
std::string signed_token(const std::string& body) {
    const std::string signing = base64_urlsafe_decode(kSecret).substr(0, 16);
    unsigned char mac[32];
    unsigned int size = 0;
    HMAC(EVP_sha256(), signing.data(), 16, reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac,
         &size);
    return base64_urlsafe_encode(body + std::string(reinterpret_cast<char*>(mac), size));
}

}  // namespace

TEST(Pbkdf2, PublishedVectors) {
    EXPECT_EQ(hex(pbkdf2_hmac_sha256("passwd", "salt", 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(hex(pbkdf2_hmac_sha256("Password", "NaCl", 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(Fernet, PublishedVectorEncryptsAndDecrypts) {
    EXPECT_EQ(fernet_encrypt_at(kSecret, "hello", kNow, iv_0_to_15()), kToken);
    EXPECT_EQ(fernet_decrypt(kSecret, kToken), "hello");
}

TEST(Fernet, FreshTokensDifferAndReadBack) {
    const std::string a = fernet_encrypt(kSecret, "같은 내용");
    const std::string b = fernet_encrypt(kSecret, "같은 내용");
    EXPECT_NE(a, b);
    EXPECT_EQ(fernet_decrypt(kSecret, a), "같은 내용");
    EXPECT_EQ(fernet_decrypt(kSecret, b), "같은 내용");
    EXPECT_EQ(fernet_decrypt(kSecret, fernet_encrypt(kSecret, "")), "");
}

TEST(Fernet, RefusesEveryFaultyToken) {
    const std::string raw = base64_urlsafe_decode(kToken);
    std::string flipped_mac = raw;
    flipped_mac.back() = static_cast<char>(flipped_mac.back() ^ 1);
    std::string version = raw;
    version[0] = static_cast<char>(0x81);
    const std::string body = raw.substr(0, raw.size() - 32);
    std::string bad_padding_body = body;
    bad_padding_body.back() = static_cast<char>(bad_padding_body.back() ^ 0x55);
    const std::string other_key = base64_urlsafe_encode(std::string(32, 'k'));

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"signature changed", base64_urlsafe_encode(flipped_mac)},
        {"other version", base64_urlsafe_encode(version)},
        {"too short", base64_urlsafe_encode(raw.substr(0, 40))},
        {"empty", ""},
        {"broken base64", kToken.substr(0, kToken.size() - 3)},
        {"cipher not whole blocks", signed_token(body.substr(0, body.size() - 3))},
        {"no cipher blocks", signed_token(body.substr(0, 25))},
        {"padding wrong", signed_token(bad_padding_body)},
    };
    for (const auto& [what, token] : cases)
        EXPECT_THROW(fernet_decrypt(kSecret, token), InvalidToken) << what;
    EXPECT_THROW(fernet_decrypt(other_key, kToken), InvalidToken);
    EXPECT_THROW(fernet_decrypt("c2hvcnQ=", kToken), ovra::ValueError);
}
