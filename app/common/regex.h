#pragma once
// Regular expressions: PCRE2 8-bit with UTF and UCP, compiled once and shareable between
// threads. "\s" and "\S" in a pattern mean Python's white-space set (is_py_space), which
// differs from PCRE2's own class (U+001C..U+001F).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovra::common {

enum RegexFlag : unsigned {
    kRegexNone = 0,
    kRegexIgnoreCase = 1u << 0,  // Unicode simple case folding
    kRegexMultiline = 1u << 1,
    kRegexDotAll = 1u << 2,
};

struct RegexMatch {
    // Byte spans of the whole match (index 0) and of each group; nullopt for a group
    // that took no part in the match.
    std::vector<std::optional<std::pair<size_t, size_t>>> spans;

    size_t start() const { return spans[0]->first; }
    size_t end() const { return spans[0]->second; }
    // The text of group `index` in `subject`, or nullopt when the group did not match.
    std::optional<std::string> group(std::string_view subject, size_t index = 0) const;
};

class Regex {
public:
    // Throws ValueError for a pattern that does not compile.
    explicit Regex(std::string_view pattern, unsigned flags = kRegexNone);

    const std::string& pattern() const { return m_pattern; }

    // A match anywhere in `text` (Python re.search).
    bool search(std::string_view text) const;
    std::optional<RegexMatch> search_match(std::string_view text, size_t start = 0) const;
    // A match starting at the beginning (re.match) / covering the whole text (re.fullmatch).
    std::optional<RegexMatch> match(std::string_view text) const;
    bool fullmatch(std::string_view text) const;
    // Every match replaced by `replacement`, taken literally (re.sub with a plain text).
    std::string sub(std::string_view text, std::string_view replacement) const;
    // Every match replaced by what `replace` makes of it (re.sub with a function).
    std::string sub(std::string_view text, const std::function<std::string(const RegexMatch&)>& replace) const;

    // Text that is not valid UTF-8 never matches, and sub returns it unchanged.

private:
    struct Code;
    std::string m_pattern;
    std::shared_ptr<const Code> m_code;
};

// Python re.escape: every character other than ASCII letters, digits and "_" is escaped.
std::string regex_escape(std::string_view text);

// False when no byte of `text` can start a white-space character: remove_spaces then keeps
// it as it is.
bool may_hold_space(std::string_view text);
// Every white-space character removed (re.sub(r"\s+", "", text)); text without one, or not
// valid UTF-8, comes back as it is.
std::string remove_spaces(std::string_view text);

// The pattern with "\s" / "\S" spelled out as Python's white-space set (used by Regex).
std::string regex_translate_space(std::string_view pattern);

}  // namespace ovra::common
