#include "app/main_window/customer_data_jobs.h"

#include "app/features/customers/original_migration.h"
#include "app/features/customers/original_migration_worker.h"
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
    RelocationService& relocation = services.relocation;
    if (!relocation.start_migration_worker)
        relocation.start_migration_worker = customers::start_migration_worker;
    if (!relocation.stop_migration_worker)
        relocation.stop_migration_worker = [](double timeout) { customers::stop_migration_worker(timeout); };
    if (!relocation.check_and_notify_on_ui_resume)
        relocation.check_and_notify_on_ui_resume = customers::check_and_notify_on_ui_resume;
    if (!relocation.mark_notified)
        relocation.mark_notified = [] { customers::mark_notified(customers::relocation_state_path()); };
}

}  // namespace ovra::main_window
