#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/disclosure/analyzer_dates.h"

using namespace ovra;
using namespace ovra::disclosure;
using common::DateTime;

namespace {

DateTime day(int y, int m, int d, int hh = 0, int mm = 0) {
    DateTime v = common::make_date(y, m, d);
    v.hour = hh;
    v.minute = mm;
    return v;
}

// A table with the given columns and rows, as a loader would hand it over.
RecordTable table(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows) {
    RecordTable t;
    t.columns = std::move(columns);
    for (const auto& cells : rows)
        t.add_row(cells);
    return t;
}

RecordTable inpatient(const std::string& start, const std::string& kind, const std::string& days) {
    return table({"진료시작일", "입원/외래", "내원일수"}, {{start, kind, days}});
}

const RecordTable kNone;

}  // namespace

TEST(ParseReferenceDate, TextForms) {
    struct Case {
        const char* text;
        std::optional<DateTime> want;
    } cases[] = {
        {"2024-11-23", day(2024, 11, 23)},
        {"2024.11.23", day(2024, 11, 23)},
        {"2024/11/23", day(2024, 11, 23)},
        {"20241123", day(2024, 11, 23)},
        {"  2024-11-23\t", day(2024, 11, 23)},
        {"2024-1-5", day(2024, 1, 5)},
        {"2024.1.05", day(2024, 1, 5)},
        {"2024131", day(2024, 1, 31)},
        {"2024-11-23 10:00:00", std::nullopt},
        {"23/11/2024", std::nullopt},
        {"2026-02-30", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"20241301", std::nullopt},
        {"2024-11/23", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_parse_reference_date(c.text), c.want) << c.text;
}

TEST(ParseReferenceDate, OtherValueKinds) {
    const DateTime with_time = day(2024, 11, 23, 15, 30);
    EXPECT_EQ(_parse_reference_date(with_time), with_time);
    EXPECT_EQ(_parse_reference_date(20241123LL), day(2024, 11, 23));
    EXPECT_EQ(_parse_reference_date(Json(20241123)), day(2024, 11, 23));
    EXPECT_EQ(_parse_reference_date(Json("2024.11.23")), day(2024, 11, 23));
    EXPECT_EQ(_parse_reference_date(Json(20241123.0)), std::nullopt);
    EXPECT_EQ(_parse_reference_date(Json(nullptr)), std::nullopt);
    EXPECT_EQ(_parse_reference_date(Json(0)), std::nullopt);
    EXPECT_EQ(_parse_reference_date(Json(true)), std::nullopt);
}

TEST(NormalizeDateField, CanonicalTextOrEmpty) {
    EXPECT_EQ(_normalize_date_field("20241123"), "2024-11-23");
    EXPECT_EQ(_normalize_date_field(" 2024/1/5 "), "2024-01-05");
    EXPECT_EQ(_normalize_date_field("2024-13-01"), "");
    EXPECT_EQ(_normalize_date_field(""), "");
}

TEST(SafeParseDate, OnlyTheCanonicalForm) {
    EXPECT_EQ(_safe_parse_date("2024-11-23"), day(2024, 11, 23));
    EXPECT_EQ(_safe_parse_date(" 2024-1-5 "), day(2024, 1, 5));
    for (const char* text : {"20241123", "2024.11.23", "", "2024-02-30", "2024-11-23x", "2024-11-23 00:00"})
        EXPECT_EQ(_safe_parse_date(text), std::nullopt) << text;
}

TEST(SafeParseDate, TenCharacterTextsThatNameNoDay) {
    EXPECT_EQ(_safe_parse_date("2024-02-29"), day(2024, 2, 29));
    EXPECT_EQ(_safe_parse_date("9999-12-31"), day(9999, 12, 31));
    for (const char* text : {"2023-02-29", "2024-13-01", "2024-00-05", "2024-05-00", "2024-04-31", "0000-01-01",
                             "2024-1a-05", "2024/11/23", "+024-11-23"})
        EXPECT_EQ(_safe_parse_date(text), std::nullopt) << text;
}

TEST(InferReferenceDate, ExplicitDateWinsOverLaterRecords) {
    const RecordTable basic = inpatient("2026-05-01", "외래", "1");
    EXPECT_EQ(infer_reference_date(basic, kNone, kNone, Json("2025.12.31")), day(2025, 12, 31));
    EXPECT_EQ(infer_reference_date(basic, kNone, kNone, day(2020, 1, 1, 9)), day(2020, 1, 1, 9));
    // An explicit date that does not parse falls back to the records.
    EXPECT_EQ(infer_reference_date(basic, kNone, kNone, Json("31/12/2025")), day(2026, 5, 1));
}

TEST(InferReferenceDate, InpatientStaysCountToTheirEstimatedEnd) {
    struct Case {
        const char* kind;
        const char* days;
        DateTime want;
    } cases[] = {
        {"입원", "30", day(2026, 2, 8)},  {" 입원 ", "30", day(2026, 2, 8)}, {"입원", "1", day(2026, 1, 10)},
        {"입원", "0", day(2026, 1, 10)},  {"입원", "", day(2026, 1, 10)},    {"입원", "삼십", day(2026, 1, 10)},
        {"외래", "30", day(2026, 1, 10)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(infer_reference_date(inpatient("2026-01-10", c.kind, c.days), kNone, kNone), c.want)
            << c.kind << "/" << c.days;
    // Without a "내원일수" column a stay counts as one day.
    EXPECT_EQ(infer_reference_date(table({"진료시작일", "입원/외래"}, {{"2026-01-10", "입원"}}), kNone, kNone),
              day(2026, 1, 10));
}

TEST(InferReferenceDate, AllTablesCountAndOnlyCanonicalDates) {
    const RecordTable basic = table({"진료시작일"}, {{"2025-03-01"}, {"2025-04-01"}});
    const RecordTable detail = table({"코드명", "진료시작일"}, {{"x", "2025-06-30"}, {"y", "20251231"}});
    const RecordTable rx = table({"진료시작일"}, {{"2025-05-05"}, {""}});
    EXPECT_EQ(infer_reference_date(basic, detail, rx), day(2025, 6, 30));
    const RecordTable late_rx = table({"진료시작일"}, {{"2025-07-01"}});
    EXPECT_EQ(infer_reference_date(basic, detail, late_rx), day(2025, 7, 1));
}

TEST(InferReferenceDate, NothingUsableGivesNow) {
    const DateTime before = common::now_local();
    const DateTime got = infer_reference_date(table({"진료시작일"}, {{"2025.01.01"}}), kNone, kNone, Json("soon"));
    const DateTime after = common::now_local();
    EXPECT_LE(before, got);
    EXPECT_LE(got, after);
}

TEST(PeriodCutoffs, CalendarMonthsAndYearsClampToMonthEnd) {
    using Cutoffs = std::array<DateTime, 4>;
    EXPECT_EQ(_period_cutoffs(day(2026, 3, 1)),
              (Cutoffs{day(2025, 12, 1), day(2025, 3, 1), day(2024, 3, 1), day(2021, 3, 1)}));
    EXPECT_EQ(_period_cutoffs(day(2026, 5, 31))[0], day(2026, 2, 28));
    EXPECT_EQ(_period_cutoffs(day(2024, 2, 29)),
              (Cutoffs{day(2023, 11, 29), day(2023, 2, 28), day(2022, 2, 28), day(2019, 2, 28)}));
    // The time of day stays.
    EXPECT_EQ(_period_cutoffs(day(2026, 5, 31, 14, 5))[3], day(2021, 5, 31, 14, 5));
}
