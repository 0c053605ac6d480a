#include "app/common/text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "app/common/errors.h"

namespace ovra::common {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

#if defined(__SSE2__)
// Bytes from the start of `p` (at a character boundary) that are whole, well-formed ASCII or
// three-byte characters, found in blocks of sixteen; stops at the block where anything else is.
size_t valid_ascii_and_three_byte_prefix(const unsigned char* p, size_t n) {
    const __m128i kF0 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i kE0 = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i kED = _mm_set1_epi8(static_cast<char>(0xED));
    const __m128i kC0 = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i k80 = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i k20 = _mm_set1_epi8(0x20);
    size_t i = 0;
    while (i + 16 <= n) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto mask_of = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
        const unsigned ascii = ~mask_of(b) & 0xFFFFu;
        const unsigned leads = mask_of(_mm_cmpeq_epi8(_mm_and_si128(b, kF0), kE0));
        const unsigned conts = mask_of(_mm_cmpeq_epi8(_mm_and_si128(b, kC0), k80));
        // The checks cover all sixteen bytes; a character the block cuts off is whole up to its
        // end there, and is read again from its lead by the next block.
        const unsigned whole = (leads & 0x4000u) ? 14 : (leads & 0x8000u) ? 15 : 16;
        // E0 must be followed by A0..BF (no overlong form), ED by 80..9F (no surrogate).
        const unsigned high_second = mask_of(_mm_cmpeq_epi8(_mm_and_si128(b, k20), k20));
        const unsigned e0 = mask_of(_mm_cmpeq_epi8(b, kE0));
        const unsigned ed = mask_of(_mm_cmpeq_epi8(b, kED));
        const unsigned bad_second = (((e0 << 1) & ~high_second) | ((ed << 1) & high_second)) & 0xFFFFu;
        const unsigned expected_conts = ((leads << 1) | (leads << 2)) & 0xFFFFu;
        if ((ascii | leads | conts) != 0xFFFFu || conts != expected_conts || bad_second)
            break;
        i += whole;
    }
    return i;
}
#endif

// Length of the longest well-formed UTF-8 start of `s` (the same sequences next_utf8 accepts),
// checked a word at a time over ASCII: whole files are validated on loading.
size_t valid_utf8_prefix(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Sixteen bytes at a time while they hold ASCII and three-byte characters only (all of
        // Hangul); whatever else comes is left to the byte-wise checks below.
        i += valid_ascii_and_three_byte_prefix(p + i, n - i);
        if (i >= n)
            break;
#endif
        if (std::endian::native == std::endian::little && i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            const std::uint64_t high = word & 0x8080808080808080ULL;
            if (!high) {
                i += 8;
                continue;
            }
            i += static_cast<size_t>(std::countr_zero(high)) / 8;  // to the first byte from 0x80
        } else if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // Runs of non-ASCII characters (Hangul is three bytes each) stay in this loop.
        do {
            if constexpr (std::endian::native == std::endian::little) {
                // Three-byte characters led by 0xE1..0xEC or 0xEE..0xEF need no range check.
                while (i + 4 <= n) {
                    std::uint32_t w;
                    std::memcpy(&w, p + i, 4);
                    const unsigned lead = w & 0xFFu;
                    if ((w & 0x00C0C0F0u) != 0x008080E0u || lead == 0xE0 || lead == 0xED)
                        break;
                    i += 3;
                }
                if (i >= n || p[i] < 0x80)
                    break;
            }
            const unsigned b0 = p[i];
            if ((b0 & 0xF0) == 0xE0) {
                if (i + 2 >= n)
                    return i;
                const unsigned b1 = p[i + 1];
                if ((b1 & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80)
                    return i;
                if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F))
                    return i;  // overlong form or surrogate
                i += 3;
            } else if (b0 >= 0xC2 && b0 <= 0xDF) {
                if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80)
                    return i;
                i += 2;
            } else if (b0 >= 0xF0 && b0 <= 0xF4) {
                if (i + 3 >= n)
                    return i;
                const unsigned b1 = p[i + 1];
                if ((b1 & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 || (p[i + 3] & 0xC0) != 0x80)
                    return i;
                if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F))
                    return i;  // overlong form or beyond U+10FFFF
                i += 4;
            } else {
                return i;
            }
        } while (i < n && p[i] >= 0x80);
    }
    return n;
}

icu::UnicodeString to_icu(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string canonical_encoding(std::string_view name) {
    std::string n;
    for (char c : name) {
        if (c == '_')
            c = '-';
        n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (n == "utf8" || n == "utf-8" || n == "u8")
        return "utf-8";
    if (n == "utf-8-sig" || n == "utf8-sig")
        return "utf-8-sig";
    if (n == "cp949" || n == "ms949" || n == "uhc")
        return "cp949";
    if (n == "euc-kr" || n == "euckr" || n == "ks-c-5601-1987")
        return "euc-kr";
    if (n == "ascii" || n == "us-ascii")
        return "ascii";
    if (n == "latin-1" || n == "latin1" || n == "iso-8859-1")
        return "latin-1";
    return {};
}

const char* icu_name(const std::string& canonical) {
    if (canonical == "cp949")
        return "windows-949";
    if (canonical == "euc-kr")
        return "EUC-KR";
    return nullptr;
}

// ICU maps the code pages' undefined bytes and user-defined rows to C1 controls and
// private-use characters; the Korean code pages proper define neither, so both count as errors.
bool outside_korean_code_page(char16_t c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF); }

// The same test on UTF-8: C1 controls are "\xC2\x80".."\xC2\x9F", the private-use characters
// start with "\xEE" or "\xEF\x80".."\xEF\xA3".
bool holds_outside_korean_code_page(std::string_view utf8) {
    for (size_t i = 0; i + 1 < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0xC2)
            continue;
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if ((lead == 0xC2 && next <= 0x9F) || lead == 0xEE || (lead == 0xEF && next <= 0xA3))
            return true;
    }
    return false;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr open_strict(const char* name, const std::string& codec) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr conv(ucnv_open(name, &status));
    if (U_FAILURE(status))
        throw ValueError("unknown encoding: " + codec);
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return conv;
}

}  // namespace

std::optional<char32_t> next_utf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + len > s.size())
        return std::nullopt;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    i += len;
    return cp;
}

// --- code points

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u32string to_u32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        if (auto cp = next_utf8(utf8, i)) {
            out.push_back(*cp);
        } else {
            out.push_back(kReplacement);
            ++i;
        }
    }
    return out;
}

std::string from_u32(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        append_utf8(out, cp);
    return out;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

size_t cp_len(std::string_view text) {
    size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

std::string cp_slice(std::string_view text, std::optional<long> start, std::optional<long> end) {
    const std::u32string u = to_u32(text);
    const long n = static_cast<long>(u.size());
    auto clamp = [n](long v) {
        if (v < 0)
            v += n;
        return std::max(0L, std::min(v, n));
    };
    const long s = start ? clamp(*start) : 0;
    const long e = end ? clamp(*end) : n;
    if (e <= s)
        return {};
    return from_u32(std::u32string_view(u).substr(static_cast<size_t>(s), static_cast<size_t>(e - s)));
}

// --- white space

bool is_py_space(char32_t cp) {
    if (cp <= 0x20)
        return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
    switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {
// Whether `b` can start a white-space character outside ASCII (U+0085, U+00A0, U+1680,
// U+2000..U+205F, U+3000): any other byte starts a non-space or an invalid sequence.
bool may_start_wide_space(unsigned char b) { return b == 0xC2 || (b >= 0xE1 && b <= 0xE3); }

// Whether the text surely has no white space at its start and its end: a first byte that
// starts no space, and a last character that is plain ASCII or three bytes led by 0xE4..0xEF
// (Hangul, CJK), which no wide space is. Most cells of a record table qualify, empty ones too.
inline bool surely_unpadded(std::string_view text) {
    const size_t n = text.size();
    if (n == 0)
        return true;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first <= 0x20 || may_start_wide_space(first))
        return false;
    const auto last = static_cast<unsigned char>(text[n - 1]);
    if (last < 0x80)
        return last > 0x20;
    if (n < 3 || (last & 0xC0) != 0x80 || (static_cast<unsigned char>(text[n - 2]) & 0xC0) != 0x80)
        return false;
    const auto lead = static_cast<unsigned char>(text[n - 3]);
    return lead >= 0xE4 && lead <= 0xEF;
}

// Byte offsets of the first and past-the-last non-space code points.
std::pair<size_t, size_t> strip_bounds(std::string_view text, bool left, bool right) {
    size_t begin = 0;
    size_t end = text.size();
    if (left) {
        size_t i = 0;
        while (i < text.size()) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (b < 0x80 ? !is_py_space(b) : !may_start_wide_space(b))
                break;
            size_t j = i;
            auto cp = next_utf8(text, j);
            if (!cp || !is_py_space(*cp))
                break;
            i = j;
        }
        begin = i;
    }
    if (right) {
        // Walk back code point by code point. A valid sequence ending here starts at a lead
        // byte, which a forward walk reaches too, so invalid bytes count as non-space alike.
        while (end > begin) {
            size_t start = end - 1;
            if (static_cast<unsigned char>(text[start]) >= 0x80) {
                while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
                    --start;
                if (!may_start_wide_space(static_cast<unsigned char>(text[start])))
                    break;
                size_t j = start;
                auto cp = next_utf8(text, j);
                if (!cp || j != end || !is_py_space(*cp))
                    break;
            } else if (!is_py_space(static_cast<unsigned char>(text[start]))) {
                break;
            }
            end = start;
        }
    }
    return {begin, std::max(begin, end)};
}
}  // namespace

std::string strip(std::string_view text) { return std::string(strip_view(text)); }

std::string_view strip_view(std::string_view text) {
    if (surely_unpadded(text))
        return text;
    auto [b, e] = strip_bounds(text, true, true);
    return text.substr(b, e - b);
}

std::string lstrip(std::string_view text) {
    auto [b, e] = strip_bounds(text, true, false);
    return std::string(text.substr(b, e - b));
}

std::string rstrip(std::string_view text) {
    auto [b, e] = strip_bounds(text, false, true);
    return std::string(text.substr(b, e - b));
}

std::vector<std::string> split_ws(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    bool in_word = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        auto cp = next_utf8(text, j);
        if (!cp)
            j = i + 1;
        if (cp && is_py_space(*cp)) {
            if (in_word) {
                parts.push_back(std::move(current));
                current.clear();
                in_word = false;
            }
        } else {
            current.append(text.substr(i, j - i));
            in_word = true;
        }
        i = j;
    }
    if (in_word)
        parts.push_back(std::move(current));
    return parts;
}

std::vector<std::string> split(std::string_view text, std::string_view sep) {
    if (sep.empty())
        throw ValueError("empty separator");
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(sep, pos);
        if (hit == std::string_view::npos) {
            parts.emplace_back(text.substr(pos));
            break;
        }
        parts.emplace_back(text.substr(pos, hit - pos));
        pos = hit + sep.size();
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty())
        return std::string(text);
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// --- case and normalisation

namespace {
bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}
}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

namespace {
// Scripts and marks without case: Hangul, CJK ideographs, CJK and general punctuation. A text
// of these and ASCII lowers as ASCII does (the file names of a book are mostly such texts).
bool caseless_beyond_ascii(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const std::optional<char32_t> cp = next_utf8(text, i);
        if (!cp)
            return false;
        const char32_t c = *cp;
        const bool caseless = c < 0x80 || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2000 && c <= 0x206F) ||
                              (c >= 0x3000 && c <= 0x303F) || (c >= 0x3130 && c <= 0x318F) ||
                              (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3);
        if (!caseless)
            return false;
    }
    return true;
}
}  // namespace

std::string lower(std::string_view text) {
    if (is_ascii(text) || caseless_beyond_ascii(text))
        return ascii_lower(text);
    icu::UnicodeString u = to_icu(text);
    u.toLower(icu::Locale::getRoot());
    return from_icu(u);
}

std::string upper(std::string_view text) {
    if (is_ascii(text))
        return ascii_upper(text);
    icu::UnicodeString u = to_icu(text);
    u.toUpper(icu::Locale::getRoot());
    return from_icu(u);
}

std::string casefold(std::string_view text) {
    if (is_ascii(text))
        return ascii_lower(text);
    icu::UnicodeString u = to_icu(text);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return from_icu(u);
}

namespace {
std::string normalize_with(const icu::Normalizer2* norm, std::string_view text) {
    if (is_ascii(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = norm->normalize(to_icu(text), status);
    if (U_FAILURE(status))
        throw RuntimeError("unicode normalisation failed");
    return from_icu(out);
}
}  // namespace

std::string nfkc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status))
        throw RuntimeError("NFKC unavailable");
    return normalize_with(norm, text);
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        throw RuntimeError("NFC unavailable");
    return normalize_with(norm, text);
}

// --- character classes

bool is_alpha(char32_t cp) {
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
        return true;
    default:
        return false;
    }
}

bool is_decimal(char32_t cp) {
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

bool is_digit(char32_t cp) {
    const int t = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

bool is_numeric(char32_t cp) {
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alnum(char32_t cp) { return is_alpha(cp) || is_numeric(cp); }

bool is_hangul_syllable(char32_t cp) { return cp >= 0xAC00 && cp <= 0xD7A3; }

bool holds_hangul_syllable(std::string_view text) {
    const std::u32string points = to_u32(text);
    return std::any_of(points.begin(), points.end(), is_hangul_syllable);
}

// --- codecs

bool is_known_encoding(std::string_view encoding) { return !canonical_encoding(encoding).empty(); }

std::string decode(std::string_view bytes, std::string_view encoding) {
    const std::string codec = canonical_encoding(encoding);
    if (codec.empty())
        throw ValueError("unknown encoding: " + std::string(encoding));
    if (codec == "utf-8" || codec == "utf-8-sig") {
        std::string_view body = bytes;
        if (codec == "utf-8-sig" && starts_with(body, "\xEF\xBB\xBF"))
            body.remove_prefix(3);
        if (const size_t i = valid_utf8_prefix(body); i != body.size())
            throw DecodeError(codec, "invalid start byte", i, i + 1);
        return std::string(body);
    }
    if (codec == "ascii" || codec == "latin-1") {
        std::string out;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b >= 0x80 && codec == "ascii")
                throw DecodeError(codec, "ordinal not in range(128)", i, i + 1);
            append_utf8(out, b);
        }
        return out;
    }
    ConverterPtr conv = open_strict(icu_name(codec), codec);
    // Straight to UTF-8, no UTF-16 copy in between: whole record files come this way.
    const auto len = static_cast<int32_t>(bytes.size());
    std::string out(static_cast<size_t>(len) * 2 + 16, '\0');  // most characters take 1 or 3 bytes for 1 or 2
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, conv.get(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                   len, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(conv.get());
        out.assign(static_cast<size_t>(n) + 1, '\0');
        n = ucnv_toAlgorithmic(UCNV_UTF8, conv.get(), out.data(), static_cast<int32_t>(out.size()), bytes.data(), len,
                               &status);
    }
    if (U_FAILURE(status))
        throw DecodeError(codec, "illegal multibyte sequence");
    out.resize(static_cast<size_t>(n));
    if (holds_outside_korean_code_page(out))
        throw DecodeError(codec, "illegal multibyte sequence");
    return out;
}

std::string encode(std::string_view text, std::string_view encoding) {
    const std::string codec = canonical_encoding(encoding);
    if (codec.empty())
        throw ValueError("unknown encoding: " + std::string(encoding));
    if (!is_valid_utf8(text))
        throw EncodeError(codec, "text is not valid UTF-8");
    if (codec == "utf-8")
        return std::string(text);
    if (codec == "utf-8-sig")
        return "\xEF\xBB\xBF" + std::string(text);
    if (codec == "ascii" || codec == "latin-1") {
        const char32_t limit = codec == "ascii" ? 0x80 : 0x100;
        std::string out;
        for (char32_t cp : to_u32(text)) {
            if (cp >= limit)
                throw EncodeError(codec, "character maps to <undefined>");
            out.push_back(static_cast<char>(cp));
        }
        return out;
    }
    // The Korean code pages are stateless and keep ASCII as it is: other characters are
    // converted once each per call (record tables and protected lists repeat few of them).
    ConverterPtr conv = open_strict(icu_name(codec), codec);
    std::unordered_map<char32_t, std::string> seen;
    auto bytes_of = [&](char32_t cp) -> const std::string& {
        auto it = seen.find(cp);
        if (it != seen.end())
            return it->second;
        const icu::UnicodeString u(static_cast<UChar32>(cp));
        for (int32_t k = 0; k < u.length(); ++k) {
            if (outside_korean_code_page(u.charAt(k)))
                throw EncodeError(codec, "illegal multibyte sequence");
        }
        UErrorCode status = U_ZERO_ERROR;
        char buf[16];
        const int32_t n = ucnv_fromUChars(conv.get(), buf, sizeof buf, u.getBuffer(), u.length(), &status);
        if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
            throw EncodeError(codec, "illegal multibyte sequence");
        return seen.emplace(cp, std::string(buf, static_cast<size_t>(n))).first->second;
    };
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80)
            ++j;
        out.append(text.data() + i, j - i);
        i = j;
        if (i < text.size())
            out += bytes_of(*next_utf8(text, i));  // valid: checked above
    }
    return out;
}

std::optional<std::string> decode_first(std::string_view bytes, std::initializer_list<std::string_view> encodings) {
    for (std::string_view enc : encodings) {
        try {
            return decode(bytes, enc);
        } catch (const DecodeError&) {
        }
    }
    return std::nullopt;
}

std::optional<std::string> decode_first(std::string_view bytes, const std::vector<std::string>& encodings) {
    for (const std::string& enc : encodings) {
        try {
            return decode(bytes, enc);
        } catch (const DecodeError&) {
        }
    }
    return std::nullopt;
}

std::string decode_utf8_replace(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t j = i;
        if (auto cp = next_utf8(bytes, j)) {
            out.append(bytes.substr(i, j - i));
            i = j;
            continue;
        }
        // One mark for the longest start of a well-formed sequence (its "maximal subpart").
        append_utf8(out, kReplacement);
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            lo = lead == 0xE0 ? 0xA0 : 0x80;
            hi = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            lo = lead == 0xF0 ? 0x90 : 0x80;
            hi = lead == 0xF4 ? 0x8F : 0xBF;
        }
        ++i;
        for (int k = 0; k < need && i < bytes.size(); ++k) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b < lo || b > hi)
                break;
            ++i;
            lo = 0x80;
            hi = 0xBF;
        }
    }
    return out;
}

// --- numbers

std::optional<long long> py_int(std::string_view text) {
    // Plain digits, the usual form (counts and days of record cells), need no code points.
    if (!text.empty() && text.size() <= 18 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long long value = 0;
        for (char c : text)
            value = value * 10 + (c - '0');
        return value;
    }
    const std::u32string u = to_u32(strip(text));
    size_t i = 0;
    bool negative = false;
    if (i < u.size() && (u[i] == U'+' || u[i] == U'-')) {
        negative = u[i] == U'-';
        ++i;
    }
    if (i >= u.size())
        return std::nullopt;
    unsigned long long value = 0;
    bool last_underscore = true;  // no leading underscore
    for (; i < u.size(); ++i) {
        const char32_t c = u[i];
        if (c == U'_') {
            if (last_underscore)
                return std::nullopt;
            last_underscore = true;
            continue;
        }
        if (!is_decimal(c))
            return std::nullopt;
        const int d = u_charDigitValue(static_cast<UChar32>(c));
        if (value > (static_cast<unsigned long long>(INT64_MAX) + 1 - d) / 10)
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(d);
        last_underscore = false;
    }
    if (last_underscore)
        return std::nullopt;
    if (!negative && value > static_cast<unsigned long long>(INT64_MAX))
        return std::nullopt;
    // Negated as unsigned: the lowest value has no positive counterpart in long long.
    return static_cast<long long>(negative ? 0 - value : value);
}

std::optional<double> py_float(std::string_view text) {
    std::string s;
    for (char32_t c : to_u32(strip(text))) {
        if (is_decimal(c))
            s.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
        else if (c < 0x80)
            s.push_back(static_cast<char>(c));
        else
            return std::nullopt;
    }
    if (s.empty())
        return std::nullopt;
    bool negative = false;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    const std::string word = ascii_lower(body);
    if (word == "nan")
        return negative ? -NAN : NAN;
    if (word == "inf" || word == "infinity")
        return negative ? -INFINITY : INFINITY;
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.'))
        return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ptr != body.data() + body.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Python gives inf for overflow and 0 for underflow; strtod agrees.
        value = std::strtod(std::string(body).c_str(), nullptr);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

double round_half_even(double value, int ndigits) {
    if (!std::isfinite(value))
        return value;
    if (ndigits == 0)
        return std::nearbyint(value);
    if (ndigits > 0) {
        if (ndigits > 300)
            return value;
        // printf rounds the exact binary value, ties to even, as Python's round does.
        char buf[1024];
        std::snprintf(buf, sizeof buf, "%.*f", ndigits, value);
        return std::strtod(buf, nullptr);
    }
    const double scale = std::pow(10.0, -ndigits);
    return std::nearbyint(value / scale) * scale;
}

std::string float_repr(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci looks like "-1.2345e+02"
    bool negative = false;
    std::string_view v = sci;
    if (v[0] == '-') {
        negative = true;
        v.remove_prefix(1);
    }
    const size_t epos = v.find('e');
    std::string digits;
    for (char c : v.substr(0, epos)) {
        if (c != '.')
            digits.push_back(c);
    }
    const int exp = std::stoi(std::string(v.substr(epos + 1)));
    std::string out = negative ? "-" : "";
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        } else {
            const size_t int_len = static_cast<size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out += digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += ebuf;
    }
    return out;
}

std::string format_fixed(double value, int decimals) {
    std::string out(1024, '\0');
    const int n = std::snprintf(out.data(), out.size(), "%.*f", std::clamp(decimals, 0, 600), value);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

std::string py_bool(bool value) { return value ? "True" : "False"; }

}  // namespace ovra::common
