#pragma once
// The column names of the national-insurance record tables: older tables, and the printed pages,
// name some columns otherwise than the tables stored today. Every reader of a record table takes
// the older names as the stored ones, so a table of either form reads the same.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::documents {

// Each older name (spaced or wrapped in its cell as printed) with its stored name.
const std::map<std::string, std::string>& old_record_column_names();

// The stored name of `name`; `name` itself when it is no older name.
std::string_view stored_record_column_name(std::string_view name);

// Gives a header's older names their stored ones, in place. An older name whose stored name the
// header already holds (or an earlier older name took) keeps its own: no header ends with one
// name twice, and the stored column stays the one read.
void to_stored_record_header(std::vector<std::string>& header);
void to_stored_record_header(std::vector<std::string_view>& header);

}  // namespace ovra::documents
