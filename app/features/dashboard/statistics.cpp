#include "app/features/dashboard/statistics.h"

#include "app/bridge/feature_wiring.h"
#include "app/features/activities/runtime.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customer_register/service.h"
#include "app/features/customers/runtime.h"
#include "app/features/dashboard/service.h"
#include "app/features/schedules/runtime.h"

namespace ovra::features::dashboard {

Json get_dashboard_stats(const Json& month_prefix) {
    return get_dashboard_stats(month_prefix, DashboardSources{
                                                 [] { return customers::customer_list(); },
                                                 [] { return schedules::get_schedules(); },
                                                 [] { return activities::get_activities(); },
                                                 [] { return customer_register::get_records(); },
                                                 [](bool sync) { return customers::get_customer_files(sync); },
                                             });
}

Json get_customer_status_stats() {
    const StatisticsSources& wired = wired_table<StatisticsSources>();
    return get_customer_status_stats(StatusStatsSources{
        [] { return customers::customer_list(); },
        [] { return schedules::get_schedules(); },
        [] { return activities::get_activities(); },
        wired.record_status_summary,
        wired.insurance_snapshots,
        wired.safe_int,
        [](const Json& birth_date, const Json& resident_number) {
            return customer_register::calculate_customer_age_text(birth_date, resident_number);
        },
    });
}

Json get_customer_history(const Json& customer_key) {
    return get_customer_history(customer_key,
                                HistorySources{
                                    [] {
                                        // The list kept from these files holds every basic record.
                                        if (auto kept = customers::kept_customer_list())
                                            return std::shared_ptr<const Json>(kept, &kept->customers);
                                        if (auto shared = customers::shared_customer_list())
                                            return shared;
                                        return std::make_shared<const Json>(customers::get_customers_basic());
                                    },
                                    [] { return schedules::get_schedules(); },
                                    [] { return activities::get_activities(); },
                                    [] { return customer_register::_load_customer_history_logs(); },
                                });
}

}  // namespace ovra::features::dashboard
