#pragma once
// Which pages reported ready and which were revealed, and when a page is put on screen:
// a ready report reveals its page once, while it is current; a finished load reveals the
// page that is both current and waiting for its first load.

#include <set>
#include <string>
#include <string_view>

namespace ovra::page_host {

class PageRevealTracker {
public:
    // Each returns the trimmed key; an empty key is never recorded.
    std::string mark_ready(std::string_view page);
    std::string mark_revealed(std::string_view page);
    bool is_revealed(std::string_view page) const;
    bool should_reveal_ready_page(std::string_view page, std::string_view current_page) const;

private:
    std::set<std::string> m_ready_pages;
    std::set<std::string> m_revealed_pages;
};

// Scripts run in pages; each tests its hook before calling it.
std::string build_page_show_script();
// For the page the window moves away from: it hears of the move through its channel too, but a
// page whose channel is still connecting would not.
std::string build_page_left_script();
std::string build_admin_context_script(bool is_admin);

bool should_reveal_after_load(std::string_view current_page, std::string_view pending_page,
                              std::string_view loaded_page);
bool is_view_already_loading(bool load_started, bool is_loaded);

}  // namespace ovra::page_host
