// The fake bridge's slots of the dashboard, the notification centre and the account page.

#include "tests/pages/fake_page_bridge.h"

#include <QTimer>

namespace ovra::testing {

void FakePageBridge::getDashboardStats() {
    fetch(QStringLiteral("getDashboardStats"), QStringLiteral("dashboardStats"));
}

void FakePageBridge::getDashboardStatsForMonth(const QString& month_prefix) {
    record(QStringLiteral("getDashboardStatsForMonth"), {month_prefix});
    // The answer for a month is kept under "dashboardStats:<month>".
    auto answer = answers.find(QStringLiteral("dashboardStats:") + month_prefix);
    if (answer == answers.end())
        return;
    QTimer::singleShot(0, this, [this, payload = answer->second] { emit dataReady(QStringLiteral("dashboardStats"), payload); });
}

void FakePageBridge::getCustomerStatusStats() {
    fetch(QStringLiteral("getCustomerStatusStats"), QStringLiteral("customerStatusStats"));
}

void FakePageBridge::getNotificationsHistory() {
    fetch(QStringLiteral("getNotificationsHistory"), QStringLiteral("notificationsHistory"));
}

void FakePageBridge::openNotificationCustomer(const QString& customer_code) {
    record(QStringLiteral("openNotificationCustomer"), {customer_code});
}

void FakePageBridge::runNotificationCheckNow() {
    fetch(QStringLiteral("runNotificationCheckNow"), QStringLiteral("notificationsDue"));
}

void FakePageBridge::updateCurrentAccount(const QString& json_str) {
    record(QStringLiteral("updateCurrentAccount"), {json_str});
}

void FakePageBridge::withdrawCurrentAccount() {
    record(QStringLiteral("withdrawCurrentAccount"));
}

}  // namespace ovra::testing
