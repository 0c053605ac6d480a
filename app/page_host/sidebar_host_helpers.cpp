#include "app/page_host/sidebar_host_helpers.h"

#include <algorithm>
#include <cmath>

#include "app/common/json.h"

namespace ovra::page_host {

std::filesystem::path resolve_sidebar_file(const std::filesystem::path& html_dir, std::string_view host_name,
                                           std::string_view fallback_name) {
    std::filesystem::path host = html_dir / std::string(host_name);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(host, ec)))
        return host;
    return html_dir / std::string(fallback_name);
}

std::string build_active_nav_script(std::string_view current_page) {
    return "if (typeof window.__OVRA_SET_ACTIVE_NAV__ === 'function') window.__OVRA_SET_ACTIVE_NAV__(" +
           common::json_compact(Json(std::string(current_page))) + ");";
}

int clamp_sidebar_width(long long width) {
    return static_cast<int>(std::max<long long>(SIDEBAR_MIN_WIDTH, std::min<long long>(width, SIDEBAR_MAX_WIDTH)));
}

int sidebar_width_for_contents(std::optional<std::pair<double, double>> size) {
    if (!size || (size->first == 0 && size->second == 0) || !std::isfinite(size->first))
        return SIDEBAR_MIN_WIDTH;
    return clamp_sidebar_width(static_cast<long long>(std::trunc(std::clamp(size->first, -1e9, 1e9))));
}

int sidebar_width_for_font_scale(std::string_view value) {
    if (value == "110")
        return 270;
    if (value == "125")
        return 310;
    return 240;
}

}  // namespace ovra::page_host
