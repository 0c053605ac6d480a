#pragma once
// Small readers of loosely shaped records shared by the insurance service files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::insurance::detail {

// A damaged entry in the coverage-report index: what the planner reads.
inline constexpr const char* kDamagedCaptureIndex =
    "보장분석 목록 파일이 손상되었습니다: 읽을 수 없는 항목이 있습니다. 보장분석 PDF를 다시 올려 주세요.";

// The member as text: "" when missing or null, text as it is, anything else in its CSV form.
std::string text_of(const Json& record, const char* key);
// The same, trimmed.
std::string trimmed(const Json& record, const char* key);
std::string value_text(const Json& value);
// The picked paths of a list, each trimmed, blanks dropped, in order.
std::vector<std::filesystem::path> picked_paths(const Json& source_paths);
// The member when it is a non-empty object, else an empty object.
Json record_of(const Json& record, const char* key);
// The member when it is an array, else an empty array.
Json list_of(const Json& record, const char* key);
// The file's modification time in local time "%Y-%m-%d %H:%M:%S"; nothing when it cannot be read.
std::optional<std::string> file_mtime_text(const std::filesystem::path& path);
// The snapshot record of a report file: page and frame address are its path, the source
// folder its parent ("" without a path).
Json file_snapshot_record(const std::string& id, const std::string& customer_code, const std::string& customer_name,
                          const std::string& captured_at, const char* page_title, const std::string& source_path,
                          Json sections, Json summary);
// Stable sort, descending by (captured_at, name) as text.
void sort_newest_first(Json& entries, const char* time_key, const char* name_key);

}  // namespace ovra::features::insurance::detail
