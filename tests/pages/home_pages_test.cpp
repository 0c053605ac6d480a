// The dashboard's figures, the notification centre and the account page in a real web view
// against the fake bridge: what they ask for, what they show for what comes back, and what
// they send when the planner acts.

#include <QDate>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

QString today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// What an empty book answers: the sample schedules stand in for the ones not yet made.
const char* const EMPTY_STATS = R"({"active_customers": 0, "pending_analysis": 0, "today_schedules": [],
    "monthly_schedules": [{"id": "2", "customer_name": "이준호", "schedule_date": "2026-03-10",
      "schedule_time": "11:00", "schedule_type": "미팅", "title": "자료 업로드 미팅", "description": "진료기록 확인",
      "status": "예정", "created_at": "2026-03-04 09:00:00"}], "recent_customers": [], "recent_activities": [], "recent_files": [],
    "monthly_activities": 0, "tertiary_count": 0, "surgery_count": 0, "new_customers_this_month": 0})";

QString book_stats() {
    const Json stats = {
        {"active_customers", 1234},
        {"pending_analysis", 1200},
        {"today_schedules",
         Json::array({Json{
             {"id", "1"}, {"customer_code", "7"}, {"schedule_date", today().toStdString()}, {"title", "갱신 상담"}}})},
        {"monthly_schedules", Json::array({Json{{"id", "1"},
                                                {"customer_code", "7"},
                                                {"schedule_date", today().toStdString()},
                                                {"schedule_time", "10:00"},
                                                {"title", "갱신 상담"},
                                                {"customer_name", "가나다"}}})},
        {"recent_customers", Json::array({Json{{"code", "7"},
                                               {"name", "라마바"},
                                               {"folder_status", "분석완료"},
                                               {"updated_at", "2026-03-04 10:00:00"}}})},
        {"recent_activities", Json::array()},
        {"recent_files", Json::array()},
        {"monthly_activities", 3},
        {"tertiary_count", 0},
        {"surgery_count", 0},
        {"new_customers_this_month", 2},
    };
    return QString::fromStdString(stats.dump());
}

const char* const STATUS = R"({"summary": {"this_month_contracts": 4},
    "monthly_contract_trend": [{"key": "2026-01", "label": "26.01", "count": 1}, {"key": "2026-02", "label": "26.02", "count": 3}],
    "monthly_registration_trend": [{"key": "2026-02", "label": "26.02", "count": 2}],
    "folder_breakdown": [{"label": "미분류", "count": 1000}, {"label": "분석완료", "count": 234}]})";

QString history_of_birthday() {
    const Json history = {{"items", Json::array({Json{{"customer_code", "7"}, {"kind", "birthday"}, {"label", "생일"},
                                                      {"icon", "🎂"}, {"trigger_date", today().toStdString()},
                                                      {"d_day", 0}, {"occurred_at", "2026-03-04T09:00:05"}},
                                                 Json{{"customer_code", "99"}, {"kind", "policy_renewal"},
                                                      {"label", "증권 갱신예정"}, {"icon", "📋"},
                                                      {"trigger_date", today().toStdString()}, {"d_day", 7},
                                                      {"occurred_at", "2026-03-04T09:00:05"}}})}};
    return QString::fromStdString(history.dump());
}

const char* const CUSTOMERS = R"([{"code": "7", "name": "라마바"}, {"code": "8", "name": "사아자"}])";

// The customers with dates this month: 사아자's birthday today (born in a leap year, so that
// 29 February is a day too), 라마바's renewal on the 1st and a birthday half a year away.
QString customers_with_dates() {
    const QDate day = QDate::currentDate();
    const Json customers = Json::array(
        {Json{{"code", "7"},
              {"name", "라마바"},
              {"birth_date",
               QDate(1980, day.addMonths(6).month(), 1).toString(QStringLiteral("yyyy-MM-dd")).toStdString()},
              {"policy_renewal_date",
               QDate(day.year(), day.month(), 1).toString(QStringLiteral("yyyy-MM-dd")).toStdString()}},
         Json{{"code", "8"},
              {"name", "사아자"},
              {"birth_date", QDate(1984, day.month(), day.day()).toString(QStringLiteral("yyyyMMdd")).toStdString()}},
         Json{{"code", "9"},
              {"name", "차카타"},
              {"policy_renewal_date", "1999-" + day.toString(QStringLiteral("MM-dd")).toStdString()}}});
    return QString::fromStdString(customers.dump());
}

class DashboardFigures : public ::testing::Test {
protected:
    void load() {
        ASSERT_TRUE(m_page.load("dashboard.html", QStringLiteral("embed=1")));
        ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty(); }, 10000));
    }
    QString text(const QString& selector) {
        return m_page.eval(QStringLiteral("document.querySelector('%1')?.textContent.trim() ?? ''").arg(selector)).toString();
    }
    Json figures() {
        return m_page.json(QStringLiteral("[...document.querySelectorAll('.db-figure')].map(f => "
                                          "[f.querySelector('.db-figure__label').textContent, f.querySelector('.db-figure__value').textContent])"));
    }
    PageHarness m_page;
};

TEST_F(DashboardFigures, AnEmptyBookShowsHowToStartAndNothingMadeUp) {
    m_page.bridge.answers[QStringLiteral("dashboardStats")] = utf8(EMPTY_STATS);
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.db-overview .ovra-state__title')?.textContent === '아직 표시할 현황이 없습니다.'")));
    EXPECT_EQ(text(QStringLiteral("#db-overview-title")), utf8("이번 달 현황"));
    EXPECT_EQ(figures(), Json::array());
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getDashboardStats")).size(), 1u);
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelectorAll('canvas').length")).toInt(), 0);
}

TEST_F(DashboardFigures, ShowsTheMonthsFiguresListsAndCharts) {
    m_page.bridge.answers[QStringLiteral("dashboardStats")] = book_stats();
    m_page.bridge.answers[QStringLiteral("customerStatusStats")] = utf8(STATUS);
    m_page.bridge.answers[QStringLiteral("notificationsHistory")] = history_of_birthday();
    m_page.bridge.answers[QStringLiteral("customers")] = customers_with_dates();
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.db-figure').length === 6")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.db-figure:last-child .db-figure__value').textContent === '2건'")));
    EXPECT_EQ(figures(), Json::parse(R"([["전체 고객", "1,234명"], ["분석 완료", "34명"], ["이번 달 일정", "1건"],
                                         ["이번 달 영업 활동", "3건"], ["이번 달 계약", "4건"], ["최근 30일 알림", "2건"]])"));
    EXPECT_EQ(text(QStringLiteral(".db-figure__hint")), utf8("이번 달 신규 2명"));
    // The reminders are named after their customers; a deleted one says so.
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.rm-item .rm-item__name')?.textContent === '라마바'")));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.db-reminders .rm-item')].map(i => "
                                         "[i.querySelector('.rm-item__name').textContent, i.querySelector('.rm-item__label').textContent, "
                                         "i.querySelector('.ovra-badge').textContent])")),
              Json::parse(R"([["라마바", "생일", "오늘"], ["삭제된 고객", "증권 갱신예정", "일주일 뒤"]])"));
    // The month's dates from the customer list: by day, an old year's renewal left out.
    const QDate day = QDate::currentDate();
    Json dates = Json::array();
    dates.push_back(Json::array({"라마바", "증권 갱신예정", QStringLiteral("%1월 1일").arg(day.month()).toStdString()}));
    dates.push_back(
        Json::array({"사아자", "생일", QStringLiteral("%1월 %2일").arg(day.month()).arg(day.day()).toStdString()}));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.db-dates .rm-item')].map(i => "
                                         "[i.querySelector('.rm-item__name').textContent, i.querySelector('.rm-item__label').textContent, "
                                         "i.querySelector('.rm-item__meta').textContent])")),
              dates);
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.db-list__main')].map(m => m.textContent)")),
              Json::parse(R"(["갱신 상담", "라마바"])"));
    // Three charts are drawn; each shows its numbers as a table on request.
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-chart canvas').length === 3")));
    m_page.eval(QStringLiteral("document.querySelector('.ovra-chart .ovra-chart__toggle').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-chart__table')")));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-chart__table tbody tr')].map(r => r.textContent)")),
              Json::parse(R"(["26.011건", "26.023건"])"));
}

// The month's dates need the whole customer list: it is asked for before the first draw, and
// the dates are drawn from it.
TEST_F(DashboardFigures, AsksForTheCustomerListBeforeItsFirstDraw) {
    m_page.bridge.answers[QStringLiteral("dashboardStats")] = book_stats();
    m_page.bridge.answers[QStringLiteral("customers")] = customers_with_dates();
    load();
    std::vector<QString> order;
    for (const SlotCall& call : m_page.bridge.calls)
        if (call.slot == QStringLiteral("requestCustomers") || call.slot == QStringLiteral("pageRenderReady"))
            order.push_back(call.slot);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], QStringLiteral("requestCustomers"));
    EXPECT_EQ(order[1], QStringLiteral("pageRenderReady"));
    EXPECT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.db-dates .rm-item .rm-item__name')?.textContent === '라마바'")));
}

// Charts below the first screen: Chart.js is not even read until they are scrolled to, and then
// all three are drawn. (At 1366x768 with a full book they lie below it; the short view puts the
// few rows here in the same place.)
TEST(DashboardCharts, BelowTheFirstScreenAreDrawnOnlyOnceScrolledTo) {
    PageHarness page(QSize(1366, 420));
    page.bridge.answers[QStringLiteral("dashboardStats")] = book_stats();
    page.bridge.answers[QStringLiteral("customerStatusStats")] = utf8(STATUS);
    page.bridge.answers[QStringLiteral("notificationsHistory")] = history_of_birthday();
    page.bridge.answers[QStringLiteral("customers")] = customers_with_dates();
    ASSERT_TRUE(page.load("dashboard.html", QStringLiteral("embed=1")));
    ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-chart canvas').length === 3")));
    ASSERT_TRUE(page.eval(QStringLiteral("document.querySelector('.db-charts').getBoundingClientRect().top > innerHeight")).toBool());
    // Two frames after the charts' cards: long enough for a chart drawn at once to ask for its script.
    page.eval(QStringLiteral("window.__framed = false;"
                             " requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => { window.__framed = true; }))); 0"));
    ASSERT_TRUE(page.wait_until(QStringLiteral("window.__framed === true")));
    EXPECT_FALSE(page.eval(QStringLiteral("!!document.querySelector('script[src*=\"chart.umd.js\"]') || 'Chart' in window")).toBool());
    page.eval(QStringLiteral("document.querySelector('.db-charts').scrollIntoView(); 0"));
    EXPECT_TRUE(page.wait_until(QStringLiteral(
        "window.Chart && [...document.querySelectorAll('.ovra-chart canvas')].every((canvas) => Chart.getChart(canvas))")));
}

// Without any stored schedule the sample rows fill the list, each marked as an example, and
// count for no schedule.
TEST_F(DashboardFigures, SampleSchedulesAreMarkedAndNotCounted) {
    Json stats = Json::parse(book_stats().toStdString());
    Json sample = Json::parse(EMPTY_STATS)["monthly_schedules"][0];
    sample["schedule_date"] = today().toStdString();
    stats["monthly_schedules"] = Json::array({sample});
    stats["today_schedules"] = Json::array({sample});
    m_page.bridge.answers[QStringLiteral("dashboardStats")] = QString::fromStdString(stats.dump());
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.db-figure').length === 6")));
    EXPECT_EQ(figures()[2], Json::parse(R"(["이번 달 일정", "0건"])"));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('[aria-labelledby=db-schedules-title] "
                                   ".db-list__item')].map(i => [i.querySelector('.db-list__sample')?.textContent, "
                                   "i.querySelector('.db-list__main').textContent])")),
        Json::parse(R"([["예시", "자료 업로드 미팅"]])"));
}

TEST_F(DashboardFigures, TheMonthPickerAsksForItsMonthAndShowsItsName) {
    m_page.bridge.answers[QStringLiteral("dashboardStats")] = book_stats();
    const QString last = QDate::currentDate().addMonths(-1).toString(QStringLiteral("yyyy-MM"));
    QString answer = book_stats();
    answer.replace(QStringLiteral("\"monthly_activities\":3"), QStringLiteral("\"monthly_activities\":9"));
    m_page.bridge.answers[QStringLiteral("dashboardStats:") + last] = answer;
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.db-figure').length === 6")));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('[aria-label=\"다음 달\"]').disabled")).toBool());
    const QString schedules_hint = QStringLiteral("document.querySelector('.db-figure:nth-child(3) .db-figure__hint')");
    EXPECT_TRUE(m_page.eval(schedules_hint + QStringLiteral(".textContent")).toString().startsWith(utf8("오늘 ")));
    m_page.eval(QStringLiteral("document.querySelector('[aria-label=\"이전 달\"]').click(); 0"));
    const QDate month = QDate::currentDate().addMonths(-1);
    const QString title = QStringLiteral("%1년 %2월 현황").arg(month.year()).arg(month.month());
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#db-overview-title').textContent === '%1'").arg(title)));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getDashboardStatsForMonth")),
              (std::vector<SlotCall>{{QStringLiteral("getDashboardStatsForMonth"), {last}}}));
    EXPECT_EQ(text(QStringLiteral(".db-figure:nth-child(4) .db-figure__value")), utf8("9건"));
    // Another month's schedules have no "today".
    EXPECT_TRUE(m_page.eval(schedules_hint + QStringLiteral(" === null")).toBool());
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.db-month__input').value")).toString(), last);
}

TEST_F(DashboardFigures, AFailedLoadSaysSoAndRetries) {
    load();
    emit m_page.bridge.toastMessage(utf8("영업 현황 로딩 실패: 고객 목록을 읽을 수 없습니다"), QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.db-overview .ovra-state--error')")));
    EXPECT_EQ(text(QStringLiteral(".db-overview .ovra-state__message")), utf8("영업 현황 로딩 실패: 고객 목록을 읽을 수 없습니다"));
    m_page.bridge.answers[QStringLiteral("dashboardStats")] = book_stats();
    m_page.eval(QStringLiteral("document.querySelector('.db-overview .ovra-state__action button').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.db-figure').length === 6")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getDashboardStats")).size(), 2u);
}

// A dashboard left for another page is not seen: the changes the planner makes meanwhile ask
// for no figures (each is worked out from the whole book), and what comes is drawn only once
// the dashboard is shown again, when it asks for everything afresh.
TEST_F(DashboardFigures, LeftForAnotherPageItAsksAndDrawsOnlyOnceShownAgain) {
    m_page.bridge.answers[QStringLiteral("dashboardStats")] = book_stats();
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.db-figure').length === 6")));
    const auto asked = [&] {
        return std::vector<size_t>{m_page.bridge.calls_of(QStringLiteral("getDashboardStats")).size(),
                                   m_page.bridge.calls_of(QStringLiteral("getCustomerStatusStats")).size(),
                                   m_page.bridge.calls_of(QStringLiteral("getNotificationsHistory")).size()};
    };
    const std::vector<size_t> before = asked();
    QString more = book_stats();
    more.replace(QStringLiteral("\"active_customers\":1234"), QStringLiteral("\"active_customers\":1235"));
    m_page.bridge.answers[QStringLiteral("dashboardStats")] = more;

    emit m_page.bridge.showPage(QStringLiteral("customers"));
    emit m_page.bridge.dataReady(QStringLiteral("customerAdded"), QStringLiteral("{}"));
    emit m_page.bridge.dataReady(QStringLiteral("dashboardStats"), more);
    // The toast comes after them on the same channel: once it is there, they have been heard.
    emit m_page.bridge.toastMessage(utf8("저장했습니다."), QStringLiteral("success"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast')")));
    EXPECT_EQ(asked(), before);
    EXPECT_EQ(figures()[0], Json::parse(R"(["전체 고객", "1,234명"])"));

    // Shown again: what came meanwhile is drawn, and every figure asked for afresh.
    m_page.eval(QStringLiteral("window.__OVRA_ON_PAGE_SHOW__(); 0"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.db-figure .db-figure__value').textContent === '1,235명'")));
    const std::vector<size_t> shown = asked();
    EXPECT_EQ(shown, (std::vector<size_t>{before[0] + 1, before[1] + 1, before[2] + 1}));
    // The support window opens beside the page, which stays on screen and asks again.
    emit m_page.bridge.showPage(QStringLiteral("support_center"));
    emit m_page.bridge.dataReady(QStringLiteral("scheduleAdded"), QStringLiteral("{}"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return asked()[0] == shown[0] + 1; }, 5000));
}

class NotificationCentre : public ::testing::Test {
protected:
    void load() {
        ASSERT_TRUE(m_page.load("notifications.html", QStringLiteral("embed=1")));
        ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty(); }, 10000));
    }
    PageHarness m_page;
};

TEST_F(NotificationCentre, ListsTheHistoryWithItsCustomersAndOpensOne) {
    m_page.bridge.answers[QStringLiteral("notificationsHistory")] = history_of_birthday();
    m_page.bridge.answers[QStringLiteral("customers")] = utf8(CUSTOMERS);
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.rm-item__name')?.textContent === '라마바'")));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.rm-item')].map(i => i.querySelector('.rm-item__meta').textContent)")),
              Json::parse(QStringLiteral(R"(["알림일 %1 · 고객번호 7", "알림일 %1 · 고객번호 99"])").arg(today()).toStdString()));
    m_page.eval(QStringLiteral("document.querySelector('.rm-item .rm-item__open').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("openNotificationCustomer")).empty(); }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("openNotificationCustomer")),
              (std::vector<SlotCall>{{QStringLiteral("openNotificationCustomer"), {QStringLiteral("7")}}}));
    // The kinds filter the list.
    m_page.eval(QStringLiteral("[...document.querySelectorAll('.nt-kind')].find(b => b.textContent.trim() === '증권 갱신').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.rm-item').length === 1")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.rm-item').dataset.kind")).toString(), QStringLiteral("policy_renewal"));
}

TEST_F(NotificationCentre, ChecksNowAndShowsWhatWasFound) {
    m_page.bridge.answers[QStringLiteral("notificationsHistory")] = QStringLiteral(R"({"items": []})");
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state__title')?.textContent === '최근 30일 동안 받은 알림이 없습니다.'")));
    m_page.bridge.answers[QStringLiteral("notificationsDue")] =
        utf8(R"({"items": [{"customer_code": "7", "message": "🎂 라마바 님 생일이 오늘입니다."}]})");
    m_page.bridge.answers[QStringLiteral("notificationsHistory")] = history_of_birthday();
    m_page.eval(QStringLiteral("document.querySelector('.nt-check').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.nt-due li')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.nt-due li').textContent")).toString(),
              utf8("🎂 라마바 님 생일이 오늘입니다."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.nt-due .ovra-badge').textContent")).toString(), utf8("새 알림 1건"));
    // The history is asked for again after the check.
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.rm-item').length === 2")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("runNotificationCheckNow")).size(), 1u);
}

const char* const ACCOUNT = R"({"id": "7", "login_id": "planner01", "name": "김설계", "email": "kim@example.com",
    "phone": "010-1234-5678", "organization_name": "오브라 지점", "is_admin": false,
    "_meta": {"source": "api", "api_error": ""}})";

class AccountPanel : public ::testing::Test {
protected:
    void load() {
        m_page.bridge.answers[QStringLiteral("currentAccount")] = utf8(ACCOUNT);
        ASSERT_TRUE(m_page.load("account.html", QStringLiteral("embed=1")));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('input[name=name]')?.value === '김설계'")));
    }
    void type(const char* name, const QString& value) {
        m_page.eval(QStringLiteral("(() => { const i = document.querySelector('input[name=%1]'); i.value = %2; "
                                   "i.dispatchEvent(new Event('input', {bubbles: true})); })(); 0")
                        .arg(QString::fromUtf8(name), QString::fromStdString(Json(value.toStdString()).dump())));
    }
    // Types into a field the moment the form puts it on the page, before the page has drawn.
    void type_as_it_appears(const char* name, const QString& value) {
        const QString field = QStringLiteral("document.querySelector('input[name=%1]')").arg(QString::fromUtf8(name));
        m_page.act_as_it_appears(
            field, QStringLiteral("const i = %1; i.value = %2; i.dispatchEvent(new Event('input', {bubbles: true}))")
                       .arg(field, QString::fromStdString(Json(value.toStdString()).dump())));
    }
    PageHarness m_page;
};

TEST_F(AccountPanel, ShowsTheAccountAndSendsOnlyWhatChanged) {
    load();
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ac-row dd')].map(d => d.textContent)")),
              Json::parse(R"(["planner01", "오브라 지점", "설계사"])"));
    m_page.eval(QStringLiteral("document.querySelector('.ac-save').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ac-form [role=status]')?.textContent === '바뀐 항목이 없습니다.'")));
    type("name", utf8(" 김새이름 "));
    m_page.eval(QStringLiteral("document.querySelector('.ac-save').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("updateCurrentAccount")).empty(); }, 5000));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("updateCurrentAccount"))[0].args[0].toStdString()),
              Json::parse(R"({"name": "김새이름"})"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ac-save').textContent.trim()")).toString(), utf8("저장 중..."));

    // A refusal keeps what was typed.
    emit m_page.bridge.toastMessage(
        utf8("설정 저장 실패: 서버에서 요청을 처리하지 못했습니다. 잠시 후 다시 시도해 주세요."),
        QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ac-save').textContent.trim() === '저장'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('input[name=name]').value")).toString(), utf8(" 김새이름 "));

    // The saved profile comes back and is shown.
    m_page.eval(QStringLiteral("document.querySelector('.ac-save').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(QStringLiteral("updateCurrentAccount")).size() == 2; }, 5000));
    QString saved = utf8(ACCOUNT);
    saved.replace(utf8("\"김설계\""), utf8("\"김새이름\""));
    emit m_page.bridge.dataReady(QStringLiteral("currentAccountUpdated"), saved);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent === '김새이름'")));
    EXPECT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('input[name=name]').value === '김새이름'")));
}

// The account on the web site and the site's home open signed in, through the program.
// The fields typed into since the last save come back after the page's reload, the others from
// the profile; a save drops the draft.
TEST_F(AccountPanel, WhatIsTypedComesBackAfterAReloadUntilSaved) {
    const QString key = QStringLiteral("account.form");
    load();
    type("phone", utf8("010-2222-3333"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.takeFormDraft(key).contains(QStringLiteral("010-2222-3333")); }));
    EXPECT_FALSE(m_page.bridge.takeFormDraft(key).contains(QStringLiteral("kim@example.com")));
    load();
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('input[name=phone]').value === '010-2222-3333'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('input[name=email]').value")).toString(),
              QStringLiteral("kim@example.com"));
    m_page.eval(QStringLiteral("document.querySelector('.ac-save').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("updateCurrentAccount")).empty(); }, 5000));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("updateCurrentAccount"))[0].args[0].toStdString()),
              Json::parse(R"({"phone": "010-2222-3333"})"));
    QString saved = utf8(ACCOUNT);
    saved.replace(QStringLiteral("010-1234-5678"), QStringLiteral("010-2222-3333"));
    emit m_page.bridge.dataReady(QStringLiteral("currentAccountUpdated"), saved);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.takeFormDraft(key).isEmpty(); }));
}

TEST_F(AccountPanel, OpensTheWebAccountAndTheSitesHomeSignedIn) {
    load();
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-page-header button')].map(b => "
                                         "[b.textContent.trim(), b.dataset.redirect])")),
              Json::parse(R"([["웹에서 내 계정 관리", "mypage"], ["오브라 웹사이트", "home"]])"));
    m_page.eval(
        QStringLiteral("document.querySelector('[data-redirect=mypage]').click(); "
                       "document.querySelector('[data-redirect=home]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("openSsoPage")).size() == 2; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("openSsoPage")),
              (std::vector<SlotCall>{{QStringLiteral("openSsoPage"), {QStringLiteral("mypage")}},
                                     {QStringLiteral("openSsoPage"), {QStringLiteral("home")}}}));
}

TEST_F(AccountPanel, ARefreshedProfileLeavesWhatWasTypedAlone) {
    load();
    type("name", utf8("김새이름"));
    QString refreshed = utf8(ACCOUNT);
    refreshed.replace(QStringLiteral("kim@example.com"), QStringLiteral("kim2@example.com"));
    emit m_page.bridge.dataReady(QStringLiteral("currentAccount"), refreshed);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('input[name=email]').value === 'kim2@example.com'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('input[name=name]').value")).toString(), utf8("김새이름"));
}

TEST_F(AccountPanel, WhatIsTypedAsTheFormAppearsOutlivesItsFirstDrawing) {
    ASSERT_TRUE(m_page.load("account.html", QStringLiteral("embed=1")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state__title')?.textContent === '계정 정보를 불러오는 중입니다.'")));
    type_as_it_appears("name", utf8("김새이름"));
    emit m_page.bridge.dataReady(QStringLiteral("currentAccount"), utf8(ACCOUNT));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('input[name=email]')?.value === 'kim@example.com'")));
    // The form is filled from a refresh only after it is done with the first profile.
    QString refreshed = utf8(ACCOUNT);
    refreshed.replace(QStringLiteral("kim@example.com"), QStringLiteral("kim2@example.com"));
    emit m_page.bridge.dataReady(QStringLiteral("currentAccount"), refreshed);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('input[name=email]').value === 'kim2@example.com'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('input[name=name]').value")).toString(), utf8("김새이름"));
    m_page.eval(QStringLiteral("document.querySelector('.ac-save').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("updateCurrentAccount")).empty(); }, 5000));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("updateCurrentAccount"))[0].args[0].toStdString()),
              Json::parse(R"({"name": "김새이름"})"));
}

TEST_F(AccountPanel, RefusesAnEmailThatIsNoAddress) {
    load();
    type("email", QStringLiteral("kim-at-example"));
    m_page.eval(QStringLiteral("document.querySelector('.ac-save').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-field__error')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-field__error').textContent")).toString(),
              utf8("이메일은 name@example.com 형식으로 입력해 주세요."));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("updateCurrentAccount")).empty());
}

TEST_F(AccountPanel, WithdrawsOnlyAfterAConfirmationThatNamesWhatGoes) {
    load();
    m_page.eval(QStringLiteral("document.querySelector('.ac-withdraw').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal__body p').textContent")).toString(),
              utf8("김설계(planner01) 계정을 탈퇴합니다. 서버에 있는 계정과 프로필이 삭제되어 이 계정으로 다시 로그인할 수 없고, "
                   "프로그램이 곧 종료됩니다. 이 컴퓨터에 저장된 고객 데이터는 지워지지 않습니다."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(), utf8("취소"));
    // Cancel first: nothing goes.
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal__footer .ovra-button:not([data-confirm])').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("withdrawCurrentAccount")).empty());
    m_page.eval(QStringLiteral("document.querySelector('.ac-withdraw').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('[data-confirm]')")));
    m_page.eval(QStringLiteral("document.querySelector('[data-confirm]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("withdrawCurrentAccount")).empty(); }, 5000));
    emit m_page.bridge.dataReady(QStringLiteral("accountWithdrawn"), QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state__title')?.textContent === '탈퇴 처리가 완료되었습니다.'")));
}

TEST(SidebarAccountRow, OpensTheAccountPanel) {
    PageHarness page{QSize(240, 768)};
    page.bridge.answers[QStringLiteral("currentAccount")] = utf8(ACCOUNT);
    ASSERT_TRUE(page.load("sidebar.html"));
    ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('button.sb-account__open .sb-account__name')?.textContent === '김설계'")));
    // The account page has no menu item of its own; the notification centre has one.
    EXPECT_EQ(page.eval(QStringLiteral("document.querySelectorAll('.sb-item[data-page=account]').length")).toInt(), 0);
    EXPECT_EQ(page.eval(QStringLiteral("document.querySelector('.sb-item[data-page=notifications]')?.textContent.trim()")).toString(), utf8("알림"));
    page.eval(QStringLiteral("document.querySelector('button.sb-account__open').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !page.bridge.calls_of(QStringLiteral("navigateTo")).empty(); }, 5000));
    EXPECT_EQ(page.bridge.calls_of(QStringLiteral("navigateTo")),
              (std::vector<SlotCall>{{QStringLiteral("navigateTo"), {QStringLiteral("account")}}}));
    page.eval(QStringLiteral("window.__OVRA_SET_ACTIVE_NAV__('account'); 0"));
    ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.sb-account__open[aria-current=page]')")));
}

TEST(CustomersFromAReminder, TheReminderCustomerIsOnScreen) {
    PageHarness page;
    page.bridge.answers[QStringLiteral("customers")] =
        utf8(R"([{"code": "7", "name": "라마바"}, {"code": "8", "name": "사아자"}])");
    ASSERT_TRUE(page.load("customers.html", QStringLiteral("embed=1")));
    ASSERT_TRUE(page.wait_until(QStringLiteral("document.body.textContent.includes('사아자')")));
    emit page.bridge.dataReady(QStringLiteral("notificationsOpenCustomer"), QStringLiteral(R"({"customer_code": "8"})"));
    EXPECT_TRUE(page.wait_until(QStringLiteral("document.querySelector('#cu-detail-title')?.textContent.startsWith('사아자')")));
}

TEST(CustomersFromAReminder, APageLoadedAfterTheChoiceShowsThatCustomerOnce) {
    PageHarness page;
    page.bridge.answers[QStringLiteral("customers")] =
        utf8(R"([{"code": "7", "name": "라마바"}, {"code": "8", "name": "사아자"}])");
    page.bridge.answers[QStringLiteral("notificationsHistory")] = history_of_birthday();
    ASSERT_TRUE(page.load("notifications.html", QStringLiteral("embed=1")));
    ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.rm-item__open')")));
    page.eval(QStringLiteral("document.querySelector('.rm-item__open').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !page.bridge.calls_of(QStringLiteral("openNotificationCustomer")).empty(); }, 5000));
    // The customers page was not open: it comes up with the reminder's customer.
    ASSERT_TRUE(page.load("customers.html", QStringLiteral("embed=1")));
    EXPECT_TRUE(page.wait_until(QStringLiteral("document.querySelector('#cu-detail-title')?.textContent.startsWith('라마바')")));
    ASSERT_TRUE(page.load("customers.html", QStringLiteral("embed=1")));
    ASSERT_TRUE(page.wait_until(QStringLiteral("document.body.textContent.includes('사아자')")));
    EXPECT_FALSE(page.eval(QStringLiteral("!!document.querySelector('#cu-detail-title')")).toBool());
}

}  // namespace
