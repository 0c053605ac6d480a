#include "app/features/records/workspace_runtime.h"

#include <memory>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customer_register/files.h"
#include "app/features/customers/runtime.h"
#include "app/features/records/record_csv.h"
#include "app/features/records/record_rule_settings.h"
#include "app/features/records/record_workspace.h"
#include "app/features/records/runtime.h"
#include "app/features/records/service.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"

namespace ovra::features::records {

namespace {

// The maps are built once per build (by build_customer_maps) and serve the identity lookups of
// every file.
RecordWorkspaceCollaborators bound_collaborators(
    std::shared_ptr<customer_register::CustomerMaps> maps = std::make_shared<customer_register::CustomerMaps>()) {
    RecordWorkspaceCollaborators c;
    c.get_record_rules = [] { return get_record_rules(); };
    c.build_customer_maps = [maps] {
        *maps = customers::_build_customer_maps();
        return std::pair{customer_register::customer_map_json(maps->by_code),
                         customer_register::customer_map_json(maps->by_name)};
    };
    c.ensure_customer_code_storage = [maps](const Json&, const Json&) {
        customers::ensure_customer_code_storage(maps.get());
    };
    c.test_db_dir = customers::file_store().test_db_dir();
    c.iter_customer_file_paths = [db = c.test_db_dir] { return common::iter_customer_file_paths(db); };
    c.is_basic_record_name = [](const std::string& name) {
        return customer_register::is_record_name(name, "basic_records");
    };
    c.is_detail_record_name = [](const std::string& name) {
        return customer_register::is_record_name(name, "detail_records");
    };
    c.is_prescription_record_name = [](const std::string& name) {
        return ovra::features::temp_sessions::_is_prescription_record_name(name);
    };
    c.resolve_customer_file_path_identity = [maps](const std::filesystem::path& path, const Json&, const Json&) {
        return customers::resolve_customer_file_path_identity(path, *maps);
    };
    c.read_external_csv = read_record_csv_lines;
    c.stream_record_csv = stream_record_csv;
    c.get_records = [] { return customer_register::get_records(); };
    c.resolve_customer_context = [maps](const Json& payload, const Json&, const Json&) {
        return customer_register::resolve_customer_context(payload, *maps);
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

std::string record_workspace_entry_text(const std::string& key, const RecordPart& part) {
    const std::string wanted = common::strip(key);
    std::string code;
    std::string name;
    if (wanted.starts_with("code:"))
        code = common::strip(wanted.substr(5));
    else if (wanted.starts_with("name:"))
        name = common::strip(wanted.substr(5));
    if (code.empty() && name.empty())
        throw ValueError("진료기록을 찾을 고객이 없습니다.");
    if (code.starts_with(features::temp_sessions::TEMP_CODE_PREFIX)) {
        const std::string session_id = code.substr(std::string_view(features::temp_sessions::TEMP_CODE_PREFIX).size());
        const Json store = read_temp_records_store();
        const Json sessions = store.is_object() ? store.value("sessions", Json::array()) : Json::array();
        for (const Json& session : sessions.is_array() ? sessions : Json::array()) {
            if (!session.is_object() ||
                common::strip(common::text_form(session.value("session_id", Json("")))) != session_id)
                continue;
            Json entry = build_temp_record_customer(session);
            if (entry.is_object())
                return common::json_compact(record_entry_part(std::move(entry), part));
        }
        throw ValueError("임시 세션의 진료기록을 찾을 수 없습니다. 세션이 닫혔는지 확인해 주세요.");
    }
    // The register is read once: for the person's name here and every file's identity below.
    auto maps = std::make_shared<customer_register::CustomerMaps>(customers::_build_customer_maps());
    RecordWorkspaceCollaborators c = bound_collaborators(maps);
    if (!code.empty()) {
        if (const auto found = maps->by_code.find(code); found != maps->by_code.end())
            name = common::strip(common::text_form(found->second.value("name", Json(""))));
        // A tab click waits for this build: it reads the person's own folder and the loose files
        // beside the folders, not the whole book, whose tidying the whole-book builds do.
        const std::filesystem::path db = c.test_db_dir;
        c.iter_customer_file_paths = [db, code] {
            std::vector<std::filesystem::path> paths =
                common::iter_customer_file_paths(common::customer_storage_dir(code, db));
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(db, ec)) {
                const std::string ext = common::lower(entry.path().extension().string());
                if (entry.is_regular_file(ec) && (ext == ".csv" || ext == ".pdf"))
                    paths.push_back(entry.path());
            }
            return paths;
        };
        c.ensure_customer_code_storage = [](const Json&, const Json&) {};
    }
    // Of the register's records the build looks up only this person's.
    c.build_customer_maps = [maps, code, name] {
        Json by_code = Json::object();
        Json by_name = Json::object();
        if (const auto found = maps->by_code.find(code); !code.empty() && found != maps->by_code.end())
            by_code[code] = found->second;
        if (const auto found = maps->by_name.find(name); !name.empty() && found != maps->by_name.end())
            by_name[name] = found->second;
        return std::pair{std::move(by_code), std::move(by_name)};
    };
    return common::json_compact(
        record_entry_part(records::record_workspace_entry(c, code, name, part.needs_detail_rows()), part));
}

Json get_record_status_summary() {
    // The summary finds each file's owner by code and name only: its maps keep no more of a
    // customer than the owner lookups read, and no JSON copy of them, as a large book's
    // register held four times over would cost the program a quarter of its memory.
    auto maps = std::make_shared<customer_register::CustomerMaps>();
    RecordWorkspaceCollaborators c = bound_collaborators(maps);
    c.build_customer_maps = [maps] {
        *maps = customers::_build_customer_owner_maps();
        return std::pair{Json::object(), Json::object()};
    };
    return records::get_record_status_summary(c);
}

Json read_record_csv_lines(const std::filesystem::path& path) {
    const common::CsvTable table = read_record_csv(path);
    Json lines = Json::array();
    for (const common::CsvTable::Row& row : table.rows)
        lines.push_back(table.row_json(row));
    return lines;
}

Json build_temp_record_customer(const Json& session) {
    TempRecordCustomerCollaborators c;
    c.read_temp_records_store = [] { return read_temp_records_store(); };
    c.get_record_rules = [] { return get_record_rules(); };
    c.read_external_csv = read_record_csv_lines;
    c.stream_record_csv = stream_record_csv;
    c.infer_record_kind = [](const std::string& name, const std::filesystem::path& path) {
        return ovra::features::temp_sessions::infer_record_kind(name, path);
    };
    c.make_temp_display_name = [](const std::string& name, const std::string& id, const std::string& group) {
        return make_temp_display_name(name, id, group);
    };
    return records::build_temp_record_customer(session, c);
}

}  // namespace ovra::features::records
