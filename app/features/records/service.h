#pragma once
// The records service. Temporary record sessions: staging uploads with one page
// progress across all PDFs, saving a session into a customer, the record path bundle and the
// record rows of a session, same-kind CSV merges, display names and the pseudo-customers.
// Collaborators outside the session store are passed in; the runtimes bind them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/common/json.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/temp_sessions/record_temp_session.h"

namespace ovra::features::records {

namespace fs = std::filesystem;

inline constexpr const char* DISCLOSURE_UPLOAD_SOURCE = "disclosure_pdf_upload";

// --- thin store operations
Json read_temp_records_store();
void write_temp_records_store(const Json& data);
void clear_temp_record_session();
bool clear_temp_record_session_by_id(const std::string& session_id);
// The legacy combined records table as the bound reader gives it.
Json get_records(const std::function<Json(const fs::path&, const std::vector<std::string>&)>& read_csv,
                 const fs::path& records_file, const std::vector<std::string>& records_fields);

// "disclosure" for a session uploaded on the disclosure page, else "records".
std::string source_group_of(const Json& session);

// --- display names
struct DisplayNameSources {
    std::function<Json()> list_temp_sessions;
    // Customers by trimmed name (only the keys are used).
    std::function<std::unordered_map<std::string, Json>()> customers_by_name;
};
// "<name> (임시)" or "<name> (임시-N)": N counts earlier sessions of the name (and group)
// and a customer of the name, skipping numbers a customer already has.
std::string make_temp_display_name(const std::string& base_name, const std::string& current_session_id,
                                   const std::optional<std::string>& source_group, const DisplayNameSources& sources);
// (base name, session id, source group) -> display name, with its sources bound.
using MakeDisplayName =
    std::function<std::string(const std::string&, const std::string&, const std::optional<std::string>&)>;
Json build_temp_record_customers(const std::function<Json()>& read_store,
                                 const std::function<Json(const Json&)>& build_temp_record_customer);

// --- same-kind merge: the rows of several record CSVs under the union of their columns,
// repeats dropped, as UTF-8 with BOM through the protected writer; nullopt on any failure.
std::optional<std::string> _concat_same_kind_csv(const std::vector<fs::path>& paths, const fs::path& out_path);

// --- the analyses' view of a session
// The nine-field record path bundle, or null (no session, no usable file, no basic file).
Json load_temp_session_record_paths(const std::string& target_session_id, const std::function<Json()>& read_store,
                                    const MakeDisplayName& make_display_name);
// The session's record CSVs by kind ({"basic", "detail", "rx"}: lists of paths, as the analyses
// read them), or null when no such session is stored.
Json temp_session_record_files(const std::string& target_session_id, const std::function<Json()>& read_store);
// Every row of the session's (or all sessions') record CSVs with the pseudo-customer's identity.
Json load_temp_session_records(const std::string& target_session_id,
                               const std::function<Json(const fs::path&)>& read_external_csv,
                               const MakeDisplayName& make_display_name);

// --- staging uploads
struct StageRecordFilesCollaborators {
    std::function<Json(const std::vector<std::string>&, const features::temp_sessions::StageOptions&)>
        stage_temp_session =
            [](const std::vector<std::string>& paths, const features::temp_sessions::StageOptions& options) {
                return ovra::features::temp_sessions::stage_temp_session(paths, options);
            };
    std::function<void(const fs::path& pdf, const fs::path& csv, const std::optional<std::string>& password,
                       const PageProgressCallback& page_progress_cb)>
        extract_temp_record_pdf;
    std::function<Json()> get_record_workspace;
};
// Stages the files as a new session and returns the collaborator's answer (the tab list) with
// "skipped_files" and "staged" (the new session's code, id and source).
Json stage_temp_record_files(const std::vector<std::string>& source_paths, const std::string& source,
                             const std::optional<std::string>& password,
                             const features::temp_sessions::ProgressCallback& progress_cb,
                             const StageRecordFilesCollaborators& collaborators);

// --- saving a session into a customer
struct SaveSessionCollaborators {
    std::function<Json()> get_customers;
    std::function<fs::path(const std::string& code, const std::string& name, const fs::path& source)>
        copy_customer_import_file;
    std::function<std::string(const std::string& record_kind)> canonical_record_label;
    std::function<fs::path(const std::string& code)> customer_storage_dir;
    std::function<std::string(const std::string& code, const std::string& name, const std::string& file_name)>
        normalized_import_name;
    std::function<fs::path(const fs::path&)> unique_path;
    std::function<void(const std::string& code, const std::string& name)> set_customer_analysis_pending;
    std::function<void()> sync_customer_files_index;
    std::function<Json()> get_record_workspace;
    bool store_original_uploads = false;
};
// Moves the session's record files into the customer, each under "<label> <upload's stem>.csv" in
// the customer store's naming, then the session's disclosure results; returns the workspace.
Json save_temp_record_session(const std::string& session_id, const std::string& customer_code,
                              const SaveSessionCollaborators& collaborators);

}  // namespace ovra::features::records
