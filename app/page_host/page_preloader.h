#pragma once
// Loads a configured list of pages into their views in the background, one at a time,
// after the first page has been revealed. The shipped list is empty.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

namespace ovra::page_host {

inline constexpr int PAGE_REVEAL_PRELOAD_START_DELAY_MS = 2000;
inline constexpr int LOAD_FINISHED_PRELOAD_DELAY_MS = 90;
inline constexpr int PRELOAD_STEP_DELAY_MS = 220;

// The configured keys that are not blank, as configured.
std::vector<std::string> preload_pages();
inline int preload_start_delay_ms() {
    return PAGE_REVEAL_PRELOAD_START_DELAY_MS;
}
inline int preload_after_load_delay_ms() {
    return LOAD_FINISHED_PRELOAD_DELAY_MS;
}

class PagePreloader {
public:
    using PagePredicate = std::function<bool(const std::string&)>;
    using PageAction = std::function<void(const std::string&)>;
    // Arms `step` after `delay_ms`; the step must not run once the preloader is gone.
    using Arm = std::function<void(int delay_ms, std::function<void()> step)>;

    // Keys are trimmed; blank ones are dropped. Without `arm`, a single-shot Qt timer tied
    // to the preloader's lifetime.
    PagePreloader(const std::vector<std::string>& pages, PagePredicate is_current_page, PagePredicate is_loaded_page,
                  PageAction show_page, Arm arm = {});

    bool started() const { return m_started; }
    const std::vector<std::string>& pages() const { return m_pages; }
    const std::vector<std::string>& queue() const { return m_queue; }
    bool timer_active() const { return m_timer_active; }

    // Only the first call builds the queue and arms the first step.
    void start(int delay_ms = 140);
    // Arms the next step unless one is armed or the queue is empty.
    void schedule_next(int delay_ms = 180);
    // Loads the next page that is neither current nor loaded, then arms the next step.
    void run_next();

private:
    std::vector<std::string> m_pages;
    PagePredicate m_is_current_page;
    PagePredicate m_is_loaded_page;
    PageAction m_show_page;
    Arm m_arm;
    bool m_started = false;
    std::vector<std::string> m_queue;
    bool m_timer_active = false;
    std::unique_ptr<QObject> m_timer_context;
};

}  // namespace ovra::page_host
