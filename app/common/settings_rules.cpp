#include "app/common/settings_rules.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::common {

namespace {

using Names = std::vector<std::string_view>;

bool in(const Names& names, std::string_view value) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

const Names kAddressMembers = {"analysis_url", "hira_url", "support_url", "web_base"};
const Names kLaunchModeMembers = {"hira_launch_mode", "analysis_launch_mode", "support_launch_mode"};
const Names kLaunchModes = {"external", "internal"};
const Names kThemes = {"original", "dark", "light"};
const Names kStartPages = {"dashboard", "schedules", "customers"};
const Names kSwitchMembers = {"support_notifications_enabled", "simple_customer_form",      "quick_actions_enabled",
                              "local_encryption_enabled",      "expand_all_menus_on_start", "show_dashboard_on_start",
                              "customer_calendar_sync"};
const Names kFontScales = {"100", "110", "125"};
const Names kScheduleViews = {"day", "week", "month"};
const Names kToastDurations = {"2000", "3200", "5000"};
const Names kWidgetIds = {"H1", "H2", "H3", "H4", "H5", "H6", "M1",  "M2", "M3",
                          "M4", "M5", "M6", "M7", "M8", "M9", "M10", "M11"};
const Names kColumnIds = {
    "name",           "gender",        "birth_date",     "age",         "phone",         "email",
    "address",        "job",           "grade",          "carrier",     "code",          "resident_number",
    "account_number", "driving_types", "consent_status", "file_status", "folder_status", "memo",
    "last_contact",   "created_at",    "updated_at"};
const Names kRecordRuleMembers = {"tertiary_hospital_list",   "car_accident_keywords", "surgery_keywords",
                                  "surgery_exclude_keywords", "procedure_keywords",    "car_accident_rules",
                                  "surgery_category_rules",   "surgery_tier_rules",    "procedure_category_rules"};

// Text form trimmed; an empty value gives the empty text.
std::string cleaned_text(const Json& value) {
    return json_truthy(value) ? strip(text_form(value)) : std::string();
}

const Json& default_of(const Json& defaults, std::string_view key) {
    const std::string name(key);
    if (!defaults.is_object() || !defaults.contains(name))
        throw KeyError(name);
    return defaults.at(name);
}

// The accepted text, or the member's fallback.
Json choice(const Json& value, const Names& allowed, const Json& fallback) {
    const std::string text = cleaned_text(value);
    return in(allowed, text) ? Json(text) : fallback;
}

Json merged_widgets(const Json& current, const Json& patch_value, const Json& defaults) {
    Json out = default_of(defaults, "customer_status_widgets");
    if (!out.is_object())
        out = Json::object();
    auto overlay = [&out](const Json& map) {
        if (!map.is_object())
            return;
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (in(kWidgetIds, it.key()))
                out[it.key()] = json_truthy(it.value());
        }
    };
    overlay(current);
    overlay(patch_value);
    return out;
}

Json menu_list(const Json& items) {
    Json out = Json::array();
    std::vector<std::string> seen;
    for (const Json& item : items) {
        if (!item.is_string())
            continue;
        std::string text = strip(item.get<std::string>());
        if (text.empty() || std::find(seen.begin(), seen.end(), text) != seen.end())
            continue;
        seen.push_back(text);
        out.push_back(text);
    }
    return out;
}

// "HTTPS://Example.com" as "https://Example.com": opening an address takes the two web schemes
// only in small letters, so a shortcut saved in capitals would never open.
std::string web_scheme_lowered(std::string url) {
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (url.size() < scheme.size())
            continue;
        const bool same = std::equal(scheme.begin(), scheme.end(), url.begin(), [](char want, char got) {
            return want == (got >= 'A' && got <= 'Z' ? static_cast<char>(got - 'A' + 'a') : got);
        });
        if (same)
            return std::string(scheme) + url.substr(scheme.size());
    }
    return url;
}

Json shortcut_list(const Json& items) {
    Json out = Json::array();
    // Repeated keys are kept: the planner's list is stored as given.
    for (const Json& item : items) {
        if (!item.is_object())
            continue;
        const std::string key = cleaned_text(item.value("key", Json()));
        if (key.empty())
            continue;
        Json shortcut = Json::object();
        shortcut["key"] = key;
        shortcut["name"] = item.contains("name") ? strip(text_form(item["name"])) : key;
        shortcut["url"] = item.contains("url") ? web_scheme_lowered(strip(text_form(item["url"]))) : std::string();
        shortcut["pinned"] = json_truthy(item.value("pinned", Json(false)));
        out.push_back(std::move(shortcut));
    }
    return out;
}

Json column_list(const Json& value, const Json& defaults) {
    Json out = Json::array();
    if (value.is_array()) {
        for (const Json& item : value) {
            std::string text = strip(text_form(item));
            if (in(kColumnIds, text))
                out.push_back(std::move(text));
        }
    }
    if (out.empty())
        return default_of(defaults, "customer_list_columns");
    return out;
}

bool is_blank_text(const Json& value) {
    return value.is_string() && strip(value.get<std::string>()).empty();
}

}  // namespace

std::optional<bool> parse_switch_value(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (!value.is_string())
        return std::nullopt;
    const std::string text = ascii_lower(strip(value.get<std::string>()));
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return std::nullopt;
}

Json normalize_app_settings(const Json& settings, const Json& default_settings,
                            const std::filesystem::path& original_data_dir, std::string_view app_version) {
    Json out = (settings.is_object() && !settings.empty()) ? settings : Json::object();

    const Json& default_version = default_of(default_settings, "app_version");
    std::string version = strip(app_version.empty() ? text_form(default_version) : std::string(app_version));
    out["app_version"] = version.empty() ? default_version : Json(version);

    auto dir = out.find("customer_data_dir");
    if (dir == out.end() || is_blank_text(*dir))
        out["customer_data_dir"] = original_data_dir.string();

    auto columns = out.find("customer_list_columns");
    if (columns != out.end() && columns->is_array() &&
        std::find(columns->begin(), columns->end(), Json("created_at")) == columns->end()) {
        auto position = columns->end();
        for (const char* anchor : {"last_contact", "memo", "file_status"}) {
            auto found = std::find(columns->begin(), columns->end(), Json(anchor));
            if (found != columns->end()) {
                position = found;
                break;
            }
        }
        columns->insert(position, Json("created_at"));
    }

    auto legacy_url = [&out](const char* member) {
        auto it = out.find(member);
        return (it != out.end() && json_truthy(*it)) ? strip(text_form(*it)) : std::string();
    };
    std::string hira = legacy_url("hira_url");
    if (hira.empty())
        hira = std::string(kHiraSiteUrl);
    const std::array<std::pair<std::string, std::string>, 3> legacy = {
        {{"hira", hira}, {"analysis", legacy_url("analysis_url")}, {"support", legacy_url("support_url")}}};

    Json shortcuts;
    auto stored = out.find("shortcuts");
    if (stored != out.end() && stored->is_array() && !stored->empty()) {
        shortcuts = *stored;
    } else {
        shortcuts = Json::array();
        const Json& defaults = default_of(default_settings, "shortcuts");
        if (defaults.is_array()) {
            for (const Json& item : defaults)
                shortcuts.push_back(item);
        }
    }
    for (Json& shortcut : shortcuts) {
        // Items that are not objects only come from hand-edited files; they pass through.
        if (!shortcut.is_object())
            continue;
        const Json key = shortcut.value("key", Json(""));
        if (!key.is_string())
            continue;
        for (const auto& [name, url] : legacy) {
            if (key.get<std::string>() != name || url.empty())
                continue;
            auto current = shortcut.find("url");
            if (current == shortcut.end() || is_blank_text(*current))
                shortcut["url"] = url;
        }
    }
    out["shortcuts"] = std::move(shortcuts);
    return out;
}

Json apply_app_settings_patch(const Json& settings, const Json& patch, const Json& default_settings,
                              const RuleValidator& rule_validator,
                              const CustomerDataRootUpdater& customer_data_root_updater,
                              const SettingsReloader& settings_reloader) {
    if (json_truthy(settings) && !settings.is_object())
        throw ValueError("settings must be an object");
    if (json_truthy(patch) && !patch.is_object())
        throw ValueError("settings patch must be an object");
    Json working = settings.is_object() ? settings : Json::object();
    if (!patch.is_object())
        return working;

    for (auto it = patch.begin(); it != patch.end(); ++it) {
        const std::string& name = it.key();
        const Json& value = it.value();
        if (name == "customer_data_dir") {
            if (!customer_data_root_updater)
                continue;
            customer_data_root_updater(json_truthy(value) ? text_form(value) : std::string());
            if (settings_reloader)
                working = settings_reloader();
        } else if (in(kAddressMembers, name)) {
            const std::string text = cleaned_text(value);
            working[name] = text.empty() ? default_of(default_settings, name) : Json(text);
        } else if (in(kLaunchModeMembers, name)) {
            const std::string text = cleaned_text(value);
            working[name] = in(kLaunchModes, text) ? Json(text) : default_of(default_settings, name);
        } else if (name == "theme") {
            const std::string text = lower(cleaned_text(value));
            working[name] = in(kThemes, text) ? Json(text) : default_of(default_settings, name);
        } else if (name == "startup_page") {
            working[name] = choice(value, kStartPages, Json("dashboard"));
        } else if (in(kSwitchMembers, name)) {
            // Read strictly: the text "false" must never switch anything on.
            if (auto on = parse_switch_value(value))
                working[name] = *on;
        } else if (name == "font_scale") {
            const std::string text = cleaned_text(value);
            working[name] = in(kFontScales, text) ? Json(text) : default_of(default_settings, name);
        } else if (name == "default_schedule_view") {
            const std::string text = cleaned_text(value);
            working[name] = in(kScheduleViews, text) ? Json(text) : default_of(default_settings, name);
        } else if (name == "toast_duration") {
            const std::string text = cleaned_text(value);
            working[name] = in(kToastDurations, text) ? Json(text) : default_of(default_settings, name);
        } else if (name == "customer_status_widgets") {
            if (value.is_object())
                working[name] = merged_widgets(working.value(name, Json()), value, default_settings);
        } else if (name == "favorite_menus" || name == "collapsed_categories") {
            if (value.is_array())
                working[name] = menu_list(value);
        } else if (name == "shortcuts") {
            if (value.is_array())
                working[name] = shortcut_list(value);
        } else if (name == "customer_list_columns") {
            working[name] = column_list(value, default_settings);
        } else if (in(kRecordRuleMembers, name)) {
            working[name] = rule_validator(name, value, default_of(default_settings, name));
        } else {
            working[name] = value;
        }
    }
    return working;
}

}  // namespace ovra::common
