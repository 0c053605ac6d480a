#include "app/features/settings/engine_settings.h"

#include <mutex>

#include "app/common/files.h"
#include "app/disclosure/analyzer_services.h"
#include "app/features/settings/runtime.h"

namespace ovra::features::settings {

namespace {

// The stamp in two parts: the settings file itself, and everything else a read depends on.
struct StampParts {
    std::string file;
    std::string rest;  // empty: the overlays have no stamp, nothing can be reused

    std::string text() const { return rest.empty() ? std::string() : file + "|" + rest; }
};

StampParts stamp_parts() {
    StampParts parts;
    const std::string overlay = record_rule_overlay_stamp();
    if (overlay.empty())
        return parts;
    const fs::path file = settings_file();
    parts.file = file.string() + "|" + common::file_change_stamp(file);
    parts.rest = current_customer_data_paths().original_data_dir.string() + "|" + overlay;
    return parts;
}

}  // namespace

std::string engine_settings_stamp() {
    return stamp_parts().text();
}

std::pair<Json, std::string> read_engine_settings() {
    // Settings writers take this lock too, so while it is held only the read itself rewrites
    // the settings file: a missing or damaged file is replaced with the defaults it returns.
    std::lock_guard guard(data_io_lock());
    const StampParts before = stamp_parts();
    Json settings = get_app_settings();
    const StampParts after = stamp_parts();
    // Anything else that moved meanwhile may or may not be in the read: the earlier stamp
    // makes the next lookup read again.
    return {std::move(settings), after.rest == before.rest ? after.text() : before.text()};
}

disclosure::AppSettingsSource engine_settings_source() {
    disclosure::AppSettingsSource source;
    source.read = [] { return get_app_settings(); };
    source.change_stamp = [] { return engine_settings_stamp(); };
    source.read_with_stamp = [] { return read_engine_settings(); };
    return source;
}

void install_engine_settings_source() {
    disclosure::set_app_settings_source(engine_settings_source());
}

}  // namespace ovra::features::settings
