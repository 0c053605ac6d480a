#pragma once
// Dates of the Stage1 analyzer: the record tables' date notations, the reference date of
// one analysis and its look-back cutoffs.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/disclosure/analyzer_records.h"

namespace ovra::disclosure {

using common::DateTime;

// "%Y-%m-%d", "%Y.%m.%d", "%Y/%m/%d" or "%Y%m%d" (month and day of one or two digits, a
// real calendar day) covering the whole trimmed text gives that day at midnight; anything
// else gives nullopt. A date-time comes back unchanged; a number is read by its decimal text.
std::optional<DateTime> _parse_reference_date(std::string_view value);
inline std::optional<DateTime> _parse_reference_date(const std::string& value) {
    return _parse_reference_date(std::string_view(value));
}
inline std::optional<DateTime> _parse_reference_date(const char* value) {
    return _parse_reference_date(std::string_view(value));
}
std::optional<DateTime> _parse_reference_date(const DateTime& value);
std::optional<DateTime> _parse_reference_date(long long value);
std::optional<DateTime> _parse_reference_date(const Json& value);

// The date of `value` as "YYYY-MM-DD", or empty text.
std::string _normalize_date_field(std::string_view value);

// Exactly one "%Y-%m-%d" date in the trimmed text, else nullopt.
std::optional<DateTime> _safe_parse_date(std::string_view value);

// The day one analysis looks back from: the explicit date when it parses, else the latest
// treatment date of the rows (inpatient stays counted to their estimated end), else now.
DateTime infer_reference_date(const RecordTable& basic_rows, const RecordTable& detail_rows, const RecordTable& rx_rows,
                              const Json& explicit_reference_date = nullptr);
DateTime infer_reference_date(const RecordTable& basic_rows, const RecordTable& detail_rows, const RecordTable& rx_rows,
                              const DateTime& explicit_reference_date);

// Three months, one year, two years and five years before `ref_dt`, in this order.
std::array<DateTime, 4> _period_cutoffs(const DateTime& ref_dt);

}  // namespace ovra::disclosure
