#pragma once
// The integrated analysis bound to this program's storage: the store file and the sessions
// folder in the local data folder, the kinds table, the customer-data lock, the customer
// register and record-file store, the record rules, the coverage-report parser and the
// records and insurance workspaces. Each call binds anew, so a moved data folder or a changed
// setting applies at once.

#include <filesystem>
#include <string>

#include "app/common/json.h"
#include "app/features/integrated_analysis/service.h"

namespace ovra::features::integrated_analysis {

fs::path integrated_analysis_dir();
fs::path integrated_analysis_store_file();
IntegratedContext integrated_context();

Json read_integrated_analysis_store();
void write_integrated_analysis_store(const Json& data);
Json new_integrated_session();
Json& get_or_create_integrated_session(Json& store, const std::string& session_id, Json& dropped);
fs::path session_upload_dir(const std::string& session_id, const std::string& kind);
Json normalize_integrated_session_view(const Json& session);
Json create_integrated_analysis_session();
Json get_integrated_analysis_workspace();
std::string integrated_analysis_workspace_text();
bool delete_integrated_analysis_session(const std::string& session_id);
long long delete_all_integrated_analysis_sessions();
Json stage_integrated_analysis_files(const std::string& session_id, const std::string& kind, const Json& source_paths);
Json stage_integrated_analysis_uploads(const std::string& session_id, const std::string& kind, const Json& file_items,
                                       const std::string& password, const UploadProgress& progress);
insurance::RowSets _extract_integrated_insurance_rows(const fs::path& pdf_path, const std::string& session_id);
Json analyze_integrated_analysis_session(const std::string& session_id);
Json create_integrated_analysis_session_for_customer(const std::string& customer_key);
Json save_integrated_analysis_session(const std::string& session_id, const Json& payload);

}  // namespace ovra::features::integrated_analysis
