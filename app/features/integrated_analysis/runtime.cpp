#include "app/features/integrated_analysis/runtime.h"

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/insurance/runtime.h"
#include "app/features/records/record_rule_settings.h"
#include "app/features/records/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::integrated_analysis {

namespace {

common::DataLock& store_lock() {
    static common::DataLock lock;
    return lock;
}

}  // namespace

fs::path integrated_analysis_dir() {
    return storage::storage_paths().local_data_dir / "integrated_analysis";
}

fs::path integrated_analysis_store_file() {
    return storage::storage_paths().local_data_dir / "integrated_analysis_sessions.json";
}

IntegratedContext integrated_context() {
    IntegratedContext ctx;
    ctx.integrated_analysis_dir = integrated_analysis_dir();
    ctx.integrated_analysis_store_file = integrated_analysis_store_file();
    ctx.file_kinds = integrated_file_kinds();
    ctx.data_lock = &customer_register::data_io_lock();
    ctx.store_lock = &store_lock();
    ctx.get_customers = [] { return customers::customer_list(); };
    ctx.new_session_id = ovra::features::temp_sessions::_session_id;
    ctx.get_record_rules = [] { return records::get_record_rules(); };
    ctx.build_outputs_for_pdf = [](const fs::path& path, const std::optional<std::string>& birth_date) {
        return documents::parse_insurance_pdf::build_outputs_for_pdf(path, birth_date);
    };
    ctx.get_record_workspace = [] { return records::synced_record_workspace(); };
    ctx.get_insurance_workspace = [] { return insurance::get_insurance_workspace(false); };
    ctx.add_customer = [](const Json& customer) { return customers::add_customer(customer); };
    ctx.copy_customer_import_file = [](const Json& code, const Json& name, const fs::path& source) {
        return customers::copy_customer_import_file(code, name, source);
    };
    ctx.sync_customer_files_index = [] { customers::sync_customer_files_index(); };
    ctx.store_original_uploads = customers::is_store_original_uploads_enabled;
    ctx.extract_record_pdf = [](const fs::path& pdf, const fs::path& csv, const std::string& password,
                                const customer_register::PdfPageProgress& page_progress) {
        customers::record_pdf_extraction().extract_temp_record_pdf(pdf, csv, password, page_progress);
    };
    return ctx;
}

Json read_integrated_analysis_store() {
    return read_integrated_analysis_store(integrated_context());
}

void write_integrated_analysis_store(const Json& data) {
    write_integrated_analysis_store(integrated_context(), data);
}

Json new_integrated_session() {
    return new_integrated_session(integrated_context());
}

Json& get_or_create_integrated_session(Json& store, const std::string& session_id, Json& dropped) {
    return get_or_create_integrated_session(integrated_context(), store, session_id, dropped);
}

fs::path session_upload_dir(const std::string& session_id, const std::string& kind) {
    return session_upload_dir(integrated_context(), session_id, kind);
}

Json normalize_integrated_session_view(const Json& session) {
    return normalize_integrated_session_view(session, integrated_file_kinds());
}

Json create_integrated_analysis_session() {
    return create_integrated_analysis_session(integrated_context());
}

Json get_integrated_analysis_workspace() {
    return get_integrated_analysis_workspace(integrated_context());
}

std::string integrated_analysis_workspace_text() {
    return integrated_analysis_workspace_text(integrated_context());
}

bool delete_integrated_analysis_session(const std::string& session_id) {
    return delete_integrated_analysis_session(integrated_context(), session_id);
}

long long delete_all_integrated_analysis_sessions() {
    return delete_all_integrated_analysis_sessions(integrated_context());
}

Json stage_integrated_analysis_files(const std::string& session_id, const std::string& kind, const Json& source_paths) {
    return stage_integrated_analysis_files(integrated_context(), session_id, kind, source_paths);
}

Json stage_integrated_analysis_uploads(const std::string& session_id, const std::string& kind, const Json& file_items,
                                       const std::string& password, const UploadProgress& progress) {
    return stage_integrated_analysis_uploads(integrated_context(), session_id, kind, file_items, password, progress);
}

insurance::RowSets _extract_integrated_insurance_rows(const fs::path& pdf_path, const std::string& session_id) {
    return extract_integrated_insurance_rows(integrated_context(), pdf_path, session_id);
}

Json analyze_integrated_analysis_session(const std::string& session_id) {
    return analyze_integrated_analysis_session(integrated_context(), session_id);
}

Json create_integrated_analysis_session_for_customer(const std::string& customer_key) {
    return create_integrated_analysis_session_for_customer(integrated_context(), customer_key);
}

Json save_integrated_analysis_session(const std::string& session_id, const Json& payload) {
    return save_integrated_analysis_session(integrated_context(), session_id, payload);
}

}  // namespace ovra::features::integrated_analysis
