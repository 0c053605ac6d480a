#include "app/page_host/page_reveal_tracker.h"

#include "app/common/text.h"

namespace ovra::page_host {

std::string PageRevealTracker::mark_ready(std::string_view page) {
    std::string key = common::strip(page);
    if (!key.empty())
        m_ready_pages.insert(key);
    return key;
}

std::string PageRevealTracker::mark_revealed(std::string_view page) {
    std::string key = common::strip(page);
    if (!key.empty())
        m_revealed_pages.insert(key);
    return key;
}

bool PageRevealTracker::is_revealed(std::string_view page) const {
    return m_revealed_pages.count(common::strip(page)) != 0;
}

bool PageRevealTracker::should_reveal_ready_page(std::string_view page, std::string_view current_page) const {
    const std::string key = common::strip(page);
    if (key.empty() || key != common::strip(current_page))
        return false;
    return !is_revealed(key);
}

std::string build_page_show_script() {
    return "if (typeof window.__OVRA_ON_PAGE_SHOW__ === 'function') window.__OVRA_ON_PAGE_SHOW__();";
}

std::string build_page_left_script() {
    return "window.__OVRA_PAGE_LEFT__ = true;";
}

std::string build_admin_context_script(bool is_admin) {
    return std::string("window.__OVRA_IS_ADMIN_ACCOUNT__ = ") + (is_admin ? "true" : "false") +
           "; window.__OVRA_ALLOW_NATIVE_CONTEXT_MENU__ = true;";
}

bool should_reveal_after_load(std::string_view current_page, std::string_view pending_page,
                              std::string_view loaded_page) {
    const std::string key = common::strip(loaded_page);
    if (key.empty() || common::strip(current_page) != key)
        return false;
    return common::strip(pending_page) == key;
}

bool is_view_already_loading(bool load_started, bool is_loaded) {
    return load_started && !is_loaded;
}

}  // namespace ovra::page_host
