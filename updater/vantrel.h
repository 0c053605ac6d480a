#pragma once
// The separate updater program: asks the product server for the newest release, decides
// whether an update is due (forced or optional), downloads the installer while a progress
// dialog shows, makes sure where the installer came from, starts it and ends. It shares
// nothing with the desktop program but its command line.

#include <cstddef>
#include <filesystem>
#include <string>

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "app/common/app_identity.h"
#include "app/common/json.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ovra::updater {

inline constexpr const char* DEFAULT_APP_CODE = common::APP_CODE;
inline constexpr const char* DEFAULT_PLATFORM = common::VERSION_CHECK_PLATFORM;
inline constexpr size_t DOWNLOAD_CHUNK_SIZE = 65536;
inline constexpr double VERSION_CHECK_TIMEOUT_SECONDS = 10.0;
inline constexpr double DOWNLOAD_TIMEOUT_SECONDS = 60.0;

// The installer name of this release: "Ovra_Setup_1.3.7.exe".
std::string default_setup_name();
// The product server's version interface.
std::string default_version_check_url();

// The command line; every value trimmed, an empty or missing one replaced by its default.
struct Options {
    std::string current_version = common::APP_VERSION;
    std::string setup_name = default_setup_name();
    std::string app_code = DEFAULT_APP_CODE;
    std::string platform = DEFAULT_PLATFORM;
    std::string version_check_url = default_version_check_url();
    std::string main_exe;
    bool show_help = false;
};

// `arguments` starts with the program's name. Raises ValueError with the reason for an
// unknown option, an option without its value or a stray argument.
Options parse_args(const QStringList& arguments);
QString help_text();

// The newest release as the server describes it; all empty when it could not be read.
struct VersionInfo {
    std::string latest_version;
    std::string download_url;
    bool force_update = false;
    std::string minimum_supported_version;
    std::string sha256;  // the installer's digest, "" when the reply has none
};

// The release the server's version reply names, its members bare or under "data";
// ValueError when the reply has neither shape.
VersionInfo read_version_reply(const Json& envelope);

class DownloadDialog : public QDialog {
    Q_OBJECT

public:
    explicit DownloadDialog(QWidget* parent = nullptr);

    bool cancelled() const { return m_cancelled; }
    QLabel* status_label() const { return m_status_label; }
    QProgressBar* bar() const { return m_bar; }
    QLabel* percent_label() const { return m_percent_label; }
    QPushButton* cancel_button() const { return m_cancel_button; }

public slots:
    // Escape and the window's closing cancel too.
    void reject() override;

private:
    bool m_cancelled = false;
    QLabel* m_status_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_percent_label = nullptr;
    QPushButton* m_cancel_button = nullptr;
};

class Vantrel {
public:
    explicit Vantrel(const Options& options);
    virtual ~Vantrel();
    Vantrel(const Vantrel&) = delete;
    Vantrel& operator=(const Vantrel&) = delete;

    const std::string& current_version() const { return m_current_version; }
    const std::string& setup_name() const { return m_setup_name; }
    const std::string& app_code() const { return m_app_code; }
    const std::string& platform_name() const { return m_platform_name; }
    const std::string& version_check_url() const { return m_version_check_url; }
    const std::string& main_exe() const { return m_main_exe; }
    const std::string& download_url() const { return m_download_url; }
    const std::filesystem::path& setup_file_path() const { return m_setup_file_path; }
    // The progress dialog while a download runs, else nullptr.
    DownloadDialog* download_dialog() const { return m_dialog; }

    VersionInfo get_latest_version();
    // The folder "_internal" in the folder `app_code` of the system's temporary folder, both
    // made private to this user, joined with `file_name`; raises OSError.
    std::filesystem::path get_setup_file_path(const std::string& file_name) const;
    // The installer's file name for `latest_version`: the setup name with the current version
    // replaced by the new one.
    std::string installer_name(const std::string& latest_version) const;
    bool is_update_needed(const std::string& latest_version);
    bool is_force_required(const std::string& minimum_supported_version);
    // True when the whole installer was stored at `target`; nothing is left there otherwise.
    // With `product_origin_only` the bytes must come from the product server's https host:
    // a redirect elsewhere is refused before anything is fetched from there.
    bool download_file(const std::string& url, const std::filesystem::path& target, bool product_origin_only = false);
    // Starts the installer; the exit status of the updater.
    int execute_setup_and_exit();
    // The whole run; the exit status of the updater. The desktop program is never started
    // again: `main_exe` only appears in the log.
    int update_program();

protected:
    // Where log lines, message boxes and the dialog's repaints go; tests take them over.
    virtual void log(const std::string& line);
    virtual void show_message(QMessageBox::Icon icon, const QString& title, const QString& text);
    virtual void process_events();

private:
    bool origin_is_trusted(const VersionInfo& info);
    bool download_matches(const VersionInfo& info, const std::filesystem::path& file);
    void refuse_installer(const std::string& reason, const QString& text);
    void refuse_origin(const std::string& url);

    std::string m_current_version;
    std::string m_setup_name;
    std::string m_app_code;
    std::string m_platform_name;
    std::string m_version_check_url;
    std::string m_main_exe;
    std::string m_download_url;
    std::filesystem::path m_setup_file_path;
    DownloadDialog* m_dialog = nullptr;
};

}  // namespace ovra::updater
