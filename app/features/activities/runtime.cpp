#include "app/features/activities/runtime.h"

#include "app/common/files.h"
#include "app/common/text_form.h"
#include "app/storage_paths.h"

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

}  // namespace

std::filesystem::path activities_file() {
    return storage_paths().local_data_dir / "activities.csv";
}

Json get_activities() {
    return common::read_csv(activities_file(), ACTIVITIES_FIELDS, lock());
}

void write_activities(const Json& rows) {
    common::write_csv(activities_file(), ACTIVITIES_FIELDS, rows, lock());
}

bool delete_activity(const Json& activity_id) {
    return common::delete_csv_rows_by_id(activities_file(), ACTIVITIES_FIELDS, common::text_form(activity_id), lock());
}

}  // namespace ovra::features::activities
