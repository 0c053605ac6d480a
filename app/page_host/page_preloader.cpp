#include "app/page_host/page_preloader.h"

#include <algorithm>

#include <QTimer>

#include "app/common/text.h"

namespace ovra::page_host {

namespace {
// Page keys loaded in the background after the first reveal.
const std::vector<std::string> DEFAULT_PRELOAD_PAGES = {};
}  // namespace

std::vector<std::string> preload_pages() {
    std::vector<std::string> pages;
    for (const std::string& page : DEFAULT_PRELOAD_PAGES) {
        if (!common::strip(page).empty())
            pages.push_back(page);
    }
    return pages;
}

PagePreloader::PagePreloader(const std::vector<std::string>& pages, PagePredicate is_current_page,
                             PagePredicate is_loaded_page, PageAction show_page, Arm arm)
    : m_is_current_page(std::move(is_current_page)),
      m_is_loaded_page(std::move(is_loaded_page)),
      m_show_page(std::move(show_page)),
      m_arm(std::move(arm)),
      m_timer_context(std::make_unique<QObject>()) {
    for (const std::string& page : pages) {
        std::string key = common::strip(page);
        if (!key.empty())
            m_pages.push_back(std::move(key));
    }
    if (!m_arm) {
        QObject* context = m_timer_context.get();
        m_arm = [context](int delay_ms, std::function<void()> step) {
            QTimer::singleShot(delay_ms, context, std::move(step));
        };
    }
}

void PagePreloader::start(int delay_ms) {
    if (m_started)
        return;
    m_started = true;
    std::vector<std::string> queue;
    for (const std::string& page : m_pages) {
        if (m_is_current_page(page) || m_is_loaded_page(page))
            continue;
        if (std::find(queue.begin(), queue.end(), page) == queue.end())
            queue.push_back(page);
    }
    m_queue = std::move(queue);
    schedule_next(delay_ms);
}

void PagePreloader::schedule_next(int delay_ms) {
    if (m_timer_active || m_queue.empty())
        return;
    m_timer_active = true;
    m_arm(delay_ms, [this] {
        m_timer_active = false;
        run_next();
    });
}

void PagePreloader::run_next() {
    while (!m_queue.empty()) {
        std::string page = m_queue.front();
        m_queue.erase(m_queue.begin());
        if (m_is_current_page(page) || m_is_loaded_page(page))
            continue;
        m_show_page(page);
        schedule_next(PRELOAD_STEP_DELAY_MS);
        return;
    }
}

}  // namespace ovra::page_host
