#include <gtest/gtest.h>

#include <cstdio>

#include "app/common/datetime.h"
#include "app/common/errors.h"

using namespace ovra::common;

namespace {
DateTime at(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    DateTime v = make_date(y, m, d);
    v.hour = hh;
    v.minute = mm;
    v.second = ss;
    return v;
}
}  // namespace

TEST(DateTime, MonthArithmeticClampsAndKeepsTime) {
    struct Case {
        DateTime from;
        int months;
        DateTime want;
    } cases[] = {
        {at(2026, 5, 31, 13, 45, 7), -3, at(2026, 2, 28, 13, 45, 7)},
        {at(2024, 2, 29), -12, at(2023, 2, 28)},
        {at(2024, 2, 29), -24, at(2022, 2, 28)},
        {at(2024, 2, 29), -48, at(2020, 2, 29)},
        {at(2026, 3, 1), -3, at(2025, 12, 1)},
        {at(2025, 1, 31), 1, at(2025, 2, 28)},
        {at(2025, 12, 15), 1, at(2026, 1, 15)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(add_months(c.from, c.months), c.want) << format_date(c.from) << " " << c.months;
    EXPECT_EQ(add_years(at(2024, 2, 29), -5), at(2019, 2, 28));
    EXPECT_THROW(add_months(at(1, 1, 1), -1), ovra::ValueError);
}

TEST(DateTime, DaysAndFloorDifferences) {
    EXPECT_EQ(add_days(at(2026, 1, 10), 29), at(2026, 2, 8));
    EXPECT_EQ(add_days(at(2024, 12, 31), 1), at(2025, 1, 1));
    EXPECT_EQ(add_days(at(2024, 3, 1), -1), at(2024, 2, 29));
    EXPECT_EQ(days_between(at(2024, 1, 2, 1), at(2024, 1, 1, 23)), 0);
    EXPECT_EQ(days_between(at(2024, 1, 1, 23), at(2024, 1, 2, 1)), -1);
    EXPECT_EQ(days_between(at(2025, 1, 1), at(2024, 1, 1)), 366);
    EXPECT_EQ(day_ordinal(1, 1, 1), 0);
    EXPECT_EQ(day_ordinal(2000, 3, 1) - day_ordinal(2000, 2, 28), 2);
}

// Every day of the calendar is one day after the one before, and is written as its fields;
// counts outside the calendar's years and months go on from its ends.
TEST(DateTime, EveryDayOfTheCalendarCountsAndWritesInTurn) {
    DateTime day = at(1, 1, 1);
    for (long long n = 0; n <= 3652058; ++n) {
        ASSERT_EQ(day_ordinal(day.year, day.month, day.day), n) << format_date(day);
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
        ASSERT_EQ(format_date(day), text);
        if (n < 3652058)
            day = add_days(day, 1);
    }
    EXPECT_EQ(format_date(day), "9999-12-31");
    EXPECT_EQ(day_ordinal(0, 12, 31), -1);
    EXPECT_EQ(day_ordinal(10000, 1, 1), 3652059);
    EXPECT_EQ(day_ordinal(2024, 13, 1), day_ordinal(2025, 1, 1));
    EXPECT_EQ(day_ordinal(2024, 3, 0), day_ordinal(2024, 2, 29));
    DateTime outside;
    outside.year = 10000;
    EXPECT_EQ(format_date(outside), "10000-01-01");
}

TEST(DateTime, ValidityAndFormat) {
    EXPECT_TRUE(is_valid_date(2024, 2, 29));
    EXPECT_FALSE(is_valid_date(2023, 2, 29));
    EXPECT_FALSE(is_valid_date(1900, 2, 29));
    EXPECT_TRUE(is_valid_date(2000, 2, 29));
    EXPECT_FALSE(is_valid_date(2024, 13, 1));
    EXPECT_FALSE(is_valid_date(0, 1, 1));
    EXPECT_THROW(make_date(2026, 2, 30), ovra::ValueError);
    EXPECT_EQ(format_date(at(2024, 1, 5)), "2024-01-05");
    EXPECT_EQ(format_datetime(at(2024, 1, 5, 9, 3, 2)), "2024-01-05 09:03:02");
    const DateTime today = today_local();
    EXPECT_EQ(today.hour + today.minute + today.second + today.microsecond, 0);
    EXPECT_EQ(date_only(now_local()).year, today.year);
}

// Birth dates as planners type them become the eight digits protected record files take.
TEST(DateTime, BirthDatePasswordsAreTheEightDigitsOfTheTypedDate) {
    const std::pair<std::string, std::string> cases[] = {
        {"1983-07-21", "19830721"},      {"1983.07.21", "19830721"},
        {" 1983/7/21 ", "19830721"},     {"1983. 7. 21.", "19830721"},
        {"1983년 7월 21일", "19830721"}, {"19830721", "19830721"},
        {"1983-02-30", "1983-02-30"},    {"830721", "830721"},
        {"abc1983", "abc1983"},          {"", ""},
        {"1983-07", "1983-07"},
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(birth_date_password(typed), expected) << typed;
}
