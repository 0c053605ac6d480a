#include "app/startup/update_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "app/common/app_identity.h"
#include "app/common/errors.h"
#include "app/platform/platform_paths.h"

namespace ovra::startup {

namespace fs = std::filesystem;

namespace {

QLabel* wrapped_label(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // The server's release notes among them: never rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QString::fromUtf8(style));
    return label;
}

const char* const kLeftButtonStyle =
    "QPushButton { background:#F1F5F9; border:1px solid #CBD5E1; border-radius:6px; font-size:13px; color:#374151; "
    "}QPushButton:hover { background:#E2E8F0; }";
const char* const kUpdateButtonStyle =
    "QPushButton { background:#2B7A9E; border:none; border-radius:6px; font-size:13px; color:white; "
    "font-weight:bold; }QPushButton:hover { background:#1F6080; }QPushButton:disabled { background:#B0BEC5; }";

}  // namespace

fs::path updater_path(const fs::path& executable) {
    return platform::updater_path(executable);
}

std::vector<std::string> updater_command(const fs::path& executable) {
    std::string main_exe = executable.filename().string();
    if (main_exe.empty())
        main_exe = "Ovra";
    return {updater_path(executable).string(),
            "--current-version",
            common::APP_VERSION,
            "--setup-name",
            std::string("Ovra_Setup_") + common::APP_VERSION + ".exe",
            "--main-exe",
            main_exe};
}

UpdateDialog::UpdateDialog(const QString& download_url, const QString& release_notes, bool forced,
                           const QString& latest_version, QWidget* parent)
    : QDialog(parent), m_executable(platform::executable_path()), m_forced(forced) {
    setWindowTitle(forced ? QStringLiteral("업데이트 필요") : QStringLiteral("새 버전 알림"));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (!forced)
        flags |= Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setFixedSize(420, 320);
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog { background-color: #FFFFFF; } QLabel { background: transparent; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(0);

    fs::path logo = platform::installation_dir() / "app" / "assets" / "img" / "ovra-logo.png";
    std::error_code ec;
    if (fs::exists(logo, ec)) {
        auto* logo_label = new QLabel(this);
        logo_label->setAlignment(Qt::AlignCenter);
        QPixmap pixmap(QString::fromStdString(logo.string()));
        logo_label->setPixmap(pixmap.scaledToHeight(40, Qt::SmoothTransformation));
        layout->addWidget(logo_label);
    }
    layout->addSpacing(16);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
    layout->addWidget(line);
    layout->addSpacing(16);
    layout->addWidget(wrapped_label(
        forced ? QStringLiteral("새 버전으로 업데이트가 필요합니다.") : QStringLiteral("새 버전이 출시되었습니다."),
        "font-size: 15px; font-weight: bold; color: #1A2332;", this));
    layout->addSpacing(6);
    const QString current = QString::fromUtf8(common::APP_VERSION);
    m_version_label =
        wrapped_label(latest_version.trimmed().isEmpty()
                          ? QStringLiteral("현재 버전 %1").arg(current)
                          : QStringLiteral("현재 버전 %1 → 새 버전 %2").arg(current, latest_version.trimmed()),
                      "font-size: 13px; color: #374151;", this);
    m_version_label->setObjectName(QStringLiteral("updateVersions"));
    layout->addWidget(m_version_label);
    layout->addSpacing(4);
    layout->addWidget(wrapped_label(QStringLiteral("업데이트 오류 발생 시 홈페이지에서 다운로드 받으세요."),
                                    "font-size: 11px; color: #94A3B8;", this));
    layout->addSpacing(12);
    if (!release_notes.isEmpty()) {
        QString notes = release_notes;
        notes.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        layout->addWidget(wrapped_label(notes, "font-size: 13px; color: #546E7A;", this));
    }
    if (download_url.isEmpty())
        layout->addWidget(
            wrapped_label(QStringLiteral("관리자에게 문의하세요."), "font-size: 12px; color: #EF4444;", this));
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    buttons->addStretch();
    m_left_button = new QPushButton(forced ? QStringLiteral("종료") : QStringLiteral("나중에"), this);
    m_left_button->setFixedSize(160, 36);
    m_left_button->setStyleSheet(QString::fromUtf8(kLeftButtonStyle));
    m_update_button = new QPushButton(QStringLiteral("지금 업데이트"), this);
    m_update_button->setFixedSize(160, 36);
    m_update_button->setEnabled(!download_url.isEmpty());
    m_update_button->setStyleSheet(QString::fromUtf8(kUpdateButtonStyle));
    buttons->addWidget(m_left_button);
    buttons->addWidget(m_update_button);
    buttons->addStretch();
    layout->addLayout(buttons);

    if (forced)
        connect(m_left_button, &QPushButton::clicked, this, &UpdateDialog::force_quit);
    else
        connect(m_left_button, &QPushButton::clicked, this, &UpdateDialog::on_later);
    connect(m_update_button, &QPushButton::clicked, this, &UpdateDialog::run_updater);
}

void UpdateDialog::on_later() {
    m_should_login = true;
    accept();
}

void UpdateDialog::force_quit() {
    // The start-up ends with status 0 once the dialog is gone; no login follows.
    m_should_login = false;
    done(QDialog::Rejected);
}

void UpdateDialog::closeEvent(QCloseEvent* event) {
    if (m_forced) {
        event->ignore();
        return;
    }
    m_should_login = true;
    event->accept();
}

void UpdateDialog::reject() {
    if (m_forced)
        return;
    m_should_login = true;
    QDialog::reject();
}

void UpdateDialog::run_updater() {
    const fs::path& executable = m_executable;
    fs::path updater = updater_path(executable);
    std::error_code ec;
    if (!fs::exists(updater, ec)) {
        QMessageBox::critical(nullptr, QStringLiteral("업데이트 오류"),
                              QStringLiteral("업데이터 파일을 찾을 수 없습니다.") + QLatin1Char('\n') +
                                  QString::fromStdString(updater.string()));
        return;
    }
    std::vector<std::string> command = updater_command(executable);
    QStringList arguments;
    for (size_t i = 1; i < command.size(); ++i)
        arguments << QString::fromStdString(command[i]);
    if (!QProcess::startDetached(QString::fromStdString(command[0]), arguments,
                                 QString::fromStdString(executable.parent_path().string())))
        throw OSError(EIO, "cannot start the updater: " + command[0]);
    m_should_login = false;
    done(QDialog::Accepted);
}

bool show_update_dialog(const QString& download_url, const QString& release_notes, bool forced,
                        const QString& latest_version) {
    UpdateDialog dialog(download_url, release_notes, forced, latest_version);
    dialog.exec();
    return dialog.should_login();
}

}  // namespace ovra::startup
