#pragma once
// Page keys, their page files and what a show-page request stands for (a page, the logout,
// an export, the support center, the manual).

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace ovra::page_host {

inline constexpr std::string_view DEFAULT_PAGE = "dashboard";

// The page trimmed; when that is empty, the default trimmed (which may be empty too).
std::string normalize_page_key(std::string_view page, std::string_view default_page = {});

// (key, page file): the key's "<key>.html" in `html_dir` when anything exists there, else
// the default page and its path, which is not tested.
std::pair<std::string, std::filesystem::path> resolve_html_page(const std::filesystem::path& html_dir,
                                                                std::string_view page,
                                                                std::string_view default_page = DEFAULT_PAGE);

struct ShowPageAction {
    // "ignore", "logout", "export", "support_center", "manual", "blocked_admin_page" or "show_html".
    std::string action;
    std::string page;
    std::string data_type;      // "export" only: the text after the first ":"
    std::string fallback_page;  // "blocked_admin_page" only

    bool operator==(const ShowPageAction&) const = default;
};

ShowPageAction build_show_page_action(std::string_view page, std::string_view current_page, bool is_admin);

}  // namespace ovra::page_host
