// The ad remote control page's slots of the fake bridge: every command answers with the status
// of `answers["adDebugStatus"]`, as the main window answers each one.

#include <QTimer>

#include "tests/pages/fake_page_bridge.h"

namespace ovra::testing {

void FakePageBridge::getAdDebugStatus() {
    fetch(QStringLiteral("getAdDebugStatus"), QStringLiteral("adDebugStatus"));
}

void FakePageBridge::runAdDebugAction(const QString& action, const QString& payload_json) {
    record(QStringLiteral("runAdDebugAction"), {action, payload_json});
    auto answer = answers.find(QStringLiteral("adDebugStatus"));
    if (answer == answers.end())
        return;
    QTimer::singleShot(0, this, [this, payload = answer->second] {
        emit dataReady(QStringLiteral("adDebugStatus"), payload);
    });
}

}  // namespace ovra::testing
