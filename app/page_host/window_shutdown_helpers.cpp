#include "app/page_host/window_shutdown_helpers.h"

#include <exception>

namespace ovra::page_host {

bool shutdown_ad_surfaces(main_window::AdScheduler* ad_scheduler, main_window::AdPopup* ad_popup,
                          main_window::AnnouncementPopup* announcement_popup) {
    try {
        if (ad_scheduler)
            ad_scheduler->stop();
        if (ad_popup)
            ad_popup->hide();
        if (announcement_popup)
            announcement_popup->prepare_for_shutdown();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int close_windows_safely(const std::vector<QPointer<QWidget>>& windows) {
    const std::vector<QPointer<QWidget>> snapshot = windows;
    int closed = 0;
    for (const QPointer<QWidget>& window : snapshot) {
        if (window.isNull())
            continue;
        try {
            window->close();
            ++closed;
        } catch (const std::exception&) {
        }
    }
    return closed;
}

}  // namespace ovra::page_host
