#pragma once
// One customer's history for the customer detail view: the customer, counts of its
// schedules and sales activities, the latest of each, its upcoming schedules and one merged
// timeline, newest first.

#include <functional>
#include <optional>
#include <string>

#include "app/common/datetime.h"
#include "app/common/json.h"

namespace ovra::features::dashboard {

// A date or date-time text in one of the stored forms (blanks around allowed), or nothing.
std::optional<common::DateTime> parse_date_text(const std::string& value);
// A date and a time kept apart ("2024-03-05", "09:30"); a time that does not read is dropped.
std::optional<common::DateTime> parse_datetime_parts(const std::string& date_text, const std::string& time_text);

struct HistorySources {
    std::function<Json()> get_customers_basic;
    std::function<Json()> get_schedules;
    std::function<Json()> get_activities;
    std::function<Json()> load_customer_history_logs;
    // Today's local date; tests fix it.
    std::function<common::DateTime()> today = common::today_local;
};

// {"customer", "summary", "activities", "schedules", "upcoming_schedules", "timeline"}; the
// key is a code, id or name. Raises "고객을 찾을 수 없습니다." when no customer matches.
Json get_customer_history(const std::string& customer_key, const HistorySources& sources);
// The same over the stored customer list, schedules, activities and change log.
Json get_customer_history(const std::string& customer_key);

}  // namespace ovra::features::dashboard
