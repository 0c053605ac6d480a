#include "app/features/records/workspace_runtime.h"

#include <memory>

#include "app/common/csv.h"
#include "app/common/files.h"
#include "app/features/customers/files.h"
#include "app/features/customers/runtime.h"
#include "app/features/dashboard/record_rule_settings.h"
#include "app/features/dashboard/runtime.h"
#include "app/features/records/record_workspace.h"
#include "app/features/records/runtime.h"
#include "app/features/records/service.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"

namespace ovra::features::records {

namespace {

RecordWorkspaceCollaborators bound_collaborators() {
    // The maps are built once per call and serve the identity lookups of every file.
    auto maps = std::make_shared<customers::CustomerMaps>();
    RecordWorkspaceCollaborators c;
    c.get_record_rules = [] { return dashboard::get_record_rules(); };
    c.build_customer_maps = [maps] {
        *maps = customers::_build_customer_maps();
        return std::pair{customers::customer_map_json(maps->by_code), customers::customer_map_json(maps->by_name)};
    };
    c.ensure_customer_code_storage = [maps](const Json&, const Json&) {
        customers::ensure_customer_code_storage(*maps);
    };
    c.test_db_dir = customers::file_store().test_db_dir();
    c.iter_customer_file_paths = [db = c.test_db_dir] { return common::iter_customer_file_paths(db); };
    c.is_basic_record_name = [](const std::string& name) { return customers::is_record_name(name, "basic_records"); };
    c.is_detail_record_name = [](const std::string& name) { return customers::is_record_name(name, "detail_records"); };
    c.is_prescription_record_name = [](const std::string& name) {
        return ovra::features::temp_sessions::_is_prescription_record_name(name);
    };
    c.resolve_customer_file_path_identity = [maps](const std::filesystem::path& path, const Json&, const Json&) {
        return customers::resolve_customer_file_path_identity(path, *maps);
    };
    c.read_external_csv = read_record_csv_lines;
    c.stream_record_csv = storage::for_each_external_csv_record;
    c.get_records = [] { return dashboard::get_records(); };
    c.resolve_customer_context = [maps](const Json& payload, const Json&, const Json&) {
        return customers::resolve_customer_context(payload, *maps);
    };
    c.build_temp_record_customers = [] {
        return records::build_temp_record_customers(
            [] { return read_temp_records_store(); },
            [](const Json& session) { return build_temp_record_customer(session); });
    };
    return c;
}

}  // namespace

Json get_record_workspace() {
    return records::get_record_workspace(bound_collaborators());
}

RecordWorkspace build_record_workspace() {
    return records::build_record_workspace(bound_collaborators());
}

Json get_record_status_summary() {
    return records::get_record_status_summary(bound_collaborators());
}

Json read_record_csv_lines(const std::filesystem::path& path) {
    const common::CsvTable table = storage::read_external_csv(path);
    Json lines = Json::array();
    for (const common::CsvTable::Row& row : table.rows)
        lines.push_back(table.row_json(row));
    return lines;
}

Json build_temp_record_customer(const Json& session) {
    TempRecordCustomerCollaborators c;
    c.read_temp_records_store = [] { return read_temp_records_store(); };
    c.get_record_rules = [] { return dashboard::get_record_rules(); };
    c.read_external_csv = read_record_csv_lines;
    c.stream_record_csv = storage::for_each_external_csv_record;
    c.infer_record_kind = [](const std::string& name, const std::filesystem::path& path) {
        return ovra::features::temp_sessions::infer_record_kind(name, path);
    };
    c.make_temp_display_name = [](const std::string& name, const std::string& id, const std::string& group) {
        return make_temp_display_name(name, id, group);
    };
    return records::build_temp_record_customer(session, c);
}

}  // namespace ovra::features::records
