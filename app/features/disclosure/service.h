#pragma once
// Where the stored disclosure results of one person live: the customers' "db" folder for a
// customer code, the session's own folder for a temporary record session.

#include <filesystem>
#include <string_view>

namespace ovra::features::disclosure {

inline constexpr std::string_view TEMP_RECORDS_PREFIX = "__temp_records__";

// The trimmed id starting with "__temp_records__": a temporary record session's id.
bool is_temp_session_id(std::string_view customer_id);

// `temp_records_dir`/<session id> for "__temp_records__:<id>", `temp_records_dir`/"_orphan"
// for a session id without one, `test_db_dir` for anything else. Creates nothing. A session
// id that is not a plain folder name raises ValueError.
std::filesystem::path get_disclosure_root_for(std::string_view customer_id,
                                              const std::filesystem::path& temp_records_dir,
                                              const std::filesystem::path& test_db_dir);

}  // namespace ovra::features::disclosure
