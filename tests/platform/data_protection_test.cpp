#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/common/errors.h"
#include "app/platform/data_protection.h"
#include "tests/support/test_env.h"

namespace ovra::platform {
namespace {

// The blob's layout and associated data, written out here from the format rather than taken from
// the code: "OVDP", version 1, 12-byte nonce, description length (4 bytes, little end),
// description, cipher text, 16-byte tag; the associated data is "ovra-dp-v1:", the entropy's
// length, ":", the entropy and the header.
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

std::string key_bytes() {
    (void)protect_data("x", "e", "");  // creates the key file on first use
    std::ifstream in(protection_key_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string associated(std::string_view entropy, std::string_view header) {
    return "ovra-dp-v1:" + std::to_string(entropy.size()) + ":" + std::string(entropy) + std::string(header);
}

struct Ctx {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> p{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
};

// AES-256-GCM in one call of OpenSSL, the way a blob is defined.
std::string seal_in_one_pass(std::string_view raw, std::string_view entropy, std::string_view description) {
    const std::string key = key_bytes();
    std::string header = "OVDP";
    header.push_back('\x01');
    std::string nonce(kNonce, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(kNonce));
    header += nonce;
    for (int k = 0; k < 4; ++k)
        header.push_back(static_cast<char>((description.size() >> (8 * k)) & 0xFF));
    header += description;
    const std::string aad = associated(entropy, header);
    Ctx c;
    std::string cipher(raw.size() + kTag, '\0');
    int len = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    EXPECT_EQ(
        EVP_EncryptInit_ex(c.p.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(nonce.data())),
        1);
    EXPECT_EQ(EVP_EncryptUpdate(c.p.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())),
              1);
    EXPECT_EQ(EVP_EncryptUpdate(c.p.get(), out, &len, reinterpret_cast<const unsigned char*>(raw.data()),
                                static_cast<int>(raw.size())),
              1);
    EXPECT_EQ(EVP_EncryptFinal_ex(c.p.get(), out + len, &last), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.p.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), out + raw.size()), 1);
    return header + cipher;
}

// The plain bytes of a blob opened in one call of OpenSSL; "refused" when the tag does not hold.
std::string open_in_one_pass(std::string_view blob, std::string_view entropy) {
    const std::string key = key_bytes();
    uint32_t dlen = 0;
    for (int k = 0; k < 4; ++k)
        dlen |= static_cast<uint32_t>(static_cast<unsigned char>(blob[5 + kNonce + k])) << (8 * k);
    const size_t header_len = 5 + kNonce + 4 + dlen;
    const std::string aad = associated(entropy, blob.substr(0, header_len));
    const std::string_view cipher = blob.substr(header_len, blob.size() - header_len - kTag);
    std::string tag(blob.substr(blob.size() - kTag));
    Ctx c;
    std::string plain(cipher.size(), '\0');
    int len = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    EVP_DecryptInit_ex(c.p.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(blob.data() + 5));
    EVP_DecryptUpdate(c.p.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                      static_cast<int>(aad.size()));
    EVP_DecryptUpdate(c.p.get(), out, &len, reinterpret_cast<const unsigned char*>(cipher.data()),
                      static_cast<int>(cipher.size()));
    EVP_CIPHER_CTX_ctrl(c.p.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data());
    if (EVP_DecryptFinal_ex(c.p.get(), out + len, &last) != 1)
        return "refused";
    return plain;
}

std::string noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

class DataProtectionTest : public ::testing::Test {
protected:
    testing::TempRoot root;
};

// Small blobs and large ones (sealed and opened in parts on several threads) are the very
// blobs of the one-pass cipher, across the sizes where the parts and batches are cut.
TEST_F(DataProtectionTest, BlobsOfEverySizeAreThoseOfTheOnePassCipher) {
    constexpr size_t KiB = 1024;
    for (const size_t size : {size_t{0}, size_t{1}, size_t{16}, 255 * KiB + 7, 256 * KiB, 256 * KiB + 1, 2048 * KiB,
                              2048 * KiB + 17, 5 * 1024 * KiB + 5}) {
        const std::string raw = noise(size, static_cast<unsigned>(size));
        const std::string blob = protect_data(raw, "Jr2-Vb plaid oxbows", "Ovra Customer File");
        EXPECT_EQ(blob.size(), 5 + kNonce + 4 + 18 + size + kTag) << size;
        EXPECT_TRUE(open_in_one_pass(blob, "Jr2-Vb plaid oxbows") == raw) << size;
        EXPECT_TRUE(unprotect_data(blob, "Jr2-Vb plaid oxbows") == raw) << size;
        const std::string sealed = seal_in_one_pass(raw, "Jr2-Vb plaid oxbows", "Ovra Customer File");
        EXPECT_TRUE(unprotect_data(sealed, "Jr2-Vb plaid oxbows") == raw) << size;
        EXPECT_TRUE(unprotect_data_in_place(sealed, "Jr2-Vb plaid oxbows") == raw) << size;
        std::string room(blob.size(), '\0');
        room.resize(unprotect_data_into(sealed, "Jr2-Vb plaid oxbows", room.data()));
        EXPECT_TRUE(room == raw) << size;
        // Another entropy refuses it.
        EXPECT_THROW(unprotect_data(blob, "Jr2-Vb plaid oxbows "), OSError) << size;
    }
}

// A large blob opens only as it was sealed: any changed byte of its header, cipher text or tag,
// or another entropy or key, refuses it.
TEST_F(DataProtectionTest, LargeBlobRefusesAnyChange) {
    const std::string raw = noise(3 * 1024 * 1024 + 3, 7);
    const std::string blob = protect_data(raw, "e1", "desc");
    const size_t header = 5 + kNonce + 4 + 4;
    for (const size_t at : {size_t{6}, header - 1, header, header + raw.size() / 2, header + raw.size() - 1,
                            blob.size() - kTag, blob.size() - 1}) {
        std::string changed = blob;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_THROW(unprotect_data(changed, "e1"), OSError) << at;
    }
    EXPECT_THROW(unprotect_data(blob.substr(0, blob.size() - 1), "e1"), OSError);
    EXPECT_THROW(unprotect_data(blob, "e2"), OSError);
    std::string room(blob.size(), '\0');
    EXPECT_THROW(unprotect_data_into(blob, "e2", room.data()), OSError);
    set_protection_key_file(root.path() / "other.key");
    EXPECT_THROW(unprotect_data(blob, "e1"), OSError);
    set_protection_key_file(root.path() / "protection.key");
    EXPECT_TRUE(unprotect_data(blob, "e1") == raw);
}

// The start of a blob opens to the start of its plain text, small blobs and large ones alike,
// without the tag; what no blob starts with is refused, and another key gives other bytes.
TEST_F(DataProtectionTest, TheStartOfABlobOpensToTheStartOfItsPlainText) {
    for (const size_t size : {size_t{100}, size_t{300 * 1024}}) {
        const std::string raw = noise(size, 3);
        const std::string blob = protect_data(raw, "e1", "Ovra Customer File");
        const size_t header = 5 + kNonce + 4 + 18;
        EXPECT_EQ(peek_unprotected_prefix(blob.substr(0, header)), "") << size;
        EXPECT_TRUE(peek_unprotected_prefix(blob.substr(0, header + 1)) == raw.substr(0, 1)) << size;
        EXPECT_TRUE(peek_unprotected_prefix(blob.substr(0, header + 77)) == raw.substr(0, 77)) << size;
        EXPECT_TRUE(peek_unprotected_prefix(blob.substr(0, blob.size() - kTag)) == raw) << size;
        set_protection_key_file(root.path() / "other.key");
        EXPECT_FALSE(peek_unprotected_prefix(blob.substr(0, header + 77)) == raw.substr(0, 77)) << size;
        set_protection_key_file(root.path() / "protection.key");
    }
    EXPECT_THROW(peek_unprotected_prefix("OVDP"), OSError);
    EXPECT_THROW(peek_unprotected_prefix(std::string("OVDQ\x01") + std::string(40, '\0')), OSError);
    EXPECT_THROW(peek_unprotected_prefix(std::string("OVDP\x02") + std::string(40, '\0')), OSError);
}

}  // namespace
}  // namespace ovra::platform
