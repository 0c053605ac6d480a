#include "app/features/disclosure/runtime.h"

#include "app/features/customer_register/data_layer.h"
#include "app/features/customer_register/files.h"
#include "app/features/customers/runtime.h"
#include "app/features/disclosure/service.h"
#include "app/features/records/record_files.h"
#include "app/features/records/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"

namespace ovra::features::disclosure {

namespace {

records::CustomerRecordFilesCollaborators record_file_collaborators() {
    records::CustomerRecordFilesCollaborators c;
    c.load_temp_session_records = [](const std::string& id) { return _load_temp_session_records(id); };
    c.load_temp_session_files = [](const std::string& id) { return records::temp_session_record_files(id); };
    c.customer_storage_dir = [](const std::string& code) { return customer_register::_customer_storage_dir(code); };
    c.is_basic_record_name = [](const std::string& name) {
        return customer_register::is_record_name(name, "basic_records");
    };
    c.is_detail_record_name = [](const std::string& name) {
        return customer_register::is_record_name(name, "detail_records");
    };
    c.build_customer_reference_maps = [] {
        const customer_register::CustomerMaps maps = customers::_build_customer_reference_maps();
        return std::pair{customer_register::customer_map_json(maps.by_code),
                         customer_register::customer_map_json(maps.by_name)};
    };
    c.extract_customer_name = [](const std::string& name) {
        return ovra::features::temp_sessions::_extract_customer_name(name);
    };
    return c;
}

}  // namespace

std::filesystem::path get_disclosure_root_for(const std::string& customer_id) {
    const std::filesystem::path sessions = ovra::features::temp_sessions::temp_records_dir();
    const std::filesystem::path db = customer_register::_test_db_dir();
    return disclosure::get_disclosure_root_for(customer_id, sessions, db);
}

Json load_customer_records(const std::string& customer_code) {
    return records::load_customer_records(customer_code, record_file_collaborators());
}

Json _load_temp_session_records(const std::string& target_session_id) {
    return records::load_temp_session_record_paths(target_session_id);
}

Json list_customer_record_files(const std::string& customer_code) {
    return records::list_customer_record_files(customer_code, record_file_collaborators());
}

Json record_sources(const std::string& customer_id) {
    return records::record_sources(customer_id, record_file_collaborators());
}

bool record_files_changed_since(const std::string& customer_code, const std::timespec& since) {
    return records::customer_record_files_changed_since(customer_code, since, record_file_collaborators());
}

}  // namespace ovra::features::disclosure
