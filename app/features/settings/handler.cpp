#include "app/features/settings/handler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QStandardPaths>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_utils.h"
#include "app/bridge/feature_wiring.h"
#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/toasts.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/diagnostics/diagnostics.h"
#include "app/features/records/record_files.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/settings/runtime.h"
#include "app/features/settings/service.h"
#include "app/features/storage_migrations/recovery.h"
#include "app/platform/file_manager.h"
#include "app/storage/customer_data_root.h"
#include "app/storage/security.h"

namespace ovra::features::settings {

namespace fs = std::filesystem;

namespace {

constexpr const char* REPORT_ACTION = "diagnostics-report";
constexpr const char* BACKUP_FILTER = "복구백업 (*.ovrabak)";
constexpr const char* BACKUP_SUFFIX = ".ovrabak";
// How far a chosen folder's record files have come before it becomes the root.
constexpr const char* kRootProgressAction = "customerDataRootProgress";

// Keys whose change makes the record classification stale.
fs::path local_path(const QString& text) {
    return fs::path(text.toStdU16String());
}

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr const char* SHORTCUTS_REFUSAL = "바로가기 목록을 읽을 수 없습니다.";
constexpr const char* SETTINGS_REFUSAL = "설정 내용을 읽을 수 없습니다.";

// A page's shortcuts: objects with a key, and a name, an address and a pin of their own kinds.
// Anything else would be dropped by the patch rules, leaving fewer shortcuts than the page had.
bool is_shortcut_list(const Json& value) {
    if (!value.is_array())
        return false;
    return std::all_of(value.begin(), value.end(), [](const Json& item) {
        if (!bridge::has_text_member(item, "key"))
            return false;
        const auto kind_is = [&item](const char* name, bool (Json::*is_kind)() const noexcept) {
            const auto found = item.find(name);
            return found == item.end() || ((*found).*is_kind)();
        };
        return kind_is("name", &Json::is_string) && kind_is("url", &Json::is_string) &&
               kind_is("pinned", &Json::is_boolean);
    });
}

// Whether a page's value has the kind of the setting's default: a switch a truth value, a
// choice a text, a list a list, a map a map.
bool has_default_kind(const std::string& key, const Json& value, const Json& fallback) {
    if (key == "shortcuts")
        return is_shortcut_list(value);
    if (fallback.is_boolean())
        return value.is_boolean();
    if (fallback.is_string())
        return value.is_string();
    // A list of texts may come as lines of text, which the record rules' validator splits.
    if (fallback.is_array())
        return value.is_array() || (value.is_string() && !fallback.empty() && fallback[0].is_string());
    if (fallback.is_object())
        return value.is_object();
    return false;
}

// The members of a page's patch that name a setting, each of its kind. The customer-data root
// moves only by the folder dialog's answer, and the version is the program's own.
Json page_settings_patch(const std::string& json_str) {
    const Json patch = bridge::page_json_object(json_str, SETTINGS_REFUSAL);
    const Json& defaults = settings::default_app_settings();
    Json kept = Json::object();
    std::vector<std::string> dropped;
    for (const auto& [key, value] : patch.items()) {
        const auto fallback = defaults.find(key);
        if (key != "customer_data_dir" && key != "app_version" && fallback != defaults.end() &&
            has_default_kind(key, value, *fallback))
            kept[key] = value;
        else
            dropped.push_back(common::cp_slice(key, 0, 40));
    }
    if (!dropped.empty())
        common::log::get("ovra.app")
            ->warn("settings patch: {} member(s) dropped: {}", dropped.size(), common::join(dropped, ", "));
    if (kept.empty() && !patch.empty())
        throw ValueError(SETTINGS_REFUSAL);
    return kept;
}

// The number of rows a backup call wrote, 0 when absent.
std::string row_count(const Json& result) {
    const Json rows = result.is_object() ? result.value("rows", Json()) : Json();
    return std::to_string(common::json_int(rows).value_or(0));
}

}  // namespace

// The bridge as the storage-format worker reaches it: cleared when the handler goes, so that a
// conversion that outlives the window reports to nobody.
struct ProtectionReportSink {
    std::mutex lock;
    bridge::Bridge* target = nullptr;

    std::chrono::steady_clock::time_point last_progress{};
    std::chrono::steady_clock::time_point last_root_progress{};
    // While a chosen folder's record files are converted, before it becomes the root. Read
    // without the lock, which a report being sent holds.
    std::atomic<bool> choosing_root{false};

    void toast(const char* key, const char* level, const Json& values = Json::object()) {
        std::lock_guard guard(lock);
        if (target != nullptr)
            target->_toast(key, level, values);
    }
    // `action` {"done", "total"}: at most ten a second, and always the last.
    void progress(const char* action, std::chrono::steady_clock::time_point& last, long long done, long long total) {
        std::lock_guard guard(lock);
        const auto now = std::chrono::steady_clock::now();
        if (target == nullptr || (done < total && now - last < std::chrono::milliseconds(100)))
            return;
        last = now;
        target->emit_data_ready(action, common::json_compact(Json{{"done", done}, {"total", total}}));
    }
    void switch_progress(long long done, long long total) {
        progress("protectionSwitchProgress", last_progress, done, total);
    }
    void root_progress(long long done, long long total) {
        progress(kRootProgressAction, last_root_progress, done, total);
    }
};

namespace {

ProtectionSwitchReports switch_reports(const std::shared_ptr<ProtectionReportSink>& sink, bool enabled) {
    ProtectionSwitchReports reports;
    reports.on_progress = [sink](long long done, long long total) { sink->switch_progress(done, total); };
    reports.on_done = [sink, enabled](const Json& summary) {
        const Json value = summary.is_object() ? summary.value("failed", Json()) : Json();
        long long failed = 0;
        if (common::json_truthy(value)) {
            const std::optional<long long> number = common::json_int(value);
            if (!number)
                throw ValueError("변환하지 못한 파일 수를 읽을 수 없습니다: " + common::json_text(value));
            failed = *number;
        }
        if (failed != 0) {
            sink->toast("settings.encryption_partial", "error", {{"failed", failed}});
            return;
        }
        sink->toast(enabled ? "settings.encryption_enabled" : "settings.encryption_disabled", "success");
    };
    reports.on_error = [sink](const std::exception& error) {
        sink->toast("settings.encryption_apply_failed", "error", {{"error", failure_text(error)}});
    };
    return reports;
}

// Makes the chosen folder the root and tells the page, on the GUI thread.
void take_customer_data_root(bridge::Bridge& bridge, const std::shared_ptr<ProtectionReportSink>& sink,
                             const std::string& chosen) {
    try {
        // Under protection the new folder's data is converted as the switch converts it.
        const Json payload = change_customer_data_root(Json(chosen), switch_reports(sink, true));
        bridge.emit_data_ready("dataStorageInfo", common::json_compact(payload.value("storage_info", Json::object())));
        bridge.emit_data_ready("appSettingsUpdated", common::json_compact(payload.value("settings", Json::object())));
        bridge._toast("settings.saved", "success");
    } catch (const std::exception& error) {
        bridge._toast("settings.save_failed", "error", {{"error", failure_text(error)}});
    }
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

SettingsDialogs native_settings_dialogs() {
    SettingsDialogs dialogs;
    dialogs.choose_folder = [](const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(nullptr, title, start);
    };
    dialogs.save_file = [](const QString& title, const QString& proposed, const QString& filter) {
        return QFileDialog::getSaveFileName(nullptr, title, proposed, filter);
    };
    dialogs.open_file = [](const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileName(nullptr, title, QString(), filter);
    };
    dialogs.password = [](const QString& title, const QString& label) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(nullptr, title, label, QLineEdit::Password, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return text;
    };
    return dialogs;
}

SettingsDialogs& settings_dialogs() {
    static SettingsDialogs dialogs = native_settings_dialogs();
    return dialogs;
}

Json page_login_profile(const Json& profile) {
    Json out = Json::object();
    for (const auto& [key, value] : profile.items()) {
        if (key == "password")
            out["password_saved"] = value.is_string() && !common::strip(value.get<std::string>()).empty();
        else
            out[key] = value;
    }
    return out;
}

SettingsBridgeHandler::SettingsBridgeHandler(bridge::Bridge& bridge)
    : m_bridge(bridge), m_reports(std::make_shared<ProtectionReportSink>()) {
    m_reports->target = &bridge;
}

SettingsBridgeHandler::~SettingsBridgeHandler() {
    std::lock_guard guard(m_reports->lock);
    m_reports->target = nullptr;
}

void SettingsBridgeHandler::emit_json(const std::string& action, const Json& payload) {
    m_bridge.emit_data_ready(action, common::json_compact(payload));
}

void SettingsBridgeHandler::send_toast(const std::string& text, const std::string& level) {
    m_bridge._toast_text(qtext(text), qtext(level));
}

// --- the settings

void SettingsBridgeHandler::get_app_settings() {
    m_bridge._start_data_fetch(
        "appSettings",
        [] {
            Json profile = common::get_profile();
            if (!profile.is_object())
                profile = Json::object();
            return build_app_settings_payload(settings::get_app_settings(), profile);
        },
        "settings.load_failed");
}

void SettingsBridgeHandler::get_shortcuts() {
    try {
        const Json stored = settings::get_app_settings();
        emit_json("shortcuts", stored.value("shortcuts", Json::array()));
    } catch (const std::exception& error) {
        m_bridge._toast("settings.load_failed", "error", {{"detail", failure_text(error)}});
    }
}

void SettingsBridgeHandler::save_shortcuts(const std::string& json_str) {
    try {
        const Json shortcuts = bridge::page_json_list(json_str, SHORTCUTS_REFUSAL);
        if (!is_shortcut_list(shortcuts))
            throw ValueError(SHORTCUTS_REFUSAL);
        const Json stored = settings::update_app_settings(Json{{"shortcuts", shortcuts}});
        emit_json("shortcutsSaved", stored.value("shortcuts", Json::array()));
        m_bridge._toast("settings.saved", "success");
    } catch (const std::exception& error) {
        m_bridge._toast("settings.save_failed", "error", {{"error", failure_text(error)}});
    }
}

void SettingsBridgeHandler::update_app_settings(const std::string& json_str) {
    try {
        const Json patch = page_settings_patch(json_str);
        check_protection_switch(patch);
        // Marked before the setting changes: a kill in between must never leave protection
        // switched on while the files stay in clear and no start resumes the conversion.
        if (patch.contains("local_encryption_enabled"))
            mark_protection_switch_pending();
        const Json stored = settings::update_app_settings(patch);
        Json keys = Json::array();
        for (const auto& [key, value] : patch.items())
            keys.push_back(key);
        announce_data_change(bridge::DataChange::SettingsSaved, Json{{"keys", std::move(keys)}});
        if (patch.contains("local_encryption_enabled"))
            _apply_local_encryption_mode();
        emit_json("appSettingsUpdated", stored);
    } catch (const std::exception& error) {
        m_bridge._toast("settings.save_failed", "error", {{"error", failure_text(error)}});
    }
}

void SettingsBridgeHandler::_apply_local_encryption_mode() {
    try {
        // The settings file was rewritten a moment ago, maybe within its time stamp's resolution.
        storage::invalidate_encryption_setting_cache();
        const bool enabled = storage::is_local_encryption_enabled();
        announce_data_change(bridge::DataChange::ProtectionSwitched, Json{{"enabled", enabled}});
        if (!start_protection_switch(switch_reports(m_reports, enabled)))
            m_bridge._toast("settings.encryption_in_progress", "info");
    } catch (const std::exception& error) {
        m_bridge._toast("settings.encryption_apply_failed", "error", {{"error", failure_text(error)}});
    }
}

bool SettingsBridgeHandler::resume_local_encryption_mode() {
    try {
        storage::invalidate_encryption_setting_cache();
        return resume_protection_switch(switch_reports(m_reports, storage::is_local_encryption_enabled()));
    } catch (const std::exception& error) {
        m_bridge._toast("settings.encryption_apply_failed", "error", {{"error", failure_text(error)}});
        return false;
    }
}

// --- the data folders

void SettingsBridgeHandler::get_data_storage_info() {
    m_bridge._start_data_fetch("dataStorageInfo", [] { return settings::get_data_storage_info(); },
                               "settings.load_failed");
}

void SettingsBridgeHandler::migrate_legacy_customer_data() {
    m_bridge._start_data_fetch(
        "legacyCustomerDataMigration",
        [] {
            Json reply = Json::object();
            reply["migration"] = customers::migrate_legacy_customer_data();
            // The previous version's record files may be in a form the folder's mark says is gone.
            if (common::json_int(reply["migration"].value("copied_files", Json(0))).value_or(0) > 0)
                records::convert_printed_record_files(current_customer_data_paths().original_data_dir, true);
            reply["settings"] = settings::get_app_settings();
            reply["storage_info"] = settings::get_data_storage_info();
            return reply;
        },
        "settings.migration_failed");
}

void SettingsBridgeHandler::choose_customer_data_root() {
    try {
        // Refused before the dialog: the planner would choose a folder only to be told to wait.
        if (m_reports->choosing_root) {
            m_bridge._toast("settings.customer_data_root_in_progress", "info");
            return;
        }
        const QString start = QString::fromStdU16String(current_customer_data_paths().original_data_dir.u16string());
        const QString chosen = settings_dialogs().choose_folder(QStringLiteral("고객 데이터 폴더 선택"), start);
        if (chosen.isEmpty())
            return;
        check_customer_data_root_change();
        {
            std::lock_guard guard(m_reports->lock);
            m_reports->last_root_progress = {};
        }
        m_reports->choosing_root = true;
        // Its record files take the stored form before it becomes the root, so that no page reads
        // them in an old one; on a worker, as they may be many.
        const std::string text = chosen.toStdString();
        const auto sink = m_reports;
        const bool started = m_bridge._run_job(
            "customerDataRootRecords",
            [sink, folder = storage::expand_folder_text(common::strip(text))] {
                // Only a folder not in use is free of writes in progress: there what a killed
                // conversion left goes first.
                records::RecordConversionOptions options;
                std::error_code same_error;
                options.remove_leftovers =
                    !fs::equivalent(folder, current_customer_data_paths().original_data_dir, same_error);
                const int converted = records::convert_printed_record_files(
                    folder, false, [&sink](int done, int total) { sink->root_progress(done, total); }, options);
                return Json{{"converted", converted}};
            },
            [sink, text](const Json&, const std::string& error) {
                bridge::Bridge* bridge = nullptr;
                {
                    std::lock_guard guard(sink->lock);
                    bridge = sink->target;
                }
                sink->choosing_root = false;
                if (bridge == nullptr)
                    return;
                if (!error.empty()) {
                    bridge->_toast("settings.customer_data_root_failed", "error", {{"error", error}});
                    return;
                }
                take_customer_data_root(*bridge, sink, text);
            });
        if (!started) {
            m_reports->choosing_root = false;
            return;
        }
        // Before the slot's answer: the page keeps the change shown as under way until its outcome.
        emit_json(kRootProgressAction, Json{{"done", 0}, {"total", 0}});
    } catch (const std::exception& error) {
        m_bridge._toast("settings.save_failed", "error", {{"error", failure_text(error)}});
    }
}

void SettingsBridgeHandler::open_folder_path(const std::string& path) {
    try {
        const fs::path target(common::strip(path));
        std::error_code ec;
        if (target.empty() || !fs::exists(target, ec)) {
            send_toast("폴더를 찾을 수 없습니다.", "error");
            return;
        }
        const fs::path folder = fs::is_directory(target, ec) ? target : target.parent_path();
        folder_opener()(folder);
    } catch (const std::exception& error) {
        m_bridge._toast("settings.save_failed", "error", {{"error", failure_text(error)}});
    }
}

// --- saved site logins

void SettingsBridgeHandler::get_browser_login_profiles() {
    m_bridge._start_data_fetch(
        "browserLoginProfiles",
        [] {
            Json listing = settings::get_browser_login_profiles();
            Json profiles = Json::object();
            for (const auto& [key, profile] : listing["profiles"].items())
                profiles[key] = page_login_profile(profile);
            listing["profiles"] = profiles;
            return listing;
        },
        "browser_login.load_failed");
}

void SettingsBridgeHandler::save_browser_login_profile(const std::string& site_key, const std::string& json_str) {
    try {
        Json patch = common::json_parse(json_str);
        if (!patch.is_object())
            throw ValueError("로그인 정보는 JSON 객체여야 합니다.");
        // An empty password keeps the stored one.
        if (patch.contains("password") &&
            (patch["password"].is_null() || common::strip(common::json_text(patch["password"])).empty()))
            patch.erase("password");
        const Json profile = settings::save_browser_login_profile(Json(site_key), patch);
        emit_json("browserLoginProfileSaved", Json{{"site_key", site_key},
                                                   {"profile", page_login_profile(profile)},
                                                   {"storage_path", browser_login_store_file().string()}});
        const std::string name = common::json_text(profile.value("site_name", Json("")));
        m_bridge._toast("browser_login.saved", "success", {{"site_name", name.empty() ? "사이트" : name}});
    } catch (const std::exception& error) {
        m_bridge._toast("browser_login.save_failed", "error", {{"error", failure_text(error)}});
    }
}

void SettingsBridgeHandler::delete_browser_login_profile(const std::string& site_key) {
    try {
        const bool deleted = settings::delete_browser_login_profile(Json(site_key));
        emit_json("browserLoginProfileDeleted", Json{{"site_key", site_key},
                                                     {"deleted", deleted},
                                                     {"storage_path", browser_login_store_file().string()}});
        if (!deleted) {
            m_bridge._toast("browser_login.none_to_delete", "info");
            return;
        }
        // The name of the key exactly as sent: a key with spaces around it names no site.
        const Json defs = get_browser_login_site_defs();
        std::string name;
        if (defs.contains(site_key))
            name = common::json_text(defs[site_key].value("site_name", Json("")));
        m_bridge._toast("browser_login.deleted", "success", {{"site_name", name.empty() ? "사이트" : name}});
    } catch (const std::exception& error) {
        m_bridge._toast("browser_login.delete_failed", "error", {{"error", failure_text(error)}});
    }
}

// --- clean-up and support

void SettingsBridgeHandler::clear_privacy_residue(const std::string& json_str) {
    try {
        // Only the page's own choice of what to clear: any other text clears nothing, and
        // neither does an object that is not the page's three switches.
        const char* refusal = "정리할 항목을 읽을 수 없습니다.";
        const Json options = bridge::page_json_object(json_str, refusal);
        const std::array<std::string, 3> flags = {"include_temp_cache", "include_saved_login", "include_google_auth"};
        if (options.empty())
            throw ValueError(refusal);
        for (const auto& [key, value] : options.items())
            if (std::find(flags.begin(), flags.end(), key) == flags.end() || value.is_structured())
                throw ValueError(refusal);
        const Json result = settings::clear_privacy_residue(options);
        emit_json("privacyCleanupCompleted", result);
        m_bridge._toast("privacy.cleanup_completed", "success",
                        {{"files", result.value("removed_files", 0)}, {"dirs", result.value("removed_dirs", 0)}});
    } catch (const std::exception& error) {
        m_bridge._toast("privacy.cleanup_failed", "error", {{"error", failure_text(error)}});
    }
}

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
                    return diagnostics::generate_error_report(folder);
                } catch (const std::exception& error) {
                    return Json{{"ok", false}, {"error", failure_text(error)}};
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
                    std::max<long long>(1, common::json_int(result.value("size_bytes", Json())).value_or(0) / 1024);
                m_bridge._toast("settings.diagnostics_done", "success",
                                {{"name", archive.filename().string()}, {"size", size_kb}});
                // Whether the folder was there is not asked; a desktop that cannot open it is
                // told after the archive's own toast.
                try {
                    open(archive.parent_path());
                } catch (const std::exception& error) {
                    m_bridge._toast("settings.diagnostics_failed", "error", {{"error", failure_text(error)}});
                }
            });
    } catch (const std::exception& error) {
        m_bridge._toast("settings.diagnostics_failed", "error", {{"error", failure_text(error)}});
    }
}

// --- the recovery backup

void SettingsBridgeHandler::export_recovery_backup() {
    try {
        const QString name = QStringLiteral("OVRA_고객백업.ovrabak");
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        const QString proposed = downloads.isEmpty() ? name : QDir(downloads).filePath(name);
        QString path = settings_dialogs().save_file(QStringLiteral("고객 데이터 복구백업 내보내기"), proposed,
                                                    QString::fromUtf8(BACKUP_FILTER));
        if (path.isEmpty())
            return;
        if (!path.toLower().endsWith(QString::fromUtf8(BACKUP_SUFFIX)))
            path += QString::fromUtf8(BACKUP_SUFFIX);
        const std::optional<QString> password = settings_dialogs().password(
            QStringLiteral("복구 비밀번호 설정"),
            QStringLiteral("복원할 때 필요한 비밀번호를 정하세요 (12자 이상).\n비밀번호는 저장되지 않으므로 잊으면 복원할 수 없습니다."));
        if (!password)
            return;
        // One that cannot be used is refused before it is asked for again.
        storage_migrations::check_recovery_password(password->toStdString());
        // A password typed wrong once would make the backup impossible to restore.
        const std::optional<QString> again = settings_dialogs().password(
            QStringLiteral("복구 비밀번호 확인"), QStringLiteral("확인을 위해 같은 비밀번호를 한 번 더 입력하세요:"));
        if (!again)
            return;
        if (*again != *password)
            throw ValueError("두 번 입력한 비밀번호가 서로 다릅니다.");
        const Json result =
            customer_register::export_customer_recovery_backup(path.toStdString(), password->toStdString());
        send_toast("복구백업 저장 완료 (" + row_count(result) + "명). 비밀번호를 안전하게 보관하세요(분실 시 복원 불가).",
                   "success");
    } catch (const std::exception& error) {
        send_toast("복구백업 실패: " + failure_text(error), "error");
    }
}

void SettingsBridgeHandler::import_recovery_backup() {
    try {
        const QString path =
            settings_dialogs().open_file(QStringLiteral("고객 데이터 복구백업 복원"), QString::fromUtf8(BACKUP_FILTER));
        if (path.isEmpty())
            return;
        const std::optional<QString> password =
            settings_dialogs().password(QStringLiteral("복구 비밀번호 입력"), QStringLiteral("백업 생성 시 설정한 비밀번호:"));
        if (!password)
            return;
        const Json result =
            customer_register::import_customer_recovery_backup(path.toStdString(), password->toStdString());
        emit_json("dataStorageInfo", settings::get_data_storage_info());
        send_toast("복원 완료 (" + row_count(result) + "명). 고객 목록에서 확인하세요.", "success");
    } catch (const std::exception& error) {
        send_toast("복원 실패: " + failure_text(error), "error");
    }
}

}  // namespace ovra::features::settings
