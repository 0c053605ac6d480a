#include "app/features/settings/runtime.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "app/common/app_identity.h"
#include "app/common/errors.h"
#include "app/common/logging.h"
#include "app/common/server_base.h"
#include "app/features/records/record_rules.h"
#include "app/features/settings/engine_settings.h"
#include "app/features/settings/rule_data_hooks.h"
#include "app/storage/privacy_cleanup.h"
#include "app/storage/security.h"

namespace ovra::features::settings {

namespace {

// Record-rule lists the user may override on the server.
const std::vector<std::string> kRecordRuleKeys = {
    "car_accident_keywords", "surgery_keywords",       "surgery_exclude_keywords", "procedure_keywords",
    "car_accident_rules",    "surgery_category_rules", "surgery_tier_rules",       "procedure_category_rules"};

constexpr const char* kWebBase = common::PRODUCT_WEB_BASE;

struct Runtime {
    storage::StoragePaths layout;
    fs::path settings_file;
    fs::path integrated_analysis_dir;
    fs::path browser_login_store_file;
    Json defaults;
};

// Held while a runtime loads, so the first users of the module load it once.
std::mutex g_load_mutex;
std::mutex g_runtime_mutex;
std::shared_ptr<const Runtime> g_runtime;

void load_locked(const storage::StoragePaths& layout);
// The current customer-data paths change at run time; readers take a copy.
std::mutex g_paths_mutex;
storage::CustomerDataPaths g_paths;
std::mutex g_hooks_mutex;
RecordRuleHooks g_hooks = rule_data_record_rule_hooks();

Json build_defaults(const fs::path& original_data_dir) {
    namespace records = features::records;
    const Json excludes = {"혈액투석", "복막투석", "동정맥단락", "카테터", "수액제 주입",
                           "주사",     "관리료",   "부항",       "뜸",     "침"};
    Json widgets = Json::object();
    for (const char* id :
         {"H1", "H2", "H3", "H4", "H5", "H6", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8", "M9", "M10", "M11"})
        widgets[id] = true;
    Json shortcuts = Json::array();
    for (const auto& [key, name, url] :
         {std::tuple{"hira", "진료정보", std::string(common::kHiraSiteUrl)},
          std::tuple{"analysis", "보장분석", std::string()}, std::tuple{"support", "설계지원", std::string()}}) {
        Json shortcut = Json::object();
        shortcut["key"] = key;
        shortcut["name"] = name;
        shortcut["url"] = url;
        shortcut["pinned"] = true;
        shortcuts.push_back(shortcut);
    }

    Json d = Json::object();
    d["app_version"] = "1.3.7";
    d["customer_data_dir"] = original_data_dir.string();
    d["web_base"] = kWebBase;
    d["hira_url"] = "";
    d["support_url"] = "";
    d["analysis_url"] = "";
    d["theme"] = "original";
    d["hira_launch_mode"] = "internal";
    d["support_launch_mode"] = "internal";
    d["analysis_launch_mode"] = "internal";
    d["shortcuts"] = shortcuts;
    d["favorite_menus"] = {"disclosure_analysis", "records"};
    d["collapsed_categories"] = Json::array();
    d["expand_all_menus_on_start"] = false;
    d["show_dashboard_on_start"] = true;
    d["startup_page"] = "dashboard";
    d["quick_actions_enabled"] = false;
    d["support_notifications_enabled"] = false;
    d["font_scale"] = "100";
    d["default_schedule_view"] = "week";
    d["toast_duration"] = "3200";
    d["customer_calendar_sync"] = false;
    d["customer_status_widgets"] = widgets;
    d["customer_list_columns"] = {"name",          "gender",      "birth_date",   "age",
                                  "phone",         "file_status", "grade",        "consent_status",
                                  "folder_status", "created_at",  "last_contact", "memo"};
    // The record rules the dashboard also starts from, but with "뜸" and the fuller category rules.
    const Json rules = records::default_record_rule_settings();
    d["tertiary_hospital_list"] = rules["tertiary_hospital_list"];
    d["car_accident_keywords"] = rules["car_accident_keywords"];
    d["surgery_keywords"] = rules["surgery_keywords"];
    d["surgery_exclude_keywords"] = excludes;
    d["procedure_keywords"] = excludes;
    d["car_accident_rules"] = rules["car_accident_rules"];
    d["surgery_category_rules"] = {"상해 = 봉합, 고정, 재건, 골절", "질병 = 절제, 생검, 천자, 마취"};
    d["surgery_tier_rules"] = rules["surgery_tier_rules"];
    d["procedure_category_rules"] = {"투석 = 혈액투석, 복막투석, 동정맥단락, 헤모시스, 헤모필터",
                                     "주사/수액 = 주사, 수액제 주입, 카테터", "관리료 = 관리료",
                                     "한방처치 = 부항, 뜸, 침"};
    d["store_original_uploads"] = false;
    d["local_encryption_enabled"] = false;
    d["simple_customer_form"] = false;
    return d;
}

std::shared_ptr<const Runtime> runtime() {
    {
        std::lock_guard guard(g_runtime_mutex);
        if (g_runtime)
            return g_runtime;
    }
    std::lock_guard load_guard(g_load_mutex);
    {
        std::lock_guard guard(g_runtime_mutex);
        if (g_runtime)
            return g_runtime;
    }
    load_locked(storage::storage_paths());
    std::lock_guard guard(g_runtime_mutex);
    return g_runtime;
}

RecordRuleHooks hooks() {
    std::lock_guard guard(g_hooks_mutex);
    return g_hooks;
}

bool touches_record_rules(const Json& patch) {
    if (!patch.is_object())
        return false;
    return std::any_of(kRecordRuleKeys.begin(), kRecordRuleKeys.end(),
                       [&patch](const std::string& key) { return patch.contains(key); });
}

void load_locked(const storage::StoragePaths& layout) {
    auto fresh = std::make_shared<Runtime>();
    fresh->layout = layout;
    fresh->settings_file = layout.local_data_dir / "app_settings.json";
    fresh->integrated_analysis_dir = layout.local_data_dir / "integrated_analysis";
    fresh->browser_login_store_file = layout.local_data_dir / "browser_login_store.json";

    const fs::path original = common::resolve_original_save_path(
        fresh->settings_file, layout.settings_ini_file, layout.default_customer_data_dir,
        [](const fs::path& path) { return storage::is_legacy_customer_data_dir(path); });
    storage::CustomerDataPaths paths{original, original / "db", original / "고객리스트.csv"};
    try {
        paths = storage::customer_data_paths(original);
    } catch (const std::exception& e) {
        // A folder on a drive that is not there: the paths stand, features report their own errors.
        common::log::get("ovra.app")->warn("Customer data folder not available: {}", e.what());
    }
    {
        std::lock_guard guard(g_paths_mutex);
        g_paths = paths;
    }
    storage::configure_records_temp_root(paths.original_data_dir);
    fresh->defaults = build_defaults(paths.original_data_dir);

    {
        std::lock_guard guard(g_runtime_mutex);
        g_runtime = std::move(fresh);
    }
    install_engine_settings_source();
}

}  // namespace

void load_settings_runtime(const storage::StoragePaths& layout) {
    std::lock_guard load_guard(g_load_mutex);
    load_locked(layout);
}

fs::path settings_file() {
    return runtime()->settings_file;
}
fs::path integrated_analysis_dir() {
    return runtime()->integrated_analysis_dir;
}
fs::path browser_login_store_file() {
    return runtime()->browser_login_store_file;
}

const Json& default_app_settings() {
    // Loaded runtimes stay alive for the process: the reference must not dangle after a reload.
    static std::mutex keep_mutex;
    static std::vector<std::shared_ptr<const Runtime>> kept;
    auto current = runtime();
    std::lock_guard guard(keep_mutex);
    if (kept.empty() || kept.back() != current)
        kept.push_back(current);
    return current->defaults;
}

common::DataLock& data_io_lock() {
    static common::DataLock lock;
    return lock;
}

fs::path resolve_original_save_path() {
    auto rt = runtime();
    return common::resolve_original_save_path(
        rt->settings_file, rt->layout.settings_ini_file, rt->layout.default_customer_data_dir,
        [](const fs::path& path) { return storage::is_legacy_customer_data_dir(path); });
}

storage::CustomerDataPaths current_customer_data_paths() {
    runtime();
    std::lock_guard guard(g_paths_mutex);
    return g_paths;
}

storage::CustomerDataPaths set_customer_data_paths(const fs::path& path) {
    runtime();
    const storage::CustomerDataPaths paths = storage::customer_data_paths(path);
    {
        std::lock_guard guard(g_paths_mutex);
        g_paths = paths;
    }
    storage::configure_records_temp_root(paths.original_data_dir);
    return paths;
}

void write_settings_ini_save_path(const fs::path& path) {
    storage::write_settings_ini_save_path(path, runtime()->layout.settings_ini_file, data_io_lock());
}

Json get_data_storage_info() {
    auto rt = runtime();
    const storage::CustomerDataPaths paths = current_customer_data_paths();
    return storage::build_data_storage_info(paths.original_data_dir, paths.test_db_dir, rt->layout.local_data_dir,
                                            rt->integrated_analysis_dir);
}

Json update_customer_data_root(const Json& path_value, const std::function<Json()>& get_app_settings_fn,
                               const std::function<void(const fs::path&, const Json&)>& write_json) {
    storage::CustomerDataRootHooks hooks;
    hooks.set_customer_data_paths = set_customer_data_paths;
    hooks.get_app_settings = get_app_settings_fn ? get_app_settings_fn : [] { return get_app_settings(); };
    hooks.write_json = write_json ? write_json : _write_json;
    hooks.settings_file = settings_file();
    hooks.write_settings_ini_save_path = write_settings_ini_save_path;
    hooks.get_data_storage_info = get_data_storage_info;
    return storage::update_customer_data_root(path_value, hooks);
}

void set_record_rule_hooks(RecordRuleHooks new_hooks) {
    std::lock_guard guard(g_hooks_mutex);
    g_hooks = std::move(new_hooks);
}

std::string record_rule_overlay_stamp() {
    const RecordRuleHooks rule_hooks = hooks();
    if (!rule_hooks.apply_overrides)
        return "none";
    if (!rule_hooks.stamp)
        return {};
    const std::string stamp = rule_hooks.stamp();
    return stamp.empty() ? std::string() : "rules:" + stamp;
}

Json _read_json(const fs::path& path, const Json& default_value) {
    common::DataLock& lock = data_io_lock();
    std::lock_guard guard(lock);
    try {
        return common::read_json(path, default_value, lock);
    } catch (const DecodeError&) {
        // Text that is not UTF-8 is damage like any other: set aside, so the settings (and the
        // program) work again. A file that cannot be moved keeps the error and its bytes.
        const fs::path set_aside = common::quarantine_corrupt_file(path);
        if (set_aside.empty())
            throw;
        common::log::get("ovra.app")
            ->warn("Settings file is not UTF-8 text; set aside as {}, defaults written", set_aside.filename().string());
        return common::read_json(path, default_value, lock);
    }
}

void _write_json(const fs::path& path, const Json& data) {
    common::write_json(path, data, data_io_lock());
    // The protection switch caches the file's stamp; a rewrite must never look unchanged to it.
    storage::invalidate_encryption_setting_cache();
}

std::string _app_version(const Json& default_app_settings) {
    const std::string version = common::APP_VERSION;
    if (!version.empty())
        return version;
    return default_app_settings.value("app_version", std::string());
}

Json get_app_settings(const SettingsReadOptions& options) {
    const RecordRuleHooks rule_hooks = hooks();
    if (rule_hooks.ensure_synced) {
        try {
            rule_hooks.ensure_synced();
        } catch (const std::exception& e) {
            // A server that cannot be reached never stops the settings from being read.
            common::log::get("ovra.app")->warn("Rule override sync failed: {}", e.what());
        }
    }
    const Json& defaults =
        common::json_truthy(options.default_app_settings) ? options.default_app_settings : default_app_settings();
    std::string version = options.app_version.empty() ? _app_version(defaults) : options.app_version;
    if (version.empty())
        version = defaults.value("app_version", std::string());
    const Json stored =
        options.read_json ? options.read_json(settings_file(), defaults) : _read_json(settings_file(), defaults);
    Json settings =
        common::normalize_app_settings(stored, defaults, current_customer_data_paths().original_data_dir, version);
    settings = records::upgrade_legacy_surgery_keyword_settings(settings, defaults.value("surgery_keywords", Json()));
    if (rule_hooks.apply_overrides)
        settings = rule_hooks.apply_overrides(settings);
    return settings;
}

Json get_app_setting(std::string_view key, const Json& default_value,
                     const std::function<Json()>& get_app_settings_fn) {
    const Json settings = get_app_settings_fn ? get_app_settings_fn() : get_app_settings();
    if (settings.is_object()) {
        if (auto it = settings.find(std::string(key)); it != settings.end())
            return *it;
    }
    return default_value;
}

Json sync_user_record_rule_overrides(const Json& settings) {
    const RecordRuleHooks rule_hooks = hooks();
    if (!rule_hooks.push_overrides)
        return Json{{"updated", false}, {"reason", "unavailable"}};
    return rule_hooks.push_overrides(settings);
}

Json update_app_settings(const Json& patch, const SettingsUpdateOptions& options) {
    const Json& defaults =
        common::json_truthy(options.default_app_settings) ? options.default_app_settings : default_app_settings();
    const std::function<Json()> reader =
        options.get_app_settings ? options.get_app_settings : std::function<Json()>([] { return get_app_settings(); });
    const auto writer = options.write_json ? options.write_json : _write_json;
    const common::RuleValidator validator =
        options.rule_validator ? options.rule_validator : records::validate_rule_setting_lines;
    const common::CustomerDataRootUpdater root_updater =
        options.customer_data_root_updater
            ? options.customer_data_root_updater
            : common::CustomerDataRootUpdater([](const std::string& text) { update_customer_data_root(Json(text)); });

    Json written;
    {
        // One update from its read to its write, so two updates never start from the same object.
        std::lock_guard guard(data_io_lock());
        written = common::apply_app_settings_patch(reader(), patch, defaults, validator, root_updater, reader);
        writer(settings_file(), written);
    }
    if (touches_record_rules(patch)) {
        try {
            sync_user_record_rule_overrides(written);
        } catch (...) {
            // The settings are saved; the server learns the rules at the next change.
        }
    }
    return written;
}

Json clear_privacy_residue(const Json& options) {
    const Json given = options.is_object() ? options : Json::object();
    auto flag = [&given](const char* name, bool absent) {
        auto it = given.find(name);
        return it == given.end() ? absent : common::json_truthy(*it);
    };
    const Json result = storage::clear_privacy_residue(
        flag("include_temp_cache", true), flag("include_saved_login", false), flag("include_google_auth", false));
    auto count = [&result](const char* name) {
        auto it = result.find(name);
        return (it != result.end() && it->is_number_integer()) ? it->get<long long>() : 0LL;
    };
    Json out = Json::object();
    out["ok"] = true;
    out["removed_files"] = count("removed_files");
    out["removed_dirs"] = count("removed_dirs");
    out["sections"] = result.value("sections", Json::array());
    return out;
}

}  // namespace ovra::features::settings
