#include "app/disclosure/analyzer_tables.h"

#include <algorithm>
#include <cstring>

#include "app/common/text.h"

namespace ovra::disclosure {

const common::DateTime REFERENCE_DATE = common::now_local();
const std::string REFERENCE_DATE_STR = common::format_date(REFERENCE_DATE);

bool contains_code(std::span<const CodeLabel> table, std::string_view code) {
    return std::any_of(table.begin(), table.end(), [&](const CodeLabel& entry) { return entry.code == code; });
}

namespace {

// Plain substring test. Hangul keywords share their lead byte with most of the text, so
// candidates are found by the first two bytes before the rest is compared.
bool contains(std::string_view text, std::string_view keyword) {
    if (keyword.size() < 2)
        return text.find(keyword) != std::string_view::npos;
    if (text.size() < keyword.size())
        return false;
    const char first = keyword[0];
    const char second = keyword[1];
    const size_t last = text.size() - keyword.size();
    for (size_t i = 0; i <= last; ++i) {
        if (text[i] == first && text[i + 1] == second &&
            std::memcmp(text.data() + i + 2, keyword.data() + 2, keyword.size() - 2) == 0)
            return true;
    }
    return false;
}

}  // namespace

namespace {
unsigned pair_at(std::string_view text, size_t i) {
    return (static_cast<unsigned>(static_cast<unsigned char>(text[i])) << 8) | static_cast<unsigned char>(text[i + 1]);
}
}  // namespace

KeywordMatcher::KeywordMatcher(std::span<const std::string_view> keywords) : m_pairs(1u << 16, false) {
    for (std::string_view keyword : keywords) {
        if (keyword.size() < 2) {
            m_short.push_back(keyword);
            continue;
        }
        m_keywords.push_back({pair_at(keyword, 0), keyword});
        m_pairs[m_keywords.back().pair] = true;
    }
}

bool KeywordMatcher::found_in(std::string_view text) const {
    if (contains_any(text, m_short))
        return true;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const unsigned pair = pair_at(text, i);
        if (!m_pairs[pair])
            continue;
        // Each pair of first bytes begins sixty-four Korean syllables: the keyword's own pair
        // is told apart before the texts are compared.
        const std::string_view rest = text.substr(i);
        for (const Keyword& keyword : m_keywords) {
            if (keyword.pair == pair && common::starts_with(rest, keyword.text))
                return true;
        }
    }
    return false;
}

bool contains_any(std::string_view text, std::span<const std::string_view> keywords) {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](std::string_view keyword) { return contains(text, keyword); });
}

}  // namespace ovra::disclosure
