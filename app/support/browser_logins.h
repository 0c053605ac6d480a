#pragma once
// Saved logins of the outside web sites the program knows: the site definitions and the store
// "browser_login_store.json", whose profiles are always protected for the current user.

#include <filesystem>

#include "app/common/json.h"

namespace ovra::support {

namespace fs = std::filesystem;

// {site key: {site_key, site_name, url_keywords, selectors: {username, password, birth_date}}},
// "support" then "analysis".
const Json& browser_login_site_defs();

// {"version", "profiles"}; a missing or unreadable store is the empty store.
Json read_browser_login_store(const fs::path& store_file);
// Replaces the file: {"version": 1, "scheme": "dpapi", "updated_at", "blob"}.
void write_browser_login_store(const fs::path& store_file, const Json& payload);

// {site_key, site_name, username, password, birth_date, saved, updated_at}.
Json normalize_browser_login_profile(const Json& site_defs, const std::string& site_key, const Json& raw);
Json get_browser_login_site_defs(const Json& site_defs);
// {"storage_path", "scheme": "dpapi", "profiles": one record per site definition}.
Json get_browser_login_profiles(const Json& site_defs, const fs::path& store_file);
// An unknown key (after trimming) raises ValueError("지원하지 않는 사이트 키입니다.").
Json get_browser_login_profile(const Json& site_defs, const fs::path& store_file, const Json& site_key);
// Takes the patch's username, password and birth date over the stored ones (the birth date kept
// to its first 8 digits); all three empty raises ValueError("저장할 로그인 정보가 없습니다.").
Json save_browser_login_profile(const Json& site_defs, const fs::path& store_file, const Json& site_key,
                                const Json& patch);
// True when a stored profile was removed; the file is rewritten either way.
bool delete_browser_login_profile(const Json& site_defs, const fs::path& store_file, const Json& site_key);

}  // namespace ovra::support
