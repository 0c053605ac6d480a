#pragma once
// Where everything lives on disk. Computed once from the environment when first used.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovra::storage {

namespace fs = std::filesystem;

struct StoragePaths {
    fs::path root_dir;                   // installation folder (holds the executable)
    fs::path settings_ini_file;          // legacy "settings.ini"
    fs::path app_user_root;              // local app-data / "Ovra"
    fs::path log_data_dir;               // OVRA_LOG_DIR
    fs::path local_data_dir;             // OVRA_LOCAL_DATA_DIR
    fs::path cache_data_dir;             // OVRA_CACHE_DIR
    fs::path temp_data_dir;
    fs::path browser_debug_dir;
    fs::path analysis_scrapes_dir;
    fs::path view_source_dir;
    fs::path web_profile_dir;
    fs::path default_customer_data_dir;  // OVRA_CUSTOMER_DATA_ROOT
    fs::path legacy_repo_data_dir;
    fs::path legacy_hira_debug_dir;
    fs::path error_reports_queue_file;
    fs::path legacy_records_temp_root;

    // Computes the layout from the current environment.
    static StoragePaths from_environment();
};

// The process's layout. The first call computes it.
const StoragePaths& storage_paths();
// Recomputes the layout from the environment (start-up of a fresh per-user root in tests).
void reload_storage_paths();

// Where the journals of writes that land together wait while one is being carried out.
fs::path file_sets_dir();

// The log folder of the layout, or the installation's "log" folder when the layout cannot be
// computed.
fs::path resolve_log_dir();

// The platform's folders the layout starts from.
fs::path local_appdata_dir();
fs::path documents_dir();
fs::path home_dir();

// Creates `preferred` (or the first fallback that can be made) and returns it; when none
// can be made, the system temporary folder / "Ovra" / the last name of `preferred`.
fs::path resolve_runtime_dir(const fs::path& preferred, const std::vector<fs::path>& fallbacks = {});

// Root of the temporary record sessions: customer root / "_temp_sessions" once configured.
void configure_records_temp_root(const std::optional<fs::path>& customer_data_root);
fs::path get_records_temp_root();

// Comparison text of a path: "~" expanded, "\" separators, "." parts and repeated
// separators dropped, trailing separators stripped, lower-cased.
std::string normalized_path(const fs::path& value);
bool is_legacy_customer_data_dir(const fs::path& path);

}  // namespace ovra::storage
