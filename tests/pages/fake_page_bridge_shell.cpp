#include "tests/pages/fake_page_bridge.h"

namespace ovra::testing {

void FakePageBridge::openExternal(const QString& url) {
    record(QStringLiteral("openExternal"), {url});
}

void FakePageBridge::openSsoPage(const QString& redirect) {
    record(QStringLiteral("openSsoPage"), {redirect});
}

void FakePageBridge::runVantrel() {
    record(QStringLiteral("runVantrel"));
    for (const QString& action : {QStringLiteral("vantrelStarted"), QStringLiteral("vantrelFailed")})
        if (const auto found = answers.find(action); found != answers.end())
            emit dataReady(action, found->second);
}

void FakePageBridge::trackUsage(const QString& event_code, const QString& metadata_json) {
    record(QStringLiteral("trackUsage"), {event_code, metadata_json});
}

void FakePageBridge::reportClientTiming(const QString& channel, const QString& payload) {
    record(QStringLiteral("reportClientTiming"), {channel, payload});
}

}  // namespace ovra::testing
