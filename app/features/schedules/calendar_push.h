#pragma once
// Copies one stored schedule to the user's calendar as one event (created the first time,
// changed afterwards) and records the outcome in the row's calendar columns.

#include <functional>
#include <optional>
#include <string>

#include "app/common/json.h"

namespace ovra::features::schedules {

struct CalendarPush {
    // (date, title, description, start time, end time, interactive, recurrence rule) -> event id.
    std::function<std::string(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, bool, const std::optional<std::string>&)>
        create_event;
    // (event id, then the same) -> event id.
    std::function<std::string(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, bool, const std::optional<std::string>&)>
        update_event;
    // (toast key, level, placeholder values): the page's toast.
    std::function<void(const std::string&, const std::string&, const Json&)> toast;
};

// The calendar client's own calls with the given toast.
CalendarPush calendar_push(std::function<void(const std::string&, const std::string&, const Json&)> toast);

// Pushes the stored row when "customer_calendar_sync" is on and marks it "synced" or "error"
// (with the toast "schedule.calendar_sync_failed"); "disabled" when the setting is off and
// "pending" without a title or a date. A start time it cannot read raises before any write.
void sync_schedule_calendar(const std::string& schedule_id, bool interactive, const CalendarPush& push);

// The event's end for a start time: one hour later, "23:59" for a start in the last hour, ""
// for an all-day schedule. ValueError when the hour cannot be read.
std::string calendar_end_time(const std::string& start_time);
// "" or a 24-hour "HH:MM"; anything else raises ValueError with the message a page shows,
// so a schedule the calendar could not take is refused before it is saved.
void check_schedule_time(const Json& value);

}  // namespace ovra::features::schedules
