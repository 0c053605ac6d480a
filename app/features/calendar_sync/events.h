#pragma once
// The events of the user's primary calendar: create, change, delete and list, with every date
// and time a wall-clock value of "Asia/Seoul".

#include <optional>
#include <string>

#include "app/common/json.h"
#include "app/features/calendar_sync/event_rows.h"

namespace ovra::features::calendar_sync {

// The new event's id ("" when the reply has none). An empty (or blank) start time makes an
// all-day event ending on the next day.
std::string create_event(const std::string& date_str, const std::string& title, const std::string& description = "",
                         const std::string& start_time = "09:00", const std::string& end_time = "10:00",
                         bool interactive = false, const std::optional<std::string>& recurrence_rule = std::nullopt);
// Fetches the event, replaces title, description, start and end (and the recurrence when a
// rule is given: an empty one removes it) and writes it back whole; the reply's id or `event_id`.
std::string update_event(const std::string& event_id, const std::string& date_str, const std::string& title,
                         const std::string& description = "", const std::string& start_time = "09:00",
                         const std::string& end_time = "10:00", bool interactive = false,
                         const std::optional<std::string>& recurrence_rule = std::nullopt);
void delete_event(const std::string& event_id, bool interactive = false);
// Calendar event rows of the window: the given days when both are set, else `days_back`
// before and `days_forward` after today. Every page is fetched.
Json list_events(int days_back = 3650, int days_forward = 3650, bool interactive = false,
                 const std::string& start_date = "", const std::string& end_date = "");

}  // namespace ovra::features::calendar_sync
