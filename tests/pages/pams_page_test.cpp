// The performance page in a real web view against the fake bridge: the stored figures per
// month, status, company and product with the contract list, a run with its prompts and
// progress per month, failures, cancel, the quiet refresh and the reset question.

#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;

namespace {

// Four contracts over two months; a product name with markup shows as text.
Json records() {
    return Json::parse(R"([
      {"agent": "김설계", "date": "2026-05-03", "conv": 102432, "prem": 204864, "status": "정상", "company": "한빛생명", "product": "종신보험"},
      {"agent": "김설계", "date": "2026-05-20", "conv": 50000, "prem": 100000, "status": "해약", "company": "한빛생명", "product": "<b>암보험</b>"},
      {"agent": "이설계", "date": "2026-04-11", "conv": 0, "prem": 30000, "status": "정상", "company": "바다화재", "product": "운전자보험"},
      {"agent": "이설계", "date": "2026-04-30", "conv": 1000, "prem": 2000, "status": "유예", "company": "바다화재", "product": "종신보험"}
    ])");
}

QString payload(const Json& recs, const Json& ts) {
    return QString::fromStdString(Json{{"records", recs}, {"ts", ts}}.dump());
}

std::string now_stamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

class PamsPageView : public ::testing::Test {
protected:
    void open(const QString& answer) {
        m_page.bridge.answers[QStringLiteral("pamsData")] = answer;
        ASSERT_TRUE(m_page.load("pams.html")) << "page did not load";
        ASSERT_TRUE(
            m_page.wait_until(QStringLiteral("document.querySelector('.ovra-page-header__scope')?.textContent "
                                             "!== '불러오는 중'")));
    }
    QString text_of(const QString& selector) {
        return m_page.eval(QStringLiteral("document.querySelector('%1')?.textContent ?? null").arg(selector))
            .toString();
    }
    Json table(const QString& selector) {
        return m_page.json(QStringLiteral("[...document.querySelectorAll('%1 tbody tr')].map(r => "
                                          "[...r.cells].map(c => c.textContent.trim()))")
                               .arg(selector));
    }
    void click(const QString& selector) {
        m_page.eval(QStringLiteral("document.querySelector('%1').click(); 0").arg(selector));
    }
    void type(const QString& name, const QString& value) {
        m_page.eval(QStringLiteral("{ const i = document.querySelector('.ovra-modal [name=%1]'); i.value = '%2';"
                                   "i.dispatchEvent(new Event('input', {bubbles: true})); } 0")
                        .arg(name, value));
    }
    void send(const char* action, const QString& data = QStringLiteral("{}")) {
        emit m_page.bridge.dataReady(QString::fromUtf8(action), data);
    }
    bool called(const QString& slot, size_t times = 1) {
        return ovra::testing::wait_until([&] { return m_page.bridge.calls_of(slot).size() >= times; }, 5000);
    }

    PageHarness m_page;
};

TEST_F(PamsPageView, NothingStoredOffersTheCollection) {
    open(payload(Json::array(), nullptr));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-page-header__scope")), QStringLiteral("수집 기록 없음"));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-state__title")), QStringLiteral("수집한 실적이 없습니다."));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).size(), 1u);
    click(QStringLiteral(".ovra-state__action button"));
    ASSERT_TRUE(called(QStringLiteral("runPamsCollect")));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("runPamsCollectSilent")).empty());
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("abortPamsCollect")).empty());
}

TEST_F(PamsPageView, FiguresPerMonthStatusCompanyAndProductWithTheContracts) {
    open(payload(records(), "2026-05-31 10:00:00"));
    // A collection older than a day is refreshed quietly when the page opens.
    ASSERT_TRUE(called(QStringLiteral("runPamsCollectSilent")));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-page-header__scope")),
              QStringLiteral("마지막 수집 2026년 5월 31일 (일) 10:00"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.pams-total')].map(t => t.textContent)")),
              Json::parse(R"(["계약4건", "보험료 합계336,864원", "환산보험료 합계153,432원"])"));
    EXPECT_EQ(table(QStringLiteral(".pams-months")), Json::parse(R"([
        ["2026년 5월", "2건", "304,864원", "152,432원", ""],
        ["2026년 4월", "2건", "32,000원", "1,000원", ""]])"));
    EXPECT_EQ(table(QStringLiteral("[data-group=pams-status-title]")), Json::parse(R"([
        ["정상", "2건", "234,864원"], ["해약", "1건", "100,000원"], ["유예", "1건", "2,000원"]])"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('[data-group=pams-status-title] .ovra-badge')]"
                                         ".map(b => b.className)")),
              Json::parse(R"(["ovra-badge ovra-badge--success", "ovra-badge ovra-badge--error",
                              "ovra-badge ovra-badge--warning"])"));
    EXPECT_EQ(table(QStringLiteral("[data-group=pams-company-title]")), Json::parse(R"([
        ["한빛생명", "2건", "304,864원"], ["바다화재", "2건", "32,000원"]])"));
    EXPECT_EQ(table(QStringLiteral("[data-group=pams-product-title]")), Json::parse(R"([
        ["종신보험", "2건", "206,864원"], ["<b>암보험</b>", "1건", "100,000원"], ["운전자보험", "1건", "30,000원"]])"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelectorAll('main b').length")).toInt(), 0);

    // The contracts, newest first, and the search over them.
    EXPECT_EQ(table(QStringLiteral(".pams-contracts"))[0],
              Json::parse(R"(["2026-05-20", "김설계", "한빛생명", "<b>암보험</b>", "해약", "100,000원", "50,000원"])"));
    EXPECT_EQ(table(QStringLiteral(".pams-contracts")).size(), 4u);
    m_page.eval(
        QStringLiteral("{ const f = document.querySelector('.pams-contracts .ovra-table__filter'); f.value = '이설계';"
                       "f.dispatchEvent(new Event('input', {bubbles: true})); } 0"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelectorAll('.pams-contracts tbody tr').length === 2")));
    // The count above the list counts what the search shows.
    EXPECT_EQ(text_of(QStringLiteral(".pams-contracts .ovra-table__count")),
              QStringLiteral("검색 결과 2건 (전체 4건)"));
    m_page.eval(QStringLiteral(
        "{ const f = document.querySelector('.pams-contracts .ovra-table__filter'); f.value = '없는 담당자';"
        "f.dispatchEvent(new Event('input', {bubbles: true})); } 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.pams-contracts .ovra-state')")));
    EXPECT_EQ(m_page.json(QStringLiteral("['.ovra-table__count', '.ovra-state__title'].map(s => "
                                         "document.querySelector('.pams-contracts ' + s).textContent)")),
              Json::parse(R"j(["검색 결과 0건 (전체 4건)", "검색 결과가 없습니다."])j"));

    // The quiet refresh shows its step and ends without a word when it needs the planner.
    send("pamsProgress", QStringLiteral(R"({"stage": "server_connect", "message": "서버 연결 중"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.pams-run')")));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-progress__text")), QStringLiteral("자동 갱신 중 · 서버 연결 중"));
    send("pamsAborted");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.pams-run')")));
    EXPECT_EQ(text_of(QStringLiteral(".pams-notice")), QString());

    // A refused quiet refresh leaves its native run held: the planner's collection ends it
    // first, and that answer brings no cancel notice.
    click(QStringLiteral("[data-action=collect]"));
    ASSERT_TRUE(called(QStringLiteral("runPamsCollect")));
    ASSERT_EQ(m_page.bridge.calls_of(QStringLiteral("abortPamsCollect")).size(), 1u);
    const auto& calls = m_page.bridge.calls;
    EXPECT_EQ(calls[calls.size() - 2].slot, QStringLiteral("abortPamsCollect"));
    send("pamsAborted");
    send("pamsLoginRequired");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#pams-login')")));
    EXPECT_EQ(text_of(QStringLiteral(".pams-notice")), QString());
}

TEST_F(PamsPageView, ARunAsksForTheLoginAndCodeAndCountsTheMonths) {
    open(payload(Json::array(), nullptr));
    click(QStringLiteral("[data-action=collect]"));
    ASSERT_TRUE(called(QStringLiteral("runPamsCollect")));
    send("pamsProgress", QStringLiteral(R"({"stage": "server_connect", "message": "서버 연결 중"})"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-progress__text')?.textContent === '서버 연결 중'")));
    EXPECT_EQ(text_of(QStringLiteral("[data-action=collect]")), QStringLiteral("수집 중..."));

    send("pamsLoginRequired");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#pams-login')")));
    click(QStringLiteral(".ovra-modal button[type=submit]"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-field__error').length === 2")));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-field__error')].map(e => e.textContent)")),
        Json::parse(R"(["사번을 입력해 주세요.", "비밀번호를 입력해 주세요."])"));
    type(QStringLiteral("id"), QStringLiteral(" A1234 "));
    type(QStringLiteral("pw"), QStringLiteral("pw 1234"));
    click(QStringLiteral(".ovra-modal button[type=submit]"));
    ASSERT_TRUE(called(QStringLiteral("submitPamsLogin")));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("submitPamsLogin"))[0].args[0].toStdString()),
              (Json{{"id", "A1234"}, {"pw", "pw 1234"}, {"save", true}}));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));

    send("pamsOtpRequired", QStringLiteral(R"({"trust_supported": true})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#pams-otp')")));
    type(QStringLiteral("code"), QStringLiteral("12a"));
    click(QStringLiteral(".ovra-modal button[type=submit]"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.ovra-field__error')?.textContent === "
                                         "'인증번호는 숫자 4~8자리로 입력해 주세요.'")));
    type(QStringLiteral("code"), QStringLiteral("123456"));
    click(QStringLiteral(".ovra-modal [name=trust]"));
    click(QStringLiteral(".ovra-modal button[type=submit]"));
    ASSERT_TRUE(called(QStringLiteral("submitPamsOtp")));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("submitPamsOtp"))[0].args[0].toStdString()),
              (Json{{"code", "123456"}, {"trust_device_30d", true}}));

    send("pamsProgress", QStringLiteral(R"({"stage": "fetch_start", "message": "데이터 가져오기"})"));
    send("pamsProgress", QStringLiteral(R"({"stage": "", "message": "계약 수집 중… 누적 3건"})"));
    send("pamsProgress", QStringLiteral(R"({"stage": "", "message": "[2026-05] 5건"})"));
    send("pamsProgress", QStringLiteral(R"({"stage": "", "message": "[2026-04] 3건"})"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.ovra-progress__text')?.textContent === "
                                         "'데이터 가져오기 (12개월 중 2개월)'")));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-progress__percent")), QStringLiteral("17%"));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-progress__sub")), QStringLiteral("[2026-04] 3건"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-progress').getAttribute('aria-valuenow')"))
                  .toString(),
              QStringLiteral("17"));

    send("pamsData", payload(records(), now_stamp()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.pams-run')")));
    EXPECT_EQ(text_of(QStringLiteral(".pams-notice__text")),
              QStringLiteral("수집을 마쳤습니다. 계약 4건을 저장했습니다."));
    EXPECT_EQ(table(QStringLiteral(".pams-contracts")).size(), 4u);
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("runPamsCollectSilent")).empty());
}

TEST_F(PamsPageView, FailuresCancelAndResetSayWhatHappened) {
    open(payload(records(), now_stamp()));
    click(QStringLiteral("[data-action=collect]"));
    ASSERT_TRUE(called(QStringLiteral("runPamsCollect")));
    send("pamsLoginRequired");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#pams-login')")));
    send("pamsError", QStringLiteral(R"j({"message": "로그인 실패/시간초과(자격증명·OTP 확인)"})j"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.pams-notice--error')")));
    EXPECT_EQ(text_of(QStringLiteral(".pams-notice__text")), QStringLiteral("로그인 실패/시간초과(자격증명·OTP 확인)"));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('.ovra-modal')")).toBool());
    EXPECT_EQ(table(QStringLiteral(".pams-contracts")).size(), 4u);  // the stored figures stay

    // The held run is ended before the next one starts; its answer is no cancel notice.
    click(QStringLiteral("[data-action=retry]"));
    ASSERT_TRUE(called(QStringLiteral("runPamsCollect"), 2));
    ASSERT_EQ(m_page.bridge.calls_of(QStringLiteral("abortPamsCollect")).size(), 1u);
    const auto& calls = m_page.bridge.calls;
    EXPECT_EQ(calls[calls.size() - 2].slot, QStringLiteral("abortPamsCollect"));
    send("pamsAborted");
    send("pamsProgress", QStringLiteral(R"({"stage": "server_connect", "message": "서버 연결 중"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.pams-run')")));
    EXPECT_EQ(text_of(QStringLiteral(".pams-notice")), QString());
    // No reset while a collection runs.
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('[data-action=reset]').disabled")).toBool());

    click(QStringLiteral("[data-action=cancel]"));
    ASSERT_TRUE(called(QStringLiteral("abortPamsCollect"), 2));
    send("pamsAborted");
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.pams-notice__text')?.textContent === "
                                         "'수집을 취소했습니다. 저장된 실적은 그대로입니다.'")));

    // The reset asks first and names what goes.
    click(QStringLiteral("[data-action=reset]"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-modal__body")),
              QStringLiteral("저장된 PAMS 로그인 정보, 로그인 세션과 수집한 계약 4건을 모두 삭제합니다. "
                             "다시 보려면 새로 로그인해 수집해야 합니다."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    click(QStringLiteral(".ovra-modal [data-confirm]"));
    ASSERT_TRUE(called(QStringLiteral("resetPamsData")));
    send("pamsData", payload(Json::array(), nullptr));
    // Done, it says what went.
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.pams-notice--done .pams-notice__text')?.textContent === "
                       "'초기화했습니다. 저장된 PAMS 로그인 정보와 로그인 세션, 수집한 계약 4건을 삭제했습니다.'")));
    send("pamsError",
         QStringLiteral(
             R"({"message": "초기화 일부 실패(실적 스냅샷) — 수집 중일 수 있으니 잠시 후 다시 시도하세요."})"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state__title')?.textContent === "
                                         "'수집한 실적이 없습니다.'")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.pams-notice--error')")));
}

TEST_F(PamsPageView, AStoreThatDoesNotOpenShowsTheFailureAndRetries) {
    ASSERT_TRUE(m_page.load("pams.html"));
    // The failure answers the page's request: the page listens for it from then on.
    ASSERT_TRUE(called(QStringLiteral("getPamsData")));
    emit m_page.bridge.toastMessage(QStringLiteral("실적 데이터 로딩 실패: 스냅샷 #1 해시 불일치 — 손상/변조 의심"),
                                    QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state--error')")));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-state--error .ovra-state__message")),
              QStringLiteral("실적 데이터 로딩 실패: 스냅샷 #1 해시 불일치 — 손상/변조 의심"));
    click(QStringLiteral(".ovra-state--error button"));
    ASSERT_TRUE(called(QStringLiteral("getPamsData"), 2));
}

}  // namespace
