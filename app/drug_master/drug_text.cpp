#include "app/drug_master/drug_text.h"

#include <array>
#include <utility>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/drug_master/salt_notation.h"

namespace ovra::drug_master {

namespace {

namespace text = ovra::common;

// Old spellings of units that product names still carry, in the order they are replaced.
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

// ASCII and Hangul syllables fold by ASCII lower-casing alone; anything else needs the
// full Unicode folding ("ß" to "ss", the Kelvin sign to "k").
bool needs_unicode_fold(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        if (!text::is_hangul_syllable(next_code_point(s, i)))
            return true;
    }
    return false;
}

bool is_valid_parenthetical(std::string_view content) {
    for (char32_t cp : text::to_u32(content)) {
        if (text::is_decimal(cp))
            return false;
    }
    return true;
}

bool is_only_py_space(std::string_view s) {
    for (char32_t cp : text::to_u32(s)) {
        if (!text::is_py_space(cp))
            return false;
    }
    return true;
}

void add_with_variants(AliasSet& raw, const std::string& source, const CounterpartMap* counterparts) {
    raw.insert(source);
    if (counterparts == nullptr || counterparts->empty())
        return;
    for (auto& variant : _salt_notation_text_variants(source, counterparts))
        raw.insert(variant);
}

const Json& require_entry_object(const Json& entry) {
    if (!entry.is_object())
        throw ValueError("drug master entry is not an object");
    return entry;
}

}  // namespace

std::string field_text(const Json& value) {
    if (!common::json_truthy(value))
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return common::json_text(value);
}

std::string entry_field_text(const Json& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? std::string() : field_text(*it);
}

std::string fold_to_tokens(std::string_view input, bool unify_units) {
    std::string folded;
    std::string_view s = input;
    if (needs_unicode_fold(input)) {
        folded = text::casefold(input);
        s = folded;
    }
    if (unify_units && (s.find("그람") != std::string_view::npos || s.find("그램") != std::string_view::npos)) {
        std::string replaced(s);
        for (const auto& [variant, canonical] : kUnitSpellingVariants) {
            if (replaced.find(variant) != std::string::npos)
                replaced = text::replace_all(replaced, variant, canonical);
        }
        folded = std::move(replaced);
        s = folded;
    }

    std::string out;
    out.reserve(s.size());
    bool gap = false;
    auto keep = [&](std::string_view piece) {
        if (gap && !out.empty())
            out.push_back(' ');
        gap = false;
        out.append(piece);
    };
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            ++i;
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
                keep(std::string_view(&c, 1));
            } else if (c >= 'A' && c <= 'Z') {
                const char lower = static_cast<char>(c - 'A' + 'a');
                keep(std::string_view(&lower, 1));
            } else {
                gap = true;
            }
            continue;
        }
        const size_t start = i;
        if (text::is_hangul_syllable(next_code_point(s, i)))
            keep(s.substr(start, i - start));
        else
            gap = true;
    }
    return out;
}

std::string normalize_text(const Json& value) {
    return fold_to_tokens(field_text(value), true);
}

std::string _compact_product_name(std::string_view product_name) {
    std::string s(product_name);
    // A trailing "_( ... )" group, then anything from the first underscore to the end of
    // the last line (a trailing line break stays, as a "$" anchor leaves it).
    for (size_t p = s.find("_("); p != std::string::npos; p = s.find("_(", p + 1)) {
        const size_t close = s.find(')', p + 2);
        if (close == std::string::npos)
            break;
        if (is_only_py_space(std::string_view(s).substr(close + 1))) {
            s.erase(p);
            break;
        }
    }
    size_t end = s.size();
    if (end > 0 && s[end - 1] == '\n')
        --end;
    const size_t last_break = s.rfind('\n', end == 0 ? 0 : end - 1);
    const size_t line_start = (last_break == std::string::npos || last_break >= end) ? 0 : last_break + 1;
    const size_t underscore = s.find('_', line_start);
    if (underscore != std::string::npos && underscore < end)
        s.erase(underscore, end - underscore);
    return text::strip(s);
}

std::string _product_stem(std::string_view product_name) {
    const size_t cut = product_name.find_first_of("[(_");
    return text::strip(product_name.substr(0, cut));
}

std::string _extract_parenthetical_ingredient(std::string_view product_name) {
    for (size_t open = product_name.find('('); open != std::string_view::npos;
         open = product_name.find('(', open + 1)) {
        const size_t next = product_name.find_first_of("()", open + 1);
        if (next == std::string_view::npos)
            return {};
        if (product_name[next] == '(')
            continue;
        const std::string content = text::strip(product_name.substr(open + 1, next - open - 1));
        return is_valid_parenthetical(content) ? content : std::string();
    }
    return {};
}

AliasSet aliases_for_entry(const Json& entry, const CounterpartMap* counterparts) {
    require_entry_object(entry);
    const std::string product_name = entry_field_text(entry, "product_name");
    const std::string ingredient_name = entry_field_text(entry, "ingredient_name");
    AliasSet raw;
    add_with_variants(raw, product_name, counterparts);
    add_with_variants(raw, _compact_product_name(product_name), counterparts);
    add_with_variants(raw, _product_stem(product_name), counterparts);
    add_with_variants(raw, ingredient_name, counterparts);
    add_with_variants(raw, _extract_parenthetical_ingredient(product_name), counterparts);
    raw.insert(entry_field_text(entry, "ingredient_code"));
    raw.insert(entry_field_text(entry, "product_code"));

    AliasSet aliases;
    for (const auto& source : raw) {
        std::string alias = fold_to_tokens(source, true);
        if (text::cp_len(alias) >= 3)
            aliases.insert(std::move(alias));
    }
    return aliases;
}

AliasSet searchable_aliases_for_entry(const Json& entry, const CounterpartMap* counterparts) {
    require_entry_object(entry);
    const std::string product_name = entry_field_text(entry, "product_name");
    AliasSet raw;
    add_with_variants(raw, product_name, counterparts);
    add_with_variants(raw, _compact_product_name(product_name), counterparts);
    add_with_variants(raw, _product_stem(product_name), counterparts);

    AliasSet aliases;
    for (const auto& source : raw) {
        std::string alias = fold_to_tokens(source, true);
        if (text::cp_len(alias) < 4)
            continue;
        bool has_letter = false;
        for (char c : alias) {
            if ((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80) {
                has_letter = true;
                break;
            }
        }
        if (has_letter)
            aliases.insert(std::move(alias));
    }
    return aliases;
}

}  // namespace ovra::drug_master
