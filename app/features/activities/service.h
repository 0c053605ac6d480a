#pragma once
// The rules of the sales-activity rows: result normalisation, the read with its repair pass,
// add, update and delete. Storage and customers come in as collaborators.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/features/customer_register/files.h"

namespace ovra::features::activities {

inline constexpr const char* VALID_RESULTS[] = {"진행중", "보류", "계약완료", "계약불발"};

using customer_register::CustomerMaps;
using Fields = std::vector<std::string>;

struct ActivityStore {
    std::function<Json(const std::filesystem::path&, const Fields&)> read_csv;
    std::function<void(const std::filesystem::path&, const Fields&, const Json&)> write_csv;
    std::filesystem::path activities_file;
    Fields activities_fields;
    std::function<CustomerMaps()> build_customer_maps;
    std::function<Json(const Json&, const CustomerMaps&)> resolve_customer_context;
    std::function<std::string(const Json&)> next_id;
    // Every row after the repaired read (the runtime's own get_activities).
    std::function<Json()> get_activities_fn;
};

// One of the valid results: "완료" reads as "보류", anything unknown as "진행중".
std::string normalize_result(const Json& value);

// Rows in table order with customer columns, time, plan, change stamp and result repaired;
// the file is rewritten once when anything was.
Json get_activities(const ActivityStore& store);
Json add_activity(const Json& data, const ActivityStore& store);
// False when no row has exactly that id.
bool update_activity(const Json& activity_id, const Json& data, const ActivityStore& store);
// Removes every row with exactly that id; false, writing nothing, when none has it.
bool delete_activity(const Json& activity_id, const ActivityStore& store);

}  // namespace ovra::features::activities
