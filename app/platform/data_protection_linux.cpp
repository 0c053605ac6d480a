#include "app/platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/common/errors.h"
#include "app/platform/platform_paths.h"

namespace ovra::platform {

namespace {

// Blob: magic "OVDP", version 1, 12-byte nonce, 4-byte description length (little end),
// description, cipher text, 16-byte tag. The entropy and the header are authenticated.
constexpr char kMagic[4] = {'O', 'V', 'D', 'P'};
constexpr unsigned char kVersion = 1;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr size_t kKeyLen = 32;
constexpr size_t kHeaderLen = 4 + 1 + kNonceLen + 4;
// The service's own code for data it refuses.
constexpr int kInvalidData = EBADMSG;

std::mutex g_mutex;
std::filesystem::path g_key_file_override;
std::map<std::filesystem::path, std::string> g_keys;

[[noreturn]] void refuse(const std::string& why) { throw OSError(kInvalidData, "The data is invalid. (" + why + ")"); }

std::string read_key(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string key(kKeyLen + 1, '\0');
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(kKeyLen))
        throw OSError(kInvalidData, "protection key file is damaged: " + file.string());
    key.resize(kKeyLen);
    return key;
}

// Creates the key file once; of two processes racing, the first link wins and both use it.
std::string load_or_create_key(const std::filesystem::path& file) {
    std::string key = read_key(file);
    if (!key.empty())
        return key;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    key.assign(kKeyLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeyLen)) != 1)
        throw OSError(EIO, "no random bytes for the protection key");
    const std::filesystem::path tmp = file.string() + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw_os_error(errno, tmp.string());
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        throw OSError(EIO, "cannot write the protection key");
    }
    const int linked = ::link(tmp.c_str(), file.c_str());
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked != 0 && link_errno != EEXIST)
        throw_os_error(link_errno, file.string());
    key = read_key(file);
    if (key.empty())
        throw_os_error(ENOENT, file.string());
    return key;
}

std::string current_key() {
    const std::filesystem::path file = protection_key_file();
    std::lock_guard guard(g_mutex);
    auto it = g_keys.find(file);
    if (it != g_keys.end())
        return it->second;
    std::string key = load_or_create_key(file);
    g_keys[file] = key;
    return key;
}

// Fetched once: an implicit fetch on every call costs more than sealing a short value.
const EVP_CIPHER* aes_256_gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher ? cipher : EVP_aes_256_gcm();
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A context of this thread with `key` already expanded; each call then only sets its nonce.
// Whole customer lists open thousands of short values at a time.
EVP_CIPHER_CTX* keyed_context(const std::string& key, bool encrypt) {
    struct Contexts {
        std::string key;
        CtxPtr enc;
        CtxPtr dec;
    };
    thread_local Contexts contexts;
    if (contexts.key != key) {
        contexts.enc.reset();
        contexts.dec.reset();
        contexts.key = key;
    }
    CtxPtr& slot = encrypt ? contexts.enc : contexts.dec;
    if (!slot) {
        CtxPtr ctx(EVP_CIPHER_CTX_new());
        const auto* k = reinterpret_cast<const unsigned char*>(key.data());
        const bool ok = ctx && EVP_CipherInit_ex(ctx.get(), aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
                        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) ==
                            1 &&
                        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, k, nullptr, encrypt) == 1;
        if (!ok)
            return nullptr;
        slot = std::move(ctx);
    }
    return slot.get();
}

std::string aad_for(std::string_view entropy, std::string_view header) {
    std::string aad = "ovra-dp-v1:";
    aad += std::to_string(entropy.size());
    aad += ':';
    aad.append(entropy);
    aad.append(header);
    return aad;
}

}  // namespace

std::filesystem::path protection_key_file() {
    {
        std::lock_guard guard(g_mutex);
        if (!g_key_file_override.empty())
            return g_key_file_override;
    }
    if (const char* env = std::getenv("OVRA_PROTECTION_KEY_FILE"); env != nullptr && *env != '\0')
        return env;
    // The per-user application folder ("Ovra" under the local application data).
    return local_appdata_dir() / "Ovra" / "protection.key";
}

void set_protection_key_file(const std::filesystem::path& path) {
    std::lock_guard guard(g_mutex);
    g_key_file_override = path;
}

void protect_data_to(std::string_view raw, std::string_view entropy, std::string_view description,
                     const BlobSink& sink) {
    const std::string key = current_key();
    std::string header(kMagic, sizeof kMagic);
    header.push_back(static_cast<char>(kVersion));
    std::string nonce(kNonceLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(kNonceLen)) != 1)
        throw OSError(EIO, "no random bytes for protection");
    header += nonce;
    const auto dlen = static_cast<uint32_t>(description.size());
    for (int k = 0; k < 4; ++k)
        header.push_back(static_cast<char>((dlen >> (8 * k)) & 0xFF));
    header.append(description);

    EVP_CIPHER_CTX* ctx = keyed_context(key, true);
    const std::string aad = aad_for(entropy, header);
    int len = 0;
    const bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1;
    if (!ok)
        throw OSError(EIO, "protection failed");
    sink(header);
    // The cipher text is made a cached piece at a time: GCM gives as many bytes as it takes.
    constexpr size_t kPiece = 64 * 1024;
    std::string piece(std::min(raw.size(), kPiece) + kTagLen, '\0');
    auto* out = reinterpret_cast<unsigned char*>(piece.data());
    for (size_t at = 0; at < raw.size(); at += kPiece) {
        const size_t size = std::min(kPiece, raw.size() - at);
        if (EVP_EncryptUpdate(ctx, out, &len, reinterpret_cast<const unsigned char*>(raw.data() + at),
                              static_cast<int>(size)) != 1)
            throw OSError(EIO, "protection failed");
        sink(std::string_view(piece.data(), static_cast<size_t>(len)));
    }
    if (EVP_EncryptFinal_ex(ctx, out, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), out + len) != 1)
        throw OSError(EIO, "protection failed");
    sink(std::string_view(piece.data(), static_cast<size_t>(len) + kTagLen));
}

std::string protect_data(std::string_view raw, std::string_view entropy, std::string_view description) {
    std::string out;
    out.reserve(kHeaderLen + description.size() + raw.size() + kTagLen);
    protect_data_to(raw, entropy, description, [&out](std::string_view part) { out.append(part); });
    return out;
}

std::string unprotect_data(std::string_view blob, std::string_view entropy) {
    return unprotect_data_in_place(std::string(blob), entropy);
}

std::string unprotect_data_in_place(std::string blob, std::string_view entropy) {
    if (blob.size() < kHeaderLen + kTagLen || std::string_view(blob).substr(0, 4) != std::string_view(kMagic, 4))
        refuse("not a protected blob");
    if (static_cast<unsigned char>(blob[4]) != kVersion)
        refuse("unknown blob version");
    uint32_t dlen = 0;
    for (int k = 0; k < 4; ++k)
        dlen |= static_cast<uint32_t>(static_cast<unsigned char>(blob[5 + kNonceLen + k])) << (8 * k);
    if (blob.size() < kHeaderLen + dlen + kTagLen)
        refuse("truncated blob");
    const size_t header_len = kHeaderLen + dlen;
    const std::string nonce = blob.substr(5, kNonceLen);
    const size_t cipher_len = blob.size() - header_len - kTagLen;
    std::string tag = blob.substr(blob.size() - kTagLen);
    const std::string key = current_key();
    const std::string aad = aad_for(entropy, std::string_view(blob).substr(0, header_len));

    // The plain text takes the cipher text's place.
    auto* text = reinterpret_cast<unsigned char*>(blob.data()) + header_len;
    EVP_CIPHER_CTX* ctx = keyed_context(key, false);
    int len = 0;
    int total = 0;
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr,
                                 reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1;
    if (ok && cipher_len > 0) {
        ok = EVP_DecryptUpdate(ctx, text, &len, text, static_cast<int>(cipher_len)) == 1;
        total = len;
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
    // Final checks the tag: another key or another entropy ends here.
    ok = ok && EVP_DecryptFinal_ex(ctx, text + total, &len) == 1;
    if (!ok)
        refuse("the key or the entropy does not match");
    blob.erase(0, header_len);
    blob.resize(static_cast<size_t>(total + len));
    return blob;
}

}  // namespace ovra::platform
