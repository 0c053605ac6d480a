#pragma once
// The record workspace as one CSV: a line per basic row ("기본") and per detail row ("세부")
// of every workspace entry, in workspace order.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::records {

// Every export field empty, then the entry's code and name, the record kind, and the row's
// date, year, hospital name and id.
Json record_workspace_export_base(const Json& customer, const std::string& record_type, const Json& row,
                                  const std::vector<std::string>& export_fields);

struct WorkspaceExport {
    std::function<Json()> get_record_workspace;
    std::function<Json(const Json& entry, const std::string& record_type, const Json& row)>
        record_workspace_export_base;
    std::function<void(const std::filesystem::path&, const std::vector<std::string>&, const Json&)> atomic_write_csv;
    std::vector<std::string> export_fields;
};
void export_records_workspace_csv(const std::string& dest_path, const WorkspaceExport& with);

}  // namespace ovra::features::records
