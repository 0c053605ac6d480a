#pragma once
// The settings page handler of the bridge: the settings and shortcuts, the data folders, the
// local protection switch, saved site logins, the privacy clean-up, the diagnostics archive
// and the recovery backup. It answers only by data-ready events and toasts.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/bridge/bridge_lifecycle.h"
#include "app/common/json.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::settings {

struct ProtectionReportSink;

class SettingsBridgeHandler : public bridge::FeatureHandler {
public:
    explicit SettingsBridgeHandler(bridge::Bridge& bridge);
    ~SettingsBridgeHandler() override;

    // --- the settings
    // "appSettings" from a worker: the settings with `is_admin` of the signed-in account.
    void get_app_settings();
    void get_shortcuts();
    void save_shortcuts(const std::string& json_str);
    // Saves the patch; a record-rule key clears the record classification, the protection
    // key starts the switch; then "appSettingsUpdated" with the whole settings.
    void update_app_settings(const std::string& json_str);
    void _apply_local_encryption_mode();
    // At start-up: finishes a protection switch the program was stopped in, reporting like the
    // page's switch; false when nothing was left to finish.
    bool resume_local_encryption_mode();

    // --- the data folders
    void get_data_storage_info();
    // The previous version's list and folders, their record files then in the stored form.
    void migrate_legacy_customer_data();
    // Asks for a folder; its record files take the stored form on a worker, then it becomes the
    // root. "customerDataRootProgress" {"done", "total"} says that this began ({0, 0}, before the
    // slot returns) and how far it has come. Refused while a conversion or another choice runs,
    // the latter before the dialog.
    void choose_customer_data_root();
    void open_folder_path(const std::string& path);

    // --- saved site logins: no password text ever goes to a page
    void get_browser_login_profiles();
    void save_browser_login_profile(const std::string& site_key, const std::string& json_str);
    void delete_browser_login_profile(const std::string& site_key);

    // --- clean-up and support
    void clear_privacy_residue(const std::string& json_str);
    // Says that collection started, writes the archive to the desktop on a worker thread, then
    // tells its name and size and opens its folder; any failure is told with its text.
    void generate_error_report();

    // --- the recovery backup of the customer list, with the file and password asked natively
    void export_recovery_backup();
    void import_recovery_backup();

private:
    void emit_json(const std::string& action, const Json& payload);
    void send_toast(const std::string& text, const std::string& level);

    bridge::Bridge& m_bridge;
    // Where the conversion worker's reports go; it can outlive this handler.
    std::shared_ptr<ProtectionReportSink> m_reports;
};

// The page profile: the stored profile with `password` replaced by `password_saved`.
Json page_login_profile(const Json& profile);

// The desktop folder the system names, or the home folder when it names none.
std::filesystem::path desktop_folder();

// Where the archive goes (desktop_folder) and how folders are opened (the file manager);
// tests replace them.
using ReportFolder = std::function<std::filesystem::path()>;
ReportFolder& report_folder();
using FolderOpener = std::function<bool(const std::filesystem::path& folder)>;
FolderOpener& folder_opener();

// The native dialogs of the page's operations (modal, no parent); an empty text or nullopt is
// a cancel. Tests replace them.
struct SettingsDialogs {
    std::function<QString(const QString& title, const QString& start)> choose_folder;
    std::function<QString(const QString& title, const QString& proposed, const QString& filter)> save_file;
    std::function<QString(const QString& title, const QString& filter)> open_file;
    std::function<std::optional<QString>(const QString& title, const QString& label)> password;
};
SettingsDialogs& settings_dialogs();
SettingsDialogs native_settings_dialogs();

}  // namespace ovra::features::settings
