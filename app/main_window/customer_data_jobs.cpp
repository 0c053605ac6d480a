#include "app/main_window/customer_data_jobs.h"

#include "app/features/customers/files.h"
#include "app/features/customers/records_filename_migration.h"
#include "app/features/customers/runtime.h"
#include "app/features/dashboard/runtime.h"

namespace ovra::main_window {

namespace customers = ovra::features::customers;

void bind_customer_data_jobs(WindowServices& services) {
    if (!services.purge_sample_data)
        services.purge_sample_data = [] { return customers::purge_sample_data(); };
    if (!services.migrate_anniversaries_to_schedules)
        services.migrate_anniversaries_to_schedules = [] { return customers::migrate_anniversaries_to_schedules(); };
    if (!services.run_records_filename_migration)
        services.run_records_filename_migration = customers::run_records_filename_migration;
    if (!services.test_db_dir)
        services.test_db_dir = [] { return ovra::features::dashboard::_test_db_dir(); };
    if (!services.sync_customer_files_index)
        services.sync_customer_files_index = [] { customers::sync_customer_files_index(); };
    if (!services.infer_customer_file_type)
        services.infer_customer_file_type = [](const std::string& name) {
            return customers::infer_customer_file_type(name);
        };
}

}  // namespace ovra::main_window
