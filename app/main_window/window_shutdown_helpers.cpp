#include "app/main_window/window_shutdown_helpers.h"

#include <exception>

namespace ovra::main_window {

bool shutdown_ad_surfaces(AdScheduler* ad_scheduler, AdPopup* ad_popup, AnnouncementPopup* announcement_popup) {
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

}  // namespace ovra::main_window
