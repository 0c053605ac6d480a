// The settings file as it is read back ("app_settings.json", normalised on every read) and a
// page's change applied to it: the stored object, then after a NUL byte the change. Any bytes
// give an object or a refusal; the normalised form is stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/settings_rules.h"

namespace {

// The members whose rules read a default, as the program's table has them.
const ovra::Json& defaults() {
    static const ovra::Json table = ovra::common::json_parse(R"({
        "app_version": "1.3.7", "customer_data_dir": "/data/customers", "web_base": "https://example.invalid",
        "hira_url": "", "support_url": "", "analysis_url": "", "theme": "original",
        "hira_launch_mode": "internal", "support_launch_mode": "internal", "analysis_launch_mode": "internal",
        "shortcuts": [{"key": "hira", "name": "진료정보", "url": "https://www.hira.or.kr", "pinned": true},
                      {"key": "analysis", "name": "보장분석", "url": "", "pinned": true}],
        "favorite_menus": ["disclosure_analysis", "records"], "collapsed_categories": [],
        "expand_all_menus_on_start": false, "show_dashboard_on_start": true, "startup_page": "dashboard",
        "quick_actions_enabled": false, "support_notifications_enabled": false, "font_scale": "100",
        "default_schedule_view": "week", "toast_duration": "3200", "customer_calendar_sync": false,
        "customer_status_widgets": [], "customer_list_columns": ["name", "phone", "created_at", "memo"],
        "surgery_keywords": ["절제"], "surgery_category_rules": ["질병 = 절제"],
        "store_original_uploads": false, "local_encryption_enabled": false, "simple_customer_form": false})");
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string stored_text = input.substr(0, cut);
    const std::string patch_text = cut == std::string::npos ? std::string("{}") : input.substr(cut + 1);
    ovra::Json settings;
    try {
        settings = ovra::common::normalize_app_settings(ovra::common::json_parse(stored_text), defaults(),
                                                         "/data/customers", "1.3.8");
    } catch (const ovra::Error&) {
        return 0;
    }
    if (!settings.is_object())
        __builtin_trap();
    // Compared as written to the file: a stored NaN is never equal to itself.
    if (ovra::common::normalize_app_settings(settings, defaults(), "/data/customers", "1.3.8").dump() !=
        settings.dump())
        __builtin_trap();
    try {
        // Rule lines are checked by the record rules; here a list of texts passes as it is.
        const auto validator = [](std::string_view, const ovra::Json& value, const ovra::Json& fallback) {
            return value.is_array() ? value : fallback;
        };
        const ovra::Json changed = ovra::common::apply_app_settings_patch(
            settings, ovra::common::json_parse(patch_text), defaults(), validator,
            [](const std::string&) {}, [&settings] { return settings; });
        if (!changed.is_object())
            __builtin_trap();
    } catch (const ovra::Error&) {
    }
    return 0;
}
