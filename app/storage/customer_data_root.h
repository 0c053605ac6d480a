#pragma once
// The customer-data root: its folder layout, the change of root with its two records
// ("app_settings.json" and the legacy "settings.ini"), and the storage information shown
// on the settings page.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/common/files.h"
#include "app/common/json.h"

namespace ovra::storage {

namespace fs = std::filesystem;

struct CustomerDataPaths {
    fs::path original_data_dir;  // the root
    fs::path test_db_dir;        // root / "db": one folder per customer
    fs::path customers_file;     // root / "고객리스트.csv"

    // {original_data_dir, test_db_dir, customers_file} as texts.
    Json to_json() const;
};

// A folder text as a path in the platform's written form: a leading "~" expanded, repeated
// separators and "." parts dropped, no trailing separator.
fs::path expand_folder_text(std::string_view text);

// The layout of `path`, creating the root and its "db" folder (OSError when they cannot be made).
CustomerDataPaths customer_data_paths(const fs::path& path);

// One storage row: label, kind, description, source, path, exists, status ("연결됨", "미생성",
// "확인 필요") and, as they apply, modified_at, size_bytes or file_count/folder_count, error.
// Operating-system errors end up in the row, never outside.
Json storage_path_info(std::string_view label, const fs::path& path, std::string_view kind,
                       std::string_view description, std::string_view source = "");

// {root_data: the four folder rows, temp_data: [], folders: the same rows, files: []}.
Json build_data_storage_info(const fs::path& original_data_dir, const fs::path& test_db_dir,
                             const fs::path& local_data_dir, const fs::path& integrated_analysis_dir);

// Records `path` as [Settings] save_path in "settings.ini", keeping the file's other sections
// and keys; the whole read-modify-write holds `data_io_lock`. Best effort: a file that cannot
// be read or written is left as it is, and one that is not a well-formed INI document is
// replaced by a fresh one. Never raises for the file's state.
void write_settings_ini_save_path(const fs::path& path, const fs::path& settings_ini_file,
                                  common::DataLock& data_io_lock);

struct CustomerDataRootHooks {
    // Makes the target the caller's current root (creating its folders) and returns its layout.
    std::function<CustomerDataPaths(const fs::path&)> set_customer_data_paths;
    std::function<Json()> get_app_settings;
    std::function<void(const fs::path&, const Json&)> write_json;
    fs::path settings_file;
    std::function<void(const fs::path&)> write_settings_ini_save_path;
    std::function<Json()> get_data_storage_info;
};

// Moves the customer-data root to the folder `path_value` names (nothing moves on disk) and
// returns {settings, storage_info}. A blank text raises ValueError("고객 데이터 폴더를 선택해
// 주세요.") before anything changes. The folders are created and the settings file written
// before the caller's paths are re-pointed, so a failure there leaves the old root in force.
Json update_customer_data_root(const Json& path_value, const CustomerDataRootHooks& hooks);

}  // namespace ovra::storage
