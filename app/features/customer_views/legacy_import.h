#pragma once
// Bringing the previous version's customer list and customer folders (kept in the local data
// folder) into the current customer-data folder. The legacy data is only read.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/common/files.h"
#include "app/common/json.h"

namespace ovra::features::customer_views {

namespace fs = std::filesystem;

// Rows of a legacy "고객리스트.csv" in file order, each with every list column and
// "__legacy_folder_name"; an empty list when the file is missing. DecodeError
// "Unable to decode <name>" when no encoding fits.
Json read_legacy_original_customers_csv(const fs::path& path, const std::vector<std::string>& original_customer_fields);
// Normalised name, "|", the phone's digits; empty without a name.
std::string customer_identity_key(const Json& row);
// Copies the tree below `source` into `target`, never overwriting (a taken name gets "_2",
// "_3", ...); returns the number of files copied.
int copy_folder_merge(const fs::path& source, const fs::path& target);

Json get_legacy_customer_data_migration_info(const fs::path& source_dir, const fs::path& target_dir,
                                             const std::vector<std::string>& original_customer_fields);

struct LegacyImportStores {
    fs::path source_dir;
    fs::path target_dir;
    fs::path customers_file;
    std::vector<std::string> original_customer_fields;
    std::function<Json(const fs::path&)> read_original_customers_csv;
    std::function<void(const fs::path&, const Json&)> write_original_customers_csv;
    std::function<Json()> load_customer_meta;
    std::function<void(const Json&)> write_customer_meta;
    // Held across the read-merge-write of the list and the metadata.
    common::DataLock* data_lock = nullptr;
};

Json migrate_legacy_customer_data(const LegacyImportStores& stores);

}  // namespace ovra::features::customer_views
