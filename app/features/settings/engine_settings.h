#pragma once
// The application settings as the Stage1 engine reads them: the full settings read, offered
// with a change stamp so that the engine reuses one read while nothing it depends on changed.

#include <string>
#include <utility>

#include "app/common/json.h"
#include "app/disclosure/analyzer_services.h"

namespace ovra::features::settings {

// The stamp of the settings read: the settings file (path, size, times, inode), the
// customer-data folder the defaults name, and the record-rule overlays' own stamp. Empty
// when the overlays are installed without a stamp: then nothing can be reused.
std::string engine_settings_stamp();

// The settings read with the stamp that describes it, taken under the settings lock: the read
// of a missing or damaged settings file writes the defaults, and that file is what it read.
std::pair<Json, std::string> read_engine_settings();

// The engine's settings service: get_app_settings with the stamp above.
disclosure::AppSettingsSource engine_settings_source();

// Makes get_app_settings the engine's settings service. Loading the settings runtime does
// this; calling it again changes nothing.
void install_engine_settings_source();

}  // namespace ovra::features::settings
