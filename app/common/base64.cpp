#include "app/common/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <future>
#include <utility>
#include <vector>

#include "app/common/errors.h"
#include "app/common/parallel.h"

namespace ovra::common {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    for (int& v : t)
        v = -1;
    for (int k = 0; k < 64; ++k)
        t[static_cast<unsigned char>(kAlphabet[k])] = k;
    return t;
}
constexpr std::array<int, 256> kTable = make_table();

// The two characters of every 12-bit value: a group of three bytes takes two lookups.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t v = 0; v < pairs.size(); ++v)
        pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return pairs;
}
constexpr std::array<std::array<char, 2>, 4096> kPairs = make_pairs();
}  // namespace

namespace {

// Encodes whole groups of three bytes into `o`, four characters each.
void encode_groups(const unsigned char* in, size_t groups, char* o) {
    for (size_t g = 0; g < groups; ++g, in += 3, o += 4) {
        const unsigned v = (in[0] << 16) | (in[1] << 8) | in[2];
        std::memcpy(o, kPairs[v >> 12].data(), 2);
        std::memcpy(o + 2, kPairs[v & 0xFFF].data(), 2);
    }
}

// The text of the last one or two bytes of an input, with its padding.
void encode_tail(const unsigned char* in, size_t rest, char* o) {
    if (rest == 1) {
        const unsigned v = in[0] << 16;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (rest == 2) {
        const unsigned v = (in[0] << 16) | (in[1] << 8);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    }
}

// Parts of a stream: 192 KiB of bytes, 256 KiB of text, both kept in the cache; a few parts
// are encoded together on several threads.
constexpr size_t kStreamGroups = 1 << 16;
constexpr size_t kStreamParts = 8;
constexpr size_t kStreamBatch = kStreamGroups * kStreamParts;

}  // namespace

void base64_encode_append(std::string& out, std::string_view bytes) {
    const size_t start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t groups = bytes.size() / 3;
    // Megabytes are encoded in parts on several threads.
    constexpr size_t kPartGroups = 1 << 18;
    const size_t parts = (groups + kPartGroups - 1) / kPartGroups;
    run_parallel(parts, [&](size_t part) {
        const size_t first = part * kPartGroups;
        encode_groups(in + first * 3, std::min(kPartGroups, groups - first), out.data() + start + first * 4);
    });
    encode_tail(in + groups * 3, bytes.size() - groups * 3, out.data() + start + groups * 4);
}

Base64Stream::Base64Stream(Sink sink) : m_sink(std::move(sink)) {}

Base64Stream::~Base64Stream() {
    if (m_handing.valid())
        m_handing.wait();
}

void Base64Stream::feed(std::string_view bytes) {
    // A short input gets no room for a whole batch.
    if (m_bytes.capacity() < kStreamBatch * 3 && m_bytes.size() + bytes.size() > kStreamGroups * 3)
        m_bytes.reserve(kStreamBatch * 3);
    while (!bytes.empty()) {
        const size_t take = std::min(bytes.size(), kStreamBatch * 3 - m_bytes.size());
        m_bytes.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (m_bytes.size() == kStreamBatch * 3)
            flush(kStreamBatch, true);
    }
}

void Base64Stream::flush(size_t groups, bool behind) {
    if (m_text.size() < groups * 4)
        m_text.resize(groups * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(m_bytes.data());
    const size_t parts = (groups + kStreamGroups - 1) / kStreamGroups;
    run_parallel(parts, [&](size_t part) {
        const size_t first = part * kStreamGroups;
        encode_groups(in + first * 3, std::min(kStreamGroups, groups - first), m_text.data() + first * 4);
    });
    m_bytes.erase(0, groups * 3);
    // The sink has the previous batch first, one batch at a time.
    if (m_handing.valid())
        m_handing.get();
    const auto hand = [this](const std::string& text, size_t count) {
        for (size_t first = 0; first < count; first += kStreamGroups)
            m_sink(std::string_view(text.data() + first * 4, std::min(kStreamGroups, count - first) * 4));
    };
    if (!behind) {
        hand(m_text, groups);
        return;
    }
    // A whole batch is handed over on a thread of its own while the next one is fed: the writes
    // of a file then go on beside the sealing that feeds it.
    m_text.swap(m_handed);
    m_handing = std::async(std::launch::async, [this, hand, groups] { hand(m_handed, groups); });
}

void Base64Stream::finish() {
    const size_t groups = m_bytes.size() / 3;
    const size_t rest = m_bytes.size() - groups * 3;
    if (groups > 0 || m_handing.valid())
        flush(groups, false);
    if (rest == 0)
        return;
    char tail[4];
    encode_tail(reinterpret_cast<const unsigned char*>(m_bytes.data()), rest, tail);
    m_bytes.clear();
    m_sink(std::string_view(tail, 4));
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    base64_encode_append(out, bytes);
    return out;
}

namespace {

// The bits of a character at each place of a group, already shifted there; a character
// outside the alphabet sets the top bit.
constexpr std::uint32_t kOutside = 1u << 31;
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_placed() {
    std::array<std::array<std::uint32_t, 256>, 4> placed{};
    for (size_t place = 0; place < 4; ++place)
        for (size_t c = 0; c < 256; ++c)
            placed[place][c] = kTable[c] < 0 ? kOutside : static_cast<std::uint32_t>(kTable[c]) << (6 * (3 - place));
    return placed;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> kPlaced = make_placed();

// Whole groups of four data characters, the usual case, at once: how many were decoded.
size_t decode_groups(const unsigned char* in, size_t groups, char* o) {
    for (size_t g = 0; g < groups; ++g, in += 4, o += 3) {
        const std::uint32_t v = kPlaced[0][in[0]] | kPlaced[1][in[1]] | kPlaced[2][in[2]] | kPlaced[3][in[3]];
        if (v & kOutside)
            return g;
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>((v >> 8) & 0xFF);
        o[2] = static_cast<char>(v & 0xFF);
    }
    return groups;
}

// Lenient decoding of `text` into `o`, which has room; the number of bytes written.
size_t decode_lenient(std::string_view text, char* const begin) {
    char* o = begin;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    int quad = 0;  // data characters of the current group
    int pads = 0;  // "=" seen since the last data character
    unsigned left = 0;
    bool padded_end = false;
    size_t i = 0;
    while (i < n && !padded_end) {
        if (quad == 0) {
            const size_t groups = decode_groups(in + i, (n - i) / 4, o);
            if (groups > 0) {
                pads = 0;
                i += groups * 4;
                o += groups * 3;
            }
            if (i >= n)
                break;
        }
        const unsigned char c = in[i++];
        if (c == '=') {
            // Padding ends the data only where it completes a group of two or three characters.
            padded_end = quad >= 2 && quad + ++pads >= 4;
            continue;
        }
        const int v = kTable[c];
        if (v < 0)
            continue;
        pads = 0;
        const auto bits = static_cast<unsigned>(v);
        switch (quad) {
            case 0:
                left = bits;
                quad = 1;
                break;
            case 1:
                *o++ = static_cast<char>(((left << 2) | (bits >> 4)) & 0xFF);
                left = bits & 0x0F;
                quad = 2;
                break;
            case 2:
                *o++ = static_cast<char>(((left << 4) | (bits >> 2)) & 0xFF);
                left = bits & 0x03;
                quad = 3;
                break;
            default:
                *o++ = static_cast<char>(((left << 6) | bits) & 0xFF);
                left = 0;
                quad = 0;
                break;
        }
    }
    if (!padded_end && quad == 1)
        throw Base64Error(
            "Invalid base64-encoded string: number of data characters cannot be 1 more than a multiple of 4");
    if (!padded_end && quad != 0)
        throw Base64Error("Incorrect padding");
    return static_cast<size_t>(o - begin);
}

}  // namespace

std::string base64_decode(std::string_view text) {
    // At most three bytes for every four characters, and up to three of an unpadded end.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    // Megabytes are decoded in parts on several threads, as far as the parts hold only whole
    // groups; the rest from the first other part on is decoded as one.
    constexpr size_t kPartGroups = 1 << 18;
    const size_t parts = text.size() / 4 / kPartGroups;
    size_t clean = 0;
    if (parts > 1) {
        std::vector<char> whole(parts, 0);
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        run_parallel(parts, [&](size_t part) {
            const size_t first = part * kPartGroups;
            whole[part] = decode_groups(in + first * 4, kPartGroups, out.data() + first * 3) == kPartGroups;
        });
        while (clean < parts && whole[clean])
            ++clean;
    }
    const size_t done = clean * kPartGroups;
    out.resize(done * 3 + decode_lenient(text.substr(done * 4), out.data() + done * 3));
    return out;
}

std::string base64_decode_strict(std::string_view text) {
    size_t data = text.size();
    while (data > 0 && text[data - 1] == '=' && text.size() - data < 2)
        --data;
    for (size_t i = 0; i < data; ++i)
        if (kTable[static_cast<unsigned char>(text[i])] < 0)
            throw Base64Error("Only base64 data is allowed");
    const size_t pads = text.size() - data;
    if (data % 4 == 1)
        throw Base64Error(
            "Invalid base64-encoded string: number of data characters cannot be 1 more than a multiple of 4");
    if (data % 4 != 0 && (data + pads) % 4 != 0)
        throw Base64Error("Incorrect padding");
    return base64_decode(text);
}

std::string base64_urlsafe_encode(std::string_view bytes) {
    std::string out = base64_encode(bytes);
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::string base64_urlsafe_decode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    return base64_decode(standard);
}

}  // namespace ovra::common
