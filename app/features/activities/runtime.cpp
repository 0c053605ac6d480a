#include "app/features/activities/runtime.h"

#include <mutex>

#include "app/common/files.h"
#include "app/features/activities/service.h"
#include "app/features/customer_register/service.h"
#include "app/features/customers/lookup.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::activities {

const std::vector<std::string> ACTIVITIES_FIELDS = {"id",
                                                    "customer_code",
                                                    "customer_name",
                                                    "phone_snapshot",
                                                    "activity_date",
                                                    "activity_time",
                                                    "activity_type",
                                                    "planned_detail",
                                                    "execution_detail",
                                                    "result",
                                                    "next_action",
                                                    "planned_at",
                                                    "created_at",
                                                    "updated_at"};

namespace {

common::DataLock& lock() {
    static common::DataLock mutex;
    return mutex;
}

ActivityStore store() {
    ActivityStore s;
    s.read_csv = [](const std::filesystem::path& path, const Fields& fields) {
        return common::read_csv(path, fields, lock());
    };
    s.write_csv = [](const std::filesystem::path& path, const Fields& fields, const Json& rows) {
        common::write_csv(path, fields, rows, lock());
    };
    s.activities_file = activities_file();
    s.activities_fields = ACTIVITIES_FIELDS;
    s.build_customer_maps = customers::load_customer_lookup_maps;
    s.resolve_customer_context = customer_register::resolve_customer_context;
    s.next_id = customer_register::next_id;
    s.get_activities_fn = [] { return get_activities(); };
    return s;
}

}  // namespace

std::filesystem::path activities_file() {
    return storage::storage_paths().local_data_dir / "activities.csv";
}

Json get_activities() {
    std::lock_guard guard(lock());
    return activities::get_activities(store());
}

void write_activities(const Json& rows) {
    common::write_csv(activities_file(), ACTIVITIES_FIELDS, rows, lock());
}

Json add_activity(const Json& data) {
    std::lock_guard guard(lock());
    return activities::add_activity(data, store());
}

bool update_activity(const Json& activity_id, const Json& data) {
    std::lock_guard guard(lock());
    return activities::update_activity(activity_id, data, store());
}

bool delete_activity(const Json& activity_id) {
    std::lock_guard guard(lock());
    return activities::delete_activity(activity_id, store());
}

}  // namespace ovra::features::activities
