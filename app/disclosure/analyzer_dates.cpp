#include "app/disclosure/analyzer_dates.h"

#include "app/common/errors.h"
#include "app/common/text.h"

namespace ovra::disclosure {

namespace {

bool digit_at(std::string_view t, size_t i) {
    return i < t.size() && t[i] >= '0' && t[i] <= '9';
}
bool char_in(std::string_view t, size_t i, char lo, char hi) {
    return i < t.size() && t[i] >= lo && t[i] <= hi;
}

// Month alternatives in the order a strptime-style matcher tries them: 1[0-2], 0[1-9], [1-9].
// Returns the length matched by alternative `alt` at `i`, or 0.
size_t month_alt(std::string_view t, size_t i, int alt) {
    switch (alt) {
        case 0:
            return char_in(t, i, '1', '1') && char_in(t, i + 1, '0', '2') ? 2 : 0;
        case 1:
            return char_in(t, i, '0', '0') && char_in(t, i + 1, '1', '9') ? 2 : 0;
        default:
            return char_in(t, i, '1', '9') ? 1 : 0;
    }
}

// Day alternatives: 3[01], [12]\d, 0[1-9], [1-9].
size_t day_alt(std::string_view t, size_t i, int alt) {
    switch (alt) {
        case 0:
            return char_in(t, i, '3', '3') && char_in(t, i + 1, '0', '1') ? 2 : 0;
        case 1:
            return char_in(t, i, '1', '2') && digit_at(t, i + 1) ? 2 : 0;
        case 2:
            return char_in(t, i, '0', '0') && char_in(t, i + 1, '1', '9') ? 2 : 0;
        default:
            return char_in(t, i, '1', '9') ? 1 : 0;
    }
}

int number(std::string_view t, size_t i, size_t len) {
    int v = 0;
    for (size_t k = 0; k < len; ++k)
        v = v * 10 + (t[i + k] - '0');
    return v;
}

// Year of four digits, `sep` (or nothing when 0), month, `sep`, day. The first way the
// alternatives fit decides, and it must cover the whole text: "20241301" is no date,
// although "2024-1-30" would read as one, as strptime decides.
std::optional<DateTime> parse_pattern(std::string_view t, char sep) {
    if (t.size() < 4 || !digit_at(t, 0) || !digit_at(t, 1) || !digit_at(t, 2) || !digit_at(t, 3))
        return std::nullopt;
    const int year = number(t, 0, 4);
    size_t pos = 4;
    if (sep) {
        if (pos >= t.size() || t[pos] != sep)
            return std::nullopt;
        ++pos;
    }
    for (int m_alt = 0; m_alt < 3; ++m_alt) {
        const size_t m_len = month_alt(t, pos, m_alt);
        if (!m_len)
            continue;
        size_t d_pos = pos + m_len;
        if (sep) {
            if (d_pos >= t.size() || t[d_pos] != sep)
                continue;
            ++d_pos;
        }
        for (int d_alt = 0; d_alt < 4; ++d_alt) {
            const size_t d_len = day_alt(t, d_pos, d_alt);
            if (!d_len)
                continue;
            if (d_pos + d_len != t.size())
                return std::nullopt;
            const int month = number(t, pos, m_len);
            const int day = number(t, d_pos, d_len);
            if (!common::is_valid_date(year, month, day))
                return std::nullopt;
            return common::make_date(year, month, day);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<DateTime> _parse_reference_date(std::string_view value) {
    const std::string text = common::strip(value);
    if (text.empty())
        return std::nullopt;
    for (char sep : {'-', '.', '/', '\0'}) {
        if (auto parsed = parse_pattern(text, sep))
            return parsed;
    }
    return std::nullopt;
}

std::optional<DateTime> _parse_reference_date(const DateTime& value) {
    return value;
}

std::optional<DateTime> _parse_reference_date(long long value) {
    // Zero is an empty value.
    if (value == 0)
        return std::nullopt;
    return _parse_reference_date(std::string_view(std::to_string(value)));
}

std::optional<DateTime> _parse_reference_date(const Json& value) {
    if (!common::json_truthy(value))
        return std::nullopt;
    if (value.is_string())
        return _parse_reference_date(std::string_view(value.get_ref<const std::string&>()));
    return _parse_reference_date(std::string_view(common::json_text(value)));
}

namespace {

// Text of the "YYYY-MM-DD" shape, every place a digit: its day as written, real or not.
bool read_date_shape(std::string_view t, DateTime& day) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-')
        return false;
    const auto digit = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(t[i])) - '0'; };
    const unsigned y0 = digit(0), y1 = digit(1), y2 = digit(2), y3 = digit(3);
    const unsigned m0 = digit(5), m1 = digit(6), d0 = digit(8), d1 = digit(9);
    if (!((y0 <= 9) & (y1 <= 9) & (y2 <= 9) & (y3 <= 9) & (m0 <= 9) & (m1 <= 9) & (d0 <= 9) & (d1 <= 9)))
        return false;
    day.year = static_cast<int>(((y0 * 10 + y1) * 10 + y2) * 10 + y3);
    day.month = static_cast<int>(m0 * 10 + m1);
    day.day = static_cast<int>(d0 * 10 + d1);
    return true;
}

bool is_real_day(const DateTime& day) {
    // Every month has 28 days; only later days need the calendar.
    const bool plain =
        day.year >= common::kMinYear && day.month >= 1 && day.month <= 12 && day.day >= 1 && day.day <= 28;
    return plain || common::is_valid_date(day.year, day.month, day.day);
}

// "YYYY-MM-DD" naming a real day: the form every loaded date takes, so reading one as it is
// gives what parsing and formatting it again would.
bool is_canonical_date(std::string_view t) {
    DateTime day;
    return read_date_shape(t, day) && is_real_day(day);
}

}  // namespace

std::string _normalize_date_field(std::string_view value) {
    if (is_canonical_date(value))
        return std::string(value);
    const auto parsed = _parse_reference_date(value);
    return parsed ? common::format_date(*parsed) : std::string();
}

std::optional<DateTime> _safe_parse_date(std::string_view value) {
    // Loaded dates are "YYYY-MM-DD": text of that shape is a real day or none, as the patterns
    // would find, and is read without stripping and trying them.
    if (DateTime day; read_date_shape(value, day))
        return is_real_day(day) ? std::optional<DateTime>(day) : std::nullopt;
    return parse_pattern(common::strip(value), '-');
}

namespace {

void collect_treatment_dates(const RecordTable& table, std::optional<DateTime>& latest) {
    const int date_col = table.column_index("진료시작일");
    if (date_col < 0)
        return;
    const int kind_col = table.column_index("입원/외래");
    const int days_col = table.column_index("내원일수");
    for (const RecordRow& row : table.rows) {
        const auto start = _safe_parse_date(table.cell(row, date_col));
        if (!start)
            continue;
        if (!latest || *start > *latest)
            latest = start;
        if (common::strip(table.cell(row, kind_col)) != "입원")
            continue;
        // Empty, absent or not a whole number: one day.
        const std::string days_text = common::strip(table.cell(row, days_col));
        const long long days = days_text.empty() ? 1 : common::py_int(days_text).value_or(1);
        if (days <= 1)
            continue;
        try {
            const DateTime discharge = common::add_days(*start, days - 1);
            if (discharge > *latest)
                latest = discharge;
        } catch (const ValueError&) {
            // A stay that would end past the calendar's end says nothing usable.
        }
    }
}

DateTime latest_or_now(const RecordTable& basic_rows, const RecordTable& detail_rows, const RecordTable& rx_rows) {
    std::optional<DateTime> latest;
    collect_treatment_dates(basic_rows, latest);
    collect_treatment_dates(detail_rows, latest);
    collect_treatment_dates(rx_rows, latest);
    return latest ? *latest : common::now_local();
}

}  // namespace

DateTime infer_reference_date(const RecordTable& basic_rows, const RecordTable& detail_rows, const RecordTable& rx_rows,
                              const Json& explicit_reference_date) {
    if (auto parsed = _parse_reference_date(explicit_reference_date))
        return *parsed;
    return latest_or_now(basic_rows, detail_rows, rx_rows);
}

DateTime infer_reference_date(const RecordTable&, const RecordTable&, const RecordTable&,
                              const DateTime& explicit_reference_date) {
    return explicit_reference_date;
}

std::array<DateTime, 4> _period_cutoffs(const DateTime& ref_dt) {
    return {common::add_months(ref_dt, -3), common::add_years(ref_dt, -1), common::add_years(ref_dt, -2),
            common::add_years(ref_dt, -5)};
}

}  // namespace ovra::disclosure
