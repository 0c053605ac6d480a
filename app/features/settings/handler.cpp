#include "app/features/settings/handler.h"

#include <algorithm>

#include <QDir>
#include <QStandardPaths>

#include "app/bridge/bridge.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/diagnostics/diagnostics.h"
#include "app/platform/file_manager.h"

namespace ovra::features::settings {

namespace fs = std::filesystem;

namespace {

constexpr const char* REPORT_ACTION = "diagnostics-report";

fs::path local_path(const QString& text) {
    return fs::path(text.toStdU16String());
}

}  // namespace

fs::path desktop_folder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return local_path(desktop.isEmpty() ? QDir::homePath() : desktop);
}

ReportFolder& report_folder() {
    static ReportFolder folder = desktop_folder;
    return folder;
}

FolderOpener& folder_opener() {
    static FolderOpener opener = [](const fs::path& folder) { return platform::open_folder(folder); };
    return opener;
}

SettingsBridgeHandler::SettingsBridgeHandler(bridge::Bridge& bridge) : m_bridge(bridge) {}

void SettingsBridgeHandler::generate_error_report() {
    try {
        const fs::path folder = report_folder()();
        const FolderOpener open = folder_opener();
        m_bridge._toast("settings.diagnostics_started", "info");
        // The worker answers {"ok", "path", "size_bytes"} or {"ok": false, "error"}, so every
        // outcome comes back here on the GUI thread.
        m_bridge._start_data_fetch(
            REPORT_ACTION,
            [folder] {
                try {
                    return ovra::features::diagnostics::generate_error_report(folder);
                } catch (const std::exception& error) {
                    return Json{{"ok", false}, {"error", error.what()}};
                }
            },
            "settings.diagnostics_failed",
            [this, open](const std::string&, const std::string& payload) {
                const Json result = common::json_parse(payload);
                if (!result.value("ok", false)) {
                    m_bridge._toast("settings.diagnostics_failed", "error",
                                    {{"error", result.value("error", std::string())}});
                    return;
                }
                const fs::path archive = local_path(QString::fromStdString(result.value("path", std::string())));
                const long long size_kb =
                    std::max<long long>(1, features::diagnostics::safe_int(result.value("size_bytes", Json())) / 1024);
                m_bridge._toast("settings.diagnostics_done", "success",
                                {{"name", archive.filename().string()}, {"size", size_kb}});
                try {
                    open(archive.parent_path());
                } catch (const std::exception&) {
                    // The archive is written; a folder that does not open changes nothing.
                }
            });
    } catch (const std::exception& error) {
        m_bridge._toast("settings.diagnostics_failed", "error", {{"error", error.what()}});
    }
}

}  // namespace ovra::features::settings
