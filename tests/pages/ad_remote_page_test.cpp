// The ad remote control page in a real web view against the fake bridge: the scheduler's
// state as the window reports it and the commands the buttons send.

#include <QString>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;

namespace {

const char* const STATUS = R"({"running": true, "token_present": true, "session_ads_enabled": true,
  "config_enabled": false, "config": {}, "counts": {"app_start": 1, "idle_popup": 2, "focus_return": 0},
  "limits": {"app_start": 1, "idle_popup": 5, "focus_return": 0}, "last_banner_at": "2026-03-04T09:15:02",
  "admin": true, "popup_visible": true, "current_page": "ad_remote", "message": "배너 광고를 요청했습니다."})";

class AdRemotePage : public ::testing::Test {
protected:
    void SetUp() override {
        m_page.bridge.answers[QStringLiteral("adDebugStatus")] = QString::fromUtf8(STATUS);
        ASSERT_TRUE(m_page.load("ad_remote.html")) << "page did not load";
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ar-counts tbody tr').length === 3")));
    }
    bool called(const QString& slot, size_t count = 1) {
        return ovra::testing::wait_until([&] { return m_page.bridge.calls_of(slot).size() >= count; }, 5000);
    }

    PageHarness m_page;
};

}  // namespace

TEST_F(AdRemotePage, ShowsTheSchedulerStateAndTheLastMessage) {
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.ar-counts tbody tr')].map(r => [...r.cells].map(c => c.textContent))")),
              Json::parse(R"([["시작 배너", "1회", "1회"], ["유휴 배너", "2회", "5회"], ["복귀 배너", "0회", "제한 없음"]])"));
    // A forced banner counts too, so the count may pass the limit: the table says what it counts.
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ar-counts th')].map(h => h.textContent)")),
              Json::parse(R"(["배너", "오늘 띄운 횟수", "자동 표시 하루 한도"])"));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('.ar-note').textContent"))
                    .toString()
                    .startsWith(QStringLiteral("오늘 띄운 횟수에는 이 화면에서 강제로 띄운 배너도 들어갑니다.")));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('.ar-facts dd')].map(d => d.textContent)")),
        Json::parse(R"(["실행 중", "있음", "사용 안 함", "사용", "표시 중", "2026년 3월 4일 09:15", "광고 리모콘"])"));
    // The screen goes by the name the sidebar gives it.
    Json other = Json::parse(STATUS);
    other["current_page"] = "disclosure_analysis";
    emit m_page.bridge.dataReady(QStringLiteral("adDebugStatus"), QString::fromStdString(other.dump()));
    EXPECT_TRUE(m_page.wait_until(
        QStringLiteral("[...document.querySelectorAll('.ar-facts dd')].pop().textContent === '고지의무 분석'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.getElementById('ar-message').textContent")).toString(),
              QStringLiteral("배너 광고를 요청했습니다."));
    EXPECT_FALSE(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty());
}

TEST_F(AdRemotePage, ButtonsSendTheirCommands) {
    m_page.eval(QStringLiteral("{ const s = document.querySelector('.ovra-select'); s.value = 'idle_popup';"
                               "s.dispatchEvent(new Event('change', {bubbles: true})); } 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-select').value === 'idle_popup'")));
    m_page.eval(QStringLiteral("document.getElementById('ar-banner').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("runAdDebugAction")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.getElementById('ar-stop').disabled")));
    m_page.eval(QStringLiteral("document.getElementById('ar-stop').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("runAdDebugAction"), 2));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.getElementById('ar-start').disabled")));
    m_page.eval(QStringLiteral("document.getElementById('ar-start').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("runAdDebugAction"), 3));
    const auto calls = m_page.bridge.calls_of(QStringLiteral("runAdDebugAction"));
    EXPECT_EQ(calls[0].args, (QStringList{QStringLiteral("banner"), QStringLiteral(R"({"key":"idle_popup"})")}));
    EXPECT_EQ(calls[1].args, (QStringList{QStringLiteral("stop"), QStringLiteral("{}")}));
    EXPECT_EQ(calls[2].args, (QStringList{QStringLiteral("start"), QStringLiteral(R"({"immediate_app_start":true})")}));
}

TEST(AdRemotePageLayout, TheLastBannerTimeStaysOnOneLineAtTheLargestFontScale) {
    // 1366 wide less the widest sidebar, at each font scale.
    for (const char* scale : {"100", "110", "125"}) {
        PageHarness page(QSize(1046, 768));
        page.bridge.answers[QStringLiteral("adDebugStatus")] = QString::fromUtf8(STATUS);
        ASSERT_TRUE(page.load("ad_remote.html")) << "page did not load";
        page.eval(
            QStringLiteral("window.OvraTheme.applySettings({font_scale: '%1'}); 0").arg(QString::fromUtf8(scale)));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelectorAll('.ar-facts dd').length === 7")));
        const Json shown =
            page.json(QStringLiteral("(() => { const dd = document.querySelectorAll('.ar-facts dd')[5];"
                                     "const range = document.createRange(); range.selectNodeContents(dd);"
                                     "const card = dd.closest('.ovra-card').getBoundingClientRect();"
                                     "return {text: dd.textContent, lines: range.getClientRects().length,"
                                     "inside: range.getBoundingClientRect().right <= card.right}; })()"));
        EXPECT_EQ(shown, Json::parse(R"({"text": "2026년 3월 4일 09:15", "lines": 1, "inside": true})")) << scale;
    }
}
