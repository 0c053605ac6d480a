#pragma once
// Customer workspaces (what is kept under one customer name: loose record files in the "db"
// folder, a folder of that name in the customer-data root, the customer's storage folder):
// the list, where to show one, rename and delete. Names reaching a path must be plain folder names, and nothing outside
// the customer-data root is ever touched.

#include <filesystem>
#include <functional>
#include <string>

#include "app/common/json.h"
#include "app/features/customer_register/files.h"

namespace ovra::features::customer_views {

namespace fs = std::filesystem;

struct WorkspaceStores {
    fs::path original_data_dir;
    fs::path test_db_dir;
    std::function<Json()> get_customers;
    std::function<customer_register::CustomerMaps()> build_customer_maps;
    std::function<void(const customer_register::CustomerMaps&)> ensure_customer_code_storage;
    std::function<Json(const fs::path&, const customer_register::CustomerMaps&)> resolve_customer_file_path_identity;
    std::function<void()> sync_customer_files_index;
    std::function<bool(const std::string& code, const Json& data)> update_customer;
    std::function<Json()> get_schedules;
    std::function<void(const Json&)> write_schedules;
    std::function<Json()> get_activities;
    std::function<void(const Json&)> write_activities;
};

// A name that may stand as one folder of the customer-data root.
bool is_workspace_name(const std::string& name);

// Loose record files of `old_name` in the "db" folder get `new_name`; with a code given,
// files bracketed with another code stay. Returns how many were renamed.
int rename_workspace_files(const std::string& old_name, const std::string& new_name, const fs::path& test_db_dir,
                           const std::string& customer_code = "");
// The customer (by code when given, else the first of that name), then the schedules and
// activities still carrying the old name (those of another customer's code stay).
void rename_customer_references(const std::string& old_name, const std::string& new_name, const WorkspaceStores& stores,
                                const std::string& customer_code = "");
// ValueError "작업공간 이름을 확인해 주세요." for a name that is not a plain folder name and
// "같은 이름의 작업공간이 이미 있습니다." when the new folder is taken (nothing changed then).
bool rename_customer_workspace(const Json& old_name, const Json& new_name, const WorkspaceStores& stores,
                               const std::string& customer_code = "");
// One row per name among the stored files and the root's folders (never "db"): {name,
// customer_code, customer_exists, file_count, latest_file_at, file_summary, status_label,
// status_rank, missing_types, warning_label, has_basic, has_detail, has_pdf}, the most
// complete first, then the oldest, then by name.
Json get_customer_workspaces(const WorkspaceStores& stores);
// {"mode": "folder", "path"} for the customer's storage folder or the root's folder of that
// name, else {"mode": "select", "path"} for the first stored file of that name; null otherwise.
Json get_customer_workspace_open_target(const Json& name, const WorkspaceStores& stores);
// Removes the customer's storage folder, the stored files of that name (not another
// customer's) and the root's folder of that name; the list row stays.
bool delete_customer_workspace(const Json& name, const WorkspaceStores& stores, const std::string& customer_code = "");

}  // namespace ovra::features::customer_views
