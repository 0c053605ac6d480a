// The insurance page in a real web view against the fake bridge: the people and one person's
// coverage from the workspace (gaps marked with their words, contracts opening their coverage
// lines, an unreadable report), uploads with their progress and result, saving an upload to a
// customer, deleting after asking, and the printable report.

#include <filesystem>
#include <vector>

#include <QString>

#include <gtest/gtest.h>

#include "app/bridge/page_desk.h"
#include "tests/pages/page_harness.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

// Three entries: an upload of a report without diagnosis (김영희, active), an upload whose
// report could not be read (스캔본) and a saved customer with two gaps (홍길동, code 17).
QString workspace_text() {
    return QString::fromStdString(
        ovra::testing::read_bytes(std::filesystem::path(OVRA_TEST_FIXTURES) / "pages" / "insurance_workspace.json"));
}

class InsurancePage : public ::testing::Test {
protected:
    void load(bool with_workspace = true) {
        if (with_workspace)
            m_page.bridge.answers[QStringLiteral("insurance")] = workspace_text();
        ASSERT_TRUE(m_page.load("insurance.html", QStringLiteral("embed=1"))) << "insurance page did not load";
        ASSERT_TRUE(ovra::testing::wait_until(
            [&] { return !m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty(); }, 10000));
        if (with_workspace) {
            ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ins-person').length === 3")));
        }
    }
    QString text(const QString& selector) {
        return m_page
            .eval(QStringLiteral("document.querySelector(%1)?.textContent.trim() ?? null").arg(quoted(selector)))
            .toString();
    }
    Json texts(const QString& selector) {
        return m_page.json(
            QStringLiteral("[...document.querySelectorAll(%1)].map(e => e.textContent.trim())").arg(quoted(selector)));
    }
    void click(const QString& selector) {
        m_page.eval(QStringLiteral("document.querySelector(%1).click(); 0").arg(quoted(selector)));
    }
    void click_button(const QString& label) {
        m_page.eval(
            QStringLiteral("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === %1).click(); 0")
                .arg(quoted(label)));
    }
    void select_person(const QString& name) {
        m_page.eval(
            QStringLiteral(
                "[...document.querySelectorAll('.ins-person')].find(b => b.textContent.includes(%1)).click(); 0")
                .arg(quoted(name)));
        ASSERT_TRUE(
            m_page.wait_until(QStringLiteral("document.querySelector('#ins-person-title')?.textContent.startsWith(%1)")
                                  .arg(quoted(name))));
    }
    bool wait_for_calls(const QString& slot, size_t count) {
        return ovra::testing::wait_until([&] { return m_page.bridge.calls_of(slot).size() >= count; }, 5000);
    }
    void loading(bool on) {
        emit m_page.bridge.dataReady(
            QStringLiteral("insuranceLoading"),
            on ? QStringLiteral(R"({"loading": true, "message": "KB 보장분석 PDF를 분석하는 중입니다..."})")
               : QStringLiteral(R"({"loading": false, "message": ""})"));
    }
    static QString quoted(const QString& value) { return QString::fromStdString(Json(value.toStdString()).dump()); }

    PageHarness m_page;
};

TEST_F(InsurancePage, AnEmptyBookSaysWhyAndOffersTheUpload) {
    load(false);
    emit m_page.bridge.dataReady(
        QStringLiteral("insurance"),
        QStringLiteral(R"({"customers": [], "default_tabs": [], "active_customer_code": "", "save_targets": []})"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-state__title')?.textContent === '보장분석 결과가 없습니다.'")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")),
              (std::vector<SlotCall>{{QStringLiteral("pageRenderReady"), {QStringLiteral("insurance")}}}));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getInsuranceWorkspace")).size(), 1u);
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__scope")), QStringLiteral("고객을 선택하세요"));
    click(QStringLiteral(".ovra-state__action button"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("selectStandaloneInsuranceFiles"), 1));
}

TEST_F(InsurancePage, ShowsOnePersonsCoverageWithTheGapsInWords) {
    load();
    // The workspace's active upload opens first; a report without diagnosis says so.
    EXPECT_EQ(texts(QStringLiteral(".ins-person")),
              Json::parse(R"(["임시김영희2025-04-02 · 보장 5건", "임시스캔본- · 파싱 실패",
                              "홍길동2025-03-01 · 공백 2건"])"));
    EXPECT_EQ(text(QStringLiteral(".ins-person.is-active .ins-person__name")), QStringLiteral("임시김영희"));
    EXPECT_EQ(text(QStringLiteral(".ins-section--diagnosis_analysis p")),
              QStringLiteral("이 보고서에는 권장금액 진단이 없습니다. 담보별 가입금액은 전체요약에서 확인하세요."));

    select_person(QStringLiteral("홍길동"));
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__scope")), QStringLiteral("홍길동"));
    EXPECT_EQ(texts(QStringLiteral(".ins-figure")),
              Json::parse(R"j(["월 보험료289,900원", "정상 계약5건", "보장 상태공백 2건보완 필요",
                              "기준 담보기준담보/권장금액 : 표준형 (2025년 기준)", "분석일2025-03-01"])j"));
    // The analysis date is the one the report prints; when it was loaded here is said as such.
    EXPECT_EQ(text(QStringLiteral(".ins-loaded-at")), QStringLiteral("불러온 시각 2025-12-17 15:42:08"));
    {
        Json workspace = Json::parse(workspace_text().toStdString());
        workspace["customers"][2]["report_date"] = "";
        emit m_page.bridge.dataReady(QStringLiteral("insurance"), QString::fromStdString(workspace.dump()));
        EXPECT_TRUE(m_page.wait_until(QStringLiteral(
            "[...document.querySelectorAll('.ins-figure')].pop()?.textContent === '분석일-' && "
            "[...document.querySelectorAll('.ins-person__meta')].pop().textContent === '- · 공백 2건'")));
        emit m_page.bridge.dataReady(QStringLiteral("insurance"), workspace_text());
        ASSERT_TRUE(m_page.wait_until(
            QStringLiteral("[...document.querySelectorAll('.ins-figure')].pop()?.textContent === '분석일2025-03-01'")));
    }
    // The gaps: each status as a word in its meaning colour, amounts right-aligned.
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ins-section--diagnosis_analysis tbody tr')]"
                                         ".map(r => [...r.cells].map(c => c.textContent.trim()))")),
              Json::parse(R"([["암/진단", "유사암진단", "2,000만원", "1,000만원", "1,000만원", "부족"],
                              ["뇌", "뇌출혈진단", "2,000만원", "0원", "2,000만원", "미가입"]])"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ins-section--diagnosis_analysis "
                                         ".ovra-badge')].map(b => b.className)")),
              Json::parse(R"(["ovra-badge ovra-badge--warning", "ovra-badge ovra-badge--error"])"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelector('.ins-section--diagnosis_analysis tbody tr')"
                                         ".cells].map(c => getComputedStyle(c).textAlign)")),
              Json::parse(R"(["left", "left", "right", "right", "right", "left"])"));
    // Coverage by category, as the report prints it.
    EXPECT_EQ(m_page.json(QStringLiteral("document.querySelectorAll('.ins-section--overall_summary tbody tr').length")),
              9);
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelector('.ins-section--overall_summary tbody tr')"
                                         ".cells].map(c => c.textContent)")),
              Json::parse(R"(["암/진단", "일반암진단", "5,000만원", "3,000만원", "1,000만원", "1,000만원", "0원"])"));

    // A contract opens the coverage lines of its product (the page counters are folded).
    const QString contracts = QStringLiteral(".ins-section--subscription_status");
    EXPECT_EQ(texts(contracts + QStringLiteral(" .ins-row-action button")),
              Json::parse(R"(["담보 3건", "담보 1건", "담보 2건", "담보 1건", "담보 0건", "담보 0건"])"));
    click(contracts + QStringLiteral(" .ins-row-action button"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ins-lines')")));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ins-lines tbody tr')]"
                                         ".map(r => r.cells[0].textContent + '|' + r.cells[2].textContent)")),
              Json::parse(R"(["일반암진단|3,000만원", "유사암진단|500만원", "암수술비 (1회한)|300만원"])"));
    click_button(QStringLiteral("담보 닫기"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ins-lines')")));
    // The lapsed and cancelled contracts stand in a table of their own, named.
    EXPECT_EQ(texts(contracts + QStringLiteral(" caption")), Json::parse(R"(["실효·해지·만기 계약"])"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ins-section--subscription_status table')]"
                                         "[1].querySelectorAll('tbody tr').length")),
              2);

    // An upload whose report could not be read says so and what to do.
    select_person(QStringLiteral("스캔본"));
    EXPECT_EQ(text(QStringLiteral(".ins-failure .ins-pre")),
              QStringLiteral(
                  "PDF를 업로드했지만 현재 양식 파싱에 실패했습니다.\n\n파일: 스캔본.pdf\n오류: cannot open document"));
    EXPECT_EQ(m_page
                  .eval(QStringLiteral("[...document.querySelectorAll('button')].some(b => b.textContent.trim() === "
                                       "'고객과 연결')"))
                  .toBool(),
              false);
}

// The chosen person's report is deleted; the planner picks another person the moment the list
// without it appears, and that pick stays.
TEST_F(InsurancePage, APersonPickedAsTheListLosesTheChosenOneStaysPicked) {
    load();
    select_person(QStringLiteral("스캔본"));
    Json workspace = Json::parse(workspace_text().toStdString());
    Json kept = Json::array();
    for (const Json& entry : workspace["customers"])
        if (entry.value("name", "") != "스캔본")
            kept.push_back(entry);
    workspace["customers"] = kept;
    m_page.act_as_it_appears(QStringLiteral("document.querySelectorAll('.ins-person').length === 2"),
                             QStringLiteral("[...document.querySelectorAll('.ins-person')]"
                                            ".find(b => b.textContent.includes('홍길동')).click()"));
    emit m_page.bridge.dataReady(QStringLiteral("insurance"), QString::fromStdString(workspace.dump()));
    ASSERT_TRUE(m_page.wait_until_acted_and_drawn());
    EXPECT_EQ(text(QStringLiteral(".ins-person.is-active .ins-person__name")), QStringLiteral("홍길동"));
    EXPECT_EQ(text(QStringLiteral("#ins-person-title")), QStringLiteral("홍길동"));
}

TEST_F(InsurancePage, UploadsShowTheirProgressAndTheirResult) {
    load();
    m_page.eval(QStringLiteral(R"((() => {
      const zone = document.querySelector('.ovra-dropzone');
      const data = new DataTransfer();
      data.items.add(new File(['%PDF-1.7'], '이순신_보장분석.pdf'));
      data.items.add(new File(['png'], 'photo.png'));
      for (const type of ['dragenter', 'dragover', 'drop'])
        zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
      return 0;
    })())"));
    // The report is checked for a password first; an open one goes up as it is.
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords"))[0].args[0], QStringLiteral("insurance"));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:insurance"), QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("uploadStandaloneInsuranceFiles"), 1));
    EXPECT_EQ(
        Json::parse(m_page.bridge.calls_of(QStringLiteral("uploadStandaloneInsuranceFiles"))[0].args[0].toStdString()),
        Json::parse(R"([{"name": "이순신_보장분석.pdf", "content_base64": "JVBERi0xLjc="}])"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-toast--warning')?.textContent.includes('PDF 파일만 올릴 수 있어 "
                       "제외했습니다: photo.png')")));

    loading(true);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-progress')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-progress__text")), QStringLiteral("KB 보장분석 PDF를 분석하는 중입니다..."));
    EXPECT_EQ(text(QStringLiteral(".ovra-progress__sub")), QStringLiteral("이순신_보장분석.pdf"));
    EXPECT_EQ(texts(QStringLiteral(".ins-upload-item")), Json::parse(R"(["진행 중이순신_보장분석.pdf"])"));

    // Loading off, then the workspace with the new upload: done, and the new upload opens.
    Json workspace = Json::parse(workspace_text().toStdString());
    Json fresh = workspace["customers"][0];
    fresh["code"] = "__temp_insurance__:20251218_110000_000001";
    fresh["name"] = "이순신";
    workspace["customers"].insert(workspace["customers"].begin(), fresh);
    loading(false);
    emit m_page.bridge.dataReady(QStringLiteral("insurance"), QString::fromStdString(workspace.dump()));
    emit m_page.bridge.toastMessage(QStringLiteral("KB 보장분석 PDF를 불러왔습니다."), QStringLiteral("success"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-progress')")));
    EXPECT_EQ(texts(QStringLiteral(".ins-upload-item")), Json::parse(R"(["완료이순신"])"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ins-person.is-active')?.textContent.includes('이순신')")));

    // A dropped or picked upload that fails: loading off, then the failure toast.
    loading(true);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-progress')")));
    loading(false);
    emit m_page.bridge.toastMessage(QStringLiteral("KB 보장분석 PDF 업로드 실패: PDF 파일만 업로드할 수 있습니다."),
                                    QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-progress')")));
    EXPECT_EQ(texts(QStringLiteral(".ins-upload-item")),
              Json::parse(R"(["실패선택하거나 끌어놓은 PDF: PDF 파일만 업로드할 수 있습니다.", "완료이순신"])"));
    EXPECT_EQ(m_page.json(QStringLiteral("document.querySelector('.ins-upload-item .ovra-badge').className")),
              "ovra-badge ovra-badge--error");

    // Some reports opened and one could not be read: never a plain "완료".
    loading(true);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-progress')")));
    fresh["code"] = "__temp_insurance__:20251218_120000_000001";
    fresh["name"] = "강감찬";
    workspace["customers"].insert(workspace["customers"].begin(), fresh);
    workspace["upload_failures"] =
        Json::parse(R"([{"name": "스캔본.pdf", "error": "보장분석 레포트로 읽을 수 없는 PDF입니다."}])");
    loading(false);
    emit m_page.bridge.dataReady(QStringLiteral("insurance"), QString::fromStdString(workspace.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-progress')")));
    EXPECT_EQ(texts(QStringLiteral(".ins-upload-item"))[0], "일부 실패강감찬, 스캔본.pdf (양식 인식 실패)");
    EXPECT_EQ(m_page.json(QStringLiteral("document.querySelector('.ins-upload-item .ovra-badge').className")),
              "ovra-badge ovra-badge--warning");

    // A dropped file whose failure names it is named once.
    const auto verified = m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords")).size() + 1;
    const auto sent = m_page.bridge.calls_of(QStringLiteral("uploadStandaloneInsuranceFiles")).size() + 1;
    m_page.eval(QStringLiteral(R"((() => {
      const data = new DataTransfer();
      data.items.add(new File(['%PDF-1.7'], 'record_not_coverage.pdf'));
      document.querySelector('.ovra-dropzone').dispatchEvent(
        new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      return 0;
    })())"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), verified));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:insurance"), QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("uploadStandaloneInsuranceFiles"), sent));
    loading(true);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-progress')")));
    loading(false);
    emit m_page.bridge.toastMessage(
        QStringLiteral(
            "KB 보장분석 PDF 업로드 실패: record_not_coverage.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다."),
        QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-progress')")));
    EXPECT_EQ(texts(QStringLiteral(".ins-upload-item"))[0],
              "실패record_not_coverage.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다.");

    click_button(QStringLiteral("PDF 선택"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("selectStandaloneInsuranceFiles"), 1));
}

// A long upload whose text never reached the native side starts nothing: the page says why,
// and the next upload is shown under its own name.
TEST_F(InsurancePage, AnUploadWhoseTextDidNotArriveLendsNoNameToTheNext) {
    load();
    ASSERT_TRUE(m_page.lose_long_texts());
    const auto drop = [&](const QString& file) {
        m_page.eval(
            QStringLiteral("(() => { const data = new DataTransfer(); data.items.add(%1);"
                           "  document.querySelector('.ovra-dropzone').dispatchEvent("
                           "    new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));"
                           "  return 0; })()")
                .arg(file));
    };
    drop(QStringLiteral("new File(['%PDF-1.7' + 'a'.repeat(3300000)], '큰_보장분석.pdf')"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--error')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-toast--error .ovra-toast__text")),
              QString::fromUtf8(ovra::bridge::PIECES_GONE_TEXT));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords")).empty());
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("uploadStandaloneInsuranceFiles")).empty());

    drop(QStringLiteral("new File(['%PDF-1.7'], '이순신_보장분석.pdf')"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 1));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:insurance"), QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("uploadStandaloneInsuranceFiles"), 1));
    loading(true);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-progress')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-progress__sub")), QStringLiteral("이순신_보장분석.pdf"));
}

// A protected report asks for the insured person's birth date and goes up with it.
TEST_F(InsurancePage, AProtectedReportAsksForTheBirthDate) {
    load();
    m_page.eval(QStringLiteral(R"((() => {
      const data = new DataTransfer();
      data.items.add(new File(['%PDF-1.7'], '보장분석.pdf'));
      document.querySelector('.ovra-dropzone').dispatchEvent(
        new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      return 0;
    })())"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 1));
    emit m_page.bridge.dataReady(
        QStringLiteral("pdfPasswordVerify:insurance"),
        QString::fromStdString(Json{
            {"ok", false},
            {"error", "PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요."},
            {"file",
             "보장분석.pdf"}}.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal input[name=birth_date]')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal__body p")),
              QStringLiteral("보장분석.pdf 파일은 보호되어 있습니다. 고객의 생년월일로 파일을 엽니다."));
    m_page.eval(
        QStringLiteral("{ const i = document.querySelector('.ovra-modal input[name=birth_date]');"
                       "i.value = '1985-01-02'; i.dispatchEvent(new Event('input', {bubbles: true}));"
                       "document.querySelector('.ovra-modal form').requestSubmit(); } 0"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 2));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords"))[1].args[2], QStringLiteral("19850102"));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("uploadStandaloneInsuranceFiles")).empty());
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:insurance"), QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("uploadStandaloneInsuranceFiles"), 1));
    EXPECT_EQ(
        Json::parse(m_page.bridge.calls_of(QStringLiteral("uploadStandaloneInsuranceFiles"))[0].args[0].toStdString()),
        Json::parse(R"([{"name": "보장분석.pdf", "content_base64": "JVBERi0xLjc=", "birth_date": "19850102"}])"));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal')")).isNull());
}

// The dialog's picks (and drops on the window) come back as files and meet the same check; while
// it runs the drop zone and the pick buttons are shut, and a batch that still arrives is named,
// never put in the first one's place.
TEST_F(InsurancePage, PicksGoThroughThePasswordCheckOneBatchAtATime) {
    load();
    emit m_page.bridge.dataReady(
        QStringLiteral("insuranceFilesPicked"),
        QStringLiteral(R"({"files": [{"name": "보장분석.pdf", "content_base64": "JVBERi0xLjc="}]})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords"))[0].args,
              (QStringList{QStringLiteral("insurance"),
                           QStringLiteral(R"([{"name":"보장분석.pdf","content_base64":"JVBERi0xLjc="}])"), QString()}));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-dropzone button').disabled")));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('button')].filter(b => b.disabled).map(b => b.textContent.trim())")),
              Json::parse(R"(["보장분석 PDF 가져오기", "PDF 선택"])"));
    m_page.eval(QStringLiteral(R"((() => {
      const data = new DataTransfer();
      data.items.add(new File(['%PDF-1.7'], '둘째.pdf'));
      document.querySelector('.ovra-dropzone').dispatchEvent(
        new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      return 0;
    })())"));
    emit m_page.bridge.dataReady(
        QStringLiteral("insuranceFilesPicked"),
        QStringLiteral(R"({"files": [{"name": "셋째.pdf", "content_base64": "JVBERi0xLjc="}]})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast__text')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-toast__text")),
              QStringLiteral("비밀번호를 확인하는 중입니다. 끝난 뒤 다시 올려 주세요: 셋째.pdf"));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:insurance"), QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("uploadStandaloneInsuranceFiles"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords")).size(), 1u);
    EXPECT_EQ(
        Json::parse(m_page.bridge.calls_of(QStringLiteral("uploadStandaloneInsuranceFiles"))[0].args[0].toStdString()),
        Json::parse(R"([{"name": "보장분석.pdf", "content_base64": "JVBERi0xLjc="}])"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-dropzone button').disabled")));
}

// An upload whose report names nobody ("업로드 분석", the default name) is linked without a
// question: only the person the report insures is compared.
TEST_F(InsurancePage, AnUploadThatNamesNobodyIsLinkedWithoutAsking) {
    Json workspace = Json::parse(workspace_text().toStdString());
    workspace["customers"][0]["name"] = "업로드 분석";
    workspace["customers"][0]["person"] = "";
    m_page.bridge.answers[QStringLiteral("insurance")] = QString::fromStdString(workspace.dump());
    load(false);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ins-person').length === 3")));
    click_button(QStringLiteral("고객과 연결"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-modal option').length === 3")));
    m_page.eval(
        QStringLiteral("(s => { s.value = '17'; s.dispatchEvent(new Event('change', {bubbles: true})); return 0; })"
                       "(document.querySelector('.ovra-modal select'))"));
    click(QStringLiteral(".ovra-modal [data-submit]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("saveStandaloneInsuranceSession"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("saveStandaloneInsuranceSession"))[0].args,
              (QStringList{QStringLiteral("temp_insurance_20251218_101010_000001"), QStringLiteral("17")}));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")).isNull());
}

TEST_F(InsurancePage, AnUploadIsSavedToACustomerAndResultsAreDeletedAfterAsking) {
    load();
    click_button(QStringLiteral("고객과 연결"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-modal option').length === 3")));
    // No customer is 김영희: none is chosen for the planner, and 연결 waits for a pick.
    EXPECT_EQ(texts(QStringLiteral(".ovra-modal option")),
              Json::parse(R"j(["고객을 선택하세요", "박민수 (3)", "홍길동 (17)"])j"));
    EXPECT_EQ(m_page.json(QStringLiteral("[document.querySelector('.ovra-modal select').value, "
                                         "document.querySelector('.ovra-modal [data-submit]').disabled]")),
              Json::parse(R"(["", true])"));
    m_page.eval(
        QStringLiteral("(s => { s.value = '17'; s.dispatchEvent(new Event('change', {bubbles: true})); return 0; })"
                       "(document.querySelector('.ovra-modal select'))"));
    click(QStringLiteral(".ovra-modal [data-submit]"));
    // 김영희's report is linked to 홍길동 only once the planner says so.
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("[...document.querySelectorAll('.ovra-modal__body p')].pop().textContent"))
                  .toString(),
              QStringLiteral("이 파일은 김영희 님의 기록으로 보입니다. 홍길동 님에게 저장할까요?"));
    // The question starts on its safe answer: Enter alone stores nothing.
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("saveStandaloneInsuranceSession")).empty());
    click(QStringLiteral(".ovra-modal [data-confirm]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("saveStandaloneInsuranceSession"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("saveStandaloneInsuranceSession"))[0].args,
              (QStringList{QStringLiteral("temp_insurance_20251218_101010_000001"), QStringLiteral("17")}));

    select_person(QStringLiteral("홍길동"));
    click_button(QStringLiteral("삭제"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal__body p")),
              QStringLiteral("홍길동 고객의 보장 분석 결과(2025-03-01 분석)를 삭제합니다."));
    // The question starts on cancel; cancelling deletes nothing.
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    click_button(QStringLiteral("취소"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("deleteInsuranceSnapshot")).empty());
    click_button(QStringLiteral("삭제"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    click(QStringLiteral(".ovra-modal [data-confirm]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("deleteInsuranceSnapshot"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("deleteInsuranceSnapshot"))[0].args,
              QStringList{QStringLiteral("17_20250301_102030")});

    click_button(QStringLiteral("전체 삭제"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal__body p")),
              QStringLiteral("고객 1명의 보장 분석 결과와 임시 업로드 2건을 모두 삭제합니다. 고객 폴더에 저장된 "
                             "보장분석 파일은 남습니다."));
    click(QStringLiteral(".ovra-modal [data-confirm]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("deleteAllInsuranceSnapshots"), 1));
}

// A result saved to a customer is also the coverage file in the customer's folder, which the
// delete leaves: the question names what stays, and the page then shows the customer from it.
TEST_F(InsurancePage, DeletingASavedResultSaysWhichCustomerFileStays) {
    load();
    const Json workspace = Json::parse(workspace_text().toStdString());
    struct Case {
        Json files;
        QString said;
    };
    for (const Case& c : std::vector<Case>{
             {Json::array({"홍길동_보장분석.csv"}),
              QStringLiteral("홍길동 고객의 보장 분석 결과(2025-03-01 분석)를 삭제합니다. 고객 폴더의 보장분석 "
                             "파일(홍길동_보장분석.csv)은 남아, 이 목록에는 그 파일에서 읽은 결과가 보입니다. 파일은 "
                             "고객 관리에서 삭제할 수 있습니다.")},
             {Json::array({"홍길동_보장분석_2.csv", "홍길동_보장분석.csv"}),
              QStringLiteral("홍길동 고객의 보장 분석 결과(2025-03-01 분석)를 삭제합니다. 고객 폴더의 보장분석 파일 "
                             "2개는 남아, 이 목록에는 그중 홍길동_보장분석_2.csv에서 읽은 결과가 보입니다. 파일은 "
                             "고객 관리에서 삭제할 수 있습니다.")}}) {
        SCOPED_TRACE(c.files.dump());
        Json shown = workspace;
        shown["customers"][2]["folder_files"] = c.files;
        emit m_page.bridge.dataReady(QStringLiteral("insurance"), QString::fromStdString(shown.dump()));
        select_person(QStringLiteral("홍길동"));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ins-summary .ovra-button--danger')")));
        click_button(QStringLiteral("삭제"));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
        EXPECT_EQ(text(QStringLiteral(".ovra-modal__body p")), c.said);
        click_button(QStringLiteral("취소"));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));
    }

    click_button(QStringLiteral("삭제"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    click(QStringLiteral(".ovra-modal [data-confirm]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("deleteInsuranceSnapshot"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("deleteInsuranceSnapshot"))[0].args,
              QStringList{QStringLiteral("17_20250301_102030")});

    // The answer: 홍길동 read from the newest file, with no delete of its own, and the toast.
    Json after = workspace;
    Json& person = after["customers"][2];
    person["latest"]["id"] = "17_홍길동_보장분석_2";
    person["source_file_path"] = "/data/db/17/홍길동_보장분석_2.csv";
    emit m_page.bridge.dataReady(QStringLiteral("insurance"), QString::fromStdString(after.dump()));
    emit m_page.bridge.toastMessage(
        QStringLiteral("고객 폴더의 보장분석 파일은 남아 그 파일에서 읽은 결과를 보여 줍니다."),
        QStringLiteral("info"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ins-summary .ovra-button--danger')")));
    EXPECT_EQ(text(QStringLiteral(".ins-summary > p.muted")),
              QStringLiteral("고객 폴더의 보장분석 파일에서 읽었습니다."));
    EXPECT_EQ(texts(QStringLiteral(".ins-person__name")), Json::parse(R"(["임시김영희", "임시스캔본", "홍길동"])"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--info')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-toast--info .ovra-toast__text")),
              QStringLiteral("고객 폴더의 보장분석 파일은 남아 그 파일에서 읽은 결과를 보여 줍니다."));
}

TEST_F(InsurancePage, TheReportCarriesTheCoverageAndReportsItsOutcome) {
    load();
    select_person(QStringLiteral("홍길동"));
    click_button(QStringLiteral("레포트 미리보기 · PDF 저장"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("previewInsuranceReportPdf"), 1));
    const SlotCall sent = m_page.bridge.calls_of(QStringLiteral("previewInsuranceReportPdf"))[0];
    const QString body = sent.args[0];
    EXPECT_TRUE(
        body.startsWith(QStringLiteral("<div class=\"ins-report\"><h1>홍길동 고객 보장분석</h1>"
                                       "<p class=\"muted\">분석일 2025-03-01 10:20:30</p>")))
        << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("<td class=\"gap-warning\">부족</td>"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("<td class=\"gap-error\">미가입</td>")));
    EXPECT_TRUE(body.contains(QStringLiteral("<h3>KB손해보험 건강한 암보험</h3>")));
    EXPECT_TRUE(body.contains(QStringLiteral("<h3>실효·해지·만기 계약</h3>")));
    EXPECT_TRUE(body.contains(QStringLiteral("<td class=\"pre\">(무)옛날 건강보험</td>"))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("<button")));
    EXPECT_TRUE(sent.args[1].startsWith(QStringLiteral("<style>")));
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__actions button")), QStringLiteral("레포트 만드는 중..."));

    emit m_page.bridge.dataReady(QStringLiteral("insurance_report_preview_failed"), QStringLiteral("PDF 변환 실패"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ins-error')")));
    EXPECT_EQ(text(QStringLiteral(".ins-error")),
              QStringLiteral("레포트를 만들지 못했습니다: PDF 변환 실패. 잠시 뒤 다시 시도해 주세요."));
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__actions button")), QStringLiteral("레포트 미리보기 · PDF 저장"));

    click_button(QStringLiteral("레포트 미리보기 · PDF 저장"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("previewInsuranceReportPdf"), 2));
    emit m_page.bridge.dataReady(QStringLiteral("insurance_report_preview_ready"), QStringLiteral("{}"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("!document.querySelector('.ins-error') && "
                                         "document.querySelector('.ovra-page-header__actions button')"
                                         ".textContent.trim() === '레포트 미리보기 · PDF 저장'")));
}

// Beside the sidebar of a 1366 by 768 screen, and on that screen at a display scale of 125 %,
// at the largest font: the coverage tables break a value only at its spaces, never inside a
// date or an insurer's name.
TEST(InsurancePageLayout, TableValuesBreakOnlyAtTheirSpaces) {
    for (const QSize size : {QSize(1046, 768), QSize(853, 614)}) {
        SCOPED_TRACE(size.width());
        PageHarness page(size);
        page.bridge.answers[QStringLiteral("insurance")] = workspace_text();
        ASSERT_TRUE(page.load("insurance.html", QStringLiteral("embed=1"))) << "insurance page did not load";
        page.eval(QStringLiteral("window.OvraTheme.applySettings({font_scale: '125'}); 0"));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelectorAll('.ins-person').length === 3")));
        page.eval(QStringLiteral(
            "[...document.querySelectorAll('.ins-person')].find(b => b.textContent.includes('홍길동')).click(); 0"));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelectorAll('.ins-table').length >= 3")));
        page.eval(QStringLiteral("document.querySelector('.ins-row-action button').click(); 0"));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.ins-lines') !== null")));
        ASSERT_TRUE(page.wait_until(QStringLiteral(
            "[...document.querySelectorAll('.ins-table td')].some(c => c.textContent === '2019-03-15')")));
        EXPECT_EQ(page.json(QStringLiteral(
                      "[...document.querySelectorAll('.ins-table td, .ins-table th')].flatMap(cell => {"
                      " const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT); const cut = [];"
                      " for (let node = walker.nextNode(); node; node = walker.nextNode()) { let at = 0;"
                      "  for (const word of node.data.split(/\\s/)) { if (word) { const r = document.createRange();"
                      "   r.setStart(node, at); r.setEnd(node, at + word.length);"
                      "   if (new Set([...r.getClientRects()].map(b => Math.round(b.top))).size > 1) cut.push(word); }"
                      "   at += word.length + 1; } }"
                      " return cut; })")),
                  Json::array());
    }
}

TEST_F(InsurancePage, FiveThousandPeopleAreFoundByName) {
    load(false);
    const Json one = Json::parse(workspace_text().toStdString())["customers"][2];
    Json customers = Json::array();
    for (int i = 1; i <= 5000; ++i) {
        Json entry = one;
        entry["code"] = std::to_string(i);
        entry["name"] = "고객" + std::to_string(i);
        customers.push_back(std::move(entry));
    }
    emit m_page.bridge.dataReady(QStringLiteral("insurance"), QString::fromStdString(Json{
                                                                  {"customers", customers},
                                                                  {"default_tabs", Json::array()},
                                                                  {"active_customer_code", ""},
                                                                  {"save_targets",
                                                                   Json::array()}}.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ins-person').length === 100")));
    EXPECT_EQ(text(QStringLiteral(".ins-people__more")), QStringLiteral("5,000명 중 100명 표시 · 이름으로 찾으세요"));
    m_page.eval(
        QStringLiteral("(i => { i.value = '4999'; i.dispatchEvent(new Event('input', {bubbles: true})); return 0; })"
                       "(document.querySelector('.ins-people input'))"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ins-person').length === 2")));
    EXPECT_EQ(texts(QStringLiteral(".ins-person__name")), Json::parse(R"(["고객1", "고객4999"])"));
}

// Beside the widest sidebar of a 1366x768 screen, in each theme: the delete question that names
// the kept file shows whole, its buttons inside the window.
TEST(InsurancePageLayout, TheDeleteQuestionWithItsKeptFileShowsWhole) {
    for (const char* theme : {"original", "dark", "light"}) {
        SCOPED_TRACE(theme);
        PageHarness page(QSize(1046, 768));
        Json workspace = Json::parse(workspace_text().toStdString());
        workspace["customers"][2]["folder_files"] = Json::array({"홍길동_보장분석_2.csv", "홍길동_보장분석.csv"});
        page.bridge.answers[QStringLiteral("insurance")] = QString::fromStdString(workspace.dump());
        ASSERT_TRUE(page.load("insurance.html", QStringLiteral("embed=1"))) << "insurance page did not load";
        page.eval(QStringLiteral("window.OvraTheme.applySettings({theme: '%1'}); 0").arg(QLatin1String(theme)));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelectorAll('.ins-person').length === 3")));
        page.eval(QStringLiteral(
            "[...document.querySelectorAll('.ins-person')].find(b => b.textContent.includes('홍길동')).click(); 0"));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.ins-summary .ovra-button--danger')")));
        page.eval(QStringLiteral("document.querySelector('.ins-summary .ovra-button--danger').click(); 0"));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
        EXPECT_EQ(
            page.json(QStringLiteral(
                "(() => { const inside = e => { const r = e.getBoundingClientRect();"
                " return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; };"
                " const body = document.querySelector('.ovra-modal__body');"
                " return {theme: document.documentElement.dataset.theme,"
                "  whole: body.scrollHeight <= body.clientHeight + 1 && body.scrollWidth <= body.clientWidth + 1,"
                "  inside: [...document.querySelectorAll('.ovra-modal, .ovra-modal button')].every(inside)}; })()")),
            Json({{"theme", theme}, {"whole", true}, {"inside", true}}));
    }
}

}  // namespace
