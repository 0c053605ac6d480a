#include "app/common/datetime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/common/errors.h"

namespace ovra::common {

namespace {

constexpr long long kMicrosPerDay = 86400LL * 1000000LL;

long long floor_div(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Civil date of a day count since 0001-01-01 (proleptic Gregorian).
void civil_from_ordinal(long long ordinal, int& year, int& month, int& day) {
    // Shift to days since 0000-03-01 to use the era algorithm.
    long long z = ordinal + 306;
    const long long era = floor_div(z, 146097);
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

constexpr bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

long long micros_of_day(const DateTime& v) {
    return ((static_cast<long long>(v.hour) * 60 + v.minute) * 60 + v.second) * 1000000LL + v.microsecond;
}

}  // namespace

bool is_leap_year(int year) {
    return leap_year(year);
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    if (month == 2 && is_leap_year(year))
        return 29;
    return kDays[month - 1];
}

bool is_valid_date(int year, int month, int day) {
    return year >= kMinYear && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= days_in_month(year, month);
}

DateTime make_date(int year, int month, int day) {
    if (!is_valid_date(year, month, day))
        throw ValueError("day is out of range for month");
    DateTime out;
    out.year = year;
    out.month = month;
    out.day = day;
    return out;
}

DateTime date_only(const DateTime& value) {
    return make_date(value.year, value.month, value.day);
}

namespace {

// Days from 0001-01-01 to the first of each year the calendar knows, and of the year after.
constexpr std::array<int, kMaxYear + 2> kYearStarts = [] {
    std::array<int, kMaxYear + 2> starts{};
    for (int year = kMinYear + 1; year <= kMaxYear + 1; ++year)
        starts[year] = starts[year - 1] + (leap_year(year - 1) ? 366 : 365);
    return starts;
}();

// Days from the first of a common year to the first of each month.
constexpr std::array<int, 13> kMonthStarts = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

long long day_ordinal(int year, int month, int day) {
    // Days are counted for every date of a person's records: the calendar's years and months
    // are looked up.
    if (year >= kMinYear && year <= kMaxYear && month >= 1 && month <= 12) {
        const auto at = static_cast<size_t>(year);
        // A leap year is 366 days long: its day 29 of February comes before March.
        const int leap_day = month > 2 ? kYearStarts[at + 1] - kYearStarts[at] - 365 : 0;
        return kYearStarts[at] + kMonthStarts[static_cast<size_t>(month)] + leap_day + day - 1;
    }
    // Days since 0000-03-01, then shifted so that 0001-01-01 is 0.
    const long long y = month <= 2 ? year - 1 : year;
    const long long era = floor_div(y, 400);
    const long long yoe = y - era * 400;
    const long long mp = month > 2 ? month - 3 : month + 9;
    const long long doy = (153 * mp + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 306;
}

DateTime add_days(const DateTime& value, long long days) {
    DateTime out = value;
    civil_from_ordinal(day_ordinal(value.year, value.month, value.day) + days, out.year, out.month, out.day);
    if (out.year < kMinYear || out.year > kMaxYear)
        throw ValueError("date value out of range");
    return out;
}

DateTime add_months(const DateTime& value, int months) {
    const long long index = static_cast<long long>(value.year) * 12 + (value.month - 1) + months;
    const long long year = floor_div(index, 12);
    if (year < kMinYear || year > kMaxYear)
        throw ValueError("year is out of range");
    DateTime out = value;
    out.year = static_cast<int>(year);
    out.month = static_cast<int>(index - year * 12) + 1;
    out.day = std::min(value.day, days_in_month(out.year, out.month));
    return out;
}

DateTime add_years(const DateTime& value, int years) {
    return add_months(value, years * 12);
}

long long days_between(const DateTime& later, const DateTime& earlier) {
    const long long days =
        day_ordinal(later.year, later.month, later.day) - day_ordinal(earlier.year, earlier.month, earlier.day);
    const long long micros = days * kMicrosPerDay + micros_of_day(later) - micros_of_day(earlier);
    return floor_div(micros, kMicrosPerDay);
}

std::string format_date(const DateTime& value) {
    // Written by hand: record loading formats every date it reads, and snprintf is slow.
    if (value.year < kMinYear || value.year > kMaxYear || value.month < 1 || value.month > 12 || value.day < 1 ||
        value.day > 31) {
        char buf[48];
        std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d", value.year, value.month, value.day);
        return buf;
    }
    // Two digits at a time, from a table: the divisions are the most of the work.
    static constexpr std::array<char, 200> kPairs = [] {
        std::array<char, 200> pairs{};
        for (int i = 0; i < 100; ++i) {
            pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
            pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
        }
        return pairs;
    }();
    const auto pair = [](int n) { return kPairs.data() + 2 * n; };
    char text[10] = {0, 0, 0, 0, '-', 0, 0, '-', 0, 0};
    std::memcpy(text, pair(value.year / 100), 2);
    std::memcpy(text + 2, pair(value.year % 100), 2);
    std::memcpy(text + 5, pair(value.month), 2);
    std::memcpy(text + 8, pair(value.day), 2);
    return std::string(text, sizeof text);
}

std::string format_datetime(const DateTime& value) {
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", value.year, value.month, value.day, value.hour,
                  value.minute, value.second);
    return buf;
}

std::string format_isoformat(const DateTime& value) {
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month, value.day, value.hour,
                  value.minute, value.second);
    std::string out = buf;
    if (value.microsecond != 0) {
        std::snprintf(buf, sizeof(buf), ".%06d", value.microsecond);
        out += buf;
    }
    return out;
}

DateTime now_local() {
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(floor_div(micros, 1000000));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    DateTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.microsecond = static_cast<int>(micros - floor_div(micros, 1000000) * 1000000);
    return out;
}

DateTime today_local() {
    return date_only(now_local());
}

std::string utc_iso_text(std::chrono::system_clock::time_point value) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(value.time_since_epoch()).count();
    long long seconds = micros / 1000000;
    long long fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = text;
    if (fraction) {
        char digits[16];
        std::snprintf(digits, sizeof digits, ".%06lld", fraction);
        out += digits;
    }
    return out;
}

namespace {

// Two digits at `at` of `text` into `out`.
bool two_digits(std::string_view text, size_t at, int& out) {
    if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1])))
        return false;
    out = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

// HH[:MM[:SS[.fraction]]] as microseconds, with at least `min_parts` of the three parts and
// a fraction of one of the lengths `fractions`.
std::optional<long long> clock_micros(std::string_view text, int min_parts, std::initializer_list<size_t> fractions) {
    int parts[3] = {0, 0, 0};
    int count = 0;
    size_t at = 0;
    for (; count < 3 && at < text.size(); ++count) {
        if (count > 0) {
            if (text[at] != ':')
                return std::nullopt;
            ++at;
        }
        if (!two_digits(text, at, parts[count]))
            return std::nullopt;
        at += 2;
    }
    if (count < min_parts)
        return std::nullopt;
    long long micros = 0;
    if (at < text.size()) {
        if (count != 3 || text[at] != '.')
            return std::nullopt;
        const std::string_view digits = text.substr(at + 1);
        if (std::find(fractions.begin(), fractions.end(), digits.size()) == fractions.end())
            return std::nullopt;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            micros = micros * 10 + (c - '0');
        }
        if (digits.size() == 3)
            micros *= 1000;
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        return std::nullopt;
    return ((parts[0] * 60LL + parts[1]) * 60 + parts[2]) * 1000000 + micros;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_iso_utc(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int century = 0, year_low = 0, month = 0, day = 0;
    if (!two_digits(text, 0, century) || !two_digits(text, 2, year_low) || !two_digits(text, 5, month) ||
        !two_digits(text, 8, day))
        return std::nullopt;
    const int year = century * 100 + year_low;
    if (year < kMinYear || !is_valid_date(year, month, day))
        return std::nullopt;
    long long micros = 0;
    long long offset = 0;
    if (text.size() > 10) {
        std::string_view rest = text.substr(11);
        if (rest.empty())
            return std::nullopt;
        const size_t sign = rest.find_first_of("+-");
        std::string_view clock = rest.substr(0, sign);
        auto time = clock_micros(clock, 1, {3, 6});
        if (!time)
            return std::nullopt;
        micros = *time;
        if (sign != std::string_view::npos) {
            std::string_view zone = rest.substr(sign + 1);
            auto shift = clock_micros(zone, 2, {6});
            if (!shift)
                return std::nullopt;
            offset = rest[sign] == '-' ? -*shift : *shift;
        }
    }
    const long long epoch_days = day_ordinal(year, month, day) - day_ordinal(1970, 1, 1);
    const long long total = epoch_days * 86400LL * 1000000 + micros - offset;
    return std::chrono::system_clock::time_point(std::chrono::microseconds(total));
}

std::string birth_date_password(std::string_view typed) {
    size_t begin = 0;
    size_t end = typed.size();
    while (begin < end && (typed[begin] == ' ' || (typed[begin] >= '\t' && typed[begin] <= '\r')))
        ++begin;
    while (end > begin && (typed[end - 1] == ' ' || (typed[end - 1] >= '\t' && typed[end - 1] <= '\r')))
        --end;
    const std::string trimmed(typed.substr(begin, end - begin));
    // The runs of digits; between them only separators, blanks and the Korean unit words.
    std::vector<std::string> runs;
    std::string run;
    static constexpr std::string_view kUnits[] = {"\xEB\x85\x84", "\xEC\x9B\x94", "\xEC\x9D\xBC"};  // 년 월 일
    for (size_t i = 0; i < trimmed.size();) {
        const char c = trimmed[i];
        if (c >= '0' && c <= '9') {
            run += c;
            ++i;
            continue;
        }
        if (!run.empty())
            runs.push_back(std::exchange(run, {}));
        bool unit = false;
        for (std::string_view word : kUnits) {
            if (std::string_view(trimmed).substr(i).starts_with(word)) {
                i += word.size();
                unit = true;
                break;
            }
        }
        if (unit)
            continue;
        if (c == '-' || c == '.' || c == '/' || c == ' ') {
            ++i;
            continue;
        }
        return trimmed;
    }
    if (!run.empty())
        runs.push_back(run);
    if (runs.size() == 1 && runs[0].size() == 8)
        runs = {runs[0].substr(0, 4), runs[0].substr(4, 2), runs[0].substr(6, 2)};
    if (runs.size() != 3 || runs[0].size() != 4 || runs[1].empty() || runs[1].size() > 2 || runs[2].empty() ||
        runs[2].size() > 2)
        return trimmed;
    const int year = std::stoi(runs[0]);
    const int month = std::stoi(runs[1]);
    const int day = std::stoi(runs[2]);
    if (!is_valid_date(year, month, day))
        return trimmed;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d", year, month, day);
    return digits;
}

}  // namespace ovra::common
