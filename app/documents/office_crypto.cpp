#include "app/documents/office_crypto.h"

#include <openssl/evp.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "app/common/base64.h"
#include "app/common/text.h"
#include "app/documents/byte_fields.h"
#include "app/documents/compound_file.h"
#include "app/documents/xml_names.h"

namespace ovra::documents {

namespace {

using Bytes = std::string;

// Larger spin counts are refused rather than spun: a crafted file must not stall the reader.
constexpr uint32_t kMaxSpinCount = 10'000'000;
constexpr size_t kSegment = 4096;
constexpr size_t kXlsBlock = 1024;

// --- little helpers over bytes

Bytes le32_bytes(uint32_t value) {
    Bytes out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(value >> (8 * i) & 0xff);
    return out;
}

std::string_view slice(std::string_view b, size_t at, size_t n) {
    if (at > b.size() || n > b.size() - at)
        throw ValueError("truncated encryption data");
    return b.substr(at, n);
}

Bytes utf16le(std::string_view text) {
    Bytes out;
    for (char32_t cp : common::to_u32(text)) {
        auto put = [&out](uint32_t unit) {
            out.push_back(static_cast<char>(unit & 0xff));
            out.push_back(static_cast<char>(unit >> 8));
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3ff));
        } else {
            put(cp);
        }
    }
    return out;
}

// --- OpenSSL

const EVP_MD* digest_named(std::string_view name) {
    if (name == "SHA512")
        return EVP_sha512();
    if (name == "SHA384")
        return EVP_sha384();
    if (name == "SHA256")
        return EVP_sha256();
    if (name == "SHA1" || name == "SHA-1")
        return EVP_sha1();
    if (name == "MD5")
        return EVP_md5();
    throw ValueError("unsupported hash algorithm");
}

class Hasher {
public:
    // The algorithm is fetched once: an implicit fetch on every initialisation would double
    // the cost of the key derivation's 100,000 rounds.
    explicit Hasher(const EVP_MD* md)
        : m_md(EVP_MD_fetch(nullptr, EVP_MD_get0_name(md), nullptr)), m_ctx(EVP_MD_CTX_new()) {
        if (!m_md || !m_ctx) {
            EVP_MD_free(m_md);
            EVP_MD_CTX_free(m_ctx);
            throw RuntimeError("digest set-up failed");
        }
    }
    ~Hasher() {
        EVP_MD_CTX_free(m_ctx);
        EVP_MD_free(m_md);
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    Bytes operator()(std::string_view a, std::string_view b = {}) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestInit_ex(m_ctx, m_md, nullptr) != 1 || EVP_DigestUpdate(m_ctx, a.data(), a.size()) != 1 ||
            EVP_DigestUpdate(m_ctx, b.data(), b.size()) != 1 || EVP_DigestFinal_ex(m_ctx, out, &n) != 1)
            throw RuntimeError("digest failed");
        return Bytes(reinterpret_cast<char*>(out), n);
    }

    // h = H(i as 4 little-endian bytes + h) for i = 0 .. count - 1, in place and without an
    // allocation per round: the key derivations spin 50,000 to 100,000 times.
    void spin(Bytes& h, uint32_t count) {
        unsigned char buffer[4 + EVP_MAX_MD_SIZE];
        const size_t n = h.size();
        if (n > EVP_MAX_MD_SIZE)
            throw ValueError("digest too long");
        std::memcpy(buffer + 4, h.data(), n);
        unsigned int written = 0;
        for (uint32_t i = 0; i < count; ++i) {
            for (int k = 0; k < 4; ++k)
                buffer[k] = static_cast<unsigned char>(i >> (8 * k) & 0xff);
            if (EVP_DigestInit_ex(m_ctx, m_md, nullptr) != 1 || EVP_DigestUpdate(m_ctx, buffer, 4 + n) != 1 ||
                EVP_DigestFinal_ex(m_ctx, buffer + 4, &written) != 1 || written != n)
                throw RuntimeError("digest failed");
        }
        h.assign(reinterpret_cast<const char*>(buffer + 4), n);
    }

private:
    EVP_MD* m_md;
    EVP_MD_CTX* m_ctx;
};

const EVP_CIPHER* aes_cipher(size_t key_bytes, bool cbc) {
    switch (key_bytes) {
        case 16:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 32:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        default:
            throw ValueError("unsupported key size");
    }
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// AES without padding over whole blocks (a trailing partial block is left out).
Bytes aes_decrypt(std::string_view key, std::string_view iv, std::string_view data, bool cbc) {
    const size_t whole = data.size() / 16 * 16;
    CipherCtx c;
    if (!c.ctx)
        throw RuntimeError("EVP_CIPHER_CTX_new failed");
    if (EVP_DecryptInit_ex(c.ctx, aes_cipher(key.size(), cbc), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           cbc ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr) != 1)
        throw RuntimeError("cipher set-up failed");
    EVP_CIPHER_CTX_set_padding(c.ctx, 0);
    Bytes out(whole, '\0');
    int n = 0;
    if (whole > 0 &&
        EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(whole)) != 1)
        throw RuntimeError("decryption failed");
    return out;
}

// RC4 lives in OpenSSL's legacy provider; the cipher is small enough to keep here.
class Rc4 {
public:
    explicit Rc4(std::string_view key) {
        for (int i = 0; i < 256; ++i)
            m_s[i] = static_cast<uint8_t>(i);
        uint8_t j = 0;
        for (int i = 0; i < 256; ++i) {
            j = static_cast<uint8_t>(j + m_s[i] + static_cast<uint8_t>(key[i % key.size()]));
            std::swap(m_s[i], m_s[j]);
        }
    }
    void apply(char* data, size_t n) {
        for (size_t k = 0; k < n; ++k)
            data[k] = static_cast<char>(static_cast<uint8_t>(data[k]) ^ next());
    }
    void skip(size_t n) {
        for (size_t k = 0; k < n; ++k)
            next();
    }

private:
    uint8_t next() {
        m_i = static_cast<uint8_t>(m_i + 1);
        m_j = static_cast<uint8_t>(m_j + m_s[m_i]);
        std::swap(m_s[m_i], m_s[m_j]);
        return m_s[static_cast<uint8_t>(m_s[m_i] + m_s[m_j])];
    }
    uint8_t m_s[256];
    uint8_t m_i = 0;
    uint8_t m_j = 0;
};

// --- the binary encryption header shared by standard OOXML and RC4 CryptoAPI

struct BinaryHeader {
    uint32_t alg_id = 0;
    uint32_t key_bits = 0;
    Bytes salt;
    Bytes encrypted_verifier;
    uint32_t verifier_hash_size = 0;
    Bytes encrypted_verifier_hash;
};

// `b` starts at the header flags, after the version.
BinaryHeader read_binary_header(std::string_view b, size_t verifier_hash_bytes) {
    BinaryHeader h;
    const uint32_t header_size = documents::le32(b, 4);
    const std::string_view header = slice(b, 8, header_size);
    h.alg_id = documents::le32(header, 8);
    h.key_bits = documents::le32(header, 16);
    const size_t v = 8 + header_size;
    const uint32_t salt_size = documents::le32(b, v);
    if (salt_size != 16)
        throw ValueError("unsupported salt size");
    h.salt = Bytes(slice(b, v + 4, 16));
    h.encrypted_verifier = Bytes(slice(b, v + 20, 16));
    h.verifier_hash_size = documents::le32(b, v + 36);
    h.encrypted_verifier_hash = Bytes(slice(b, v + 40, verifier_hash_bytes));
    return h;
}

// --- OOXML standard encryption

Bytes standard_key(const BinaryHeader& h, std::string_view password) {
    Hasher sha1(EVP_sha1());
    Bytes hash = sha1(h.salt, utf16le(password));
    sha1.spin(hash, 50000);
    const Bytes final_hash = sha1(hash, le32_bytes(0));
    Bytes x1(64, '\x36');
    Bytes x2(64, '\x5c');
    for (size_t i = 0; i < final_hash.size(); ++i) {
        x1[i] = static_cast<char>(x1[i] ^ final_hash[i]);
        x2[i] = static_cast<char>(x2[i] ^ final_hash[i]);
    }
    const Bytes derived = sha1(x1) + sha1(x2);
    return derived.substr(0, h.key_bits / 8);
}

Bytes decrypt_standard(std::string_view info, std::string_view package, std::string_view password) {
    const BinaryHeader h = read_binary_header(info.substr(4), 32);
    if (h.alg_id != 0x660E && h.alg_id != 0x660F && h.alg_id != 0x6610)
        throw ValueError("unsupported standard encryption algorithm");
    if (h.key_bits != 128 && h.key_bits != 192 && h.key_bits != 256)
        throw ValueError("unsupported key size");
    const Bytes key = standard_key(h, password);
    const Bytes verifier = aes_decrypt(key, {}, h.encrypted_verifier, false);
    const Bytes verifier_hash = aes_decrypt(key, {}, h.encrypted_verifier_hash, false);
    if (Hasher(EVP_sha1())(verifier) != verifier_hash.substr(0, 20))
        throw WrongPasswordError("wrong password");
    const uint64_t size = documents::le64(package, 0);
    Bytes plain = aes_decrypt(key, {}, package.substr(8), false);
    if (size > plain.size())
        throw ValueError("encrypted package shorter than announced");
    plain.resize(static_cast<size_t>(size));
    return plain;
}

// --- OOXML agile encryption

struct AgileParams {
    const EVP_MD* md = nullptr;
    size_t hash_size = 0;
    size_t block_size = 0;
    size_t key_bytes = 0;
    Bytes salt;
};

AgileParams agile_params(const pugi::xml_node& node) {
    AgileParams p;
    if (xml::attr(node, "cipherAlgorithm") != "AES")
        throw ValueError("unsupported cipher");
    if (xml::attr(node, "cipherChaining") != "ChainingModeCBC")
        throw ValueError("unsupported chaining");
    p.md = digest_named(xml::attr(node, "hashAlgorithm"));
    p.hash_size = static_cast<size_t>(EVP_MD_get_size(p.md));
    p.block_size = static_cast<size_t>(std::atoi(std::string(xml::attr(node, "blockSize")).c_str()));
    p.key_bytes = static_cast<size_t>(std::atoi(std::string(xml::attr(node, "keyBits")).c_str())) / 8;
    if (p.block_size != 16)
        throw ValueError("unsupported block size");
    aes_cipher(p.key_bytes, true);
    p.salt = common::base64_decode(xml::attr(node, "saltValue"));
    if (p.salt.empty())
        throw ValueError("missing salt");
    return p;
}

// Truncated, or padded with `pad` bytes, to `size`.
Bytes fit(Bytes value, size_t size, char pad) {
    value.resize(size, pad);
    return value;
}

Bytes decrypt_agile(std::string_view info, std::string_view package, std::string_view password) {
    const std::string_view xml_text = slice(info, 8, info.size() - std::min<size_t>(info.size(), 8));
    pugi::xml_document doc;
    if (!doc.load_buffer(xml_text.data(), xml_text.size()))
        throw ValueError("malformed encryption description");
    const pugi::xml_node encryption = xml::child(doc, "encryption");
    const AgileParams data = agile_params(xml::child(encryption, "keyData"));
    pugi::xml_node key_node;
    xml::for_children(xml::child(encryption, "keyEncryptors"), "keyEncryptor", [&](const pugi::xml_node& ke) {
        if (!key_node && common::ends_with(xml::attr(ke, "uri"), "/keyEncryptor/password"))
            key_node = xml::child(ke, "encryptedKey");
    });
    if (!key_node) {
        // Only a certificate opens this file: no typed key can, which is no wrong key either.
        throw ValueError("no key encryptor for typed keys");
    }
    const AgileParams pk = agile_params(key_node);
    const long long spins = std::atoll(std::string(xml::attr(key_node, "spinCount")).c_str());
    if (spins < 0 || spins > kMaxSpinCount)
        throw ValueError("spin count out of range");

    Hasher hash(pk.md);
    Bytes h = hash(pk.salt, utf16le(password));
    hash.spin(h, static_cast<uint32_t>(spins));
    auto block_key = [&](const char* block) { return fit(hash(h, std::string_view(block, 8)), pk.key_bytes, '\x36'); };
    const Bytes iv = fit(pk.salt, pk.block_size, '\x36');
    auto field = [&](const char* name) {
        const Bytes value = common::base64_decode(xml::attr(key_node, name));
        if (value.empty())
            throw ValueError("missing key field");
        return value;
    };
    const Bytes verifier_input =
        aes_decrypt(block_key("\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79"), iv, field("encryptedVerifierHashInput"), true);
    const Bytes verifier_hash =
        aes_decrypt(block_key("\xd7\xaa\x0f\x6d\x30\x61\x34\x4e"), iv, field("encryptedVerifierHashValue"), true);
    if (verifier_hash.size() < pk.hash_size ||
        hash(verifier_input.substr(0, pk.salt.size())) != verifier_hash.substr(0, pk.hash_size))
        throw WrongPasswordError("wrong password");
    Bytes key = aes_decrypt(block_key("\x14\x6e\x0b\xe7\xab\xac\xd0\xd6"), iv, field("encryptedKeyValue"), true);
    if (key.size() < data.key_bytes)
        throw ValueError("short key");
    key.resize(data.key_bytes);

    const uint64_t size = documents::le64(package, 0);
    const std::string_view body = package.substr(8);
    if (size > body.size())
        throw ValueError("encrypted package shorter than announced");
    Hasher data_hash(data.md);
    Bytes plain;
    plain.reserve(body.size());
    for (size_t at = 0, segment = 0; at < body.size(); at += kSegment, ++segment) {
        const Bytes segment_iv = fit(data_hash(data.salt, le32_bytes(static_cast<uint32_t>(segment))), 16, '\x36');
        plain += aes_decrypt(key, segment_iv, body.substr(at, kSegment), true);
    }
    if (size > plain.size())
        throw ValueError("encrypted package shorter than announced");
    plain.resize(static_cast<size_t>(size));
    return plain;
}

// --- legacy .xls workbooks protected with RC4

// Records the encryption leaves in the clear.
bool record_in_clear(uint16_t type) {
    switch (type) {
        case 0x0809:  // BOF
        case 0x002F:  // FilePass
        case 0x0194:  // UsrExcl
        case 0x0195:  // FileLock
        case 0x00E1:  // InterfaceHdr
        case 0x0196:  // RRDInfo
        case 0x0138:  // RRDHead
            return true;
        default:
            return false;
    }
}

class XlsKeys {
public:
    virtual ~XlsKeys() = default;
    virtual Bytes block_key(uint32_t block) const = 0;
};

class Rc4Keys : public XlsKeys {
public:
    Rc4Keys(std::string_view salt, std::string_view password) {
        Hasher md5(EVP_md5());
        const Bytes h0 = md5(utf16le(password)).substr(0, 5);
        Bytes buffer;
        for (int i = 0; i < 16; ++i)
            buffer += h0 + Bytes(salt);
        m_base = md5(buffer).substr(0, 5);
    }
    Bytes block_key(uint32_t block) const override { return Hasher(EVP_md5())(m_base, le32_bytes(block)); }

private:
    Bytes m_base;
};

class CryptoApiKeys : public XlsKeys {
public:
    CryptoApiKeys(std::string_view salt, std::string_view password, uint32_t key_bits) : m_key_bits(key_bits) {
        m_base = Hasher(EVP_sha1())(salt, utf16le(password));
    }
    Bytes block_key(uint32_t block) const override {
        Bytes key = Hasher(EVP_sha1())(m_base, le32_bytes(block)).substr(0, m_key_bits / 8);
        if (m_key_bits == 40)
            key.resize(16, '\0');
        return key;
    }

private:
    Bytes m_base;
    uint32_t m_key_bits;
};

std::unique_ptr<XlsKeys> xls_keys(std::string_view filepass, std::string_view password) {
    if (documents::le16(filepass, 0) != 1)
        throw NotEncryptedError("workbook obfuscation is not supported");
    const uint16_t major = documents::le16(filepass, 2);
    const uint16_t minor = documents::le16(filepass, 4);
    std::unique_ptr<XlsKeys> keys;
    Bytes verifier;
    Bytes verifier_hash;
    size_t hash_size = 0;
    if (major == 1 && minor == 1) {
        const Bytes salt(slice(filepass, 6, 16));
        verifier = Bytes(slice(filepass, 22, 16));
        verifier_hash = Bytes(slice(filepass, 38, 16));
        hash_size = 16;
        keys = std::make_unique<Rc4Keys>(salt, password);
    } else if (major >= 2 && major <= 4 && minor == 2) {
        const BinaryHeader h = read_binary_header(filepass.substr(6), 20);
        if (h.alg_id != 0x6801)
            throw ValueError("unsupported workbook cipher");
        const uint32_t bits = h.key_bits == 0 ? 40 : h.key_bits;
        if (bits < 40 || bits > 128 || bits % 8 != 0)
            throw ValueError("unsupported key size");
        verifier = h.encrypted_verifier;
        verifier_hash = h.encrypted_verifier_hash;
        hash_size = 20;
        keys = std::make_unique<CryptoApiKeys>(h.salt, password, bits);
    } else {
        throw ValueError("unsupported workbook encryption");
    }
    Rc4 rc4(keys->block_key(0));
    rc4.apply(verifier.data(), verifier.size());
    rc4.apply(verifier_hash.data(), verifier_hash.size());
    const Bytes expected = Hasher(hash_size == 16 ? EVP_md5() : EVP_sha1())(verifier);
    if (expected != verifier_hash.substr(0, hash_size))
        throw WrongPasswordError("wrong password");
    return keys;
}

// Decrypts the record bodies of the workbook stream in place; the stream is enciphered as one
// run of 1024-byte blocks, record headers in the clear. The FilePass record is renamed so
// that readers take the stream as plain.
void decrypt_workbook_stream(Bytes& stream, const XlsKeys& keys) {
    // The cipher of the current block is kept and moved forward, not keyed again per record.
    std::optional<Rc4> rc4;
    size_t rc4_block = 0;
    size_t rc4_pos = 0;
    auto decrypt_range = [&](size_t from, size_t to) {
        while (from < to) {
            const size_t block = from / kXlsBlock;
            const size_t block_end = std::min(to, (block + 1) * kXlsBlock);
            if (!rc4 || rc4_block != block || rc4_pos > from) {
                rc4.emplace(keys.block_key(static_cast<uint32_t>(block)));
                rc4_block = block;
                rc4_pos = block * kXlsBlock;
            }
            rc4->skip(from - rc4_pos);
            rc4->apply(stream.data() + from, block_end - from);
            rc4_pos = block_end;
            from = block_end;
        }
    };
    size_t at = 0;
    while (at + 4 <= stream.size()) {
        const uint16_t type = documents::le16(stream, at);
        const size_t length = documents::le16(stream, at + 2);
        const size_t body = at + 4;
        const size_t end = std::min(stream.size(), body + length);
        if (type == 0x002F) {
            // An unknown record type of the same length keeps every offset in place.
            stream[at] = '\xff';
            stream[at + 1] = '\x7f';
        } else if (!record_in_clear(type)) {
            // A sheet's stream position (BoundSheet8.lbPlyPos) stays in the clear.
            decrypt_range(type == 0x0085 ? std::min(end, body + 4) : body, end);
        }
        at = end;
    }
}

std::optional<size_t> find_filepass(std::string_view stream) {
    size_t at = 0;
    // FilePass sits among the first records of the workbook globals.
    for (int n = 0; n < 64 && at + 4 <= stream.size(); ++n) {
        const uint16_t type = documents::le16(stream, at);
        const size_t length = documents::le16(stream, at + 2);
        if (type == 0x002F)
            return at;
        if (type == 0x000A)  // EOF of the globals
            break;
        at += 4 + length;
    }
    return std::nullopt;
}

Bytes decrypt_xls(const char* name, Bytes stream, std::string_view password) {
    const std::optional<size_t> filepass = find_filepass(stream);
    if (!filepass)
        throw NotEncryptedError("workbook without protection");
    const size_t length = documents::le16(stream, *filepass + 2);
    const std::unique_ptr<XlsKeys> keys = xls_keys(slice(stream, *filepass + 4, length), password);
    decrypt_workbook_stream(stream, *keys);
    return documents::compound_file_with(name, stream);
}

}  // namespace

std::string decrypt_office_file(std::string_view bytes, std::string_view password) {
    documents::CompoundFile file(bytes);
    if (!file.valid())
        throw NotEncryptedError("not a compound file");
    const std::optional<Bytes> info = file.stream("EncryptionInfo");
    if (!info) {
        for (const char* name : {"Workbook", "Book"}) {
            if (std::optional<Bytes> stream = file.stream(name))
                return decrypt_xls(name, std::move(*stream), password);
        }
        throw NotEncryptedError("no encrypted content");
    }
    const std::optional<Bytes> package = file.stream("EncryptedPackage");
    if (!package)
        throw ValueError("encrypted package missing");
    const uint16_t major = documents::le16(*info, 0);
    const uint16_t minor = documents::le16(*info, 2);
    if (major == 4 && minor == 4)
        return decrypt_agile(*info, *package, password);
    if ((major == 2 || major == 3 || major == 4) && minor == 2)
        return decrypt_standard(*info, *package, password);
    throw ValueError("unsupported encryption version");
}

}  // namespace ovra::documents
