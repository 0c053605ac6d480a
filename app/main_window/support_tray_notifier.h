#pragma once
// The notification-area notice of a new support reply: one tray icon, a balloon per reply,
// and the ticket of the latest balloon reported when it is clicked. Without a notification
// area (a bare X server) it shows nothing and says so, and the caller tells the planner
// another way.

#include <QIcon>
#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace ovra::main_window {

inline constexpr int TRAY_DEFAULT_TIMEOUT_MS = 10000;
inline constexpr int TRAY_MIN_TIMEOUT_MS = 1000;

// What a balloon shows (also when there is no tray to show it).
struct TrayNotice {
    QString title;
    QString body;
    int timeout_ms = 0;
    long long ticket_id = 0;
};

class SupportTrayNotifier : public QObject {
    Q_OBJECT
public:
    explicit SupportTrayNotifier(const QIcon& icon = QIcon(), QObject* parent = nullptr);

    // Shows the balloon (trimmed texts; a time-out of 0 is 10000 ms, at least 1000 ms);
    // false, changing nothing, without a tray.
    bool show_reply_notification(const QString& title, const QString& body, long long ticket_id = 0,
                                 int timeout_ms = TRAY_DEFAULT_TIMEOUT_MS);

    bool has_tray() const { return m_tray != nullptr; }
    QSystemTrayIcon* tray() const { return m_tray; }
    long long pending_ticket_id() const { return m_pending_ticket_id; }
    // The notice of the latest call, shown or not.
    const TrayNotice& last_notice() const { return m_last_notice; }

    // The balloon was clicked.
    void _handle_message_clicked();

signals:
    void notificationClicked(long long ticket_id);

private:
    QSystemTrayIcon* m_tray = nullptr;
    long long m_pending_ticket_id = 0;
    TrayNotice m_last_notice;
};

}  // namespace ovra::main_window
