#include "app/features/settings/engine_settings.h"

#include <sys/stat.h>

#include "app/disclosure/analyzer_services.h"
#include "app/features/settings/runtime.h"

namespace ovra::features::settings {

namespace {

std::string file_stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return "missing";
    // A rewrite goes through a renamed temporary file, so the inode changes with every save.
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_ino);
}

}  // namespace

std::string engine_settings_stamp() {
    const std::string overlay = record_rule_overlay_stamp();
    if (overlay.empty())
        return {};
    const fs::path file = settings_file();
    return file.string() + "|" + file_stamp(file) + "|" + current_customer_data_paths().original_data_dir.string() +
           "|" + overlay;
}

void install_engine_settings_source() {
    disclosure::AppSettingsSource source;
    source.read = [] { return get_app_settings(); };
    source.change_stamp = [] { return engine_settings_stamp(); };
    disclosure::set_app_settings_source(std::move(source));
}

}  // namespace ovra::features::settings
