#include "app/page_host/page_routes.h"

#include "app/common/text.h"

namespace ovra::page_host {

std::string normalize_page_key(std::string_view page, std::string_view default_page) {
    std::string key = common::strip(page);
    return key.empty() ? common::strip(default_page) : key;
}

std::pair<std::string, std::filesystem::path> resolve_html_page(const std::filesystem::path& html_dir,
                                                                std::string_view page, std::string_view default_page) {
    std::string key = normalize_page_key(page, default_page);
    std::filesystem::path target = html_dir / (key + ".html");
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
        return {key, target};
    std::string fallback = normalize_page_key(default_page, DEFAULT_PAGE);
    if (fallback.empty())
        fallback = DEFAULT_PAGE;
    return {fallback, html_dir / (fallback + ".html")};
}

namespace {
ShowPageAction route(std::string action, std::string page, std::string data_type = {}, std::string fallback = {}) {
    return ShowPageAction{std::move(action), std::move(page), std::move(data_type), std::move(fallback)};
}
}  // namespace

ShowPageAction build_show_page_action(std::string_view page, std::string_view current_page, bool is_admin) {
    const std::string key = normalize_page_key(page);
    if (key.empty())
        return route("ignore", "");
    if (key == "logout")
        return route("logout", key);
    if (common::starts_with(key, "export:"))
        return route("export", key, key.substr(key.find(':') + 1));
    if (key == normalize_page_key(current_page))
        return route("ignore", key);
    if (key == "support_center")
        return route("support_center", key);
    if (key == "manual")
        return route("manual", key);
    if (key == "ad_remote" && !is_admin)
        return route("blocked_admin_page", key, "", std::string(DEFAULT_PAGE));
    return route("show_html", key);
}

}  // namespace ovra::page_host
