#pragma once
// Recognising the built-in demo customers and removing them with everything of theirs.

#include <array>
#include <functional>
#include <string>

#include "app/common/json.h"

namespace ovra::features::customer_views {

// (name, e-mail, resident number) of each demo customer.
extern const std::array<std::array<const char*, 3>, 4> SAMPLE_CUSTOMER_SIGS;
// (customer name, hospital, disease) of each demo row of the legacy record table.
extern const std::array<std::array<const char*, 3>, 4> SAMPLE_RECORD_SIGS;

// [{"code", "name"}] of the customers matching a signature in all three fields, in list order.
Json find_sample_customers(const Json& customers);
bool _is_sample_record(const Json& row);

struct SamplePurgeStores {
    std::function<Json()> get_customers;
    std::function<bool(const std::string& code)> delete_customer;
    std::function<Json()> get_schedules;
    std::function<void(const std::string& id)> delete_schedule;
    std::function<Json()> get_activities;
    std::function<void(const std::string& id)> delete_activity;
    std::function<Json()> get_records;
    std::function<void(const Json& rows)> write_records;
};

// {"names", "customers", "schedules", "activities", "records"}; nothing is read beyond the
// customer list when no demo customer is present. The customers go last.
Json purge_sample_data(const SamplePurgeStores& stores);

}  // namespace ovra::features::customer_views
