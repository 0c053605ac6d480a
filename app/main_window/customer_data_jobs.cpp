#include "app/main_window/customer_data_jobs.h"

#include "app/features/customers/runtime.h"
#include "app/features/insurance/runtime.h"
#include "app/features/storage_migrations/original_migration.h"
#include "app/features/storage_migrations/original_migration_worker.h"

namespace ovra::main_window {

namespace customers = ovra::features::customers;
namespace migrations = ovra::features::storage_migrations;

void bind_customer_data_jobs(WindowServices& services) {
    if (!services.purge_sample_data)
        services.purge_sample_data = [] { return customers::purge_sample_data(); };
    if (!services.load_pending_insurance_csvs)
        services.load_pending_insurance_csvs = [] { ovra::features::insurance::load_pending_insurance_csvs(); };
    if (!services.migrate_anniversaries_to_schedules)
        services.migrate_anniversaries_to_schedules = [] { return customers::migrate_anniversaries_to_schedules(); };
    RelocationService& relocation = services.relocation;
    if (!relocation.start_migration_worker)
        relocation.start_migration_worker = [](RelocationService::Notify notify,
                                               RelocationService::VisibleCheck visible,
                                               std::shared_ptr<std::atomic<bool>> stop_event) {
            return migrations::start_migration_worker(customers::relocation_sources(), std::move(notify),
                                                      std::move(visible), std::move(stop_event));
        };
    if (!relocation.stop_migration_worker)
        relocation.stop_migration_worker = [](double timeout) { migrations::stop_migration_worker(timeout); };
    if (!relocation.check_and_notify_on_ui_resume)
        relocation.check_and_notify_on_ui_resume = migrations::check_and_notify_on_ui_resume;
    if (!relocation.mark_notified)
        relocation.mark_notified = [] { migrations::mark_notified(migrations::relocation_state_path()); };
}

}  // namespace ovra::main_window
