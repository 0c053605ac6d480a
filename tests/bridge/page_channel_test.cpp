// A real page in a real web view talks to the bridge over the web channel: a slot called
// from page script answers through pageDataReady, a toast and a progress report on both channels.

#include <memory>
#include <optional>
#include <string>

#include <QTest>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/common/json.h"
#include "tests/bridge/page_test_bridge.h"
#include "tests/support/wait.h"

using ovra::Json;

namespace {

// Runs `script` in the page and returns its JSON-text result.
QString evaluate(QWebEnginePage* page, const QString& script) {
    // Shared with the callback, which may come after a time-out.
    auto answer = std::make_shared<std::optional<QString>>();
    page->runJavaScript(script, [answer](const QVariant& value) { *answer = value.toString(); });
    if (!ovra::testing::wait_until([&] { return answer->has_value(); }, 5000))
        ADD_FAILURE() << "no answer to " << script.toStdString();
    return answer->value_or(QString());
}

Json page_events(QWebEnginePage* page) {
    return ovra::common::json_parse(evaluate(page, QStringLiteral("JSON.stringify(window.events)")).toStdString());
}

class PageChannel : public ::testing::Test {
protected:
    void SetUp() override {
        m_channel.registerObject(QStringLiteral("bridge"), &m_bridge);
        m_view.page()->setWebChannel(&m_channel);
        bool loaded = false;
        QObject::connect(m_view.page(), &QWebEnginePage::loadFinished, &m_view, [&](bool ok) { loaded = ok; });
        m_view.load(QUrl::fromLocalFile(QStringLiteral(OVRA_TEST_FIXTURES "/bridge/channel_page.html")));
        m_view.resize(400, 300);
        m_view.show();
        ASSERT_TRUE(ovra::testing::wait_until([&] { return loaded; }, 30000)) << "page did not load";
        ASSERT_TRUE(ovra::testing::wait_until(
            [&] { return evaluate(page(), QStringLiteral("String(window.channelReady)")) == QStringLiteral("true"); },
            15000))
            << "web channel did not connect";
    }
    void TearDown() override { m_bridge.shutdown(); }

    QWebEnginePage* page() { return m_view.page(); }

    ovra::testing::PageTestBridge m_bridge;
    QWebChannel m_channel;
    QWebEngineView m_view;
};

}  // namespace

TEST_F(PageChannel, SlotCalledFromPageAnswersWithDataReadyToastAndProgress) {
    evaluate(page(), QStringLiteral("window.bridge.loadCustomers(' customers'); 'ok'"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return page_events(page()).size() >= 4; }, 15000)) << page_events(page()).dump();
    QTest::qWait(200);
    const Json events = page_events(page());
    EXPECT_EQ(events, Json::parse(R"([
        ["toastMessage", "홍길동 고객을 등록했습니다.", "success"],
        ["progressUpdate", "고객 불러오는 중", "1/2", 1, 2],
        ["pageDataReady", "progressUpdate", "{\"text\": \"고객 불러오는 중\", \"sub\": \"1/2\", \"current\": 1, \"total\": 2}", ""],
        ["pageDataReady", "customers", "{\"이름\": \"홍길동\", \"count\": 2}", ""]
    ])"))
        << events.dump();
}

// The native side's whole-payload events are on no page's channel: a page script finds no
// dataReady to connect to, and a big payload reaches it only as a parcel ticket.
TEST_F(PageChannel, ABigPayloadReachesAPageOnlyAsAParcel) {
    EXPECT_EQ(evaluate(page(), QStringLiteral("typeof window.bridge.dataReady")), QStringLiteral("undefined"));
    const QString big = QString(ovra::bridge::PAGE_PARCEL_THRESHOLD + 1, u'가');
    m_bridge.emit_data_ready(QStringLiteral("customers"), big);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return page_events(page()).size() >= 1; }, 15000));
    const Json events = page_events(page());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][2], "");
    const QString ticket = QString::fromStdString(events[0][3].get<std::string>());
    EXPECT_FALSE(ticket.isEmpty());
    EXPECT_EQ(m_bridge.parcels().take(ticket), big);
}

TEST_F(PageChannel, DirectlyAnsweringSlotReturnsToThePage) {
    evaluate(page(), QStringLiteral("window.copy('표 복사'); 'ok'"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return page_events(page()).size() >= 1; }, 15000));
    EXPECT_EQ(page_events(page()), Json::parse(R"([["copied", true]])"));
}
