#include "app/page_host/ui_host_theme.h"

#include "app/common/text.h"
#include "app/features/settings/runtime.h"

namespace ovra::page_host {

ThemePalette theme_palette_for(const Json& theme_value) {
    std::string value = "original";
    if (common::json_truthy(theme_value))
        value = common::lower(common::strip(common::json_text(theme_value)));
    if (value == "light")
        return {"#ffffff", "#4f6076"};
    if (value == "dark")
        return {"#05070d", "#bcc7d7"};
    return {"#0b1320", "#9fb0c7"};
}

ThemePalette theme_background_palette() {
    return theme_palette_for(features::settings::get_app_setting("theme", "original"));
}

std::string theme_background_color() {
    return theme_background_palette().bg;
}

std::string background_style_sheet(const std::string& color) {
    return "background:" + color + ";";
}

}  // namespace ovra::page_host
