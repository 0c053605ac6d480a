#include "app/main_window/customer_data_jobs.h"

#include "app/features/customers/runtime.h"
#include "app/features/insurance/runtime.h"

namespace ovra::main_window {

namespace customers = ovra::features::customers;

void bind_customer_data_jobs(WindowServices& services) {
    if (!services.purge_sample_data)
        services.purge_sample_data = [] { return customers::purge_sample_data(); };
    if (!services.load_pending_insurance_csvs)
        services.load_pending_insurance_csvs = [] { ovra::features::insurance::load_pending_insurance_csvs(); };
    if (!services.migrate_anniversaries_to_schedules)
        services.migrate_anniversaries_to_schedules = [] { return customers::migrate_anniversaries_to_schedules(); };
}

}  // namespace ovra::main_window
