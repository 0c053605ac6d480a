#pragma once
// Putting away the windows beside the main window at close and at logout, best-effort.

#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/main_window/window_services.h"

namespace ovra::main_window {

// Stops the scheduler, hides the sponsored pop-up, puts the announcement pop-up away, in
// this order; the first failing step ends the sequence and gives false. An absent surface
// is skipped.
bool shutdown_ad_surfaces(AdScheduler* ad_scheduler, AdPopup* ad_popup, AnnouncementPopup* announcement_popup);

// Closes every window of a snapshot of `windows`; a window already gone is skipped, a
// failing one does not stop the others. Returns how many close requests ran.
int close_windows_safely(const std::vector<QPointer<QWidget>>& windows);

}  // namespace ovra::main_window
