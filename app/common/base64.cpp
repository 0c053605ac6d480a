#include "app/common/base64.h"

#include <array>

#include "app/common/errors.h"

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
}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    int quad = 0;  // data characters of the current group
    int pads = 0;  // "=" seen since the last data character
    unsigned left = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '=') {
            // Padding ends the data only where it completes a group of two or three characters.
            if (quad >= 2 && quad + ++pads >= 4)
                return out;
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
                out.push_back(static_cast<char>(((left << 2) | (bits >> 4)) & 0xFF));
                left = bits & 0x0F;
                quad = 2;
                break;
            case 2:
                out.push_back(static_cast<char>(((left << 4) | (bits >> 2)) & 0xFF));
                left = bits & 0x03;
                quad = 3;
                break;
            default:
                out.push_back(static_cast<char>(((left << 6) | bits) & 0xFF));
                left = 0;
                quad = 0;
                break;
        }
    }
    if (quad == 1)
        throw Base64Error(
            "Invalid base64-encoded string: number of data characters cannot be 1 more than a multiple of 4");
    if (quad != 0)
        throw Base64Error("Incorrect padding");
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
