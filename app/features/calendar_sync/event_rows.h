#pragma once
// What the calendar service's event resources and date-times mean locally: every value is a
// wall-clock time of "Asia/Seoul". Pure functions, no requests.

#include <optional>
#include <string>
#include <utility>

#include <QDateTime>
#include <QTimeZone>

#include "app/common/json.h"

namespace ovra::features::calendar_sync {

inline constexpr const char* TIME_ZONE = "Asia/Seoul";

const QTimeZone& local_tz();
// An ISO date ("YYYY-MM-DD") or date-time (one separator, "HH[:MM[:SS[.fff|.ffffff]]]" and an
// optional "+HH:MM" offset) in "Asia/Seoul"; a value without an offset is taken as Seoul time.
std::optional<QDateTime> read_iso_datetime(const std::string& text);
// "2024-05-01T00:00:00+09:00".
std::string iso_with_offset(const QDateTime& value);
// The nine-key row of one listed event.
Json calendar_event_row(const Json& event);
// Midnight of the first day and 23:59:59 of the last: the given dates when both are set (only
// their date part counts; ValueError when one cannot be read), else days around today.
std::pair<QDateTime, QDateTime> list_window(int days_back, int days_forward, const std::string& start_date,
                                            const std::string& end_date);

// A service date or date-time converted to "Asia/Seoul" ("Z" read as UTC); nullopt for anything
// unreadable.
std::optional<QDateTime> _parse_google_datetime(const std::string& value);
// The following day as "%Y-%m-%d", or the text unchanged when it is not a real date.
std::string _next_day_str(const std::string& date_str);

}  // namespace ovra::features::calendar_sync
