#pragma once
// Runtime wiring for settings path management: the application settings store
// ("app_settings.json" over its defaults), the current customer-data folder with its
// change, the storage information and the privacy clean-up of the settings page.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/common/settings_rules.h"
#include "app/storage/customer_data_root.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::settings {

namespace fs = std::filesystem;

// (Re)loads the runtime from a storage layout: fixes the settings file paths, resolves and
// creates the customer-data folder, points the temporary record sessions at it and builds
// the defaults. Runs on first use with the process layout.
void load_settings_runtime(const storage::StoragePaths& layout = storage::storage_paths());

// --- fixed at load
fs::path settings_file();             // local data / "app_settings.json"
fs::path integrated_analysis_dir();   // local data / "integrated_analysis"
fs::path browser_login_store_file();  // local data / "browser_login_store.json"
// The defaults table DEFAULT_APP_SETTINGS (36 members); "customer_data_dir" is the folder of load time.
const Json& default_app_settings();
// The lock over the runtime's settings files ("app_settings.json", "settings.ini").
common::DataLock& data_io_lock();

// --- the customer-data folder
// The folder found at load: the settings' "customer_data_dir", else "settings.ini", else the default.
fs::path resolve_original_save_path();
storage::CustomerDataPaths current_customer_data_paths();
// Creates the folder and its "db" folder (OSError when they cannot be made), then re-points
// the current paths and the temporary record sessions.
storage::CustomerDataPaths set_customer_data_paths(const fs::path& path);
void write_settings_ini_save_path(const fs::path& path);
Json get_data_storage_info();
// {settings, storage_info}; a blank folder text raises ValueError("고객 데이터 폴더를 선택해 주세요.").
Json update_customer_data_root(const Json& path_value, const std::function<Json()>& get_app_settings = {},
                               const std::function<void(const fs::path&, const Json&)>& write_json = {});

// --- record rules from the server, plugged in by the rule data
struct RecordRuleHooks {
    // Before every read: fetch the user's rule overrides once per login (bounded wait).
    std::function<void()> ensure_synced;
    // Lays the rule bundle's and then the user's record rules over a read.
    std::function<Json(const Json&)> apply_overrides;
    // Sends the record rules of written settings as the user's overrides; returns the push result.
    std::function<Json(const Json&)> push_overrides;
    // A text that changes whenever `apply_overrides` could answer differently (a new rule
    // bundle, new user overrides). Without it, readers that reuse a settings read cannot
    // tell and read afresh every time.
    std::function<std::string()> stamp;
};
void set_record_rule_hooks(RecordRuleHooks hooks);
// "none" without overlays, the overlays' stamp behind a tag, or empty text when the
// overlays give no stamp.
std::string record_rule_overlay_stamp();

// --- the settings store
struct SettingsReadOptions {
    std::function<Json(const fs::path&, const Json&)> read_json;  // default _read_json
    Json default_app_settings;                                    // default the table
    std::string app_version;                                      // default _app_version
};
// The effective settings: the file over the defaults, normalised, the old surgery keyword
// default upgraded, the record-rule overlays applied. A new object on every call.
Json get_app_settings(const SettingsReadOptions& options = {});
// The member `key` of a fresh read, or `default_value` when absent.
Json get_app_setting(std::string_view key, const Json& default_value = nullptr,
                     const std::function<Json()>& get_app_settings_fn = {});

struct SettingsUpdateOptions {
    std::function<Json()> get_app_settings;
    std::function<void(const fs::path&, const Json&)> write_json;
    Json default_app_settings;
    common::RuleValidator rule_validator;
    common::CustomerDataRootUpdater customer_data_root_updater;
};
// Applies `patch` under the patch rules to a fresh read and writes the whole object back;
// a patch touching a record-rule list then pushes the record rules (failures ignored).
// Returns the object as written. A rule failure propagates and nothing is written.
Json update_app_settings(const Json& patch, const SettingsUpdateOptions& options = {});
Json sync_user_record_rule_overrides(const Json& settings);

Json _read_json(const fs::path& path, const Json& default_value);
void _write_json(const fs::path& path, const Json& data);
std::string _app_version(const Json& default_app_settings);

// The settings page's clean-up: options {include_temp_cache (on when absent),
// include_saved_login, include_google_auth} by truth; {ok, removed_files, removed_dirs, sections}.
Json clear_privacy_residue(const Json& options = nullptr);

// --- saved site logins: the site definitions and browser_login_store_file(). These return the
// stored password and serve the process only.
Json get_browser_login_site_defs();
Json get_browser_login_profiles();
Json get_browser_login_profile(const Json& site_key);
Json save_browser_login_profile(const Json& site_key, const Json& patch);
bool delete_browser_login_profile(const Json& site_key);

}  // namespace ovra::features::settings
