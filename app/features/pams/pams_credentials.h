#pragma once
// The planner's stored PAMS login: one file in the local data folder holding only the
// per-user protected blob of {"sabun", "passwd"}. A file that no longer opens counts as none.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::features::pams {

// 16 ASCII bytes of this store alone.
inline constexpr std::string_view PAMS_LOGIN_ENTROPY = "Pk7-Login key 26";

std::filesystem::path pams_login_file();

// Stores the login, replacing any stored one; errors pass to the caller (an earlier file
// stays as it was when protecting fails).
void save_pams_login(const std::string& sabun, const std::string& passwd);
// {"sabun", "passwd"}, or none when nothing usable is stored. Never fails.
std::optional<Json> load_pams_login();
bool has_pams_login();
// Deletes the file; file-system errors are ignored.
void clear_pams_login();

}  // namespace ovra::features::pams
