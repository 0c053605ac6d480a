#include "app/features/schedules/runtime.h"

#include <mutex>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/features/customer_register/service.h"
#include "app/features/customers/lookup.h"
#include "app/features/schedules/service.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::schedules {

const std::vector<std::string> SCHEDULES_FIELDS = {"id",
                                                   "customer_code",
                                                   "customer_name",
                                                   "schedule_date",
                                                   "schedule_time",
                                                   "schedule_type",
                                                   "title",
                                                   "description",
                                                   "status",
                                                   "recurring",
                                                   "calendar_sync",
                                                   "calendar_event_id",
                                                   "calendar_sync_status",
                                                   "source",
                                                   "type_user_overridden",
                                                   "created_at",
                                                   "updated_at"};

namespace {

common::DataLock& lock() {
    static common::DataLock mutex;
    return mutex;
}

ScheduleStore store() {
    ScheduleStore s;
    s.read_csv = [](const std::filesystem::path& path, const Fields& fields) {
        return common::read_csv(path, fields, lock());
    };
    s.write_csv = [](const std::filesystem::path& path, const Fields& fields, const Json& rows) {
        common::write_csv(path, fields, rows, lock());
    };
    s.schedules_file = schedules_file();
    s.schedules_fields = SCHEDULES_FIELDS;
    s.build_customer_maps = _build_customer_maps;
    s.resolve_customer_context = customer_register::resolve_customer_context;
    s.next_id = customer_register::next_id;
    s.normalize_customer_name_text = customer_register::normalize_customer_name_text;
    s.get_schedules_fn = [] { return get_schedules(); };
    return s;
}

Json read_settings() {
    std::error_code ec;
    const std::filesystem::path path = settings_file();
    if (!std::filesystem::is_regular_file(path, ec))
        return Json::object();
    std::string bytes;
    try {
        bytes = common::read_file_bytes(path);
    } catch (const OSError&) {
        return Json::object();
    }
    const std::string text = common::decode(bytes, "utf-8");
    try {
        Json value = common::json_parse(text);
        return value.is_object() ? value : Json::object();
    } catch (const JsonError&) {
        return Json::object();
    }
}

}  // namespace

std::filesystem::path schedules_file() {
    return storage::storage_paths().local_data_dir / "schedules.csv";
}

std::filesystem::path settings_file() {
    return storage::storage_paths().local_data_dir / "app_settings.json";
}

customer_register::CustomerMaps _build_customer_maps() {
    return customers::load_customer_lookup_maps();
}

Json get_schedules() {
    std::lock_guard guard(lock());
    return schedules::get_schedules(store());
}

Json get_schedule(const Json& schedule_id) {
    std::lock_guard guard(lock());
    return schedules::get_schedule(schedule_id, store());
}

void write_schedules(const Json& rows) {
    common::write_csv(schedules_file(), SCHEDULES_FIELDS, rows, lock());
}

Json add_schedule(const Json& data) {
    std::lock_guard guard(lock());
    return schedules::add_schedule(data, store());
}

bool update_schedule(const Json& schedule_id, const Json& data) {
    std::lock_guard guard(lock());
    return schedules::update_schedule(schedule_id, data, store());
}

bool delete_schedule(const Json& schedule_id) {
    std::lock_guard guard(lock());
    return schedules::delete_schedule(schedule_id, store());
}

Json import_google_calendar_events(const Json& events) {
    std::lock_guard guard(lock());
    return schedules::import_google_calendar_events(events, store());
}

Json get_app_setting(const std::string& key, const Json& fallback) {
    const Json settings = read_settings();
    auto it = settings.find(key);
    return it == settings.end() ? fallback : *it;
}

}  // namespace ovra::features::schedules
