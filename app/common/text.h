#pragma once
// Unicode and Python-shaped text rules, each in one place. Text is UTF-8 std::string.

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::common {

// A hash of texts by which std::string keys are found from a std::string_view (with std::equal_to<>).
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A hash of a text, cheaper than std::hash for the short keys of records (codes, dates): up to
// 16 bytes it reads the first and last eight, which then cover every byte. Longer texts are
// hashed whole, since drug names of one length often differ only in the middle (a dose).
inline std::size_t short_text_hash(std::string_view text) {
    if (text.size() > 16)
        return std::hash<std::string_view>{}(text);
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (text.size() >= 8) {
        // Copies of a fixed length are single loads; most keys are this long.
        std::memcpy(&head, text.data(), 8);
        if (text.size() > 8)
            std::memcpy(&tail, text.data() + text.size() - 8, 8);
    } else if (!text.empty()) {
        std::memcpy(&head, text.data(), text.size());
    }
    const std::uint64_t hash = (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ text.size();
    return static_cast<std::size_t>(hash ^ (hash >> 29));
}
struct ShortTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return short_text_hash(text); }
};

// --- code points
std::u32string to_u32(std::string_view utf8);  // invalid bytes become U+FFFD
std::string from_u32(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view bytes);
// Decodes the UTF-8 sequence at `i`: the code point, with `i` moved past it, or nullopt (and
// `i` unchanged) for an invalid sequence.
std::optional<char32_t> next_utf8(std::string_view s, size_t& i);

// Number of code points.
size_t cp_len(std::string_view text);
// Python slicing text[start:end] by code points; negative indexes count from the end.
std::string cp_slice(std::string_view text, std::optional<long> start, std::optional<long> end = std::nullopt);

// --- white space: Python's str.isspace set (29 code points)
bool is_py_space(char32_t cp);
std::string strip(std::string_view text);
// The stripped part of `text`, without a copy.
std::string_view strip_view(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
// Python's str.split() with no separator: runs of white space split, ends dropped.
std::vector<std::string> split_ws(std::string_view text);
// Python's str.split(sep) with a non-empty separator.
std::vector<std::string> split(std::string_view text, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// --- case and normalisation (ICU, full mappings, root locale)
std::string lower(std::string_view text);
std::string upper(std::string_view text);
std::string casefold(std::string_view text);
std::string nfkc(std::string_view text);
std::string nfc(std::string_view text);
// ASCII-only lower case, for identifiers and codes.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// --- character classes (Unicode general categories, as Python's str methods)
bool is_alpha(char32_t cp);    // letters (L*)
bool is_decimal(char32_t cp);  // Nd
bool is_digit(char32_t cp);    // Python str.isdigit: Nd plus digit-like No
bool is_numeric(char32_t cp);  // Nd, Nl, No
bool is_alnum(char32_t cp);    // Python str.isalnum
bool is_hangul_syllable(char32_t cp);  // U+AC00..U+D7A3
// Whether UTF-8 `text` holds a Hangul syllable.
bool holds_hangul_syllable(std::string_view text);

// --- codecs. Names: "utf-8", "utf-8-sig", "cp949", "euc-kr" (also "utf8", "ascii", "latin-1").
// Strict: one invalid sequence raises DecodeError / EncodeError.
std::string decode(std::string_view bytes, std::string_view encoding);
std::string encode(std::string_view text, std::string_view encoding);
// Tries each encoding in order; the first that decodes everything wins.
std::optional<std::string> decode_first(std::string_view bytes, std::initializer_list<std::string_view> encodings);
std::optional<std::string> decode_first(std::string_view bytes, const std::vector<std::string>& encodings);
// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decode_utf8_replace(std::string_view bytes);
// True when `encoding` names a codec this module knows.
bool is_known_encoding(std::string_view encoding);

// --- numbers
// Python int(text): white space and one sign allowed, underscores between digits,
// any Unicode decimal digits; "12.0" and "" fail. Returns nullopt on failure or overflow.
std::optional<long long> py_int(std::string_view text);
// Python float(text): white space allowed, "nan", "inf", "infinity" in any case.
std::optional<double> py_float(std::string_view text);
// Python round(x, ndigits): half to even on the exact binary value.
double round_half_even(double value, int ndigits = 0);
// Python repr(float): the shortest text that reads back, "3.0" for integral values,
// exponent form below 1e-4 and from 1e16, "nan", "inf", "-inf".
std::string float_repr(double value);
// printf-style "%.Nf".
std::string format_fixed(double value, int decimals);
std::string py_bool(bool value);

}  // namespace ovra::common
