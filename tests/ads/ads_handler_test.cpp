// The pages' sponsored-content and telemetry slots: banner and remote-control requests become
// bridge signals, usage events reach the session's tracker, timings a log line.

#include <string>
#include <vector>

#include <QObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/page_host/page_bridge.h"
#include "app/session/usage_tracker.h"

using ovra::Json;

namespace {

struct FakeTracker : QObject, ovra::session::UsageEventTracker {
    void track_usage(const std::string& code, const Json& quantity, const Json& metadata) override {
        calls.push_back({{"code", code}, {"quantity", quantity}, {"metadata", metadata}});
    }
    std::vector<Json> calls;
};

std::vector<std::vector<std::string>> texts(const QSignalSpy& spy) {
    std::vector<std::vector<std::string>> out;
    for (const QList<QVariant>& args : spy) {
        std::vector<std::string> row;
        for (const QVariant& arg : args)
            row.push_back(arg.toString().toStdString());
        out.push_back(row);
    }
    return out;
}

}  // namespace

TEST(AdsHandler, BannerAndRemoteRequestsBecomeBridgeSignals) {
    ovra::page_host::PageBridge bridge;
    QSignalSpy banners(&bridge, &ovra::bridge::Bridge::requestBannerAd);
    QSignalSpy actions(&bridge, &ovra::bridge::Bridge::requestAdDebugAction);
    bridge.showBannerAd(QStringLiteral("  app_start \t"));
    bridge.showBannerAd(QStringLiteral("   "));
    bridge.getAdDebugStatus();
    bridge.runAdDebugAction(QStringLiteral(" status "), QStringLiteral("{}"));
    bridge.runAdDebugAction(QStringLiteral("banner"));
    bridge.runAdDebugAction(QStringLiteral("start"), QStringLiteral(" "));
    bridge.runAdDebugAction(QStringLiteral("close"), QString());
    EXPECT_EQ(texts(banners), (std::vector<std::vector<std::string>>{{"app_start"}, {""}}));
    EXPECT_EQ(texts(actions), (std::vector<std::vector<std::string>>{
                                  {"status", "{}"}, {"status", "{}"}, {"banner", "{}"}, {"start", " "}, {"close", "{}"}}));
}

TEST(AdsHandler, UsageEventsCarryOnlyObjectMetadata) {
    ovra::page_host::PageBridge bridge;
    FakeTracker tracker;
    bridge._session_manager = &tracker;
    bridge.trackUsage(QStringLiteral("page.open"));
    bridge.trackUsage(QStringLiteral("a"), QStringLiteral("[1, 2]"));
    bridge.trackUsage(QStringLiteral("b"), QStringLiteral("not json"));
    bridge.trackUsage(QStringLiteral("c"), QString());
    bridge.trackUsage(QStringLiteral(" d "), QStringLiteral(R"({"source": "sidebar", "Token": "x"})"));
    EXPECT_EQ(tracker.calls, (std::vector<Json>{
                                 {{"code", "page.open"}, {"quantity", 1}, {"metadata", Json::object()}},
                                 {{"code", "a"}, {"quantity", 1}, {"metadata", Json::object()}},
                                 {{"code", "b"}, {"quantity", 1}, {"metadata", Json::object()}},
                                 {{"code", "c"}, {"quantity", 1}, {"metadata", Json::object()}},
                                 {{"code", " d "}, {"quantity", 1}, {"metadata", {{"source", "sidebar"}, {"Token", "x"}}}},
                             }));
}

TEST(AdsHandler, ClientTimingIsOneLineWithItsChannel) {
    ovra::page_host::PageBridge bridge;
    ::testing::internal::CaptureStdout();
    bridge.reportClientTiming(QStringLiteral(" dashboard "), QStringLiteral(R"({"ms":12.5,"page":"대시보드"})"));
    bridge.reportClientTiming(QString(), QStringLiteral("not json"));
    bridge.reportClientTiming(QStringLiteral("x"), QString());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[client-timing] dashboard: {\"ms\": 12.5, \"page\": \"대시보드\"}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[client-timing] unknown: not json\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[client-timing] x: \n"), std::string::npos) << out;
}
