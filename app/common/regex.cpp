#include "app/common/regex.h"

#include <pcre2.h>

#include <algorithm>

#include "app/common/errors.h"
#include "app/common/text.h"

namespace ovra::common {

namespace {

// Python's str.isspace set as the body of a character class.
constexpr std::string_view kPySpaceClassBody =
    "\\x{09}-\\x{0d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}";

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One match block per thread, large enough for the patterns we write.
constexpr uint32_t kOvectorPairs = 64;

pcre2_match_data* thread_match_data() {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(kOvectorPairs, nullptr));
    return data.get();
}

}  // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    uint32_t group_count = 0;
    ~Code() { pcre2_code_free(code); }
};

std::optional<std::string> RegexMatch::group(std::string_view subject, size_t index) const {
    if (index >= spans.size() || !spans[index])
        return std::nullopt;
    return std::string(subject.substr(spans[index]->first, spans[index]->second - spans[index]->first));
}

std::string regex_translate_space(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    bool in_class = false;
    size_t i = 0;
    const size_t n = pattern.size();
    while (i < n) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < n) {
            const char e = pattern[i + 1];
            if (e == 's') {
                if (in_class) {
                    out += kPySpaceClassBody;
                } else {
                    out += '[';
                    out += kPySpaceClassBody;
                    out += ']';
                }
                i += 2;
                continue;
            }
            if (e == 'S') {
                if (in_class)
                    throw ValueError("\\S inside a character class is not supported");
                out += "[^";
                out += kPySpaceClassBody;
                out += ']';
                i += 2;
                continue;
            }
            if (e == 'Q') {
                // Literal run up to \E, copied as it is.
                const size_t stop = pattern.find("\\E", i + 2);
                const size_t end = stop == std::string_view::npos ? n : stop + 2;
                out.append(pattern.substr(i, end - i));
                i = end;
                continue;
            }
            out += c;
            out += e;
            i += 2;
            continue;
        }
        if (in_class) {
            if (c == '[' && i + 1 < n && pattern[i + 1] == ':') {
                const size_t stop = pattern.find(":]", i + 2);
                const size_t end = stop == std::string_view::npos ? i + 1 : stop + 2;
                out.append(pattern.substr(i, end - i));
                i = end;
                continue;
            }
            if (c == ']')
                in_class = false;
            out += c;
            ++i;
            continue;
        }
        if (c == '[') {
            in_class = true;
            out += c;
            ++i;
            if (i < n && pattern[i] == '^')
                out += pattern[i++];
            // A "]" right after the opening bracket is a member, not the end.
            if (i < n && pattern[i] == ']')
                out += pattern[i++];
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

Regex::Regex(std::string_view pattern, unsigned flags) : m_pattern(pattern) {
    const std::string translated = regex_translate_space(pattern);
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (flags & kRegexIgnoreCase)
        options |= PCRE2_CASELESS;
    if (flags & kRegexMultiline)
        options |= PCRE2_MULTILINE;
    if (flags & kRegexDotAll)
        options |= PCRE2_DOTALL;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                     &error, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, sizeof(buffer));
        throw ValueError("bad pattern " + std::string(pattern) + ": " + reinterpret_cast<const char*>(buffer) + " at " +
                         std::to_string(offset));
    }
    // JIT is an optimisation only; the interpreter serves when it is unavailable.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    auto holder = std::make_shared<Code>();
    holder->code = code;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &holder->group_count);
    m_code = std::move(holder);
}

namespace {

// Runs one match; returns the match or nullopt (no match, invalid text, or an error).
std::optional<RegexMatch> run_match(const pcre2_code* code, uint32_t group_count, std::string_view text, size_t start,
                                    uint32_t options) {
    if (start > text.size())
        return std::nullopt;
    pcre2_match_data* data = thread_match_data();
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> own;
    if (group_count + 1 > kOvectorPairs) {
        own.reset(pcre2_match_data_create_from_pattern(code, nullptr));
        data = own.get();
    }
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, options, data, nullptr);
    if (rc < 0)
        return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    RegexMatch match;
    match.spans.resize(group_count + 1);
    for (uint32_t g = 0; g <= group_count; ++g) {
        if (ovector[2 * g] == PCRE2_UNSET)
            continue;
        match.spans[g] = std::make_pair(static_cast<size_t>(ovector[2 * g]), static_cast<size_t>(ovector[2 * g + 1]));
    }
    return match;
}

}  // namespace

bool Regex::search(std::string_view text) const {
    pcre2_match_data* data = thread_match_data();
    const int rc =
        pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
    // rc == 0: matched, but the block holds fewer groups than the pattern has.
    return rc >= 0;
}

std::optional<RegexMatch> Regex::search_match(std::string_view text, size_t start) const {
    return run_match(m_code->code, m_code->group_count, text, start, 0);
}

std::optional<RegexMatch> Regex::match(std::string_view text) const {
    return run_match(m_code->code, m_code->group_count, text, 0, PCRE2_ANCHORED);
}

bool Regex::fullmatch(std::string_view text) const {
    return run_match(m_code->code, m_code->group_count, text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED).has_value();
}

std::string Regex::sub(std::string_view text, std::string_view replacement) const {
    return sub(text, [&](const RegexMatch&) { return std::string(replacement); });
}

std::string Regex::sub(std::string_view text, const std::function<std::string(const RegexMatch&)>& replace) const {
    std::string out;
    size_t pos = 0;  // start of the next search
    size_t copied = 0;
    bool last_empty_at = false;
    size_t last_end = std::string_view::npos;
    while (pos <= text.size()) {
        uint32_t options = 0;
        // After an empty match, a match at the same place must not be empty again.
        if (last_empty_at && last_end == pos)
            options = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
        auto m = run_match(m_code->code, m_code->group_count, text, pos, options);
        if (!m) {
            if (options != 0) {
                // Step over one code point and search on.
                if (pos >= text.size())
                    break;
                size_t step = 1;
                while (pos + step < text.size() && (static_cast<unsigned char>(text[pos + step]) & 0xC0) == 0x80)
                    ++step;
                pos += step;
                last_empty_at = false;
                continue;
            }
            if (pos == 0 && copied == 0 && out.empty()) {
                // Nothing matched, or the text is not valid UTF-8.
                return std::string(text);
            }
            break;
        }
        out.append(text.substr(copied, m->start() - copied));
        out.append(replace(*m));
        copied = m->end();
        last_empty_at = m->start() == m->end();
        last_end = m->end();
        pos = m->end();
    }
    out.append(text.substr(copied));
    return out;
}

std::string regex_escape(std::string_view text) {
    static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

bool may_hold_space(std::string_view text) {
    // White space is an ASCII blank or control, or starts with the lead byte of U+0085,
    // U+00A0, U+1680, U+2000..U+205F or U+3000.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0xC2 || (byte >= 0xE1 && byte <= 0xE3);
    });
}

std::string remove_spaces(std::string_view text) {
    if (!may_hold_space(text) || !is_valid_utf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t from = i;
        if (!is_py_space(*next_utf8(text, i)))
            out.append(text.substr(from, i - from));
    }
    return out;
}

}  // namespace ovra::common
