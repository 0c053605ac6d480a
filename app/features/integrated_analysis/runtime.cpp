#include "app/features/integrated_analysis/runtime.h"

#include "app/features/customers/runtime.h"
#include "app/features/dashboard/runtime.h"
#include "app/record_temp_session.h"
#include "app/storage_paths.h"

namespace ovra::features::integrated_analysis {

namespace {

common::DataLock& store_lock() {
    static common::DataLock lock;
    return lock;
}

}  // namespace

fs::path integrated_analysis_dir() {
    return storage_paths().local_data_dir / "integrated_analysis";
}

fs::path integrated_analysis_store_file() {
    return storage_paths().local_data_dir / "integrated_analysis_sessions.json";
}

IntegratedContext integrated_context() {
    IntegratedContext ctx;
    ctx.integrated_analysis_dir = integrated_analysis_dir();
    ctx.integrated_analysis_store_file = integrated_analysis_store_file();
    ctx.file_kinds = integrated_file_kinds();
    ctx.data_lock = &dashboard::data_io_lock();
    ctx.store_lock = &store_lock();
    ctx.get_customers = [] { return customers::get_customers(); };
    ctx.new_session_id = ovra::_session_id;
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

bool delete_integrated_analysis_session(const std::string& session_id) {
    return delete_integrated_analysis_session(integrated_context(), session_id);
}

long long delete_all_integrated_analysis_sessions() {
    return delete_all_integrated_analysis_sessions(integrated_context());
}

Json stage_integrated_analysis_files(const std::string& session_id, const std::string& kind, const Json& source_paths) {
    return stage_integrated_analysis_files(integrated_context(), session_id, kind, source_paths);
}

}  // namespace ovra::features::integrated_analysis
