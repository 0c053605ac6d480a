#include "app/common/digest.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "app/common/errors.h"
#include "app/common/files.h"

namespace ovra::common {

namespace {

std::string to_hex(const unsigned char* digest, size_t size) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return to_hex(digest, sizeof digest);
}

std::string sha256_file_hex(const std::filesystem::path& path) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw RuntimeError("SHA-256 is not available");
    read_file_blocks(path, [&](std::string_view block) { EVP_DigestUpdate(context.get(), block.data(), block.size()); });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    return to_hex(digest, size);
}

}  // namespace ovra::common
