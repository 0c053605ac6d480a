#pragma once
// Calendar date-times without a time zone (local wall-clock values), with the calendar
// rules the services share: month and year arithmetic clamps to the end of the month and
// keeps the time of day; day differences floor toward minus infinity.

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::common {

struct DateTime {
    int year = 1;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    auto operator<=>(const DateTime&) const = default;
    bool operator==(const DateTime&) const = default;
};

inline constexpr int kMinYear = 1;
inline constexpr int kMaxYear = 9999;

bool is_leap_year(int year);
int days_in_month(int year, int month);
// A real calendar day within years 1..9999.
bool is_valid_date(int year, int month, int day);

// Midnight of the given day; throws ValueError for a day that does not exist.
DateTime make_date(int year, int month, int day);
// The same day at midnight.
DateTime date_only(const DateTime& value);

// Days since 0001-01-01 (that day is 0).
long long day_ordinal(int year, int month, int day);

// Whole days added (may be negative); throws ValueError outside years 1..9999.
DateTime add_days(const DateTime& value, long long days);
// Calendar months added (may be negative): the day is clamped to the target month's
// length, the time of day kept. Throws ValueError outside years 1..9999.
DateTime add_months(const DateTime& value, int months);
DateTime add_years(const DateTime& value, int years);

// (later - earlier) in whole days, floored: 23:00 to 01:00 of the next day is 0 days.
long long days_between(const DateTime& later, const DateTime& earlier);

// "%Y-%m-%d" and "%Y-%m-%d %H:%M:%S".
std::string format_date(const DateTime& value);
std::string format_datetime(const DateTime& value);
// "%Y-%m-%dT%H:%M:%S", then "." and six digits when the microseconds are not zero.
std::string format_isoformat(const DateTime& value);

// The eight digits ("19830721") that protected record files take as their password, from a
// birth date written 1983-07-21, 1983.07.21, 1983/7/21, "1983. 7. 21.", 1983년 7월 21일 or
// 19830721. Any other text comes back trimmed, as typed.
std::string birth_date_password(std::string_view typed);

// The current local date and time, and today's local date at midnight.
DateTime now_local();
DateTime today_local();

// A moment as UTC "%Y-%m-%dT%H:%M:%S", followed by "." and six digits when its microseconds
// are not zero (no zone suffix).
std::string utc_iso_text(std::chrono::system_clock::time_point value);

// An ISO 8601 date-time as Python's datetime.fromisoformat reads it: YYYY-MM-DD, then one
// separator character and HH, HH:MM or HH:MM:SS (with "." and 3 or 6 fraction digits), then
// an offset +HH:MM or -HH:MM (seconds and a six-digit fraction allowed). No offset is taken
// as UTC; "Z" and every other form give nullopt.
std::optional<std::chrono::system_clock::time_point> parse_iso_utc(std::string_view text);

}  // namespace ovra::common
