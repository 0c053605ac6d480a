#include "app/storage/storage_paths.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/platform/platform_paths.h"

namespace ovra::storage {

namespace {

// An override counts when set and not empty; its value is taken verbatim.
std::optional<fs::path> env_override(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return fs::path(value);
}

std::mutex g_layout_mutex;
std::shared_ptr<const StoragePaths> g_layout;

std::mutex g_temp_root_mutex;
std::optional<fs::path> g_records_temp_root;

}  // namespace

fs::path file_sets_dir() {
    return storage_paths().local_data_dir / "_pending_file_sets";
}

fs::path resolve_log_dir() {
    try {
        return storage_paths().log_data_dir;
    } catch (...) {
        return platform::installation_dir() / "log";
    }
}

fs::path home_dir() { return platform::home_dir(); }

fs::path local_appdata_dir() {
    return platform::local_appdata_dir();
}

fs::path documents_dir() {
    if (auto v = env_override("USERPROFILE"))
        return *v / "Documents";
    return home_dir() / "Documents";
}

StoragePaths StoragePaths::from_environment() {
    StoragePaths p;
    p.root_dir = platform::installation_dir();
    p.settings_ini_file = p.root_dir / "settings.ini";
    p.app_user_root = local_appdata_dir() / "Ovra";
    p.log_data_dir = env_override("OVRA_LOG_DIR").value_or(p.app_user_root / "logs");
    p.local_data_dir = env_override("OVRA_LOCAL_DATA_DIR").value_or(p.app_user_root / "data");
    p.cache_data_dir = env_override("OVRA_CACHE_DIR").value_or(p.app_user_root / "cache");
    p.temp_data_dir = p.cache_data_dir / "temp";
    p.browser_debug_dir = p.cache_data_dir / "browser_debug";
    p.analysis_scrapes_dir = p.cache_data_dir / "analysis_scrapes";
    p.view_source_dir = p.cache_data_dir / "view_source";
    p.web_profile_dir = p.cache_data_dir / "web_profile";
    p.default_customer_data_dir =
        env_override("OVRA_CUSTOMER_DATA_ROOT").value_or(documents_dir() / "Ovra" / "고객데이터");
    p.legacy_repo_data_dir = p.root_dir / "app" / "data";
    p.legacy_hira_debug_dir = p.legacy_repo_data_dir / "hira_debug";
    p.error_reports_queue_file = p.app_user_root / "error_reports_queue.jsonl";
    p.legacy_records_temp_root = p.temp_data_dir;
    return p;
}

const StoragePaths& storage_paths() {
    std::lock_guard guard(g_layout_mutex);
    if (!g_layout)
        g_layout = std::make_shared<const StoragePaths>(StoragePaths::from_environment());
    return *g_layout;
}

void reload_storage_paths() {
    auto fresh = std::make_shared<const StoragePaths>(StoragePaths::from_environment());
    std::lock_guard guard(g_layout_mutex);
    // Earlier layouts stay alive: references handed out before must not dangle.
    static std::vector<std::shared_ptr<const StoragePaths>> retired;
    if (g_layout)
        retired.push_back(g_layout);
    g_layout = std::move(fresh);
}

fs::path resolve_runtime_dir(const fs::path& preferred, const std::vector<fs::path>& fallbacks) {
    std::vector<fs::path> candidates{preferred};
    candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        fs::create_directories(candidate, ec);
        if (!ec && fs::is_directory(candidate, ec))
            return candidate;
    }
    fs::path last = preferred.filename();
    if (last.empty())
        last = preferred.parent_path().filename();
    fs::path fallback = fs::temp_directory_path() / "Ovra";
    if (!last.empty() && last != "." && last != "..")
        fallback /= last;
    std::error_code ec;
    fs::create_directories(fallback, ec);
    if (!ec && !fs::is_directory(fallback, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec)
        throw_os_error(ec.value(), fallback.string());
    return fallback;
}

void configure_records_temp_root(const std::optional<fs::path>& customer_data_root) {
    std::lock_guard guard(g_temp_root_mutex);
    if (!customer_data_root || customer_data_root->empty())
        g_records_temp_root.reset();
    else
        g_records_temp_root = *customer_data_root / "_temp_sessions";
}

fs::path get_records_temp_root() {
    {
        std::lock_guard guard(g_temp_root_mutex);
        if (g_records_temp_root)
            return *g_records_temp_root;
    }
    return storage_paths().legacy_records_temp_root;
}

std::string normalized_path(const fs::path& value) {
    std::string text = value.string();
    if (common::starts_with(text, "~"))
        text = home_dir().string() + text.substr(1);
    // The platform's written form: one separator kind, no repeats, no "." parts.
    const char sep = platform::kPathSeparator;
    std::string unified;
    for (char c : text)
        unified.push_back(c == '/' || c == '\\' ? sep : c);
    const bool absolute = !unified.empty() && unified[0] == sep;
    std::vector<std::string> parts;
    for (const std::string& part : common::split(unified, std::string(1, sep))) {
        if (part.empty() || part == ".")
            continue;
        parts.push_back(part);
    }
    std::string out = absolute ? std::string(1, sep) : std::string();
    out += common::join(parts, std::string(1, sep));
    return platform::kPathsCaseInsensitive ? common::lower(out) : out;
}

bool is_legacy_customer_data_dir(const fs::path& path) {
    const std::string candidate = normalized_path(path);
    const StoragePaths& p = storage_paths();
    return candidate == normalized_path(p.local_data_dir) || candidate == normalized_path(p.legacy_repo_data_dir);
}

}  // namespace ovra::storage
