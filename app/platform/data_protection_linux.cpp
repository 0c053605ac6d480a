#include "app/platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/common/errors.h"
#include "app/common/parallel.h"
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

// --- large blobs: GCM's two halves apart
// The one-pass cipher runs on one thread, about 2 GB/s: a protected result of 8 MB spent 3 to 5
// ms in it each way. GCM is counter mode plus a hash over the cipher text, and both can be cut
// into parts: a large blob is sealed and opened in parts on a few threads, to the same bytes.
constexpr size_t kSplitLeast = 256 * 1024;       // smaller ones take the one-pass cipher
constexpr size_t kSplitMost = size_t{1} << 31;   // the 32-bit block counter never wraps
constexpr size_t kCounterPart = 256 * 1024;      // a part of counter mode, a multiple of 16
constexpr size_t kSealBatch = 8 * kCounterPart;  // cipher text made before it is handed on

const EVP_CIPHER* aes_256_ctr() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    return cipher ? cipher : EVP_aes_256_ctr();
}

const EVP_CIPHER* aes_256_ecb() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    return cipher ? cipher : EVP_aes_256_ecb();
}

// A block of the hash's field as two big-endian halves.
struct FieldBlock {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
};

FieldBlock load_block(const unsigned char* b) {
    FieldBlock x;
    for (int k = 0; k < 8; ++k) {
        x.hi = (x.hi << 8) | b[k];
        x.lo = (x.lo << 8) | b[8 + k];
    }
    return x;
}

void store_block(FieldBlock x, unsigned char* b) {
    for (int k = 7; k >= 0; --k) {
        b[k] = static_cast<unsigned char>(x.hi & 0xFF);
        b[8 + k] = static_cast<unsigned char>(x.lo & 0xFF);
        x.hi >>= 8;
        x.lo >>= 8;
    }
}

// GCM's multiplication (NIST SP 800-38D, algorithm 1), without branches on the key's bits.
FieldBlock field_multiply(FieldBlock x, FieldBlock y) {
    FieldBlock z;
    FieldBlock v = y;
    for (int i = 0; i < 128; ++i) {
        const std::uint64_t bit = (i < 64 ? x.hi >> (63 - i) : x.lo >> (127 - i)) & 1;
        const std::uint64_t take = 0 - bit;
        z.hi ^= v.hi & take;
        z.lo ^= v.lo & take;
        const std::uint64_t carry = 0 - (v.lo & 1);
        v.lo = (v.lo >> 1) | (v.hi << 63);
        v.hi = (v.hi >> 1) ^ (0xE100000000000000ULL & carry);
    }
    return z;
}

FieldBlock operator^(FieldBlock a, FieldBlock b) {
    return {a.hi ^ b.hi, a.lo ^ b.lo};
}

// x to the power e in the hash's field.
FieldBlock field_power(FieldBlock x, size_t e) {
    FieldBlock result{0x8000000000000000ULL, 0};  // one
    for (; e > 0; e >>= 1) {
        if (e & 1)
            result = field_multiply(result, x);
        x = field_multiply(x, x);
    }
    return result;
}

// The block cipher of one block.
FieldBlock encrypt_block(const std::string& key, const unsigned char* block) {
    CtxPtr ecb(EVP_CIPHER_CTX_new());
    unsigned char out[16];
    int len = 0;
    if (!ecb ||
        EVP_EncryptInit_ex(ecb.get(), aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ecb.get(), 0) != 1 || EVP_EncryptUpdate(ecb.get(), out, &len, block, 16) != 1 ||
        len != 16)
        throw OSError(EIO, "protection failed");
    const FieldBlock x = load_block(out);
    OPENSSL_cleanse(out, sizeof out);
    return x;
}

// The tag of a large blob, its hash taken in parts on a few threads. The hash is the sum of
// each block times a power of the hash key H, so a part is hashed by a GCM context of its own
// that takes the part as associated data, and its sum is moved to its place with the power of H
// the blocks after it give; the length block is added here.
class PartedTag {
public:
    PartedTag(const std::string& key, std::string_view nonce, std::string_view aad, size_t cipher_len)
        : m_key(key),
          m_nonce(nonce),
          m_cipher_blocks((cipher_len + 15) / 16),
          m_lengths{static_cast<std::uint64_t>(aad.size()) * 8, static_cast<std::uint64_t>(cipher_len) * 8} {
        static constexpr unsigned char kZero[16] = {};
        m_h = encrypt_block(key, kZero);
        unsigned char first[16] = {};
        std::memcpy(first, nonce.data(), kNonceLen);
        first[15] = 1;
        m_mask = encrypt_block(key, first);
        m_sum = hashed(reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), m_cipher_blocks);
    }
    ~PartedTag() {
        OPENSSL_cleanse(&m_h, sizeof m_h);
        OPENSSL_cleanse(&m_mask, sizeof m_mask);
    }
    PartedTag(const PartedTag&) = delete;
    PartedTag& operator=(const PartedTag&) = delete;

    // The share of the cipher text's bytes [offset, offset + size), offset a multiple of 16;
    // any thread. Every byte is to be in one share, and every share added.
    FieldBlock share(const unsigned char* cipher, size_t offset, size_t size) const {
        return hashed(cipher, size, m_cipher_blocks - offset / 16 - (size + 15) / 16);
    }
    void add(FieldBlock share) { m_sum = m_sum ^ share; }

    void tag(unsigned char* out) const { store_block(m_mask ^ m_sum ^ field_multiply(m_lengths, m_h), out); }

private:
    // The share of the blocks of `data` (zero-padded) that `later` blocks follow before the
    // length block: each block times H to the power of its distance from the end.
    FieldBlock hashed(const unsigned char* data, size_t size, size_t later) const {
        CtxPtr ctx(EVP_CIPHER_CTX_new());
        unsigned char tag[kTagLen];
        int len = 0;
        bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(m_key.data()),
                                     reinterpret_cast<const unsigned char*>(m_nonce.data())) == 1;
        for (size_t at = 0; ok && at < size; at += kCounterPart)
            ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, data + at,
                                   static_cast<int>(std::min(kCounterPart, size - at))) == 1;
        ok = ok && EVP_EncryptFinal_ex(ctx.get(), tag, &len) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) == 1;
        if (!ok)
            throw OSError(EIO, "protection failed");
        // That context's tag: the mask, the blocks with one power of H more, and its length block.
        const FieldBlock own =
            load_block(tag) ^ m_mask ^ field_multiply(FieldBlock{static_cast<std::uint64_t>(size) * 8, 0}, m_h);
        OPENSSL_cleanse(tag, sizeof tag);
        return field_multiply(own, field_power(m_h, later));
    }

    const std::string& m_key;
    std::string m_nonce;
    size_t m_cipher_blocks;
    FieldBlock m_lengths;
    FieldBlock m_h;
    FieldBlock m_mask;  // the block cipher of the first counter block
    FieldBlock m_sum;
};

// GCM over `size` bytes from `in` to `out` (the same room or apart), whose first byte is byte
// `offset` (a multiple of 16) of the cipher text, in parts on a few threads: counter mode, and
// each part's share of the tag, of the cipher text (`out` when sealing, `in` when opening).
void crypt_parts(const std::string& key, std::string_view nonce, PartedTag& tag, bool seal, const unsigned char* in,
                 unsigned char* out, size_t size, size_t offset) {
    const size_t parts = (size + kCounterPart - 1) / kCounterPart;
    std::vector<FieldBlock> shares(parts);
    common::run_parallel(parts, [&](size_t part) {
        const size_t at = part * kCounterPart;
        const size_t n = std::min(kCounterPart, size - at);
        if (!seal)
            shares[part] = tag.share(in + at, offset + at, n);
        // The first data block takes counter 2: counter 1 masks the tag.
        unsigned char counter[16];
        std::memcpy(counter, nonce.data(), kNonceLen);
        const auto block = static_cast<std::uint32_t>(2 + (offset + at) / 16);
        for (int k = 0; k < 4; ++k)
            counter[12 + k] = static_cast<unsigned char>((block >> (24 - 8 * k)) & 0xFF);
        CtxPtr ctx(EVP_CIPHER_CTX_new());
        int len = 0;
        if (!ctx ||
            EVP_EncryptInit_ex(ctx.get(), aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               counter) != 1 ||
            EVP_EncryptUpdate(ctx.get(), out + at, &len, in + at, static_cast<int>(n)) != 1)
            throw OSError(EIO, "protection failed");
        if (seal)
            shares[part] = tag.share(out + at, offset + at, n);
    });
    for (const FieldBlock& share : shares)
        tag.add(share);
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

    const std::string aad = aad_for(entropy, header);
    if (raw.size() >= kSplitLeast && raw.size() < kSplitMost) {
        PartedTag tag(key, nonce, aad, raw.size());
        sink(header);
        std::string batch(std::min(raw.size(), kSealBatch), '\0');
        auto* out = reinterpret_cast<unsigned char*>(batch.data());
        for (size_t at = 0; at < raw.size(); at += kSealBatch) {
            const size_t size = std::min(kSealBatch, raw.size() - at);
            crypt_parts(key, nonce, tag, true, reinterpret_cast<const unsigned char*>(raw.data() + at), out, size, at);
            sink(std::string_view(batch.data(), size));
        }
        unsigned char made[kTagLen];
        tag.tag(made);
        sink(std::string_view(reinterpret_cast<const char*>(made), kTagLen));
        return;
    }
    EVP_CIPHER_CTX* ctx = keyed_context(key, true);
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

namespace {

struct Opened {
    size_t at;    // where the plain text starts
    size_t size;  // its size
};

// The length of the header `blob` starts with, its description included; what does not start
// as a blob is refused.
size_t header_length(std::string_view blob) {
    if (blob.size() < kHeaderLen || blob.substr(0, 4) != std::string_view(kMagic, 4))
        refuse("not a protected blob");
    if (static_cast<unsigned char>(blob[4]) != kVersion)
        refuse("unknown blob version");
    uint32_t dlen = 0;
    for (int k = 0; k < 4; ++k)
        dlen |= static_cast<uint32_t>(static_cast<unsigned char>(blob[5 + kNonceLen + k])) << (8 * k);
    return kHeaderLen + dlen;
}

// Opens `blob` into `out`, or into the cipher text's own place when `out` is null.
Opened open_blob(std::string_view blob, std::string_view entropy, unsigned char* out) {
    if (blob.size() < kHeaderLen + kTagLen)
        refuse("not a protected blob");
    const size_t header_len = header_length(blob);
    if (blob.size() < header_len + kTagLen)
        refuse("truncated blob");
    const std::string nonce(blob.substr(5, kNonceLen));
    const size_t cipher_len = blob.size() - header_len - kTagLen;
    std::string tag(blob.substr(blob.size() - kTagLen));
    const std::string key = current_key();
    const std::string aad = aad_for(entropy, blob.substr(0, header_len));

    const auto* text = reinterpret_cast<const unsigned char*>(blob.data()) + header_len;
    if (out == nullptr)
        out = const_cast<unsigned char*>(text);
    if (cipher_len >= kSplitLeast && cipher_len < kSplitMost) {
        // Opened in parts, as the one-pass cipher opens it, and refused whole when the tag differs.
        PartedTag parted(key, nonce, aad, cipher_len);
        crypt_parts(key, nonce, parted, false, text, out, cipher_len, 0);
        unsigned char expected[kTagLen];
        parted.tag(expected);
        if (CRYPTO_memcmp(expected, tag.data(), kTagLen) != 0)
            refuse("the key or the entropy does not match");
        return {header_len, cipher_len};
    }
    EVP_CIPHER_CTX* ctx = keyed_context(key, false);
    int len = 0;
    int total = 0;
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr,
                                 reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1;
    if (ok && cipher_len > 0) {
        ok = EVP_DecryptUpdate(ctx, out, &len, text, static_cast<int>(cipher_len)) == 1;
        total = len;
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) == 1;
    // Final checks the tag: another key or another entropy ends here.
    ok = ok && EVP_DecryptFinal_ex(ctx, out + total, &len) == 1;
    if (!ok)
        refuse("the key or the entropy does not match");
    return {header_len, static_cast<size_t>(total + len)};
}

}  // namespace

std::string peek_unprotected_prefix(std::string_view blob_prefix) {
    const size_t header_len = header_length(blob_prefix);
    if (blob_prefix.size() <= header_len)
        return {};
    const std::string_view cipher = blob_prefix.substr(header_len);
    // GCM's cipher text is counter mode from counter 2: counter 1 masks the tag.
    unsigned char counter[16] = {};
    std::memcpy(counter, blob_prefix.data() + 5, kNonceLen);
    counter[15] = 2;
    const std::string key = current_key();
    std::string plain(cipher.size(), '\0');
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           counter) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) != 1)
        throw OSError(EIO, "protection failed");
    return plain;
}

std::string unprotect_data_in_place(std::string blob, std::string_view entropy) {
    // The plain text takes the cipher text's place.
    const Opened opened = open_blob(blob, entropy, nullptr);
    blob.erase(0, opened.at);
    blob.resize(opened.size);
    return blob;
}

size_t unprotect_data_into(std::string_view blob, std::string_view entropy, char* out) {
    return open_blob(blob, entropy, reinterpret_cast<unsigned char*>(out)).size;
}

}  // namespace ovra::platform
