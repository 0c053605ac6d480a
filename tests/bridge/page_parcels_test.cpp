// What the pages receive of the bridge's data-ready events: small payloads as they are, big ones
// as parcels the asking page takes, while native listeners keep the whole payload.

#include <thread>

#include <QSignalSpy>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_parcels.h"
#include "tests/support/wait.h"

using ovra::bridge::Bridge;
using ovra::bridge::HandlerTable;
using ovra::bridge::PAGE_PARCEL_THRESHOLD;

namespace {

QString text_of(qsizetype size, QChar fill = u'가') {
    return QString(size, fill);
}

class PageParcels : public ::testing::Test {
protected:
    void TearDown() override { m_bridge.shutdown(); }

    // The (payload, parcel) the pages got for one event.
    std::pair<QString, QString> relayed(const QString& action, const QString& payload) {
        m_pages.clear();
        emit m_bridge.dataReady(action, payload);
        EXPECT_EQ(m_pages.size(), 1);
        EXPECT_EQ(m_pages.at(0).at(0).toString(), action);
        return {m_pages.at(0).at(1).toString(), m_pages.at(0).at(2).toString()};
    }

    Bridge m_bridge{HandlerTable{}};
    QSignalSpy m_pages{&m_bridge, &Bridge::pageDataReady};
    QSignalSpy m_native{&m_bridge, &Bridge::dataReady};
};

}  // namespace

TEST_F(PageParcels, APayloadUpToTheThresholdGoesAsItIsAndABiggerOneAsAParcel) {
    const QString at_threshold = text_of(PAGE_PARCEL_THRESHOLD);
    EXPECT_EQ(relayed(QStringLiteral("small"), QStringLiteral("{\"n\": 1}")),
              std::make_pair(QStringLiteral("{\"n\": 1}"), QString()));
    EXPECT_EQ(relayed(QStringLiteral("edge"), at_threshold), std::make_pair(at_threshold, QString()));

    const QString big = QStringLiteral("{\"fill\": \"") + text_of(PAGE_PARCEL_THRESHOLD) + QStringLiteral("\"}");
    const auto [payload, ticket] = relayed(QStringLiteral("integratedAnalysisWorkspace"), big);
    EXPECT_TRUE(payload.isEmpty());
    ASSERT_FALSE(ticket.isEmpty());
    // Several pages may listen to one action: a take leaves the parcel for the next.
    EXPECT_EQ(m_bridge.takeParcel(ticket), big);
    EXPECT_EQ(m_bridge.takeParcel(ticket), big);
    EXPECT_EQ(m_bridge.takeParcel(QStringLiteral("parcel-999")), QString());
    // Native listeners still get every payload whole.
    ASSERT_EQ(m_native.size(), 3);
    EXPECT_EQ(m_native.at(2).at(1).toString(), big);
}

TEST_F(PageParcels, ANewerParcelReplacesTheOlderOfItsActionAndOnlyAFewActionsAreKept) {
    const QString first = text_of(PAGE_PARCEL_THRESHOLD + 1, u'a');
    const QString second = text_of(PAGE_PARCEL_THRESHOLD + 1, u'b');
    const QString older = relayed(QStringLiteral("disclosure_analysis"), first).second;
    const QString newer = relayed(QStringLiteral("disclosure_analysis"), second).second;
    EXPECT_NE(older, newer);
    EXPECT_EQ(m_bridge.takeParcel(older), QString());
    EXPECT_EQ(m_bridge.takeParcel(newer), second);

    // Four other actions later, the oldest action's parcel is gone and theirs are kept.
    std::vector<QString> tickets;
    for (const char* action : {"a1", "a2", "a3", "a4"})
        tickets.push_back(relayed(QString::fromLatin1(action), first).second);
    EXPECT_EQ(m_bridge.takeParcel(newer), QString());
    for (const QString& ticket : tickets)
        EXPECT_EQ(m_bridge.takeParcel(ticket), first) << ticket.toStdString();
}

TEST_F(PageParcels, AnEventFromAWorkerThreadIsRelayedOnTheBridgesThread) {
    QThread* relayed_on = nullptr;
    QObject::connect(
        &m_bridge, &Bridge::pageDataReady, &m_bridge,
        [&](const QString&, const QString&, const QString&) { relayed_on = QThread::currentThread(); },
        Qt::DirectConnection);
    const QString big = text_of(PAGE_PARCEL_THRESHOLD + 10);
    std::thread worker([&] { emit m_bridge.dataReady(QStringLiteral("records"), big); });
    worker.join();
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_pages.size() == 1; }, 5000));
    EXPECT_EQ(relayed_on, m_bridge.thread());
    EXPECT_EQ(m_bridge.takeParcel(m_pages.at(0).at(2).toString()), big);
}
