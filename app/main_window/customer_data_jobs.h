#pragma once
// Binds the customer data jobs of the window's start-up (demo purge, pending insurance CSVs,
// anniversaries into schedules, the original-PDF relocation) to the customer and insurance
// runtimes. Members a caller already set are kept.

#include "app/main_window/window_services.h"

namespace ovra::main_window {

void bind_customer_data_jobs(WindowServices& services);

}  // namespace ovra::main_window
