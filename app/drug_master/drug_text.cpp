#include "app/drug_master/drug_text.h"

#include <array>
#include <deque>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/common/errors.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/drug_master/salt_notation.h"

namespace ovra::drug_master {

namespace {

namespace text = ovra::common;

// Old spellings of units that product names still carry, in the order they are replaced.
// Each has the length of its standard spelling.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kUnitSpellingVariants{{
    {"미리그람", "밀리그램"},
    {"미리그램", "밀리그램"},
    {"밀리그람", "밀리그램"},
    {"마이크로그람", "마이크로그램"},
}};

// Decodes the code point at `i` (advancing `i`); invalid bytes give U+FFFD one byte at a time.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if (b0 >= 0xC2 && b0 < 0xE0 && cont(i + 1)) {
        const char32_t cp = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
        i += 2;
        return cp;
    }
    if (b0 >= 0xE0 && b0 < 0xF0 && cont(i + 1) && cont(i + 2)) {
        const char32_t cp = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                            (static_cast<unsigned char>(s[i + 2]) & 0x3F);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            i += 3;
            return cp;
        }
    }
    if (b0 >= 0xF0 && b0 < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        const char32_t cp = ((b0 & 0x07) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
                            ((static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) |
                            (static_cast<unsigned char>(s[i + 3]) & 0x3F);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            i += 4;
            return cp;
        }
    }
    ++i;
    return 0xFFFD;
}

// Appends the runs of ASCII digits, ASCII letters (lower-cased) and Hangul syllables of `s`
// to `out`, one space between runs. ASCII and Hangul fold by ASCII lower-casing alone; with
// `stop_at_foldable` any other character stops the pass (false), as it may need the full
// Unicode folding ("ß" to "ss", the Kelvin sign to "k").
bool keep_tokens(std::string_view s, std::string& out, bool stop_at_foldable) {
    bool gap = false;
    auto keep = [&](const char* bytes, size_t length) {
        if (gap && !out.empty())
            out.push_back(' ');
        gap = false;
        out.append(bytes, length);
    };
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
                keep(&s[i - 1], 1);
            } else if (c >= 'A' && c <= 'Z') {
                const char lower = static_cast<char>(c - 'A' + 'a');
                keep(&lower, 1);
            } else {
                gap = true;
            }
            continue;
        }
        // Hangul syllables (U+AC00..U+D7A3) are three bytes led by 0xEA..0xED.
        if (c >= 0xEA && c <= 0xED && i + 2 < s.size()) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            const auto c2 = static_cast<unsigned char>(s[i + 2]);
            if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80) {
                const char32_t cp = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
                if (cp >= 0xAC00 && cp <= 0xD7A3) {
                    keep(&s[i], 3);
                    i += 3;
                    continue;
                }
            }
        }
        if (stop_at_foldable)
            return false;
        next_code_point(s, i);
        gap = true;
    }
    return true;
}

bool holds_decimal_digit(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (text::is_decimal(next_code_point(s, i)))
            return true;
    }
    return false;
}

// The three product-name forms are always parts of the name itself.
std::string_view compact_view(std::string_view name) {
    std::string_view s = name;
    // A trailing "_( ... )" group with only white space after it ...
    for (size_t p = s.find("_("); p != std::string_view::npos; p = s.find("_(", p + 1)) {
        const size_t close = s.find(')', p + 2);
        if (close == std::string_view::npos)
            break;
        if (text::strip_view(s.substr(close + 1)).empty()) {
            s = s.substr(0, p);
            break;
        }
    }
    // ... then anything from the first underscore of the last line to its end (a trailing
    // line break stays, as a "$" anchor leaves it; the trim drops it anyway).
    size_t end = s.size();
    if (end > 0 && s[end - 1] == '\n')
        --end;
    const size_t last_break = end == 0 ? std::string_view::npos : s.rfind('\n', end - 1);
    const size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
    const size_t underscore = s.find('_', line_start);
    if (underscore != std::string_view::npos && underscore < end)
        s = s.substr(0, underscore);
    return text::strip_view(s);
}

std::string_view stem_view(std::string_view name) {
    return text::strip_view(name.substr(0, name.find_first_of("[(_")));
}

std::string_view parenthetical_view(std::string_view name) {
    for (size_t open = name.find('('); open != std::string_view::npos; open = name.find('(', open + 1)) {
        const size_t next = name.find_first_of("()", open + 1);
        if (next == std::string_view::npos)
            return {};
        if (name[next] == '(')
            continue;
        const std::string_view content = text::strip_view(name.substr(open + 1, next - open - 1));
        return holds_decimal_digit(content) ? std::string_view() : content;
    }
    return {};
}

const Json& require_entry_object(const Json& entry) {
    if (!entry.is_object())
        throw ValueError("drug master entry is not an object");
    return entry;
}

size_t char_count(std::string_view normalized) {
    size_t n = 0;
    for (char c : normalized)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Normalised texts hold only digits, a-z, Hangul syllables and spaces.
bool has_letter_or_syllable(std::string_view normalized) {
    for (char c : normalized) {
        if ((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

bool is_exact_alias(std::string_view alias) {
    return char_count(alias) >= 3;
}
bool is_searchable_alias(std::string_view alias) {
    return char_count(alias) >= 4 && has_letter_or_syllable(alias);
}

// The raw texts an entry's aliases come from; views into the entry or into owned variants.
class AliasSources {
public:
    explicit AliasSources(const Json& entry) {
        require_entry_object(entry);
        product_name = field_view(entry, "product_name", m_scratch[0]);
        ingredient_name = field_view(entry, "ingredient_name", m_scratch[1]);
        ingredient_code = field_view(entry, "ingredient_code", m_scratch[2]);
        product_code = field_view(entry, "product_code", m_scratch[3]);
        compact = compact_view(product_name);
        stem = stem_view(product_name);
        parenthetical = parenthetical_view(product_name);
    }

    // `texts` plus the salt-notation variants of each of them.
    std::vector<std::string_view> with_variants(std::initializer_list<std::string_view> texts,
                                                const CounterpartMap* counterparts) {
        std::vector<std::string_view> out(texts);
        if (counterparts == nullptr || counterparts->empty())
            return out;
        for (std::string_view source : texts) {
            m_variants.push_back(_salt_notation_text_variants(source, counterparts));
            for (const auto& variant : m_variants.back())
                out.push_back(variant);
        }
        return out;
    }

    std::string_view product_name, ingredient_name, ingredient_code, product_code;
    std::string_view compact, stem, parenthetical;

private:
    std::string m_scratch[4];
    std::deque<AliasSet> m_variants;  // stable: the views above point into it
};

// Normalises each distinct source once and keeps the aliases that `keep` accepts.
template <typename Keep>
void add_aliases(AliasSet& out, const std::vector<std::string_view>& sources, Keep keep) {
    for (size_t i = 0; i < sources.size(); ++i) {
        bool repeated = false;
        for (size_t j = 0; j < i && !repeated; ++j)
            repeated = sources[j] == sources[i];
        if (repeated)
            continue;
        std::string alias = fold_to_tokens(sources[i], true);
        if (keep(alias))
            out.insert(std::move(alias));
    }
}

}  // namespace

std::string field_text(const Json& value) {
    if (!common::json_truthy(value))
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::json_text(value);
}

std::string_view field_view(const Json& entry, const char* key, std::string& scratch) {
    auto it = entry.find(key);
    if (it == entry.end())
        return {};
    if (it->is_string())
        return it->get_ref<const std::string&>();
    scratch = field_text(*it);
    return scratch;
}

std::string entry_field_text(const Json& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? std::string() : field_text(*it);
}

std::string fold_to_tokens(std::string_view input, bool unify_units) {
    std::string out;
    out.reserve(input.size());
    if (!keep_tokens(input, out, true)) {
        out.clear();
        keep_tokens(text::casefold(input), out, false);
    }
    // The old spellings are Hangul only, so replacing them after the filter gives the same text.
    if (unify_units && (out.find("그람") != std::string::npos || out.find("그램") != std::string::npos)) {
        for (const auto& [variant, canonical] : kUnitSpellingVariants) {
            // Each old spelling is as long as its standard one: overwrite in place.
            for (size_t at = out.find(variant); at != std::string::npos; at = out.find(variant, at + variant.size()))
                out.replace(at, variant.size(), canonical);
        }
    }
    return out;
}

std::string normalize_text(const Json& value) {
    if (value.is_string())
        return fold_to_tokens(value.get_ref<const std::string&>(), true);
    return fold_to_tokens(field_text(value), true);
}

std::string drug_name_key(std::string_view name) {
    return common::remove_spaces(name);
}

std::string _compact_product_name(std::string_view product_name) {
    return std::string(compact_view(product_name));
}

std::string _product_stem(std::string_view product_name) {
    return std::string(stem_view(product_name));
}

std::string _extract_parenthetical_ingredient(std::string_view product_name) {
    return std::string(parenthetical_view(product_name));
}

AliasSet aliases_for_entry(const Json& entry, const CounterpartMap* counterparts) {
    AliasSources src(entry);
    std::vector<std::string_view> sources = src.with_variants(
        {src.product_name, src.compact, src.stem, src.ingredient_name, src.parenthetical}, counterparts);
    sources.push_back(src.ingredient_code);
    sources.push_back(src.product_code);
    AliasSet aliases;
    add_aliases(aliases, sources, is_exact_alias);
    return aliases;
}

AliasSet searchable_aliases_for_entry(const Json& entry, const CounterpartMap* counterparts) {
    AliasSources src(entry);
    AliasSet aliases;
    add_aliases(aliases, src.with_variants({src.product_name, src.compact, src.stem}, counterparts),
                is_searchable_alias);
    return aliases;
}

void baseline_aliases_for_entry(const Json& entry, AliasSet& exact, AliasSet& searchable) {
    AliasSources src(entry);
    // The product-name forms feed both sets: normalise them once.
    const std::string_view forms[] = {src.product_name, src.compact, src.stem};
    for (size_t i = 0; i < 3; ++i) {
        if ((i > 0 && forms[i] == forms[0]) || (i > 1 && forms[i] == forms[1]))
            continue;
        std::string alias = fold_to_tokens(forms[i], true);
        if (is_searchable_alias(alias))
            searchable.insert(alias);
        if (is_exact_alias(alias))
            exact.insert(std::move(alias));
    }
    add_aliases(exact, {src.ingredient_name, src.parenthetical, src.ingredient_code, src.product_code}, is_exact_alias);
}

}  // namespace ovra::drug_master
