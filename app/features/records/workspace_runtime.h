#pragma once
// The records workspace, the record status summary and the temporary-session entries bound to
// the customer register, the record-file store, the rule settings and the session store.

#include <filesystem>
#include <string>

#include "app/common/json.h"
#include "app/features/records/record_types.h"
#include "app/features/records/record_workspace.h"

namespace ovra::features::records {

Json get_record_workspace();
// The same workspace as typed values, for readers of every row (the CSV export).
RecordWorkspace build_record_workspace();
Json get_record_status_summary();
// The JSON text of `part` of one tab's workspace, built from that person's (or session's)
// files only: `key` is the page's tab key, "code:<code>" or "name:<name>", a temporary
// session's code being "__temp_records__:<session id>".
std::string record_workspace_entry_text(const std::string& key, const RecordPart& part = {});
// The entry of one temporary session (the store's first when `session` is null), or null.
Json build_temp_record_customer(const Json& session = nullptr);
// A record file's lines as ordered mappings (read as read_record_csv reads it).
Json read_record_csv_lines(const std::filesystem::path& path);

}  // namespace ovra::features::records
