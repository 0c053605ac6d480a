#pragma once
// The settings page handler of the bridge: the diagnostics archive a planner hands to support.

#include <filesystem>
#include <functional>

#include "app/bridge/bridge_lifecycle.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::settings {

class SettingsBridgeHandler : public bridge::FeatureHandler {
public:
    explicit SettingsBridgeHandler(bridge::Bridge& bridge);

    // Says that collection started, writes the archive to the desktop on a worker thread, then
    // tells its name and size and opens its folder; any failure is told with its text.
    void generate_error_report();

private:
    bridge::Bridge& m_bridge;
};

// The desktop folder the system names, or the home folder when it names none.
std::filesystem::path desktop_folder();

// Where the archive goes (desktop_folder) and how its folder is opened (the file manager);
// tests replace them.
using ReportFolder = std::function<std::filesystem::path()>;
ReportFolder& report_folder();
using FolderOpener = std::function<bool(const std::filesystem::path& folder)>;
FolderOpener& folder_opener();

}  // namespace ovra::features::settings
