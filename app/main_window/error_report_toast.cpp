#include "app/main_window/error_report_toast.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/app_identity.h"

namespace ovra::main_window {

QString error_report_text(const QDateTime& at, const QString& app_version, const QString& message) {
    QString text = QStringLiteral("[Ovra 오류] ") + at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!app_version.isEmpty())
        text += QStringLiteral("\n앱 버전: ") + app_version;
    const QString summary = message.trimmed();
    return text + QStringLiteral("\n메시지: ") +
           (summary.isEmpty() ? QStringLiteral("원인을 확인할 수 없는 오류입니다.") : summary);
}

ErrorReportToast::ErrorReportToast(QWidget* parent)
    : QWidget(parent), m_clock([] { return QDateTime::currentDateTime(); }) {
    setObjectName(QStringLiteral("errorReportToast"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(ERROR_TOAST_WIDTH);
    setStyleSheet(QStringLiteral(
        "QWidget#errorReportToast { background: rgba(18, 26, 42, 0.96); border: 1px solid rgba(255, 255, 255, 0.14);"
        " border-radius: 8px; }"
        "QLabel#title { color: #ffe082; font-size: 12px; font-weight: 700; }"
        "QLabel#detail { color: #e8edf5; font-size: 12px; }"
        "QPushButton { min-height: 28px; padding: 0 10px; border-radius: 6px;"
        " border: 1px solid rgba(255, 224, 130, 0.45); background: rgba(255, 224, 130, 0.18); color: #ffe082;"
        " font-size: 12px; font-weight: 600; }"
        "QPushButton:hover { background: rgba(255, 224, 130, 0.24); }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("오류가 발생했습니다."), this);
    title->setObjectName(QStringLiteral("title"));
    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setWordWrap(true);
    m_detail->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    layout->addWidget(m_detail);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_copy = new QPushButton(QStringLiteral("오류 코드 복사"), this);
    m_report = new QPushButton(QStringLiteral("신고하기"), this);
    m_close = new QPushButton(QStringLiteral("닫기"), this);
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_report);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    m_hide_timer = new QTimer(this);
    m_hide_timer->setSingleShot(true);
    connect(m_hide_timer, &QTimer::timeout, this, &QWidget::hide);
    connect(m_copy, &QPushButton::clicked, this, [this] { copy_report(); });
    connect(m_report, &QPushButton::clicked, this, &ErrorReportToast::reportRequested);
    connect(m_close, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

void ErrorReportToast::show_error(const QString& message, int duration_ms) {
    m_message = message.trimmed();
    m_detail->setText(m_message.isEmpty() ? QStringLiteral("원인을 확인할 수 없는 오류입니다.") : m_message);
    adjustSize();
    show();
    raise();
    m_hide_timer->start(std::max(ERROR_TOAST_MIN_MS, duration_ms));
}

void ErrorReportToast::copy_report() {
    QApplication::clipboard()->setText(
        error_report_text(m_clock(), QString::fromUtf8(common::APP_VERSION), m_detail->text()));
    m_copy->setText(QStringLiteral("복사됨"));
    QTimer::singleShot(COPIED_FEEDBACK_MS, m_copy,
                       [button = m_copy] { button->setText(QStringLiteral("오류 코드 복사")); });
}

}  // namespace ovra::main_window
