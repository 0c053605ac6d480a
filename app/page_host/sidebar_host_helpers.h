#pragma once
// The sidebar page file, its active-item script and the widths the sidebar may take.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::page_host {

inline constexpr int SIDEBAR_MIN_WIDTH = 240;
inline constexpr int SIDEBAR_MAX_WIDTH = 320;
inline constexpr int SIDEBAR_WIDTH_DELAY_MS = 100;
inline constexpr int FONT_SCALE_POLL_MS = 100;

// "sidebar_host.html" when anything exists at that path, else "sidebar.html" (not tested).
std::filesystem::path resolve_sidebar_file(const std::filesystem::path& html_dir,
                                           std::string_view host_name = "sidebar_host.html",
                                           std::string_view fallback_name = "sidebar.html");
// Calls window.__OVRA_SET_ACTIVE_NAV__ with the key as a JSON string, when the page has it.
std::string build_active_nav_script(std::string_view current_page);

int clamp_sidebar_width(long long width);
// The width for the sidebar page's contents width: the whole part held within 240..320; a
// missing or empty (0 × 0) size gives 240.
int sidebar_width_for_contents(std::optional<std::pair<double, double>> size);
// "100" 240, "110" 270, "125" 310, anything else 240.
int sidebar_width_for_font_scale(std::string_view value);

inline constexpr const char* FONT_SCALE_POLL_SCRIPT = "localStorage.getItem('ovra_font_scale') || '100'";
inline constexpr const char* APPLY_FONT_SCALE_SCRIPT = "if(typeof applyFontScale==='function'){applyFontScale();}";

}  // namespace ovra::page_host
