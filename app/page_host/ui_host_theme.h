#pragma once
// The native background behind the pages for the user's theme setting.

#include <string>

#include "app/common/json.h"

namespace ovra::page_host {

struct ThemePalette {
    std::string bg;
    std::string label;
};

// "light" and "dark" (trimmed, any case) have their own palettes; any other value, an
// empty one included, gets the original palette.
ThemePalette theme_palette_for(const Json& theme_value);
// The palette of the stored "theme" setting, read again on every call.
ThemePalette theme_background_palette();
std::string theme_background_color();
// "background:<colour>;"
std::string background_style_sheet(const std::string& color);

}  // namespace ovra::page_host
