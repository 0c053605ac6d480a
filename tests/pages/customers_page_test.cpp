// The customers page in a real web view against the fake bridge: the list, the search, the
// detail with its files, the add form's checks and what a dropped file sends.

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

const char* const CUSTOMERS = R"([
  {"id": "1", "code": "1", "name": "김철수", "birth_date": "1985-03-02", "age": "40", "phone": "010-1234-5678",
   "folder_status": "분석대기", "last_contact": "2025-11-02", "resident_number": "850302-1234567",
   "anniversaries": [{"id": "9", "kind": "결혼기념일", "date": "2015-05-20", "memo": "", "recurring": true,
                      "calendar_sync": false, "calendar_event_id": "", "calendar_sync_status": "none"}],
   "file_items": [{"file_path": "/db/1/[1] 기본진료내역.csv", "file_name": "[1] 기본진료내역.csv",
                   "file_type": "basic_records_csv", "collected_at": "2025-11-03", "status": "collected"}]},
  {"id": "2", "code": "2", "name": "이영희", "birth_date": "", "age": "", "phone": "010-9876-5432",
   "folder_status": "자료대기", "last_contact": "", "anniversaries": [], "file_items": []},
  {"id": "3", "code": "3", "name": "<b>박</b>", "birth_date": "1990-12-31", "age": "34", "phone": "",
   "folder_status": "자료대기", "last_contact": "", "anniversaries": [], "file_items": []}
])";

// What the page asks of the customer on screen: what the detail and the form show, and its files.
Json detail_request(const std::string& code) {
    Json asked = Json::parse(R"({"fields": ["name", "code", "birth_date", "age", "phone", "folder_status",
        "last_contact", "gender", "email", "job", "address", "detail_address", "anniversary_date",
        "policy_renewal_date", "memo", "resident_number", "grade", "consent_status", "anniversaries", "file_items"],
        "codes": []})");
    asked["codes"].push_back(code);
    return asked;
}

class CustomersPageView : public ::testing::Test {
protected:
    explicit CustomersPageView(QSize size = QSize(1366, 768)) : m_page(size) {}
    void SetUp() override {
        m_page.bridge.answers[QStringLiteral("customers")] = QString::fromUtf8(CUSTOMERS);
        ASSERT_TRUE(m_page.load("customers.html")) << "page did not load";
        ASSERT_TRUE(
            m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 3")));
    }

    Json rows() {
        return m_page.json(
            QStringLiteral("[...document.querySelectorAll('.ovra-table tbody tr:not(.ovra-table__spacer)')]"
                           ".map(r => [...r.cells].map(c => c.textContent))"));
    }
    void click_row(int index) {
        m_page.eval(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr')[%1].click(); 0").arg(index));
    }
    // Whether the page has asked, after its first `before` asks, for the record of `code` alone:
    // the ask crosses the channel after the page has drawn the customer.
    bool asked_for_record(size_t before, const std::string& code) {
        const std::vector<SlotCall> asked = m_page.bridge.calls_of(QStringLiteral("requestCustomers"));
        if (asked.size() <= before || asked.back().args.size() < 2)
            return false;
        const Json fields = Json::parse(asked.back().args[1].toStdString(), nullptr, false);
        return fields.is_object() && fields.value("codes", Json::array()) == Json::array({code});
    }
    // Opens the customer of row `index` and drops on its zone the files the script `files`
    // makes (a comma-separated list of File objects).
    void drop_on_customer(int index, const QString& files) {
        click_row(index);
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-dropzone')")));
        m_page.eval(
            QStringLiteral("{ const transfer = new DataTransfer();"
                           "for (const file of [%1]) transfer.items.add(file);"
                           "document.querySelector('.ovra-dropzone').dispatchEvent("
                           "  new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true})); "
                           "} 0")
                .arg(files));
    }

    // Drops a protected record PDF on 이영희, who has no birth date, and types one when asked:
    // the page then waits for that birth date's password check.
    void type_birth_date_for_protected_drop() {
        const QString verify = QStringLiteral("verifyPdfPasswords");
        const size_t before = m_page.bridge.calls_of(verify).size();
        drop_on_customer(2, QStringLiteral("new File(['%PDF-1.7'], '기본진료내역.pdf')"));
        ASSERT_TRUE(
            ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == before + 1; }, 5000));
        refuse_password_and_type_birth_date("1985-03-02");
        ASSERT_TRUE(
            ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == before + 2; }, 5000));
    }

    // Answers the password check of 기본진료내역.pdf as a wrong password.
    void refuse_password() {
        emit m_page.bridge.dataReady(
            QStringLiteral("pdfPasswordVerify:customers"),
            QString::fromStdString(Json{
                {"ok", false},
                {"error", "PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요."},
                {"file",
                 "기본진료내역.pdf"}}.dump()));
    }

    // The same, and types `birth_date` into the question that brings.
    void refuse_password_and_type_birth_date(const std::string& birth_date) {
        refuse_password();
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal input[name=birth_date]')")));
        m_page.eval(
            QString::fromStdString("{ const input = document.querySelector('.ovra-modal input[name=birth_date]');"
                                   "input.value = '" +
                                   birth_date +
                                   "'; input.dispatchEvent(new Event('input', {bubbles: true}));"
                                   "document.querySelector('.ovra-modal form').requestSubmit(); } 0"));
    }

    PageHarness m_page;
};

// Beside the widest sidebar of a 1366x768 window the page has 1046 pixels.
class CustomersPageBesideTheSidebar : public CustomersPageView {
protected:
    CustomersPageBesideTheSidebar() : CustomersPageView(QSize(1366 - 320, 768)) {}
};

// The full register form on a laptop's screen: its 등록 button is in sight and takes the click
// without a scroll, and Escape closes the form as 취소 does.
TEST_F(CustomersPageBesideTheSidebar, TheFullFormsButtonIsInSightAndEscapeClosesIt) {
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"),
                                 QStringLiteral(R"({"simple_customer_form": false})"));
    m_page.eval(
        QStringLiteral("document.querySelector('.ovra-page-header__actions .ovra-button--primary').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.cu-form [name]').length > 4")));
    EXPECT_EQ(m_page.json(
                  QStringLiteral("(() => { const b = document.querySelector('.cu-form button[type=submit]');"
                                 " const r = b.getBoundingClientRect();"
                                 " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                                 " return {label: b.textContent.trim(), inSight: r.bottom <= innerHeight && r.top >= 0,"
                                 " takesTheClick: b.contains(hit)}; })()")),
              Json::parse(R"({"label": "등록", "inSight": true, "takesTheClick": true})"));
    m_page.eval(
        QStringLiteral("document.querySelector('.cu-form [name=name]').dispatchEvent("
                       "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true})); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.cu-form')")));
}

// Every column of the list is in view without scrolling sideways, and a long record file
// name is shown whole.
TEST_F(CustomersPageBesideTheSidebar, TheListAndFileNamesFitBesideTheDetail) {
    Json customers = Json::parse(CUSTOMERS);
    customers[0]["file_items"][0]["file_name"] = "[1] 기본진료내역_김철수_20251103_국민건강보험공단.csv";
    m_page.bridge.answers[QStringLiteral("customers")] = QString::fromStdString(customers.dump());
    click_row(1);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-file__name')")));
    emit m_page.bridge.dataReady(QStringLiteral("customerHistory"), QString::fromUtf8(R"({"customer": {"code": "1"},
        "timeline": [{"date": "2025-11-02", "time": "10:00", "title": "고객 등록", "description": "김철수 고객이 등록되었습니다."}]})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-timeline__text')")));
    const Json fit = m_page.json(QStringLiteral(R"((() => {
        const card = document.querySelector('.cu-list-card').getBoundingClientRect();
        const name = document.querySelector('.cu-file__name');
        return {
          sideways: [...document.querySelectorAll('.cu-list-card *')].some(e => e.scrollWidth > e.clientWidth + 1 &&
            ['auto', 'scroll'].includes(getComputedStyle(e).overflowX)),
          cut: [...document.querySelectorAll('.cu-list-card thead th')].filter(th =>
            th.getBoundingClientRect().right > card.right + 0.5).map(th => th.textContent.trim()),
          detailBeside: document.querySelector('.cu-detail').getBoundingClientRect().left >= card.right,
          name: name.scrollWidth <= name.clientWidth + 1 && name.textContent,
          // The change history's description on one line, not a syllable a line.
          history: document.querySelector('.cu-timeline__text').getClientRects().length === 1 &&
            document.querySelector('.cu-timeline__text').getBoundingClientRect().height < 30,
        };
      })())"));
    EXPECT_EQ(fit, Json::parse(R"({"sideways": false, "cut": [], "detailBeside": true,
                                   "name": "[1] 기본진료내역_김철수_20251103_국민건강보험공단.csv", "history": true})"));
}

// A detail longer than the window (many files, a long history) scrolls on its own: scrolled to
// its end, the list's search box is still in view beside it.
TEST_F(CustomersPageBesideTheSidebar, ALongDetailScrollsBesideTheListInsteadOfScrollingItAway) {
    Json customers = Json::parse(CUSTOMERS);
    Json files = Json::array();
    for (int i = 0; i < 12; ++i)
        files.push_back(
            {{"file_path", "/db/1/[1] 파일" + std::to_string(i) + ".pdf"},
             {"file_name", "[1] 2024년 하반기 외래 진료비 세부산정내역서 사본 " + std::to_string(i) + ".pdf"},
             {"file_type", "pdf_raw"},
             {"collected_at", "2025-11-03"},
             {"status", "collected"}});
    customers[0]["file_items"] = files;
    m_page.bridge.answers[QStringLiteral("customers")] = QString::fromStdString(customers.dump());
    click_row(1);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.cu-file__name').length === 12")));
    Json timeline = Json::array();
    for (int i = 0; i < 15; ++i)
        timeline.push_back({{"date", "2025-11-02"},
                            {"time", "10:00"},
                            {"title", "고객 정보 변경"},
                            {"description", "메모이(가) -에서 상담 " + std::to_string(i) + "(으)로 변경되었습니다."}});
    emit m_page.bridge.dataReady(
        QStringLiteral("customerHistory"),
        QString::fromStdString(Json{{"customer", {{"code", "1"}}}, {"timeline", timeline}}.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.cu-timeline__text').length === 15")));
    const Json seen = m_page.json(QStringLiteral(R"((() => {
        const detail = document.querySelector('.cu-body > .cu-detail');
        window.scrollTo(0, document.scrollingElement.scrollHeight);
        detail.scrollTop = detail.scrollHeight;
        const inView = (e) => { const r = e.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight + 0.5; };
        const items = document.querySelectorAll('.cu-timeline__text');
        return {search: inView(document.querySelector('.cu-list-card input')), lastHistory: inView(items[items.length - 1]),
                detailBeside: detail.getBoundingClientRect().left >= document.querySelector('.cu-list-card').getBoundingClientRect().right};
      })())"));
    EXPECT_EQ(seen, Json::parse(R"({"search": true, "lastHistory": true, "detailBeside": true})"));
}

TEST_F(CustomersPageView, ListsTheCustomersAsTextSortedByName) {
    EXPECT_EQ(rows(), Json::parse(R"([
        ["<b>박</b>", "3", "1990-12-**", "34", "", "자료대기", ""],
        ["김철수", "1", "1985-03-**", "40", "010-1234-5678", "분석대기", "2025-11-02"],
        ["이영희", "2", "", "", "010-9876-5432", "자료대기", ""]])"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent")).toString(),
              QStringLiteral("전체 3명"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelectorAll('b').length")).toInt(), 0);
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).size(), 1u);
}

TEST_F(CustomersPageView, TheListIsExportedThroughTheWindowsSaveDialogAndItsToastIsShown) {
    m_page.eval(QStringLiteral("document.querySelector('[data-export=customers]').click(); 0"));
    ASSERT_TRUE(
        ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("navigateTo")).empty(); }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo"))[0].args,
              QStringList{QStringLiteral("export:customers")});
    emit m_page.bridge.toastMessage(QStringLiteral("CSV 내보내기 완료: /home/p/Downloads/OVRA_고객목록.csv"),
                                    QStringLiteral("success"));
    emit m_page.bridge.toastMessage(QStringLiteral("내보내기 실패: 파일이나 폴더에 접근할 권한이 없습니다. (x.csv)"),
                                    QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-toast').length === 2")));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.ovra-toast .ovra-toast__text')].map(t => t.textContent)")),
              Json::parse(R"j(["CSV 내보내기 완료: /home/p/Downloads/OVRA_고객목록.csv",
                               "내보내기 실패: 파일이나 폴더에 접근할 권한이 없습니다. (x.csv)"])j"));
}

TEST_F(CustomersPageView, SearchFindsACustomerByKoreanName) {
    m_page.eval(
        QStringLiteral("const box = document.querySelector('.ovra-table__filter'); box.value = '영희';"
                       "box.dispatchEvent(new Event('input', {bubbles: true})); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 1")));
    EXPECT_EQ(rows()[0][0], "이영희");
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-table__count').textContent")).toString(),
              QStringLiteral("검색 결과 1건 (전체 3건)"));
}

TEST_F(CustomersPageView, TheDetailShowsMaskedFieldsAnniversariesAndFiles) {
    click_row(1);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-detail .cu-info')")));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("getCustomerHistory")).empty(); }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getCustomerHistory")),
              (std::vector<SlotCall>{{QStringLiteral("getCustomerHistory"), {QStringLiteral("1")}}}));
    const Json info =
        m_page.json(QStringLiteral("Object.fromEntries([...document.querySelectorAll('.cu-info__row')].map(r => "
                                   "[r.querySelector('dt').textContent, r.querySelector('dd').textContent]))"));
    EXPECT_EQ(info["주민번호"], "850302-1******");
    EXPECT_EQ(info["나이"], "40세");
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('.cu-list__item')].map(i => i.textContent.trim())")),
        Json::parse(R"(["결혼기념일2015-05-20매년", "[1] 기본진료내역.csv기본진료내역2025-11-03삭제"])"));

    emit m_page.bridge.dataReady(QStringLiteral("customerHistory"), QString::fromUtf8(R"({"customer": {"code": "1"},
        "timeline": [{"date": "2025-11-02", "time": "10:00", "title": "고객 정보 변경", "description": "휴대폰 번호 변경"}]})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-timeline__item')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.cu-timeline__item').textContent")).toString(),
              QStringLiteral("2025-11-02 10:00고객 정보 변경휴대폰 번호 변경"));
}

// The list carries only what its rows show: the detail and the form wait for the record of the
// customer on screen, then show what the list has not (the edit form with it).
TEST_F(CustomersPageView, TheDetailAndTheFormWaitForTheRecordOfTheCustomerOnScreen) {
    m_page.bridge.answers[QStringLiteral("customers")] = QString::fromUtf8(R"([{"code": "2", "name": "이영희",
        "phone": "010-9876-5432", "email": "lee@example.com", "memo": "오후 연락", "anniversaries": [], "file_items": []}])");
    m_page.bridge.hold_customers = true;
    const size_t asked = m_page.bridge.calls_of(QStringLiteral("requestCustomers")).size();
    click_row(2);
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('#cu-detail-title')?.textContent === '이영희2'")));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return asked_for_record(asked, "2"); }, 5000));
    const QString edit = QStringLiteral(
        "[...document.querySelectorAll('.cu-detail__actions button')].find((b) => b.textContent === '수정')");
    EXPECT_EQ(m_page.eval(edit + QStringLiteral(".disabled")).toBool(), true);
    EXPECT_EQ(m_page.eval(QStringLiteral("!!document.querySelector('.cu-info')")).toBool(), false);
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.cu-detail [aria-busy]').textContent")).toString(),
              QStringLiteral("고객 정보를 불러오는 중입니다."));

    m_page.bridge.release_last_customers();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-info')")));
    const Json info =
        m_page.json(QStringLiteral("Object.fromEntries([...document.querySelectorAll('.cu-info__row')].map(r => "
                                   "[r.querySelector('dt').textContent, r.querySelector('dd').textContent]))"));
    EXPECT_EQ(info["이메일"], "lee@example.com");
    EXPECT_EQ(info["특이사항"], "오후 연락");
    EXPECT_EQ(info["휴대폰"], "010-9876-5432");
    m_page.eval(edit + QStringLiteral(".click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-form')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.cu-form [name=email]').value")).toString(),
              QStringLiteral("lee@example.com"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.cu-form [name=memo]').value")).toString(),
              QStringLiteral("오후 연락"));
}

// The page's renderer ends while a new customer is being typed: the reload the window does opens
// the form again with what was typed, kept by the program and never in the page's storage. Once
// the form is left, a reload opens none.
TEST_F(CustomersPageView, ANewCustomersDraftOutlivesItsRenderer) {
    const auto type = [&](const char* name, const char* value) {
        m_page.eval(QStringLiteral("{ const input = document.querySelector('.cu-form [name=%1]'); input.value = '%2';"
                                   "input.dispatchEvent(new Event('input', {bubbles: true})); } 0")
                        .arg(QString::fromUtf8(name), QString::fromUtf8(value)));
    };
    const QString add = QStringLiteral(
        "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '고객 등록').click(); 0");
    m_page.eval(add);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.cu-form [name=name]')")));
    type("name", "최초안");
    type("phone", "010-1111-2222");
    // Held by the program once the last key has reached it; nothing in the page's storage.
    ASSERT_TRUE(ovra::testing::wait_until([&] {
        return m_page.bridge.takeFormDraft(QStringLiteral("customers.new")).contains(QStringLiteral("010-1111-2222"));
    }));
    EXPECT_EQ(m_page.eval(QStringLiteral("sessionStorage.length + localStorage.length")).toInt(), 0);
    const qint64 renderer = m_page.page()->renderProcessPid();
    if (renderer > 0 && renderer != QCoreApplication::applicationPid()) {
        QSignalSpy ended(m_page.page(), &QWebEnginePage::renderProcessTerminated);
        ::kill(static_cast<pid_t>(renderer), SIGKILL);
        ASSERT_TRUE(ended.wait(10000));
    }
    ASSERT_TRUE(m_page.load("customers.html"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.cu-form [name=name]')?.value === '최초안'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.cu-form [name=phone]').value")).toString(),
              QStringLiteral("010-1111-2222"));

    m_page.eval(QStringLiteral(
        "[...document.querySelectorAll('.cu-form button')].find((b) => b.textContent.trim() === '취소').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.cu-form')")));
    // The form drops its draft once it has gone from the screen: a reload before that may bring it back.
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.takeFormDraft(QStringLiteral("customers.new")).isEmpty(); }));
    ASSERT_TRUE(m_page.load("customers.html"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 3")));
    EXPECT_EQ(m_page.eval(QStringLiteral("!!document.querySelector('.cu-form')")).toBool(), false);
}

// An add or an edit is written by the program after the slot returns: the form stays busy until
// its own answer comes, and a failed write keeps what was typed and says why.
TEST_F(CustomersPageView, TheFormWaitsForItsWriteAndKeepsTheTypingWhenItFails) {
    const QString submit = QStringLiteral("document.querySelector('.cu-form button[type=submit]')");
    const QString failure = QStringLiteral("document.querySelector('.cu-form__failure')?.textContent ?? ''");
    const auto value_of = [&](const char* name) {
        return m_page
            .eval(QStringLiteral("document.querySelector('.cu-form [name=%1]').value").arg(QString::fromUtf8(name)))
            .toString();
    };
    const auto type = [&](const char* name, const char* value) {
        m_page.eval(QStringLiteral("{ const input = document.querySelector('.cu-form [name=%1]'); input.value = '%2';"
                                   "input.dispatchEvent(new Event('input', {bubbles: true})); } 0")
                        .arg(QString::fromUtf8(name), QString::fromUtf8(value)));
    };
    const struct {
        const char* opener;  // the script that opens the form
        const char* slot;
        const char* failed;  // the failure event and its payload
        const char* failed_payload;
        const char* saved;
        const char* saved_payload;
    } cases[] = {
        {"[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '고객 등록').click()",
         "addCustomer", "customerAddFailed", R"({"error": "고객 목록 파일을 쓸 수 없습니다."})", "customerAdded",
         R"({"code": "4", "name": "최민수", "phone": "010-5555-6666"})"},
        {"[...document.querySelectorAll('.cu-detail__actions button')].find((b) => b.textContent === '수정').click()",
         "updateCustomer", "customerUpdateFailed",
         R"({"customer_id": "1", "error": "고객 목록 파일을 쓸 수 없습니다."})", "customerUpdated", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        if (QString::fromUtf8(c.slot) == QStringLiteral("updateCustomer")) {
            click_row(1);
            ASSERT_TRUE(
                m_page.wait_until(QStringLiteral("document.querySelector('#cu-detail-title')?.textContent === "
                                                 "'김철수1' && !!document.querySelector('.cu-info')")));
        }
        m_page.eval(QString::fromUtf8(c.opener) + QStringLiteral("; 0"));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.cu-form [name=name]')")));
        type("name", "최민수");
        type("phone", "010-5555-6666");
        m_page.eval(submit + QStringLiteral(".click(); 0"));
        const QString slot = QString::fromUtf8(c.slot);
        ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(slot).size() == 1; }, 5000));
        // The slot has returned; the write has not answered yet.
        EXPECT_EQ(m_page.eval(submit + QStringLiteral(".disabled")).toBool(), true);
        emit m_page.bridge.dataReady(QString::fromUtf8(c.failed), QString::fromUtf8(c.failed_payload));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!") + submit + QStringLiteral(".disabled")));
        EXPECT_EQ(m_page.eval(failure).toString(),
                  QStringLiteral("저장하지 못했습니다: 고객 목록 파일을 쓸 수 없습니다."));
        EXPECT_EQ(value_of("name"), QStringLiteral("최민수"));
        EXPECT_EQ(value_of("phone"), QStringLiteral("010-5555-6666"));

        // Sent again: busy once more, and its answer closes the form.
        m_page.eval(submit + QStringLiteral(".click(); 0"));
        ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(slot).size() == 2; }, 5000));
        EXPECT_EQ(m_page.eval(submit + QStringLiteral(".disabled")).toBool(), true);
        EXPECT_EQ(m_page.eval(failure).toString(), QString());
        emit m_page.bridge.dataReady(QString::fromUtf8(c.saved), QString::fromUtf8(c.saved_payload));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.cu-form')")));
    }
}

// What was typed into a customer's edit form comes back after the page's reload, in that
// customer's form; once the form is left, a reload opens none and nothing is kept.
TEST_F(CustomersPageView, AnEditedCustomersDraftComesBackInItsForm) {
    const QString edit = QStringLiteral(
        "[...document.querySelectorAll('.cu-detail__actions button')].find((b) => b.textContent === '수정')");
    click_row(2);
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('#cu-detail-title')?.textContent === '이영희2' && "
                                         "!!document.querySelector('.cu-info')")));
    m_page.eval(edit + QStringLiteral(".click(); 0"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.cu-form [name=phone]')?.value === '010-9876-5432'")));
    m_page.eval(
        QStringLiteral("{ const input = document.querySelector('.cu-form [name=phone]'); input.value = '010-7777-8888';"
                       "input.dispatchEvent(new Event('input', {bubbles: true})); } 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] {
        return m_page.bridge.takeFormDraft(QStringLiteral("customers.edit")).contains(QStringLiteral("010-7777-8888"));
    }));
    ASSERT_TRUE(m_page.load("customers.html"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.cu-form [name=phone]')?.value === '010-7777-8888'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.cu-form h2').textContent")).toString(),
              QStringLiteral("고객 정보 수정"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.cu-form [name=name]').value")).toString(),
              QStringLiteral("이영희"));
    EXPECT_EQ(m_page.eval(QStringLiteral("sessionStorage.length + localStorage.length")).toInt(), 0);

    // Saved: the draft goes with the form.
    m_page.eval(QStringLiteral("document.querySelector('.cu-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("updateCustomer")).size() == 1; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("updateCustomer"))[0].args[0], QStringLiteral("2"));
    emit m_page.bridge.dataReady(QStringLiteral("customerUpdated"), QStringLiteral("2"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.cu-form')")));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.takeFormDraft(QStringLiteral("customers.edit")).isEmpty(); }));
}

// A customer just added is shown as it was added only until its record comes: chosen again
// after an edit, while its record is on its way, it does not open the form with the old address.
TEST_F(CustomersPageView, AnEditedNewCustomerIsNotEditedFromWhatWasAdded) {
    const QString edit = QStringLiteral(
        "[...document.querySelectorAll('.cu-detail__actions button')].find((b) => b.textContent === '수정')");
    const QString address = QStringLiteral("document.querySelector('.cu-form [name=address]')?.value");
    const auto stored = [&](const char* where) {
        Json list = Json::parse(CUSTOMERS);
        list.push_back({{"code", "4"},
                        {"name", "최민수"},
                        {"phone", "010-4444-4444"},
                        {"address", where},
                        {"anniversaries", Json::array()},
                        {"file_items", Json::array()}});
        m_page.bridge.answers[QStringLiteral("customers")] = QString::fromStdString(list.dump());
    };
    stored("서울 종로구");
    emit m_page.bridge.dataReady(QStringLiteral("customerAdded"), QString::fromUtf8(R"({"code": "4", "name": "최민수",
        "phone": "010-4444-4444", "address": "서울 종로구"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-files__empty:not([aria-busy])')")));
    m_page.eval(edit + QStringLiteral(".click(); 0"));
    ASSERT_TRUE(m_page.wait_until(address + QStringLiteral(" === '서울 종로구'")));
    m_page.eval(
        QStringLiteral("{ const input = document.querySelector('.cu-form [name=address]');"
                       "input.value = '부산 해운대구'; input.dispatchEvent(new Event('input', {bubbles: true}));"
                       "document.querySelector('.cu-form button[type=submit]').click(); } 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("updateCustomer")).size() == 1; }, 5000));
    stored("부산 해운대구");
    emit m_page.bridge.dataReady(QStringLiteral("customerUpdated"), QStringLiteral(R"({"code": "4"})"));
    emit m_page.bridge.dataReady(QStringLiteral("customerChanged"), QString::fromUtf8(R"({"code": "4", "customer":
        {"code": "4", "name": "최민수", "phone": "010-4444-4444", "address": "부산 해운대구", "file_items": []}})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.cu-form')")));

    m_page.bridge.hold_customers = true;
    click_row(1);
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('#cu-detail-title')?.textContent === '김철수1'")));
    const size_t asked = m_page.bridge.calls_of(QStringLiteral("requestCustomers")).size();
    m_page.eval(
        QStringLiteral("[...document.querySelectorAll('.ovra-table tbody tr')]"
                       ".find((r) => r.cells[1]?.textContent === '4').click(); 0"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('#cu-detail-title')?.textContent === '최민수4'")));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return asked_for_record(asked, "4"); }, 5000));
    EXPECT_EQ(m_page.eval(edit + QStringLiteral(".disabled")).toBool(), true);
    m_page.eval(edit + QStringLiteral(".click(); 0"));
    m_page.bridge.release_last_customers();
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.cu-form') || document.querySelector('.cu-info')")));
    if (!m_page.eval(QStringLiteral("!!document.querySelector('.cu-form')")).toBool())
        m_page.eval(edit + QStringLiteral(".click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-form')")));
    EXPECT_EQ(m_page.eval(address).toString(), QStringLiteral("부산 해운대구"));
    m_page.eval(QStringLiteral("document.querySelector('.cu-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("updateCustomer")).size() == 2; }, 5000));
    for (const SlotCall& saved : m_page.bridge.calls_of(QStringLiteral("updateCustomer")))
        EXPECT_EQ(Json::parse(saved.args[1].toStdString())["address"], "부산 해운대구");
}

// An answer without the chosen customer is a failure, not a record built from the list's row:
// nothing to edit, so nothing saved over the fields the row does not carry.
TEST_F(CustomersPageView, AnAnswerWithoutTheCustomerIsAFailure) {
    m_page.bridge.answers[QStringLiteral("customers")] = QStringLiteral("[]");
    click_row(1);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-files__empty[role=alert]')")));
    EXPECT_EQ(
        m_page.eval(QStringLiteral("document.querySelector('.cu-files__empty[role=alert]').textContent")).toString(),
        QStringLiteral("고객 정보를 불러오지 못했습니다. 다시 시도"));
    const QString edit = QStringLiteral(
        "[...document.querySelectorAll('.cu-detail__actions button')].find((b) => b.textContent === '수정')");
    EXPECT_EQ(m_page.eval(edit + QStringLiteral(".disabled")).toBool(), true);
    EXPECT_EQ(m_page.eval(QStringLiteral("!!document.querySelector('.cu-info')")).toBool(), false);
    m_page.eval(edit + QStringLiteral(".click(); 0"));

    // 다시 시도 asks again, and the customer that is there now comes; the click above opened nothing.
    m_page.bridge.answers[QStringLiteral("customers")] = QString::fromUtf8(CUSTOMERS);
    m_page.eval(QStringLiteral("document.querySelector('.cu-files__empty[role=alert] button').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-info')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("!!document.querySelector('.cu-form')")).toBool(), false);
    EXPECT_EQ(m_page.eval(edit + QStringLiteral(".disabled")).toBool(), false);
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("updateCustomer")).empty());
}

// Closing the form on a small screen, by cancelling or by sending it, leaves the page with its
// title and header buttons in view, the new customer's details beside the list.
// After 취소 or 고객 등록 the page stands at its top, the title and header buttons in view,
// and a new customer's row is the selected one; beside the widest sidebar of a 1366x768
// window, and on that screen at a display scale of 125 % (853 by 614 page pixels), in each
// theme.
TEST(CustomersPageLayout, AClosedFormLeavesThePageAtItsTopAtBothScalesInEveryTheme) {
    // The page, or any box of it but the list's own.
    const QString scrolled = QStringLiteral(
        "[...document.querySelectorAll('*')].some(e => e.scrollTop > 0 && !e.matches('.ovra-table__scroll')) || "
        "document.scrollingElement.scrollTop > 0");
    const QString header_in_view =
        QStringLiteral("document.querySelector('.ovra-page-header__actions').getBoundingClientRect().top >= 0");
    for (const auto& [scale, size] : {std::pair{"100", QSize(1046, 768)}, std::pair{"125", QSize(853, 614)}}) {
        for (const char* theme : {"original", "dark", "light"}) {
            SCOPED_TRACE(std::string(scale) + " % " + theme);
            PageHarness page(size);
            // Enough customers to push whatever goes below the list out of the window.
            Json list = Json::array();
            for (int i = 1; i <= 30; ++i)
                list.push_back({{"code", std::to_string(i)}, {"name", "고객" + std::to_string(i)}, {"phone", ""}});
            page.bridge.answers[QStringLiteral("customers")] = QString::fromStdString(list.dump());
            ASSERT_TRUE(page.load("customers.html")) << "page did not load";
            page.eval(QStringLiteral("window.OvraTheme.applySettings({theme: '%1'}); 0").arg(QString::fromUtf8(theme)));
            ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.ovra-table tbody tr')")));
            for (const char* close : {"cancel", "send"}) {
                SCOPED_TRACE(close);
                ASSERT_FALSE(page.eval(scrolled).toBool());
                page.eval(QStringLiteral(
                    "document.querySelector('.ovra-page-header__actions .ovra-button--primary').click(); 0"));
                ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.cu-form')")));
                if (std::string(close) == "cancel") {
                    page.eval(
                        QStringLiteral("[...document.querySelectorAll('.cu-form button')].find(b => "
                                       "b.textContent === '취소').click(); 0"));
                } else {
                    page.eval(QStringLiteral(
                        "{ const input = document.querySelector('.cu-form [name=name]'); input.value = '최민수';"
                        "input.dispatchEvent(new Event('input', {bubbles: true})); }"
                        "document.querySelector('.cu-form button[type=submit]').click(); 0"));
                    ASSERT_TRUE(ovra::testing::wait_until(
                        [&] { return !page.bridge.calls_of(QStringLiteral("addCustomer")).empty(); }, 5000));
                    emit page.bridge.dataReady(QStringLiteral("customerAdded"),
                                               QString::fromUtf8(R"({"code": "31", "name": "최민수"})"));
                    ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('#cu-detail-title')")));
                }
                ASSERT_TRUE(page.wait_until(QStringLiteral("!document.querySelector('.cu-form')")));
                // A new customer's row, the last of the list, is selected and shown in the list's box
                // (which keeps room for 15 rows, at 125 % reaching below the window).
                if (std::string(close) == "send") {
                    EXPECT_TRUE(page.wait_until(QStringLiteral(
                        "(() => { const row = document.querySelector('.ovra-table tbody tr.is-selected');"
                        " const box = document.querySelector('.ovra-table__scroll').getBoundingClientRect();"
                        " const r = row?.getBoundingClientRect(); return row?.cells[0].textContent === '최민수' &&"
                        " r.top >= box.top && r.bottom <= box.bottom; })()")))
                        << page.json(QStringLiteral("[...document.querySelectorAll('.ovra-table tbody "
                                                    "tr.is-selected')].map(r => r.cells[0].textContent)"))
                               .dump();
                }
                page.save_screenshot(std::string("customers-after-") + close + "-" + scale + "-" + theme);
                EXPECT_FALSE(page.eval(scrolled).toBool())
                    << page.json(QStringLiteral("[...document.querySelectorAll('*')].filter(e => e.scrollTop > 0)"
                                                ".map(e => e.className + ':' + e.scrollTop)"))
                           .dump();
                EXPECT_TRUE(page.eval(header_in_view).toBool());
            }
        }
    }
}

TEST_F(CustomersPageView, TheAddFormRefusesAnImpossibleBirthDate) {
    m_page.eval(
        QStringLiteral("document.querySelector('.ovra-page-header__actions .ovra-button--primary').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-form')")));
    // The form opens with the keys in the name box.
    EXPECT_TRUE(m_page.wait_until(QStringLiteral("document.activeElement?.name === 'name'")));
    m_page.eval(
        QStringLiteral("for (const [name, value] of [['name', '최민수'], ['birth_date', '1985-13-01']]) {"
                       "  const input = document.querySelector(`.cu-form [name=${name}]`); input.value = value;"
                       "  input.dispatchEvent(new Event('input', {bubbles: true})); }"
                       "document.querySelector('.cu-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-field__error')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-field__error').textContent")).toString(),
              QStringLiteral("생년월일은 1985-03-02 또는 19850302 형식으로 입력해 주세요."));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("addCustomer")).empty());

    const auto submit_birth = [&](const char* value) {
        m_page.eval(
            QStringLiteral("{ const input = document.querySelector('.cu-form [name=birth_date]'); input.value = '%1';"
                           "input.dispatchEvent(new Event('input', {bubbles: true}));"
                           "document.querySelector('.cu-form button[type=submit]').click(); } 0")
                .arg(QString::fromUtf8(value)));
    };
    submit_birth("20991231");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('.ovra-field__error')?.textContent === '생년월일은 오늘 이전 날짜로 입력해 주세요.'")));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("addCustomer")).empty());

    // Eight digits, as the records page takes them.
    submit_birth("19851201");
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("addCustomer")).empty(); }, 5000));
    const Json sent = Json::parse(m_page.bridge.calls_of(QStringLiteral("addCustomer"))[0].args[0].toStdString());
    EXPECT_EQ(sent["name"], "최민수");
    EXPECT_EQ(sent["birth_date"], "19851201");
}

// "간단한 고객 등록 양식": the add form asks for the four fields of a first contact and keeps
// the rest behind "더 입력하기"; a save of the settings page changes the next form drawn.
TEST_F(CustomersPageView, TheSimpleAddFormShowsFourFieldsAndTheRestOnRequest) {
    const QString fields =
        QStringLiteral("[...document.querySelectorAll('.cu-form [name]')].map(f => f.name).filter(n => n)");
    const auto open_form = [&] {
        m_page.eval(
            QStringLiteral("document.querySelector('.cu-form') || "
                           "document.querySelector('.ovra-page-header__actions .ovra-button--primary').click(); 0"));
        return m_page.wait_until(QStringLiteral("document.querySelector('.cu-form')"));
    };
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"),
                                 QStringLiteral(R"({"simple_customer_form": true})"));
    // Opened as the dashboard's "고객 등록" asks, when the page is next shown.
    m_page.eval(
        QStringLiteral("localStorage.setItem('ovra_quick_action_form', 'customers'); "
                       "window.__OVRA_ON_PAGE_SHOW__(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-form')")));
    ASSERT_TRUE(open_form());
    ASSERT_TRUE(m_page.wait_until(fields + QStringLiteral(".length === 4")));
    EXPECT_EQ(m_page.json(fields), Json::parse(R"(["name", "birth_date", "phone", "gender"])"));
    m_page.eval(
        QStringLiteral("for (const [name, value] of [['name', '최민수'], ['phone', '010-2222-3333']]) {"
                       "  const input = document.querySelector(`.cu-form [name=${name}]`); input.value = value;"
                       "  input.dispatchEvent(new Event('input', {bubbles: true})); }"
                       "[...document.querySelectorAll('.cu-form button')].find(b => b.textContent.trim() === "
                       "'더 입력하기').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(fields + QStringLiteral(".length > 4")));
    EXPECT_EQ(m_page.json(fields), Json::parse(R"(["name", "birth_date", "phone", "gender", "email", "job", "address",
        "detail_address", "anniversary_date", "policy_renewal_date", "memo"])"));
    EXPECT_EQ(m_page.json(QStringLiteral("document.querySelector('.cu-form [name=phone]').value")), "010-2222-3333");
    m_page.eval(QStringLiteral("document.querySelector('.cu-form button[type=submit]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("addCustomer")).empty(); }, 5000));
    const Json sent = Json::parse(m_page.bridge.calls_of(QStringLiteral("addCustomer"))[0].args[0].toStdString());
    EXPECT_EQ(sent["name"], "최민수");
    EXPECT_EQ(sent["phone"], "010-2222-3333");

    // Switched off, the form shows whole in its usual order, once the settings page saves.
    m_page.eval(
        QStringLiteral("[...document.querySelectorAll('.cu-form button')].find(b => b.textContent.trim() === "
                       "'취소').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.cu-form')")));
    ASSERT_TRUE(open_form());
    ASSERT_TRUE(m_page.wait_until(fields + QStringLiteral(".length === 4")));
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"),
                                 QStringLiteral(R"({"simple_customer_form": false})"));
    ASSERT_TRUE(m_page.wait_until(fields + QStringLiteral(".length === 11")));
    EXPECT_EQ(m_page.json(fields), Json::parse(R"(["name", "gender", "birth_date", "phone", "email", "job", "address",
        "detail_address", "anniversary_date", "policy_renewal_date", "memo"])"));
    EXPECT_FALSE(m_page
                     .eval(QStringLiteral("[...document.querySelectorAll('.cu-form button')].some(b => "
                                          "b.textContent.trim() === '더 입력하기')"))
                     .toBool());
}

TEST_F(CustomersPageView, ADroppedCsvIsSentAsNameAndBase64) {
    drop_on_customer(1, QStringLiteral("new File(['진료시작일\\r\\n'], '기본진료내역.csv', {type: 'text/csv'})"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("processCustomerRecordFiles")).empty(); }, 5000));
    const SlotCall sent = m_page.bridge.calls_of(QStringLiteral("processCustomerRecordFiles"))[0];
    ASSERT_EQ(sent.args.size(), 4);
    EXPECT_EQ(sent.args[0], QStringLiteral("1"));
    EXPECT_EQ(sent.args[1], QStringLiteral("김철수"));
    EXPECT_EQ(Json::parse(sent.args[2].toStdString()),
              Json::parse(R"([{"name": "기본진료내역.csv", "content_base64": "7KeE66OM7Iuc7J6R7J28DQo="}])"));
    // Protected files open with the birth date's eight digits, not its stored form.
    EXPECT_EQ(sent.args[3], QStringLiteral("19850302"));

    // The import runs until its closing event; the customer's record then comes alone, so the
    // page does not ask for the whole list again.
    emit m_page.bridge.dataReady(QStringLiteral("customerFilesImportStarted"), QStringLiteral("{}"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-import__status')")));
    const size_t asked = m_page.bridge.calls_of(QStringLiteral("requestCustomers")).size();
    emit m_page.bridge.dataReady(QStringLiteral("customerFilesImported"), QStringLiteral(R"({"customer_code": "1"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.cu-import__status')")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("requestCustomers")).size(), asked);
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('.cu-import__skipped')")).toBool());

    // A file the import left out is named with its reason, never passed over in silence.
    emit m_page.bridge.dataReady(
        QStringLiteral("customerFilesImported"),
        QStringLiteral(
            R"({"customer_code": "1", "skipped_files": [{"name": "투약이력.xlsx", "reason": "생년월일(비밀번호)이 맞지 않음"}]})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-import__skipped')")));
    EXPECT_EQ(
        m_page.eval(QStringLiteral("document.querySelector('.cu-import__skipped').textContent.trim()")).toString(),
        QStringLiteral("확인 필요 가져오지 못한 파일 1개: 투약이력.xlsx (생년월일(비밀번호)이 맞지 않음)"));
}

// A protected file of a customer without a birth date asks for it, opens with what was typed
// and offers to keep it on the customer.
TEST_F(CustomersPageView, AProtectedDropAsksForTheBirthDateAndOffersToKeepIt) {
    drop_on_customer(2, QStringLiteral("new File(['%PDF-1.7'], '기본진료내역.pdf')"));  // 이영희, no birth date
    const QString verify = QStringLiteral("verifyPdfPasswords");
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == 1; }, 5000));
    const QString items = QStringLiteral(R"([{"name":"기본진료내역.pdf","content_base64":"JVBERi0xLjc="}])");
    EXPECT_EQ(m_page.bridge.calls_of(verify)[0].args, (QStringList{QStringLiteral("customers"), items, QString()}));
    const QString refused = QString::fromStdString(Json{
        {"ok", false},
        {"error", "PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요."},
        {"file", "기본진료내역.pdf"}}.dump());
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"), refused);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal input[name=birth_date]')")));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("processCustomerRecordFiles")).empty());
    EXPECT_TRUE(m_page.wait_until(
        QStringLiteral("document.activeElement === document.querySelector('.ovra-modal input[name=birth_date]')")));

    // A wrong birth date names the file; the right one sends the files with it.
    auto submit = [&](const char* typed) {
        m_page.eval(QStringLiteral("{ const input = document.querySelector('.ovra-modal input[name=birth_date]');"
                                   "input.value = '%1'; input.dispatchEvent(new Event('input', {bubbles: true}));"
                                   "document.querySelector('.ovra-modal form').requestSubmit(); } 0")
                        .arg(QString::fromUtf8(typed)));
    };
    submit("1985.03.01");
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == 2; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(verify)[1].args[2], QStringLiteral("19850301"));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"), refused);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [role=alert]')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [role=alert]').textContent")).toString(),
              QStringLiteral(
                  "기본진료내역.pdf: PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요."));
    submit("1985-03-02");
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == 3; }, 5000));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"), QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("processCustomerRecordFiles")).empty(); }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("processCustomerRecordFiles"))[0].args,
              (QStringList{QStringLiteral("2"), QStringLiteral("이영희"), items, QStringLiteral("19850302")}));

    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    EXPECT_EQ(m_page
                  .eval(QStringLiteral("document.querySelector('.ovra-modal').textContent.includes("
                                       "'입력한 생년월일(1985-03-02)을 이영희 고객 정보에 저장할까요?')"))
                  .toBool(),
              true);
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("updateCustomer")).empty(); }, 5000));
    const SlotCall kept = m_page.bridge.calls_of(QStringLiteral("updateCustomer"))[0];
    EXPECT_EQ(kept.args[0], QStringLiteral("2"));
    EXPECT_EQ(Json::parse(kept.args[1].toStdString()), Json::parse(R"({"birth_date": "1985-03-02"})"));
}

// A birth date that opened a file named for someone else is most likely that person's: it is
// never offered to the customer, whether the file's name or its name line told whose it is.
TEST_F(CustomersPageView, ABirthDateThatOpenedAnotherPersonsFileIsNeverOffered) {
    const QString verify = QStringLiteral("verifyPdfPasswords");
    const QString sent = QStringLiteral("processCustomerRecordFiles");
    const QString keep_other = QStringLiteral(
        "document.querySelector('.ovra-modal h2')?.textContent === '다른 사람의 파일' && "
        "(document.querySelector('.ovra-modal [data-confirm]').click(), true)");
    struct Case {
        const char* file;
        const char* opened;  // the password check's answer once the date is typed
        bool named_in_file_name;
    };
    const Case cases[] = {
        {"[3] 박서윤 기본진료내역.pdf", R"({"ok": true})", true},
        {"진료내역.pdf", R"({"ok": true, "people": [{"file": "진료내역.pdf", "person": "박서윤"}]})", false},
    };
    for (const Case& each : cases) {
        const size_t asked = m_page.bridge.calls_of(verify).size();
        const size_t before = m_page.bridge.calls_of(sent).size();
        drop_on_customer(2, QStringLiteral("new File(['%PDF-1.7'], %1)")
                                .arg(QString::fromStdString(Json(each.file).dump())));  // 이영희
        if (each.named_in_file_name) {
            ASSERT_TRUE(m_page.wait_until(keep_other)) << each.file;
        }
        ASSERT_TRUE(
            ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == asked + 1; }, 5000));
        emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"),
                                     QString::fromStdString(Json{
                                         {"ok", false},
                                         {"error",
                                          "PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 "
                                          "주세요."},
                                         {"file", each.file}}.dump()));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal input[name=birth_date]')")));
        m_page.eval(
            QStringLiteral("{ const input = document.querySelector('.ovra-modal input[name=birth_date]');"
                           "input.value = '1983-07-21'; input.dispatchEvent(new Event('input', {bubbles: true}));"
                           "document.querySelector('.ovra-modal form').requestSubmit(); } 0"));
        ASSERT_TRUE(
            ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == asked + 2; }, 5000));
        emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"), QString::fromUtf8(each.opened));
        if (!each.named_in_file_name) {
            ASSERT_TRUE(m_page.wait_until(keep_other)) << each.file;
        }
        ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(sent).size() == before + 1; }, 5000));
        EXPECT_EQ(m_page.bridge.calls_of(sent).back().args[3], QStringLiteral("19830721")) << each.file;
        // The question would be on screen by the time the files reached the bridge.
        EXPECT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')"))) << each.file;
    }
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("updateCustomer")).empty());
}

// A customer's stored birth date that fails is shown selected, so typing replaces it, and a
// new one that works is offered only as a change that names the old one.
TEST_F(CustomersPageView, AStoredBirthDateIsReplacedOnlyWhenTheQuestionNamesIt) {
    const QString verify = QStringLiteral("verifyPdfPasswords");
    drop_on_customer(1, QStringLiteral("new File(['%PDF-1.7'], '기본진료내역.pdf')"));  // 김철수, 1985-03-02
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == 1; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(verify)[0].args[2], QStringLiteral("19850302"));
    refuse_password();
    const QString input = QStringLiteral("document.querySelector('.ovra-modal input[name=birth_date]')");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.activeElement === %1").arg(input)));
    EXPECT_EQ(m_page.json(QStringLiteral("[%1.value, %1.selectionStart, %1.selectionEnd]").arg(input)),
              Json::parse(R"(["19850302", 0, 8])"));

    m_page.eval(QStringLiteral("{ const input = %1; input.value = '1983-07-21';"
                               "input.dispatchEvent(new Event('input', {bubbles: true}));"
                               "document.querySelector('.ovra-modal form').requestSubmit(); } 0")
                    .arg(input));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == 2; }, 5000));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"), QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal h2')?.textContent === '생년월일 저장'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal__body').textContent")).toString(),
              QStringLiteral("김철수 고객 정보의 생년월일(1985-03-02)을 입력한 생년월일(1983-07-21)로 바꿀까요? "
                             "다음부터 보호된 파일을 바로 엽니다."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("바꾸지 않음"));
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("updateCustomer")).empty(); }, 5000));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("updateCustomer"))[0].args[1].toStdString()),
              Json::parse(R"({"birth_date": "1983-07-21"})"));
}

// A birth date in the wrong form, then a wrong one: only the answer to the last try stays under
// the box.
TEST_F(CustomersPageView, OnlyTheLastBirthDateErrorStaysUnderTheBox) {
    const QString verify = QStringLiteral("verifyPdfPasswords");
    drop_on_customer(2, QStringLiteral("new File(['%PDF-1.7'], '기본진료내역.pdf')"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == 1; }, 5000));
    refuse_password_and_type_birth_date("1985");
    const QString errors = QStringLiteral(
        "[...document.querySelectorAll('.ovra-modal .ovra-field__error')].map((e) => e.textContent).join('|')");
    ASSERT_TRUE(m_page.wait_until(errors + QStringLiteral(" !== ''")));
    EXPECT_EQ(m_page.eval(errors).toString(), QStringLiteral("생년월일을 1983-07-21 또는 19830721처럼 입력해 주세요."));
    m_page.eval(
        QStringLiteral("{ const input = document.querySelector('.ovra-modal input[name=birth_date]');"
                       "input.value = '19850101'; input.dispatchEvent(new Event('input', {bubbles: true}));"
                       "document.querySelector('.ovra-modal form').requestSubmit(); } 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == 2; }, 5000));
    refuse_password();
    ASSERT_TRUE(m_page.wait_until(errors + QStringLiteral(".includes('비밀번호')")));
    EXPECT_EQ(m_page.eval(errors).toString(),
              QStringLiteral(
                  "기본진료내역.pdf: PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요."));
}

// Every question of the page that files, stores or deletes opens on its safe answer, so that
// Enter alone never does the harm.
TEST_F(CustomersPageView, EveryQuestionStartsOnItsSafeAnswer) {
    struct Case {
        const char* title;
        std::function<void()> ask;
        const char* focused;
    };
    auto open_files = [&](int row) {
        click_row(row);
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-file__delete')")));
    };
    auto click = [&](const char* selector) {
        m_page.eval(
            QStringLiteral("document.querySelector(%1).click(); 0").arg(QString::fromStdString(Json(selector).dump())));
    };
    const std::vector<Case> cases = {
        {"파일 삭제",
         [&] {
             open_files(1);
             click(".cu-file__delete");
         },
         "취소"},
        {"선택 삭제",
         [&] {
             open_files(1);
             click(".cu-file__pick input");
             ASSERT_TRUE(m_page.wait_until(
                 QStringLiteral("!document.querySelector('.cu-files__actions .ovra-button').disabled")));
             click(".cu-files__actions .ovra-button:first-child");
         },
         "취소"},
        {"전체 삭제",
         [&] {
             open_files(1);
             click(".cu-files__actions .ovra-button:last-child");
         },
         "취소"},
        {"고객 삭제",
         [&] {
             open_files(1);
             click(".cu-detail__actions .ovra-button--danger");
         },
         "취소"},
        {"다른 사람의 파일",
         [&] { drop_on_customer(1, QStringLiteral("new File(['a'], '[7] 김민준 기본진료내역.csv')")); },
         "이 파일 빼기"},
        {"생년월일 저장",
         [&] {
             type_birth_date_for_protected_drop();
             emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"),
                                          QStringLiteral(R"({"ok": true})"));
         },
         "저장 안 함"},
    };
    for (const Case& each : cases) {
        each.ask();
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal h2')?.textContent === %1")
                                          .arg(QString::fromStdString(Json(each.title).dump()))))
            << each.title;
        EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
                  QString::fromUtf8(each.focused))
            << each.title;
        m_page.eval(QStringLiteral("document.activeElement.click(); 0"));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')"))) << each.title;
    }
    for (const char* slot : {"deleteCustomerFile", "deleteSelectedCustomerFiles", "deleteAllCustomerFiles",
                             "deleteCustomer", "updateCustomer"})
        EXPECT_TRUE(m_page.bridge.calls_of(QString::fromUtf8(slot)).empty()) << slot;
}

// "전체 삭제" counts the files the delete will find: a coverage report stored for the customer
// on another page since the list came is counted and shown, and nothing is asked of a customer
// whose files are all gone meanwhile.
TEST_F(CustomersPageView, DeletingAllFilesCountsWhatIsStoredNow) {
    click_row(1);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.cu-file__name').length === 1")));
    Json customers = Json::parse(CUSTOMERS);
    customers[0]["file_items"].push_back(Json{{"file_path", "/db/1/김철수_보장분석.csv"},
                                              {"file_name", "김철수_보장분석.csv"},
                                              {"file_type", "insurance_csv"},
                                              {"collected_at", "2025-11-04"},
                                              {"status", "collected"}});
    m_page.bridge.answers[QStringLiteral("customers")] = QString::fromStdString(customers.dump());
    const auto delete_all = [&] {
        m_page.eval(
            QStringLiteral("[...document.querySelectorAll('.cu-files__actions button')]"
                           ".find((b) => b.textContent.trim() === '전체 삭제').click(); 0"));
    };
    delete_all();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal__body')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal__body').textContent")).toString(),
              QStringLiteral("김철수 고객의 파일 2개를 모두 삭제합니다."));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.cu-file__name')].map((n) => n.textContent)")),
              Json::parse(R"(["[1] 기본진료내역.csv", "김철수_보장분석.csv"])"));
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("deleteAllCustomerFiles")).size() == 1; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("deleteAllCustomerFiles"))[0].args[0], QStringLiteral("1"));

    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));
    customers[0]["file_items"] = Json::array();
    m_page.bridge.answers[QStringLiteral("customers")] = QString::fromStdString(customers.dump());
    delete_all();
    EXPECT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.cu-files__empty')?.textContent === "
                                         "'저장된 파일이 없습니다. 아래에서 진료기록 파일을 가져오세요.'")));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('.ovra-modal')")).toBool());
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("deleteAllCustomerFiles")).size(), 1u);
}

// The birth-date question belongs to the moment it arises: a planner who has moved to another
// page does not find it waiting over their next action on return, and nothing is stored.
TEST_F(CustomersPageView, TheBirthDateQuestionIsDroppedWhenThePageIsLeft) {
    const QString sent = QStringLiteral("processCustomerRecordFiles");
    const QString ok = QStringLiteral(R"({"ok": true})");
    // Left while it is asked.
    type_birth_date_for_protected_drop();
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"), ok);
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal h2')?.textContent === '생년월일 저장'")));
    emit m_page.bridge.showPage(QStringLiteral("dashboard"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));
    // Opening the support window or exporting leaves the page where it is.
    m_page.eval(QStringLiteral("window.__OVRA_ON_PAGE_SHOW__(); 0"));
    type_birth_date_for_protected_drop();
    emit m_page.bridge.showPage(QStringLiteral("support_center"));
    emit m_page.bridge.showPage(QStringLiteral("export:schedules"));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"), ok);
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal h2')?.textContent === '생년월일 저장'")));
    m_page.eval(QStringLiteral("document.activeElement.click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));

    // Left before it arises: the files still go, the question never comes, not even on return.
    type_birth_date_for_protected_drop();
    emit m_page.bridge.showPage(QStringLiteral("schedules"));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"), ok);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(sent).size() == 3; }, 5000));
    m_page.eval(QStringLiteral("window.__OVRA_ON_PAGE_SHOW__(); 0"));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('.ovra-modal')")).toBool());
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("updateCustomer")).empty());
}

// A file named for another person is stored on this customer only when the planner says so;
// without that it is left out and the others go on.
TEST_F(CustomersPageView, AFileNamedForAnotherPersonAsksBeforeItIsStored) {
    click_row(1);  // 김철수
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-dropzone')")));
    const QString drop = QStringLiteral(
        "{ const transfer = new DataTransfer();"
        "transfer.items.add(new File(['a'], '[7] 김민준 기본진료내역.csv'));"
        "transfer.items.add(new File(['b'], '김철수_세부진료정보.csv'));"
        "transfer.items.add(new File(['c'], '처방조제정보.csv'));"
        "document.querySelector('.ovra-dropzone').dispatchEvent("
        "  new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true})); } 0");
    const QString sent = QStringLiteral("processCustomerRecordFiles");
    auto names = [&](size_t index) {
        std::vector<std::string> out;
        for (const Json& item : Json::parse(m_page.bridge.calls_of(sent)[index].args[2].toStdString()))
            out.push_back(item["name"]);
        return out;
    };
    for (const char* answer : {"button:not([data-confirm])", "[data-confirm]"}) {
        m_page.eval(drop);
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
        EXPECT_TRUE(m_page.bridge.calls_of(sent).size() < 2);
        EXPECT_NE(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal').textContent"))
                      .toString()
                      .indexOf(QStringLiteral("이 파일은 김민준 님의 기록으로 보입니다. 김철수 님에게 저장할까요?")),
                  -1);
        m_page.eval(QStringLiteral("document.querySelector('.ovra-modal__footer %1').click(); 0")
                        .arg(QString::fromUtf8(answer)));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));
    }
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(sent).size() == 2; }, 5000));
    EXPECT_EQ(names(0), (std::vector<std::string>{"김철수_세부진료정보.csv", "처방조제정보.csv"}));
    EXPECT_EQ(names(1),
              (std::vector<std::string>{"[7] 김민준 기본진료내역.csv", "김철수_세부진료정보.csv", "처방조제정보.csv"}));
}

// A record PDF whose name tells nothing is judged by its name line, which the password check
// reads: another person's file asks before it is stored, the customer's own does not.
TEST_F(CustomersPageView, ARecordPdfWhoseNameLineIsAnotherPersonsAsksBeforeItIsStored) {
    drop_on_customer(
        1, QStringLiteral(
               "new File(['%PDF-1.7'], '진료내역.pdf'), new File(['%PDF-1.7'], '세부진료정보.pdf')"));  // 김철수
    const QString verify = QStringLiteral("verifyPdfPasswords");
    const QString sent = QStringLiteral("processCustomerRecordFiles");
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == 1; }, 5000));
    emit m_page.bridge.dataReady(
        QStringLiteral("pdfPasswordVerify:customers"),
        QStringLiteral(R"({"ok": true, "people": [{"file": "진료내역.pdf", "person": "김민준"},)"
                       R"( {"file": "세부진료정보.pdf", "person": "김철수"}]})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    EXPECT_TRUE(m_page.bridge.calls_of(sent).empty());
    EXPECT_NE(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal').textContent"))
                  .toString()
                  .indexOf(QStringLiteral("이 파일은 김민준 님의 기록으로 보입니다. 김철수 님에게 저장할까요?")),
              -1);
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal__footer button:not([data-confirm])').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(sent).size() == 1; }, 5000));
    const Json items = Json::parse(m_page.bridge.calls_of(sent)[0].args[2].toStdString());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["name"], "세부진료정보.pdf");
}

// The dialog's picks are asked no birth date: their names go back at once, a protected PDF among
// them too, and nothing is checked or sent as content.
TEST_F(CustomersPageView, DialogPicksGoBackByNameWithoutABirthDateQuestion) {
    click_row(2);  // 이영희, no birth date
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-dropzone')")));
    emit m_page.bridge.dataReady(
        QStringLiteral("customerFilesPicked"),
        QStringLiteral(
            R"({"customer_code": "2", "files": [{"name": "기본진료내역.pdf"}, {"name": "세부진료정보.csv"}]})"));
    const QString imported = QStringLiteral("importPickedCustomerFiles");
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(imported).size() == 1; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(imported)[0].args,
              (QStringList{QStringLiteral("2"), QStringLiteral(R"(["기본진료내역.pdf","세부진료정보.csv"])")}));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords")).empty());
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("processCustomerRecordFiles")).empty());
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('.ovra-modal')")).toBool());
}

// Files named for someone else: the question's button names as many files as it takes out, and
// taking out every file says so and lets the dialog's pick go.
TEST_F(CustomersPageView, TakingOutAnotherPersonsFilesSaysWhatIsLeft) {
    const QString imported = QStringLiteral("importPickedCustomerFiles");
    const QString leave = QStringLiteral("document.querySelector('.ovra-modal__footer button:not([data-confirm])')");
    click_row(1);  // 김철수
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-dropzone')")));
    const struct {
        const char* files;
        const char* label;
        const char* kept;
    } cases[] = {
        {R"([{"name": "박서윤_기본진료내역.pdf"}, {"name": "박서윤_세부진료정보.pdf"}, {"name": "박서윤_처방조제정보.pdf"},
             {"name": "박서윤_투약.csv"}, {"name": "세부진료정보.csv"}])",
         "이 파일 4개 빼기", R"(["세부진료정보.csv"])"},
        {R"([{"name": "박서윤_기본진료내역.pdf"}])", "이 파일 빼기", "[]"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        emit m_page.bridge.dataReady(
            QStringLiteral("customerFilesPicked"),
            QStringLiteral(R"({"customer_code": "1", "files": %1})").arg(QString::fromUtf8(cases[i].files)));
        ASSERT_TRUE(m_page.wait_until(leave));
        EXPECT_EQ(m_page.eval(leave + QStringLiteral(".textContent.trim()")).toString(),
                  QString::fromUtf8(cases[i].label));
        m_page.eval(leave + QStringLiteral(".click(); 0"));
        ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(imported).size() == i + 1; }, 5000));
        EXPECT_EQ(m_page.bridge.calls_of(imported)[i].args,
                  (QStringList{QStringLiteral("1"), QString::fromUtf8(cases[i].kept)}));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));
    }
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast .ovra-toast__text')")));
    EXPECT_EQ(m_page
                  .eval(QStringLiteral(
                      "[...document.querySelectorAll('.ovra-toast__text')].map((t) => t.textContent).join('|')"))
                  .toString(),
              QStringLiteral("다른 사람의 파일을 빼서 가져올 파일이 없습니다."));
}

// Files go to the customer they were dropped for, even when the planner picks another
// customer while their password check runs.
TEST_F(CustomersPageView, FilesGoToTheirOwnCustomerAfterASwitchDuringTheCheck) {
    const QString verify = QStringLiteral("verifyPdfPasswords");
    drop_on_customer(1, QStringLiteral("new File(['%PDF-1.7'], '기본진료내역.pdf')"));  // 김철수
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(verify).size() == 1; }, 5000));
    click_row(2);  // 이영희
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#cu-detail-title')?.textContent.startsWith('이영희')")));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:customers"), QStringLiteral(R"({"ok": true})"));
    const QString dropped = QStringLiteral("processCustomerRecordFiles");
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(dropped).size() == 1; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(dropped)[0].args.mid(0, 2),
              (QStringList{QStringLiteral("1"), QStringLiteral("김철수")}));
    EXPECT_EQ(m_page.bridge.calls_of(dropped)[0].args[3], QStringLiteral("19850302"));
}

// A file over 50 MB is refused in the page at once, before a byte of it is read or sent.
TEST_F(CustomersPageView, AFileOverFiftyMegabytesIsRefusedBeforeItIsSent) {
    drop_on_customer(0, QStringLiteral("new File([new Uint8Array(50 * 1024 * 1024 + 1)], '큰파일.csv'), new "
                                       "File(['진료시작일\\r\\n'], '기본진료내역.csv')"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--error')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-toast--error .ovra-toast__text').textContent"))
                  .toString(),
              QStringLiteral("큰파일.csv 파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 있습니다."));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("processCustomerRecordFiles")).empty(); }, 5000));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("processCustomerRecordFiles"))[0].args[2].toStdString())
                  .size(),
              1u);
}

// The change history is asked for again after an edit and after the files change.
TEST_F(CustomersPageView, TheHistoryFollowsAnEdit) {
    click_row(1);
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("getCustomerHistory")).size() == 1; }, 5000));
    emit m_page.bridge.dataReady(QStringLiteral("customerUpdated"), QStringLiteral(R"({"code": "1"})"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("getCustomerHistory")).size() == 2; }, 5000));
    emit m_page.bridge.dataReady(QStringLiteral("customerFileDeleted"), QStringLiteral(R"({"customer_code": "1"})"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("getCustomerHistory")).size() == 3; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getCustomerHistory")).back().args,
              QStringList{QStringLiteral("1")});
}

// The page takes the list asked for with its own ticket and no other; after that a customer who
// is added, changed or removed comes alone and the list is not asked for again.
TEST_F(CustomersPageView, TheListIsTakenByItsTicketAndChangesComeAlone) {
    const auto asked = m_page.bridge.calls_of(QStringLiteral("requestCustomers"));
    ASSERT_EQ(asked.size(), 1u);
    // Only what the list's rows show; the rest comes for the customer on screen.
    EXPECT_EQ(Json::parse(asked[0].args[1].toStdString()),
              Json::parse(R"(["name", "code", "birth_date", "age", "phone", "folder_status", "last_contact"])"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("takeCustomers")),
              (std::vector<SlotCall>{{QStringLiteral("takeCustomers"), {asked[0].args[0] + QStringLiteral(".c")}}}));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("getCustomers")).empty());
    emit m_page.bridge.dataReady(QStringLiteral("customers_ready"),
                                 QStringLiteral(R"({"ticket": "dashboard.html:x:1", "ok": true})"));

    emit m_page.bridge.dataReady(QStringLiteral("customerAdded"),
                                 QString::fromUtf8(R"({"code": "4", "name": "최민수", "phone": "010-4444-4444"})"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent === '전체 4명'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('#cu-detail-title')?.textContent")).toString(),
              QStringLiteral("최민수4"));
    // The new customer's detail shows what was added at once, before its record comes.
    EXPECT_EQ(
        m_page
            .eval(QStringLiteral("[...document.querySelectorAll('.cu-info__row')].find((r) => "
                                 "r.querySelector('dt').textContent === '휴대폰')?.querySelector('dd').textContent"))
            .toString(),
        QStringLiteral("010-4444-4444"));
    emit m_page.bridge.dataReady(QStringLiteral("customerChanged"), QString::fromUtf8(R"({"code": "2", "customer":
        {"code": "2", "name": "이영희", "phone": "010-2222-0000", "folder_status": "분석완료", "file_items": []}})"));
    emit m_page.bridge.dataReady(QStringLiteral("customerDeleted"), QStringLiteral("3"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent === '전체 3명'")));
    EXPECT_EQ(rows(), Json::parse(R"([
        ["김철수", "1", "1985-03-**", "40", "010-1234-5678", "분석대기", "2025-11-02"],
        ["이영희", "2", "", "", "010-2222-0000", "분석완료", ""],
        ["최민수", "4", "", "", "010-4444-4444", "", ""]])"));
    // The list was asked for once; the customer on screen with its files by code.
    const auto requests = m_page.bridge.calls_of(QStringLiteral("requestCustomers"));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Json::parse(requests[1].args[1].toStdString()), detail_request("4"));
}

// The files of the customer on screen are asked for by code, shown while loading, and replaced
// by the customer's record that comes after a change.
TEST_F(CustomersPageView, TheFilesOfTheCustomerOnScreenComeByCodeAndFollowItsChanges) {
    m_page.bridge.answers.erase(QStringLiteral("customers"));
    click_row(1);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('.cu-files__empty')?.textContent === '파일 목록을 불러오는 중입니다.'")));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("requestCustomers")).size() == 2; }, 5000));
    const auto requests = m_page.bridge.calls_of(QStringLiteral("requestCustomers"));
    EXPECT_EQ(Json::parse(requests[1].args[1].toStdString()), detail_request("1"));

    // Another customer's change leaves them; this customer's brings its files.
    emit m_page.bridge.dataReady(QStringLiteral("customerChanged"), QString::fromUtf8(R"({"code": "2", "customer":
        {"code": "2", "name": "이영희", "file_items": [{"file_path": "/db/2/b.pdf", "file_name": "b.pdf", "file_type": "pdf_raw"}]}})"));
    emit m_page.bridge.dataReady(QStringLiteral("customerChanged"), QString::fromUtf8(R"({"code": "1", "customer":
        {"code": "1", "name": "김철수", "file_items": [{"file_path": "/db/1/a.pdf", "file_name": "a.pdf", "file_type": "pdf_raw",
          "collected_at": "2025-11-04"}]}})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.cu-file__name').length === 1")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.cu-file__name').textContent")).toString(),
              QStringLiteral("a.pdf"));

    // A failed request says so and asks again on "다시 시도".
    m_page.bridge.customers_error = QStringLiteral("고객 목록을 읽을 수 없습니다.");
    click_row(2);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-files__empty[role=alert]')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.cu-files__empty').textContent.trim()")).toString(),
              QStringLiteral("고객 목록을 읽을 수 없습니다. 다시 시도"));
    m_page.bridge.customers_error.clear();
    m_page.bridge.answers[QStringLiteral("customers")] = QString::fromUtf8(CUSTOMERS);
    m_page.eval(QStringLiteral("document.querySelector('.cu-files__empty button').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('.cu-files__empty')?.textContent.startsWith('저장된 파일이 없습니다.')")));
}

// A list that cannot be read says so with a way to try again; a change that comes while a list
// is on its way is kept in it.
TEST(CustomersPageLoad, AFailedListSaysSoAndAChangeMeanwhileIsKept) {
    PageHarness page;
    page.bridge.customers_error = QStringLiteral("고객 목록을 읽을 수 없습니다.");
    ASSERT_TRUE(page.load("customers.html"));
    ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.ovra-state__action button')")));
    EXPECT_EQ(page.eval(QStringLiteral("document.querySelector('.ovra-table').textContent.includes("
                                       "'고객 목록을 불러오지 못했습니다.고객 목록을 읽을 수 없습니다.')"))
                  .toBool(),
              true);
    EXPECT_EQ(page.eval(QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent")).toString(),
              QStringLiteral("불러오지 못함"));

    page.bridge.customers_error.clear();
    page.bridge.answers[QStringLiteral("customers")] = QStringLiteral(R"([{"code": "1", "name": "김철수"}])");
    page.bridge.answer_at_once = false;
    page.eval(QStringLiteral("document.querySelector('.ovra-state__action button').click(); 0"));
    // The change reaches the page before the list it asked for.
    emit page.bridge.dataReady(QStringLiteral("customerChanged"),
                               QString::fromUtf8(R"({"code": "2", "customer": {"code": "2", "name": "이영희"}})"));
    ASSERT_TRUE(page.wait_until(
        QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent === '전체 2명'")));
    EXPECT_EQ(page.bridge.calls_of(QStringLiteral("requestCustomers")).size(), 2u);
}

// A long list comes in many takes, all asked for at once: every customer is on screen once,
// a name beyond the basic plane included.
TEST(CustomersPageLoad, AListTakenInPiecesShowsEveryCustomerOnce) {
    PageHarness page;
    Json book = Json::array();
    for (int i = 1; i <= 120; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "고객%03d", i);
        book.push_back(Json{{"code", std::to_string(i)}, {"name", std::string(name) + (i == 77 ? "𠀋" : "")}});
    }
    page.bridge.answers[QStringLiteral("customers")] = QString::fromStdString(book.dump());
    page.bridge.customer_piece = 61;
    ASSERT_TRUE(page.load("customers.html"));
    ASSERT_TRUE(page.wait_until(
        QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent === '전체 120명'")));
    const auto asked = page.bridge.calls_of(QStringLiteral("requestCustomers"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_GT(page.bridge.calls_of(QStringLiteral("takeCustomers")).size(), 20u);
    const auto shown = [&](const QString& query) {
        page.eval(QStringLiteral("{ const i = document.querySelector('.ovra-table__filter'); i.value = '%1';"
                                 " i.dispatchEvent(new Event('input', {bubbles: true})); } 0")
                      .arg(query));
        page.wait_until(QStringLiteral("document.querySelector('.ovra-table__count').textContent.startsWith('%1')")
                            .arg(query.isEmpty() ? QStringLiteral("전체 120건") : QStringLiteral("검색 결과")));
        return page.eval(QStringLiteral("document.querySelector('.ovra-table__count').textContent")).toString();
    };
    EXPECT_EQ(shown(QStringLiteral("고객0")), QStringLiteral("검색 결과 99건 (전체 120건)"));
    for (const char* one : {"고객001", "고객061", "고객077𠀋", "고객120"})
        EXPECT_EQ(shown(QString::fromUtf8(one)), QStringLiteral("검색 결과 1건 (전체 120건)")) << one;
}

// A list whose pieces are gone (a newer list took their place) fails as a list, with a way to
// try again, rather than showing the customers of the pieces that came.
TEST(CustomersPageLoad, AListWhosePiecesAreGoneFailsWhole) {
    PageHarness page;
    ASSERT_TRUE(page.load("customers.html"));
    const auto requests = [&] { return page.bridge.calls_of(QStringLiteral("requestCustomers")); };
    ASSERT_TRUE(ovra::testing::wait_until([&] { return requests().size() == 1; }, 5000));
    emit page.bridge.dataReady(
        QStringLiteral("customers_ready"),
        QString::fromStdString(
            Json{{"ticket", requests()[0].args[0].toStdString()}, {"ok", true}, {"pieces", 2}}.dump()));
    ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.ovra-state__action button')")));
    EXPECT_EQ(page.eval(QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent")).toString(),
              QStringLiteral("불러오지 못함"));
    EXPECT_EQ(page.eval(QStringLiteral("document.querySelector('.ovra-table').textContent.includes("
                                       "'고객 목록을 불러오지 못했습니다.고객 목록을 불러오지 못했습니다.')"))
                  .toBool(),
              true);
    EXPECT_EQ(page.bridge.calls_of(QStringLiteral("takeCustomers")).size(), 2u);
}

// The first show of the page comes while its first list is on its way: that list is not asked
// for twice. A later show asks again.
TEST(CustomersPageLoad, TheFirstShowDuringTheFirstRequestAsksOnce) {
    PageHarness page;
    ASSERT_TRUE(page.load("customers.html"));
    const auto requests = [&] { return page.bridge.calls_of(QStringLiteral("requestCustomers")); };
    ASSERT_TRUE(ovra::testing::wait_until([&] { return requests().size() == 1; }, 5000));
    // A call sent after the show arrives after anything the show sent.
    page.eval(
        QStringLiteral("window.__OVRA_ON_PAGE_SHOW__(); import(new URL('js/bridge.js', location.href).href).then((b) "
                       "=> b.call('getCustomerHistory', 'after-show')); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !page.bridge.calls_of(QStringLiteral("getCustomerHistory")).empty(); }, 5000));
    EXPECT_EQ(requests().size(), 1u);

    emit page.bridge.dataReady(
        QStringLiteral("customers_ready"),
        QString::fromStdString(
            Json{{"ticket", requests()[0].args[0].toStdString()}, {"ok", true}, {"pieces", 0}}.dump()));
    ASSERT_TRUE(page.wait_until(
        QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent === '전체 0명'")));
    page.eval(QStringLiteral("window.__OVRA_ON_PAGE_SHOW__(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return requests().size() == 2; }, 5000));
    EXPECT_NE(requests()[1].args[0], requests()[0].args[0]);
}

// A planner quick enough to press 편집 or tick a file as the detail first appears keeps that
// choice: the detail's reset for a new customer must not undo it.
TEST_F(CustomersPageView, AChoiceMadeAsTheDetailAppearsIsKept) {
    m_page.eval(QStringLiteral(R"(window.__early = new Promise((done) => {
        const pressed = new Set();
        const watch = new MutationObserver(() => {
          for (const [key, query] of [["edit", "[data-edit-anniversaries]"], ["file", ".cu-file input[type=checkbox]"]]) {
            const target = document.querySelector(query);
            if (target && !pressed.has(key)) { pressed.add(key); target.click(); }
          }
          if (pressed.size === 2) { watch.disconnect(); done(true); }
        });
        watch.observe(document.body, {childList: true, subtree: true});
        document.querySelectorAll('.ovra-table tbody tr')[1].click();
      }); 0)"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.cu-anniv__row').length === 1")));
    m_page.eval(QStringLiteral("document.querySelector('[data-add-anniversary]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.cu-anniv__row').length === 2")));
    EXPECT_TRUE(
        m_page.eval(QStringLiteral("document.querySelector('.cu-file input[type=checkbox]').checked")).toBool());
}

TEST_F(CustomersPageView, AnniversariesAreEditedCheckedAndSavedWhole) {
    click_row(1);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('[data-edit-anniversaries]')")));
    m_page.eval(QStringLiteral("document.querySelector('[data-edit-anniversaries]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.cu-anniv__row').length === 1")));
    m_page.eval(QStringLiteral("document.querySelector('[data-add-anniversary]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.cu-anniv__row').length === 2")));
    auto type = [this](int row, const char* name, const QString& value) {
        m_page.eval(
            QStringLiteral("{ const i = document.querySelectorAll('.cu-anniv__row')[%1].querySelector('[name=%2]');"
                           "i.value = '%3'; i.dispatchEvent(new Event('input', {bubbles: true})); } 0")
                .arg(row)
                .arg(QString::fromLatin1(name), value));
    };
    type(0, "memo", QStringLiteral("장미 꽃다발"));
    type(1, "kind", QStringLiteral("첫째 생일"));
    type(1, "date", QStringLiteral("2019-02-30"));
    m_page.eval(QStringLiteral("document.querySelector('[data-save-anniversaries]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.cu-anniv .ovra-field__error')")));
    EXPECT_EQ(
        m_page.eval(QStringLiteral("document.querySelector('.cu-anniv .ovra-field__error').textContent")).toString(),
        QStringLiteral("날짜는 2026-03-01 형식의 올바른 날짜로 입력해 주세요."));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("replaceCustomerAnniversaries")).empty());

    type(1, "date", QStringLiteral("2019-02-28"));
    m_page.eval(
        QStringLiteral("document.querySelectorAll('.cu-anniv__row')[1].querySelector('[name=calendar_sync]')"
                       ".click(); document.querySelector('[data-save-anniversaries]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("replaceCustomerAnniversaries")).empty(); }, 5000));
    const SlotCall save = m_page.bridge.calls_of(QStringLiteral("replaceCustomerAnniversaries"))[0];
    EXPECT_EQ(save.args[0], QStringLiteral("1"));
    EXPECT_EQ(Json::parse(save.args[1].toStdString()), Json::parse(R"([
        {"id": "9", "kind": "결혼기념일", "date": "2015-05-20", "memo": "장미 꽃다발", "recurring": true, "calendar_sync": false},
        {"id": "", "kind": "첫째 생일", "date": "2019-02-28", "memo": "", "recurring": true, "calendar_sync": true}])"));

    // The stored rows come back: the editor closes and the list shows them with their state.
    emit m_page.bridge.dataReady(QStringLiteral("customerAnniversariesSaved"),
                                 QString::fromUtf8(R"({"customer_code": "1",
        "rows": [{"id": "9", "kind": "결혼기념일", "date": "2015-05-20", "memo": "장미 꽃다발", "recurring": true,
                  "calendar_sync": false, "calendar_event_id": "", "calendar_sync_status": "pending"},
                 {"id": "12", "kind": "첫째 생일", "date": "2019-02-28", "memo": "", "recurring": true,
                  "calendar_sync": true, "calendar_event_id": "", "calendar_sync_status": "error"}]})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.cu-anniv')")));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.cu-anniversaries .cu-list__item')].map(i => i.textContent.trim())")),
              Json::parse(R"(["결혼기념일 · 장미 꽃다발2015-05-20매년", "첫째 생일2019-02-28매년캘린더 전송 실패"])"));
}

}  // namespace

// A laptop's window (1366x768 less the widest sidebar and the window's frame): a short list
// and the detail beside it fit without a scroll of the page, so the wheel over the list never
// hides the page's title and buttons; at 125 % the detail below the list comes into view just
// under its rows, and an e-mail that must wrap does so after its "@".
TEST(CustomersPageOnALaptop, TheListAndTheDetailFitAndTheDetailOpensUnderTheRows) {
    for (const char* scale : {"100", "125"}) {
        SCOPED_TRACE(scale);
        PageHarness page(QSize(1046, 680));
        Json customers = Json::parse(CUSTOMERS);
        customers[0]["email"] = "haneul@example.com";
        page.bridge.answers[QStringLiteral("customers")] = QString::fromStdString(customers.dump());
        ASSERT_TRUE(page.load("customers.html"));
        page.eval(QStringLiteral("window.OvraTheme.applySettings({font_scale: '%1'}); 0").arg(QString::fromUtf8(scale)));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr').length === 3")));
        page.eval(QStringLiteral("[...document.querySelectorAll('.ovra-table tbody tr')]"
                                 ".find(r => r.textContent.includes('김철수')).click(); 0"));
        ASSERT_TRUE(page.wait_until(QStringLiteral(
            "[...document.querySelectorAll('.cu-info dd')].some(d => d.textContent === 'haneul@example.com')")));
        const Json seen = page.json(QStringLiteral(R"((() => {
            const lines = (node, from, to) => { const r = document.createRange(); r.setStart(node, from);
              r.setEnd(node, to); return new Set([...r.getClientRects()].map(b => Math.round(b.top))).size; };
            const mail = [...document.querySelectorAll('.cu-info dd')].find(d => d.textContent.includes('@'));
            const [name, domain] = [...mail.childNodes].filter(n => n.nodeType === Node.TEXT_NODE);
            const detail = document.querySelector('.cu-body > .cu-detail').getBoundingClientRect();
            return {
              pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
              detailTopInView: detail.top >= 0 && detail.top < innerHeight - 120,
              // Below the list, the detail starts just under its last row, not under an empty box.
              underTheRows: detail.left > 100 || detail.top - document.querySelector(
                '.cu-list-card tbody tr:not(.ovra-table__spacer):last-child').getBoundingClientRect().bottom < 100,
              mailWordsWhole: lines(name, 0, name.length) === 1 && lines(domain, 0, domain.length) === 1,
            };
          })())"));
        EXPECT_EQ(seen["detailTopInView"], true) << seen.dump();
        EXPECT_EQ(seen["mailWordsWhole"], true) << seen.dump();
        EXPECT_EQ(seen["underTheRows"], true) << seen.dump();
        // Beside the list at 100 %, the page holds both without a scroll of its own.
        if (std::string(scale) == "100") {
            EXPECT_EQ(seen["pageScrolls"], false) << seen.dump();
        }
    }
}
