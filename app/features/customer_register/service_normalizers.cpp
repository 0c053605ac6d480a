// Canonical text forms of customer fields.

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customer_register/service.h"

namespace ovra::features::customer_register {

using common::DateTime;

namespace {

const std::vector<std::string> kDrivingLabels = {"승용차", "승합차", "화물차", "건설기계"};

// Decimal digits of a text (any script), with their values and their characters.
std::vector<std::pair<int, char32_t>> decimal_digits(std::string_view text) {
    std::vector<std::pair<int, char32_t>> out;
    // Dates are nearly always plain ASCII, whose only decimal digits are 0 to 9: every
    // customer's dates are read at each list, so the code-point pass is kept for other texts.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : text)
            if (c >= '0' && c <= '9')
                out.emplace_back(c - '0', static_cast<char32_t>(c));
        return out;
    }
    for (char32_t cp : common::to_u32(text)) {
        if (common::is_decimal(cp))
            out.emplace_back(u_charDigitValue(static_cast<UChar32>(cp)), cp);
    }
    return out;
}

int number_of(const std::vector<std::pair<int, char32_t>>& digits, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i)
        value = value * 10 + digits[i].first;
    return value;
}

std::string date_text(int year, int month, int day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

struct Ymd {
    int year = 0;
    int month = 0;
    int day = 0;
};

std::optional<Ymd> parse_date_form(const std::string& text) {
    if (text.size() != 10)
        return std::nullopt;
    return Ymd{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))};
}

// A valid date already written "YYYY-MM-DD" in ASCII digits: the form every stored date has once
// it was put right, read again for each customer at every list.
std::optional<Ymd> canonical_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    const size_t starts[3] = {0, 5, 8};
    const size_t lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    if (!common::is_valid_date(parts[0], parts[1], parts[2]))
        return std::nullopt;
    return Ymd{parts[0], parts[1], parts[2]};
}

std::string age_from(const Ymd& birth, const DateTime& today) {
    int age = today.year - birth.year;
    if (std::pair(today.month, today.day) < std::pair(birth.month, birth.day))
        --age;
    return std::to_string(age < 0 ? 0 : age);
}

DateTime today_or(std::optional<DateTime> today) {
    return today ? *today : common::today_local();
}

// Splits at every separator character given, trims and drops empty pieces.
std::vector<std::string> pieces(std::string_view text, std::u32string_view separators) {
    std::vector<std::string> out;
    std::u32string current;
    auto flush = [&] {
        std::string piece = common::strip(common::from_u32(current));
        if (!piece.empty())
            out.push_back(std::move(piece));
        current.clear();
    };
    for (char32_t cp : common::to_u32(text)) {
        if (separators.find(cp) != std::u32string_view::npos)
            flush();
        else
            current.push_back(cp);
    }
    flush();
    return out;
}

// A reader of the literal notation the stored driving types use: quoted texts, True, False,
// None, numbers, bracketed lists and brace maps or sets.
class LiteralReader {
public:
    explicit LiteralReader(std::u32string_view text) : m_text(text) {}

    // The keys with a true value in their order, or nullopt when the text is no map literal.
    std::optional<std::vector<std::string>> true_keys_of_map() {
        skip_ws();
        if (!eat(U'{'))
            return std::nullopt;
        std::vector<std::pair<std::string, bool>> entries;
        while (true) {
            skip_ws();
            if (eat(U'}'))  // also after a trailing comma
                break;
            auto key = read_string();
            if (!key)
                return std::nullopt;
            skip_ws();
            if (!eat(U':'))
                return std::nullopt;
            auto value = read_value();
            if (!value)
                return std::nullopt;
            bool replaced = false;
            for (auto& [k, v] : entries) {
                if (k == *key) {
                    v = *value;
                    replaced = true;
                }
            }
            if (!replaced)
                entries.emplace_back(*key, *value);
            skip_ws();
            if (eat(U','))
                continue;
            skip_ws();
            if (eat(U'}'))
                break;
            return std::nullopt;
        }
        skip_ws();
        if (m_pos != m_text.size())
            return std::nullopt;
        std::vector<std::string> keys;
        for (const auto& [k, v] : entries) {
            if (v)
                keys.push_back(k);
        }
        return keys;
    }

private:
    void skip_ws() {
        while (m_pos < m_text.size() && common::is_py_space(m_text[m_pos]))
            ++m_pos;
    }
    bool eat(char32_t c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    std::optional<std::string> read_string() {
        skip_ws();
        if (m_pos >= m_text.size() || (m_text[m_pos] != U'\'' && m_text[m_pos] != U'"'))
            return std::nullopt;
        const char32_t quote = m_text[m_pos++];
        std::u32string out;
        while (m_pos < m_text.size()) {
            const char32_t c = m_text[m_pos++];
            if (c == quote)
                return common::from_u32(out);
            if (c == U'\\' && m_pos < m_text.size())
                out.push_back(m_text[m_pos++]);
            else if (c == U'\n')
                return std::nullopt;
            else
                out.push_back(c);
        }
        return std::nullopt;
    }
    bool read_word(std::u32string_view word) {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        const size_t end = m_pos + word.size();
        if (end < m_text.size() && (common::is_alnum(m_text[end]) || m_text[end] == U'_'))
            return false;
        m_pos = end;
        return true;
    }
    // The truth of one literal value, or nullopt when it is none.
    std::optional<bool> read_value() {
        skip_ws();
        if (m_pos >= m_text.size())
            return std::nullopt;
        const char32_t c = m_text[m_pos];
        if (c == U'\'' || c == U'"') {
            auto s = read_string();
            if (!s)
                return std::nullopt;
            return !s->empty();
        }
        if (read_word(U"True"))
            return true;
        if (read_word(U"False") || read_word(U"None"))
            return false;
        if (c == U'[') {
            ++m_pos;
            bool any = false;
            while (true) {
                skip_ws();
                if (eat(U']'))
                    return any;
                if (!read_value())
                    return std::nullopt;
                any = true;
                skip_ws();
                if (eat(U','))
                    continue;
                skip_ws();
                if (eat(U']'))
                    return any;
                return std::nullopt;
            }
        }
        return read_number();
    }
    std::optional<bool> read_number() {
        const size_t start = m_pos;
        if (m_pos < m_text.size() && (m_text[m_pos] == U'-' || m_text[m_pos] == U'+'))
            ++m_pos;
        std::string digits;
        while (m_pos < m_text.size() && ((m_text[m_pos] >= U'0' && m_text[m_pos] <= U'9') || m_text[m_pos] == U'.' ||
                                         m_text[m_pos] == U'e' || m_text[m_pos] == U'E' || m_text[m_pos] == U'_'))
            digits.push_back(static_cast<char>(m_text[m_pos++]));
        if (digits.empty() || (!(digits[0] >= '0' && digits[0] <= '9') && digits[0] != '.')) {
            m_pos = start;
            return std::nullopt;
        }
        auto number = common::py_float(common::replace_all(digits, "_", ""));
        if (!number) {
            m_pos = start;
            return std::nullopt;
        }
        return *number != 0.0;
    }

    std::u32string_view m_text;
    size_t m_pos = 0;
};

}  // namespace

std::string normalize_customer_name_text(const Json& value) {
    std::string text = common::replace_all(common::truthy_text(value), "*", "");
    return common::join(common::split_ws(text), " ");
}

std::string normalize_birth_date_text(const Json& value) {
    if (value.is_string() && canonical_date(value.get_ref<const std::string&>()))
        return value.get<std::string>();
    const std::string text = common::strip(common::truthy_text(value));
    if (text.empty())
        return {};
    const auto digits = decimal_digits(text);
    if (digits.size() != 8)
        return {};
    const int year = number_of(digits, 0, 4);
    const int month = number_of(digits, 4, 2);
    const int day = number_of(digits, 6, 2);
    if (!common::is_valid_date(year, month, day))
        return {};
    return date_text(year, month, day);
}

std::string birth_date_from_resident_number(const Json& resident_number) {
    const auto digits = decimal_digits(common::truthy_text(resident_number));
    if (digits.size() < 7)
        return {};
    const int yy = number_of(digits, 0, 2);
    const int month = number_of(digits, 2, 2);
    const int day = number_of(digits, 4, 2);
    int century = 0;
    switch (digits[6].second) {
        case U'1':
        case U'2':
        case U'5':
        case U'6':
            century = 1900;
            break;
        case U'3':
        case U'4':
        case U'7':
        case U'8':
            century = 2000;
            break;
        case U'9':
        case U'0':
            century = 1800;
            break;
        default:
            return {};
    }
    if (!common::is_valid_date(century + yy, month, day))
        return {};
    return date_text(century + yy, month, day);
}

std::string calculate_age_from_birth_date_text(const Json& birth_date_text, std::optional<DateTime> today) {
    if (birth_date_text.is_string())
        if (const auto birth = canonical_date(birth_date_text.get_ref<const std::string&>()))
            return age_from(*birth, today_or(today));
    const auto birth = parse_date_form(normalize_birth_date_text(birth_date_text));
    if (!birth)
        return {};
    return age_from(*birth, today_or(today));
}

std::string calculate_age_text(const Json& resident_number, std::optional<DateTime> today) {
    const auto birth = parse_date_form(birth_date_from_resident_number(resident_number));
    if (!birth)
        return {};
    return age_from(*birth, today_or(today));
}

std::string calculate_customer_age_text(const Json& birth_date_text, const Json& resident_number,
                                        std::optional<DateTime> today) {
    std::string age = calculate_age_from_birth_date_text(birth_date_text, today);
    if (!age.empty())
        return age;
    return calculate_age_text(resident_number, today);
}

std::string normalize_optional_date_text(const Json& value) {
    const std::string text = common::strip(common::truthy_text(value));
    if (text.empty())
        return {};
    std::string date = normalize_birth_date_text(text);
    return date.empty() ? text : date;
}

std::string normalize_interest_tags_text(const Json& value) {
    std::vector<std::string> parts;
    if (value.is_array()) {
        for (const Json& item : value)
            parts.push_back(common::strip(common::truthy_text(item)));
    } else {
        for (const std::string& piece : common::split(common::replace_all(common::truthy_text(value), "\n", ","), ","))
            parts.push_back(common::strip(piece));
    }
    std::vector<std::string> taken;
    for (std::string& piece : parts) {
        if (piece.empty() || std::find(taken.begin(), taken.end(), piece) != taken.end())
            continue;
        taken.push_back(std::move(piece));
    }
    return common::join(taken, ",");
}

std::string normalize_folder_status_value(const Json& value, bool has_files) {
    std::string text = common::strip(common::truthy_text(value));
    if (text == "서류대기")
        text = "자료대기";
    else if (text == "분석중")
        text = "분석대기";
    if (text == "자료대기" || text == "분석대기" || text == "분석완료")
        return text;
    return has_files ? "분석대기" : "자료대기";
}

namespace {

std::string read_driving_types(const std::string& text) {
    if (common::starts_with(text, "{") && common::ends_with(text, "}")) {
        const std::u32string wide = common::to_u32(text);
        if (auto keys = LiteralReader(wide).true_keys_of_map())
            return common::join(*keys, ", ");
    }
    return common::join(pieces(text, U",/\n"), ", ");
}

}  // namespace

std::string driving_types_from_original(const Json& value) {
    const std::string text = common::strip(common::truthy_text(value));
    if (text.empty())
        return {};
    // A book holds a handful of different values, and every list reads each customer's: the
    // last one read is kept.
    thread_local std::string last_text;
    thread_local std::string last_types;
    if (text != last_text) {
        last_types = read_driving_types(text);
        last_text = text;
    }
    return last_types;
}

std::string driving_types_to_original(const Json& value) {
    if (value.is_string()) {
        std::string trimmed = common::strip(value.get<std::string>());
        if (common::starts_with(trimmed, "{"))
            return trimmed;
    }
    std::vector<std::string> chosen;
    if (value.is_array()) {
        for (const Json& item : value) {
            for (std::string& piece : pieces(common::truthy_text(item), U",/\n"))
                chosen.push_back(std::move(piece));
        }
    } else {
        chosen = pieces(common::truthy_text(value), U",/\n");
    }
    std::string out = "{";
    for (size_t i = 0; i < kDrivingLabels.size(); ++i) {
        if (i)
            out += ", ";
        const bool on = std::find(chosen.begin(), chosen.end(), kDrivingLabels[i]) != chosen.end();
        out += "'" + kDrivingLabels[i] + "': " + (on ? "True" : "False");
    }
    return out + "}";
}

bool _normalize_anniv_bool(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    return common::lower(common::strip(common::truthy_text(value))) == "true";
}

}  // namespace ovra::features::customer_register
