#pragma once
// Plugs the customer date reminder scheduler into the window's services.

#include "app/main_window/window_services.h"

namespace ovra::main_window {

// Sets `make_notification_scheduler` unless something else already did.
void bind_date_notifications(WindowServices& services);

}  // namespace ovra::main_window
