#pragma once
// Plugs the announcement pop-up and the support tray notifier into the window services, and
// sweeps the support windows' profile folders a crashed run left behind (once per process).

#include "app/main_window/window_services.h"

namespace ovra::main_window {

void bind_support_services(WindowServices& services);

}  // namespace ovra::main_window
