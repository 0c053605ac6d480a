#include "app/rules/name_normalization.h"

#include "app/common/text.h"

namespace ovra::rules {

namespace {

bool is_separator(char32_t cp, bool extended) {
    if (common::is_py_space(cp))
        return true;
    switch (cp) {
        case U'-':
        case U'_':
        case U',':
        case U'.':
        case U'/':
        case U':':
        case U'(':
        case U')':
        case U'[':
        case U']':
        case U'{':
        case U'}':
            return true;
        case U'\u00B7':
        case U'\u318D':
        case U';':
            return extended;
        default:
            return false;
    }
}

// Removes the match of "_\([^)]*\)\s*$": the leftmost "_(" after the last ")" that precedes
// the final ")" of the text (trailing white space allowed after it).
void drop_trailing_remark(std::u32string& text) {
    size_t end = text.size();
    while (end > 0 && common::is_py_space(text[end - 1]))
        --end;
    if (end == 0 || text[end - 1] != U')')
        return;
    const size_t close = end - 1;
    size_t from = 0;
    for (size_t i = close; i-- > 0;) {
        if (text[i] == U')') {
            from = i + 1;
            break;
        }
    }
    for (size_t i = from; i + 1 < close; ++i) {
        if (text[i] == U'_' && text[i + 1] == U'(') {
            text.erase(i);
            return;
        }
    }
}

// Removes every "<open>[^<close>]*<close>" group, scanning from the left.
void drop_groups(std::u32string& text, char32_t open, char32_t close) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == open) {
            const size_t end = text.find(close, i + 1);
            if (end != std::u32string::npos) {
                i = end + 1;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    text.swap(out);
}

}  // namespace

std::string normalize_procedure_name(std::string_view text, NameFormSteps steps) {
    std::u32string chars = common::to_u32(common::strip(text));
    drop_trailing_remark(chars);
    if (steps.drop_bracket_groups) {
        drop_groups(chars, U'[', U']');
        drop_groups(chars, U'(', U')');
    }
    std::u32string kept;
    kept.reserve(chars.size());
    for (char32_t cp : chars) {
        if (!is_separator(cp, steps.extended_separators))
            kept.push_back(cp);
    }
    // ASCII and Hangul have no case beyond A-Z; anything else goes through full folding.
    bool simple = true;
    for (char32_t& cp : kept) {
        if (cp < 0x80) {
            if (cp >= U'A' && cp <= U'Z')
                cp += 0x20;
        } else if (!common::is_hangul_syllable(cp) && !(cp >= 0x1100 && cp <= 0x11FF) &&
                   !(cp >= 0x3131 && cp <= 0x318E)) {
            simple = false;
            break;
        }
    }
    std::string folded = common::from_u32(kept);
    return simple ? folded : common::casefold(folded);
}

}  // namespace ovra::rules
