#include "app/main_window/support_tray_notifier.h"

#include <algorithm>

#include <QSystemTrayIcon>

#include "app/common/logging.h"

namespace ovra::main_window {

SupportTrayNotifier::SupportTrayNotifier(const QIcon& icon, QObject* parent) : QObject(parent) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(this);
    if (!icon.isNull())
        m_tray->setIcon(icon);
    m_tray->setToolTip(QStringLiteral("오브라"));
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, &SupportTrayNotifier::_handle_message_clicked);
    m_tray->show();
}

bool SupportTrayNotifier::show_reply_notification(const QString& title, const QString& body, long long ticket_id,
                                                  int timeout_ms) {
    const int timeout = std::max(TRAY_MIN_TIMEOUT_MS, timeout_ms == 0 ? TRAY_DEFAULT_TIMEOUT_MS : timeout_ms);
    m_last_notice = {title.trimmed(), body.trimmed(), timeout, ticket_id};
    if (m_tray == nullptr) {
        common::log::get("ovra.support")
            ->info("tray notice not shown (no notification area): {} | {}", m_last_notice.title.toStdString(),
                   m_last_notice.body.toStdString());
        return false;
    }
    m_pending_ticket_id = ticket_id;
    m_tray->showMessage(m_last_notice.title, m_last_notice.body, QSystemTrayIcon::Information, timeout);
    common::log::get("ovra.support")
        ->info("tray notice shown: {} | {}", m_last_notice.title.toStdString(), m_last_notice.body.toStdString());
    return true;
}

void SupportTrayNotifier::_handle_message_clicked() {
    const long long ticket_id = m_pending_ticket_id;
    m_pending_ticket_id = 0;
    if (ticket_id > 0)
        emit notificationClicked(ticket_id);
}

}  // namespace ovra::main_window
