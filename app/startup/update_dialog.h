#pragma once
// The notice shown before login when the server offers a newer version: an optional update
// can be postponed, a forced one only lets the user update or quit. Either may start the
// updater ("vantrel" beside the executable).

#include <filesystem>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QCloseEvent;

namespace ovra::startup {

// The updater's command line: its path, "--current-version" <version>, "--setup-name"
// "Ovra_Setup_<version>.exe", "--main-exe" <the executable's file name, "Ovra" when empty>.
std::vector<std::string> updater_command(const std::filesystem::path& executable);
std::filesystem::path updater_path(const std::filesystem::path& executable);

class UpdateDialog : public QDialog {
    Q_OBJECT

public:
    UpdateDialog(const QString& download_url, const QString& release_notes, bool forced,
                 const QString& latest_version = {}, QWidget* parent = nullptr);

    // True once a way out that continues to the login was taken.
    bool should_login() const { return m_should_login; }
    bool forced() const { return m_forced; }
    QPushButton* left_button() const { return m_left_button; }
    QPushButton* update_button() const { return m_update_button; }
    QLabel* version_label() const { return m_version_label; }
    // The program whose updater "지금 업데이트" starts (the running executable unless set).
    void set_executable_path(const std::filesystem::path& path) { m_executable = path; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void on_later();
    void force_quit();
    void run_updater();

    std::filesystem::path m_executable;
    bool m_forced = false;
    bool m_should_login = false;
    QPushButton* m_left_button = nullptr;
    QPushButton* m_update_button = nullptr;
    QLabel* m_version_label = nullptr;
};

// Runs the dialog modally; true only when the login should follow.
bool show_update_dialog(const QString& download_url, const QString& release_notes, bool forced,
                        const QString& latest_version);

}  // namespace ovra::startup
