#pragma once
// The records runtime: the service's temporary-session operations bound to the session store, the
// customer data layer and the customers' record PDF extraction. The records workspace is
// handed in by its builder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/features/records/service.h"

namespace ovra::features::records {

// The display name of a session among the stored sessions and the customers' names.
std::string make_temp_display_name(const std::string& base_name, const std::string& current_session_id = "",
                                   const std::optional<std::string>& source_group = std::nullopt);
// The record path bundle of a session for the analyses (null when it has no basic records).
Json load_temp_session_record_paths(const std::string& target_session_id = "");
// The session's record CSVs by kind, or null.
Json temp_session_record_files(const std::string& target_session_id);
Json load_temp_session_records(const std::string& target_session_id = "");
// The customer data layer's collaborators for saving a session into a customer.
SaveSessionCollaborators save_collaborators(std::function<Json()> get_record_workspace);
Json save_temp_record_session(const std::string& session_id, const std::string& customer_code,
                              std::function<Json()> get_record_workspace);
Json stage_temp_record_files(const std::vector<std::string>& source_paths, const std::string& source,
                             const std::optional<std::string>& password,
                             const features::temp_sessions::ProgressCallback& progress_cb,
                             std::function<Json()> get_record_workspace);

// --- the pages' way in: every workspace below is built after the first-use rule sync.
inline constexpr const char* MANUAL_UPLOAD_SOURCE = "manual_upload";
// What the records page takes from the features above this one; the wiring room fills it.
struct RecordsSources {
    std::function<Json()> app_settings;
    std::function<Json(const Json& patch)> update_app_settings;
    std::function<std::filesystem::path()> downloads_dir;
};

// The folder record-file dialogs open in.
std::filesystem::path downloads_dir();
// Pulls the rule bundle and then the surgery master from the server (5 s each) once per run
// and again after each reset; a failure is written to standard output and not retried.
void ensure_surgery_master_synced();
// Makes the next workspace sync the rule data again and empties the surgery-name match cache.
void clear_record_classification_cache();
// From now on, a save of the settings that feed the record rules drops the classification cache.
void listen_for_changes();
// The rule sync, then the records workspace.
Json synced_record_workspace();
// Stages the files as a new session; the workspace after it with "skipped_files".
Json stage_temp_record_files(const std::vector<std::string>& source_paths,
                             const std::string& source = MANUAL_UPLOAD_SOURCE,
                             const std::optional<std::string>& password = std::nullopt,
                             const features::temp_sessions::ProgressCallback& progress_cb = {});
// Stores the session's files with the customer and ends the session; the workspace after it.
Json save_temp_record_session(const std::string& session_id, const std::string& customer_code);

}  // namespace ovra::features::records
