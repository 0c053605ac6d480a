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

void FakePageBridge::keepFormDraft(const QString& key, const QString& values) {
    if (values.isEmpty())
        m_form_drafts.erase(key);
    else
        m_form_drafts[key] = values;
}

QString FakePageBridge::takeFormDraft(const QString& key) const {
    const auto found = m_form_drafts.find(key);
    return found == m_form_drafts.end() ? QString() : found->second;
}

}  // namespace ovra::testing
