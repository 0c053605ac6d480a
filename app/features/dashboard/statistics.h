#pragma once
// The dashboard statistics bound to the stored customers, schedules, activities, records,
// customer files, coverage snapshots and change log.

#include <functional>

#include "app/common/json.h"

namespace ovra::features::dashboard {

// What the statistics take from the features above this one; the wiring room fills it.
struct StatisticsSources {
    std::function<Json()> record_status_summary;
    std::function<Json(bool sync)> insurance_snapshots;
    std::function<long long(const Json&)> safe_int;
};

Json get_dashboard_stats(const Json& month_prefix = "");
Json get_customer_status_stats();
Json get_customer_history(const Json& customer_key);

}  // namespace ovra::features::dashboard
