#include "app/common/date_format.h"

#include <cctype>

namespace ovra::common {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int* field_of(DateTime& f, char directive, int& lo, int& hi) {
    switch (directive) {
        case 'm':
            lo = 1, hi = 12;
            return &f.month;
        case 'd':
            lo = 1, hi = 31;
            return &f.day;
        case 'H':
            lo = 0, hi = 23;
            return &f.hour;
        case 'M':
            lo = 0, hi = 59;
            return &f.minute;
        case 'S':
            lo = 0, hi = 59;
            return &f.second;
        default:
            return nullptr;
    }
}

// Backtracks over the one-or-two-digit fields, as a regular expression would.
bool match(std::string_view text, std::string_view format, DateTime& f) {
    if (format.empty())
        return text.empty();
    const char c = format.front();
    if (c == '%' && format.size() >= 2) {
        const char directive = format[1];
        const std::string_view rest = format.substr(2);
        if (directive == 'Y') {
            if (text.size() < 4 || !is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[2]) || !is_digit(text[3]))
                return false;
            f.year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
            return match(text.substr(4), rest, f);
        }
        int lo = 0;
        int hi = 0;
        int* slot = field_of(f, directive, lo, hi);
        if (slot == nullptr)
            return false;
        for (size_t width = 2; width >= 1; --width) {
            if (text.size() < width || !is_digit(text[0]) || (width == 2 && !is_digit(text[1])))
                continue;
            const int value = width == 2 ? (text[0] - '0') * 10 + (text[1] - '0') : text[0] - '0';
            if (value < lo || value > hi)
                continue;
            *slot = value;
            if (match(text.substr(width), rest, f))
                return true;
        }
        return false;
    }
    if (is_space(c)) {
        size_t n = 0;
        while (n < text.size() && is_space(text[n]))
            ++n;
        if (n == 0)
            return false;
        size_t skip = 1;
        while (skip < format.size() && is_space(format[skip]))
            ++skip;
        return match(text.substr(n), format.substr(skip), f);
    }
    if (text.empty())
        return false;
    const bool same =
        std::isalpha(static_cast<unsigned char>(c))
            ? std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(text[0]))
            : c == text[0];
    return same && match(text.substr(1), format.substr(1), f);
}

}  // namespace

std::optional<DateTime> parse_with_format(std::string_view text, std::string_view format) {
    DateTime f{1900, 1, 1};
    if (!match(text, format, f) || !is_valid_date(f.year, f.month, f.day))
        return std::nullopt;
    return f;
}

}  // namespace ovra::common
