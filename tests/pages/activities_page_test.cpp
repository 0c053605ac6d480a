// The activities page in a real web view against the fake bridge: the log filtered by
// customer, month and result, the form's checks and what it sends, and the delete question.

#include <QString>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;

namespace {

const char* const ACTIVITIES = R"([
  {"id": "1", "customer_code": "7", "customer_name": "김철수", "phone_snapshot": "010-1234-5678",
   "activity_date": "2026-03-05", "activity_time": "10:00", "activity_type": "전화", "planned_detail": "실손 갱신 안내",
   "execution_detail": "", "result": "진행중", "next_action": "서류 받기", "planned_at": "2026-03-05 10:00",
   "created_at": "2026-03-05 10:05:00", "updated_at": "2026-03-05 10:05:00"},
  {"id": "2", "customer_code": "8", "customer_name": "이영희", "phone_snapshot": "",
   "activity_date": "2026-03-10", "activity_time": "15:00", "activity_type": "미팅", "planned_detail": "<i>종신</i> 설명",
   "execution_detail": "", "result": "계약완료", "next_action": "", "planned_at": "",
   "created_at": "", "updated_at": ""},
  {"id": "3", "customer_code": "7", "customer_name": "김철수", "phone_snapshot": "",
   "activity_date": "2026-02-20", "activity_time": "11:00", "activity_type": "재상담", "planned_detail": "재상담",
   "execution_detail": "", "result": "보류", "next_action": "", "planned_at": "",
   "created_at": "", "updated_at": ""}
])";

class ActivitiesPageView : public ::testing::Test {
protected:
    void SetUp() override {
        m_page.bridge.answers[QStringLiteral("activities")] = QString::fromUtf8(ACTIVITIES);
        m_page.bridge.answers[QStringLiteral("customers")] =
            QStringLiteral(R"([{"code": "7", "name": "김철수"}, {"code": "8", "name": "이영희"}])");
        ASSERT_TRUE(m_page.load("activities.html")) << "page did not load";
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 3")));
    }
    Json rows() {
        return m_page.json(QStringLiteral(
            "[...document.querySelectorAll('.ovra-table tbody tr')].map(r => [...r.cells].map(c => c.textContent))"));
    }
    void choose(const QString& selector, const QString& value) {
        m_page.eval(QStringLiteral("{ const s = document.querySelector('%1'); s.value = '%2';"
                                   "s.dispatchEvent(new Event('change', {bubbles: true})); } 0")
                        .arg(selector, value));
    }
    bool called(const QString& slot) {
        return ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(slot).empty(); }, 5000);
    }

    PageHarness m_page;
};

TEST_F(ActivitiesPageView, TheLogIsShownNewestFirstAndFilteredByCustomerMonthAndResult) {
    EXPECT_EQ(rows(), Json::parse(R"([
        ["2026-03-10", "15:00", "이영희", "미팅", "<i>종신</i> 설명", "계약완료", ""],
        ["2026-03-05", "10:00", "김철수", "전화", "실손 갱신 안내", "진행중", "서류 받기"],
        ["2026-02-20", "11:00", "김철수", "재상담", "재상담", "보류", ""]])"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelectorAll('i').length")).toInt(), 0);
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).size(), 1u);

    choose(QStringLiteral("[name=customer_filter]"), QStringLiteral("code:7"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 2")));
    choose(QStringLiteral("[name=month_filter]"), QStringLiteral("2026-03"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 1")));
    EXPECT_EQ(rows()[0][4], "실손 갱신 안내");
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent")).toString(),
              QStringLiteral("2026년 3월 · 1건"));
    // The counts by result follow the customer and the month; a result button filters too.
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ac-result')].map(b => b.textContent)")),
              Json::parse(R"(["진행중1", "보류0", "계약완료0", "계약불발0"])"));
    m_page.eval(QStringLiteral("document.querySelector('[data-result=보류]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state__title')?.textContent === "
                                                 "'조건에 맞는 활동이 없습니다.'")));
}

TEST_F(ActivitiesPageView, TheFormChecksItsValuesAndSendsTheActivity) {
    m_page.eval(QStringLiteral("document.querySelector('[data-action=add]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ac-form')")));
    m_page.eval(QStringLiteral("for (const [name, value] of [['activity_date', '2026-02-30'], ['activity_time', '25:00'],"
                               "    ['planned_detail', '보장 점검']]) {"
                               "  const input = document.querySelector(`.ac-form [name=${name}]`); input.value = value;"
                               "  input.dispatchEvent(new Event('input', {bubbles: true})); }"
                               "document.querySelector('.ac-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-field__error').length === 2")));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-field__error')].map(e => e.textContent)")),
              Json::parse(R"(["날짜는 2026-03-01 형식의 올바른 날짜로 입력해 주세요.",
                              "시간은 09:30처럼 24시간 형식(00:00~23:59)으로 입력해 주세요."])"));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("addActivity")).empty());

    m_page.eval(QStringLiteral("for (const [name, value] of [['activity_date', '2026-03-02'], ['activity_time', '09:00']]) {"
                               "  const input = document.querySelector(`.ac-form [name=${name}]`); input.value = value;"
                               "  input.dispatchEvent(new Event('input', {bubbles: true})); } 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('#ac-customer option').length === 3")));
    choose(QStringLiteral("#ac-customer"), QStringLiteral("code:7"));
    choose(QStringLiteral(".ac-form [name=result]"), QStringLiteral("보류"));
    m_page.eval(QStringLiteral("document.querySelector('.ac-form [name=result]').dispatchEvent("
                               "new Event('input', {bubbles: true}));"
                               "document.querySelector('.ac-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("addActivity")));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("addActivity"))[0].args[0].toStdString()),
              (Json{{"customer_code", "7"},
                    {"customer_name", "김철수"},
                    {"activity_date", "2026-03-02"},
                    {"activity_time", "09:00"},
                    {"activity_type", "전화"},
                    {"planned_detail", "보장 점검"},
                    {"execution_detail", ""},
                    {"result", "보류"},
                    {"next_action", ""}}));
    const size_t asked = m_page.bridge.calls_of(QStringLiteral("getActivities")).size();
    emit m_page.bridge.dataReady(QStringLiteral("activityAdded"), QStringLiteral(R"({"id": "4"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ac-form')")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getActivities")).size(), asked + 1);
}

TEST_F(ActivitiesPageView, TheLogIsExportedThroughTheWindowsSaveDialog) {
    m_page.eval(QStringLiteral("document.querySelector('[data-export=activities]').click(); 0"));
    ASSERT_TRUE(
        ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("navigateTo")).empty(); }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo"))[0].args,
              QStringList{QStringLiteral("export:activities")});
}

TEST_F(ActivitiesPageView, AnEditSendsTheIdAndADeleteAsksFirst) {
    m_page.eval(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr')[1].click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ac-info')")));
    m_page.eval(QStringLiteral(
        "[...document.querySelectorAll('.ac-detail__actions button')].find(b => b.textContent === '수정').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ac-form')")));
    m_page.eval(QStringLiteral("{ const i = document.querySelector('.ac-form [name=next_action]'); i.value = '청약';"
                               "i.dispatchEvent(new Event('input', {bubbles: true})); }"
                               "document.querySelector('.ac-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("updateActivity")));
    const auto update = m_page.bridge.calls_of(QStringLiteral("updateActivity"))[0];
    EXPECT_EQ(update.args[0], QStringLiteral("1"));
    const Json sent = Json::parse(update.args[1].toStdString());
    EXPECT_EQ(sent["next_action"], "청약");
    EXPECT_EQ(sent["customer_code"], "7");
    EXPECT_FALSE(sent.contains("phone_snapshot"));
    emit m_page.bridge.dataReady(QStringLiteral("activityUpdated"), QStringLiteral("1"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ac-info')")));

    m_page.eval(QStringLiteral(
        "[...document.querySelectorAll('.ac-detail__actions button')].find(b => b.textContent === '삭제').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal p').textContent")).toString(),
              QStringLiteral("김철수 고객의 2026년 3월 5일 (목) 전화 기록을 삭제합니다."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]').click(); 0"));
    ASSERT_TRUE(called(QStringLiteral("deleteActivity")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("deleteActivity"))[0].args, QStringList{QStringLiteral("1")});
}

// What was typed into the activity form comes back after the page's reload; cancelled, the form
// takes its draft with it.
TEST_F(ActivitiesPageView, TheFormsDraftComesBackAfterAReloadAndGoesWithTheForm) {
    const QString key = QStringLiteral("activities.form");
    m_page.eval(QStringLiteral("document.querySelector('[data-action=add]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ac-form')")));
    m_page.eval(QStringLiteral(
        "{ const input = document.querySelector('.ac-form [name=planned_detail]');"
        "input.value = '암보험 비교 설명'; input.dispatchEvent(new Event('input', {bubbles: true})); } 0"));
    ASSERT_TRUE(
        ovra::testing::wait_until([&] { return m_page.bridge.takeFormDraft(key).contains(QStringLiteral("암보험")); }));
    ASSERT_TRUE(m_page.load("activities.html"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ac-form [name=planned_detail]')?.value === '암보험 비교 설명'")));
    m_page.eval(QStringLiteral(
        "[...document.querySelectorAll('.ac-form button')].find(b => b.textContent === '취소').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ac-form')")));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.takeFormDraft(key).isEmpty(); }));
    ASSERT_TRUE(m_page.load("activities.html"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 3")));
    EXPECT_EQ(m_page.eval(QStringLiteral("!!document.querySelector('.ac-form')")).toBool(), false);
}

}  // namespace

// Beside the sidebar of a 1366x768 window the log keeps its plan readable: at 125 % the time and
// the next step leave the table (the detail shows them), at 100 % every column stays.
TEST(ActivitiesPageOnASmallScreen, ThePlanKeepsItsWidthAtEachFontScale) {
    const struct {
        const char* scale;
        int width;  // the window less the sidebar at that scale
        const char* headers;
    } cases[] = {
        {"100", 1366 - 240, R"(["날짜", "시간", "고객", "유형", "계획", "결과", "다음 행동"])"},
        {"125", 1366 - 310, R"(["날짜", "고객", "유형", "계획", "결과"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("font scale ") + c.scale);
        PageHarness page(QSize(c.width, 680));
        page.bridge.answers[QStringLiteral("activities")] = QString::fromUtf8(ACTIVITIES);
        ASSERT_TRUE(page.load("activities.html")) << "page did not load";
        page.eval(QStringLiteral("localStorage.setItem('ovra_font_scale', '%1'); applyFontScale(); 0")
                      .arg(QString::fromUtf8(c.scale)));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 3")));
        const QString headers = QStringLiteral(
            "[...document.querySelectorAll('.ovra-table th .ovra-table__sort span:first-child')]"
            ".map(h => h.textContent)");
        EXPECT_TRUE(page.wait_until(headers + QStringLiteral(".join() === ") +
                                        QString::fromStdString(Json::parse(c.headers).dump()) +
                                        QStringLiteral(".join()"),
                                    3000))
            << page.json(headers).dump();
        // Seven characters of the plan at least.
        const double rem =
            page.eval(QStringLiteral("parseFloat(getComputedStyle(document.documentElement).fontSize)")).toDouble();
        const double plan = page.eval(QStringLiteral("[...document.querySelectorAll('.ovra-table th')]"
                                                     ".find(h => h.textContent === '계획').offsetWidth"))
                                .toDouble();
        EXPECT_GE(plan, 7 * rem) << plan;
        EXPECT_EQ(
            page.eval(QStringLiteral("document.querySelector('.ovra-table tbody tr td:nth-child(%1)').textContent")
                          .arg(std::string(c.scale) == "100" ? 5 : 4))
                .toString(),
            QStringLiteral("<i>종신</i> 설명"));
    }
}
