#pragma once
// The dashboard statistics bound to the stored customers, schedules, activities, records,
// customer files, coverage snapshots and change log.

#include "app/common/json.h"

namespace ovra::features::dashboard {

Json get_dashboard_stats(const Json& month_prefix = "");
Json get_customer_status_stats();
Json get_customer_history(const Json& customer_key);

}  // namespace ovra::features::dashboard
