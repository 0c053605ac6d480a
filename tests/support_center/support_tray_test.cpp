// The tray notifier where there is no notification area (the test display has none): it is
// built quietly, shows nothing and says false, and keeps what it would have shown.

#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "app/main_window/support_tray_notifier.h"

namespace ovra::main_window {
namespace {

TEST(SupportTray, WithoutANotificationAreaNothingShowsAndTheNoticeIsKept) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    SupportTrayNotifier notifier;
    QSignalSpy clicked(&notifier, &SupportTrayNotifier::notificationClicked);
    EXPECT_FALSE(notifier.has_tray());

    const struct {
        int timeout_ms;
        int shown_ms;
    } cases[] = {{500, 1000}, {-5, 1000}, {0, 10000}, {25000, 25000}};
    for (const auto& c : cases) {
        EXPECT_FALSE(notifier.show_reply_notification(QStringLiteral("  1:1 문의 답변이 도착했습니다 "),
                                                      QStringLiteral("\t환불 문의 외 2건 "), 42, c.timeout_ms));
        EXPECT_EQ(notifier.last_notice().title, QStringLiteral("1:1 문의 답변이 도착했습니다"));
        EXPECT_EQ(notifier.last_notice().body, QStringLiteral("환불 문의 외 2건"));
        EXPECT_EQ(notifier.last_notice().timeout_ms, c.shown_ms) << c.timeout_ms;
        EXPECT_EQ(notifier.last_notice().ticket_id, 42);
    }
    // Nothing was shown, so there is nothing a click could open.
    EXPECT_EQ(notifier.pending_ticket_id(), 0);
    notifier._handle_message_clicked();
    EXPECT_EQ(clicked.count(), 0);
}

}  // namespace
}  // namespace ovra::main_window
