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
    return QStringLiteral("[Ovra 오류] ") + at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral("\n앱 버전: ") + app_version + QStringLiteral("\n메시지: ") + message;
}

ErrorReportToast::ErrorReportToast(QWidget* parent)
    : QWidget(parent), m_clock([] { return QDateTime::currentDateTime(); }) {
    setObjectName(QStringLiteral("errorReportToast"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(ERROR_TOAST_WIDTH);
    setStyleSheet(QStringLiteral(
        "#errorReportToast { background: #2a1216; border: 1px solid #e5484d; border-radius: 10px; }"
        "QLabel { color: #f5d0d2; } QLabel#title { color: #ffffff; font-weight: 600; font-size: 14px; }"
        "QPushButton { color: #ffffff; background: rgba(255,255,255,0.08); border: 1px solid rgba(255,255,255,0.18);"
        " border-radius: 6px; padding: 4px 10px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("오류가 발생했습니다."), this);
    title->setObjectName(QStringLiteral("title"));
    m_detail = new QLabel(this);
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
