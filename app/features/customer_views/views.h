#pragma once
// Read-side views of the customer register: the basic list (list rows joined with their
// metadata, the metadata repaired on the way), the full list with file and insurance
// figures, and the per-customer file statistics. Plain functions over the given sources.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/features/customer_register/files.h"
#include "app/features/customer_register/service.h"

namespace ovra::features::customer_views {

namespace fs = std::filesystem;

// One 27-key record per list row, newest `updated_at` first (then code, as text). Missing
// metadata rows are created, empty time stamps filled, rows of unlisted codes dropped; a
// write-back that fails with an operating-system error is left for the next call. Reads and
// writes through the store's list and metadata members; takes no lock. With `register_rows`,
// leaves there the register row each customer of the list was read from.
Json get_customers_basic(const customer_register::RegisterStore& store,
                         const std::vector<std::string>& customer_meta_fields,
                         std::vector<size_t>* register_rows = nullptr);

struct FullListSources {
    std::function<Json()> get_customers_basic;
    // customers -> {code: file statistics}
    std::function<Json(const Json&)> build_customer_file_stats;
    // -> {code or name: {insurance_snapshot_count, latest_insurance_at}}
    std::function<Json()> build_customer_insurance_stats;
    std::function<Json()> load_customer_meta;
    std::function<void(const Json&)> write_customer_meta;
    std::function<std::string()> now;
    // Held from the metadata read to its write-back only: the statistics before take locks
    // of their own.
    common::DataLock* data_lock = nullptr;
    // The register row of each customer the basic list gave, when the caller keeps them: moved
    // along when the list is sorted again.
    std::vector<size_t>* register_rows = nullptr;
};

// The basic list with file_count (text), file_status, latest_file_at, file_items,
// insurance_snapshot_count (integer), latest_insurance_at and has_insurance; a folder status
// that no longer fits is corrected and stored.
Json get_customers(const FullListSources& sources);

// A customer of the full list as the basic list has it: without the members the full list adds.
Json basic_customer_of(const Json& customer);

// Orders customer records by (updated_at, code) descending, as text; ties keep their order.
// `rows`, one entry per customer, is put in the same order.
void sort_customers_newest_first(Json& customers, std::vector<size_t>* rows = nullptr);

bool is_insurance_file_name(const Json& file_name);
// "파일없음", "기본/세부", "기본만", "세부만", "PDF" or "기타".
std::string describe_customer_file_status(const Json& stat);

struct FileStatsSources {
    fs::path test_db_dir;
    // Moves misplaced files; may give the files as they then lie, with their owners.
    std::function<std::optional<customer_register::StoredFiles>(const customer_register::CustomerMaps&)>
        ensure_customer_code_storage;
    std::function<std::vector<fs::path>()> iter_customer_file_paths;
    std::function<customer_register::FileOwner(const fs::path&, const customer_register::CustomerMaps&)>
        resolve_customer_file_owner;
};

// {trimmed code: {file_count, has_basic, has_detail, has_pdf, has_insurance,
// insurance_file_count, latest_insurance_at, latest_file_at, file_items}} for every listed
// customer, in list order.
Json build_customer_file_stats(const Json& customers, const FileStatsSources& sources);

}  // namespace ovra::features::customer_views
