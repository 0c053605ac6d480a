#pragma once
// Plugs the sponsored pop-up window, its scheduler and the exposure store into the window
// services.

#include "app/main_window/window_services.h"

namespace ovra::main_window {

void bind_ad_services(WindowServices& services);

}  // namespace ovra::main_window
