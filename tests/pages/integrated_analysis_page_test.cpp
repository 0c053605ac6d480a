// The integrated analysis page in a real web view against the fake bridge: the empty book,
// staging per kind and what holds the analysis back, the result side by side, the failure of
// a run, saving to an existing or a new customer with the register's checks, opening a
// customer's data and deleting sessions.

#include <QString>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

const char* const EMPTY = R"({"active_session": null, "recent_sessions": [], "customers": [],
  "required_customer_fields": ["name", "gender", "birth_date", "phone"]})";

Json kind(const char* key, const char* label, Json items) {
    const size_t count = items.size();
    return Json{{"kind", key}, {"label", label}, {"items", std::move(items)}, {"count", count}};
}

Json file(const char* kind, const char* name, bool exists, int size = 2048, const char* person = "") {
    return Json{{"kind", kind}, {"label", ""},      {"file_name", name}, {"path", std::string("/s/") + name},
                {"size", size}, {"exists", exists}, {"person", person}};
}

const char* const ANALYSIS = R"({
  "medical_summary": {"basic_file_count": 2, "detail_file_count": 1, "visit_count": 1234, "detail_count": 12,
    "surgery_count": 1, "tertiary_count": 3, "car_accident_count": 0, "latest_record_date": "2024-05-02",
    "total_amount": 1250000, "top_diseases": ["위암", "<b>고혈압</b>"]},
  "insurance_summary": {"customer_name": "김영희", "report_date": "2025-04-02 09:15:00", "monthly_premium": "98,500",
    "active_contract_count": "2", "coverage_count": 9, "detail_count": 15, "sufficient_count": 2, "gap_count": 25,
    "missing_count": 1},
  "dashboard_cards": [
    {"label": "진료건수", "value": 1234, "sub": "최신 2024-05-02"},
    {"label": "수술의심", "value": 1, "sub": "세부 12건"},
    {"label": "월보험료", "value": "98,500", "sub": "정상계약 2건"},
    {"label": "보장공백", "value": 25, "sub": "미가입 1건"}],
  "gaps": [
    {"category": "암", "coverage_name": "유사암진단", "recommended_amount": "2,000만원", "joined_amount": "1,000만원",
     "gap_amount": "1,000만원", "diagnosis_status": "부족"},
    {"category": "수술", "coverage_name": "질병수술비", "recommended_amount": "100만원", "joined_amount": "0원",
     "gap_amount": "100만원", "diagnosis_status": "미가입"}],
  "recommendations": [
    {"type": "medical_gap", "title": "수술 관련 보장 점검 필요", "detail": "질병수술비 항목이 미가입 상태입니다."},
    {"type": "disease_gap", "title": "암 진단비 점검 필요", "detail": "유사암진단 항목이 부족 상태입니다."}],
  "uploaded_summary": {"basic_records": 2, "detail_records": 1, "insurance_pdf": 1}})";

const char* const CUSTOMERS = R"([
  {"code": "1", "name": "홍길동", "file_count": 3, "has_insurance": true},
  {"code": "2", "name": "이영희", "file_count": 0, "has_insurance": false},
  {"code": "3", "name": "박민수", "file_count": 2, "has_insurance": false}])";

// A workspace whose active session has the given uploads and analysis.
Json workspace(Json basic, Json detail, Json report, Json analysis = Json::object(), const char* status = "staged") {
    Json session{{"id", "20260301_093000_000001"},
                 {"created_at", "2026-03-01 09:30:00"},
                 {"updated_at", "2026-03-01 09:31:00"},
                 {"status", status},
                 {"uploaded_files",
                  {{"basic_records", kind("basic_records", "심평원 기본", std::move(basic))},
                   {"detail_records", kind("detail_records", "심평원 세부", std::move(detail))},
                   {"insurance_pdf", kind("insurance_pdf", "보장분석 PDF", std::move(report))}}},
                 {"analysis", std::move(analysis)},
                 {"saved_customer", Json::object()}};
    Json recent = Json::array({Json{{"id", session["id"]}, {"created_at", session["created_at"]},
                                    {"updated_at", session["updated_at"]}, {"status", status},
                                    {"saved_customer", Json::object()}},
                               Json{{"id", "20260228_080000_000001"}, {"created_at", "2026-02-28 08:00:00"},
                                    {"updated_at", "2026-02-28 08:00:00"}, {"status", "saved"},
                                    {"saved_customer", {{"code", "1"}, {"name", "홍길동"}, {"saved_at", "x"}}}}});
    return Json{{"active_session", std::move(session)},
                {"recent_sessions", std::move(recent)},
                {"customers", Json::parse(CUSTOMERS)},
                {"required_customer_fields", Json::array({"name", "gender", "birth_date", "phone"})}};
}

Json analysed() {
    return workspace(Json::array({file("basic_records", "기본진료내역.csv", true)}),
                     Json::array({file("detail_records", "세부진료정보.csv", true)}),
                     Json::array({file("insurance_pdf", "보장분석.pdf", true)}), Json::parse(ANALYSIS), "analyzed");
}

const QString ID = QStringLiteral("20260301_093000_000001");

class IntegratedPage : public ::testing::Test {
protected:
    void load(const Json& answer) {
        m_page.bridge.answers[QStringLiteral("integratedAnalysis")] = QString::fromStdString(answer.dump());
        ASSERT_TRUE(m_page.load("integrated_analysis.html", QStringLiteral("embed=1"))) << "page did not load";
        ASSERT_TRUE(
            ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty(); }, 10000));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('[role=status]')?.textContent"
                                                     ".includes('불러오는 중')")));
    }
    void send(const Json& answer) {
        emit m_page.bridge.dataReady(QStringLiteral("integratedAnalysis"), QString::fromStdString(answer.dump()));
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
    bool click_button(const QString& label, const QString& scope = QStringLiteral("document")) {
        return m_page
            .eval(QStringLiteral("(() => { const b = [...%2.querySelectorAll('button')]"
                                 ".find(b => b.textContent.trim() === %1); if (!b || b.disabled) return false;"
                                 " b.click(); return true; })()")
                      .arg(quoted(label), scope))
            .toBool();
    }
    void type(const QString& name, const QString& value) {
        m_page.eval(QStringLiteral("(() => { const e = document.querySelector('.ovra-modal [name=%1]');"
                                   " e.value = %2; e.dispatchEvent(new Event('input', {bubbles: true}));"
                                   " e.dispatchEvent(new Event('change', {bubbles: true})); return 0; })()")
                        .arg(name, quoted(value)));
    }
    bool wait_for_calls(const QString& slot, size_t count) {
        return ovra::testing::wait_until([&] { return m_page.bridge.calls_of(slot).size() >= count; }, 5000);
    }
    static QString quoted(const QString& value) { return QString::fromStdString(Json(value.toStdString()).dump()); }

    PageHarness m_page;
};

TEST_F(IntegratedPage, AnEmptyBookOffersANewSession) {
    load(Json::parse(EMPTY));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-state__title')?.textContent === '통합 분석 세션이 없습니다.'")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")),
              (std::vector<SlotCall>{{QStringLiteral("pageRenderReady"), {QStringLiteral("integrated_analysis")}}}));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getIntegratedAnalysisWorkspace")).size(), 1u);
    EXPECT_EQ(text(QStringLiteral(".ia-sessions p")), QStringLiteral("아직 세션이 없습니다."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('[data-run]').disabled")).toBool(), true);
    ASSERT_TRUE(click_button(QStringLiteral("새 세션 만들기")));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("createIntegratedAnalysisSession"), 1));
}

TEST_F(IntegratedPage, StagedFilesPerKindAndWhatHoldsTheAnalysisBack) {
    load(workspace(Json::array({file("basic_records", "기본진료내역.csv", true, 1536),
                                file("basic_records", "기본진료내역_2.csv", false)}),
                   Json::array(), Json::array()));
    EXPECT_EQ(texts(QStringLiteral(".ia-kind h3")), Json::parse(R"(["심평원 기본", "심평원 세부", "보장분석 PDF"])"));
    EXPECT_EQ(texts(QStringLiteral("[data-kind=basic_records] .ia-file__name")),
              Json::parse(R"(["기본진료내역.csv", "기본진료내역_2.csv"])"));
    EXPECT_EQ(texts(QStringLiteral("[data-kind=basic_records] .ovra-badge")), Json::parse(R"(["파일 없음"])"));
    EXPECT_EQ(text(QStringLiteral("[data-kind=basic_records] .num")), QStringLiteral("2 KB"));
    EXPECT_EQ(text(QStringLiteral(".ia-blocker")), QStringLiteral("보장분석 PDF를 올리면 분석할 수 있습니다."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('[data-run]').disabled")).toBool(), true);
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__scope")), QStringLiteral("2026-03-01 09:30 세션 분석 대기"));

    click(QStringLiteral("[data-kind=insurance_pdf] button"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("selectIntegratedAnalysisFiles"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("selectIntegratedAnalysisFiles"))[0].args,
              (QStringList{ID, QStringLiteral("insurance_pdf")}));

    // A report alone is not enough either: the record side is checked next.
    send(workspace(Json::array({file("basic_records", "기본진료내역.csv", false)}), Json::array(),
                   Json::array({file("insurance_pdf", "보장분석.pdf", true)})));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('.ia-blocker')?.textContent === '심평원 기본 또는 세부 파일을 올리면 분석할 수 있습니다.'")));
    send(workspace(Json::array(), Json::array({file("detail_records", "세부.csv", true)}),
                   Json::array({file("insurance_pdf", "보장분석.pdf", true)})));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('[data-run]').disabled")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ia-blocker')")).isNull(), true);

    // A record PDF staged without being read (an older session) would fail the run, so it is named first.
    send(workspace(Json::array({file("basic_records", "기본진료내역.PDF", true)}),
                   Json::array({file("detail_records", "세부.csv", true)}),
                   Json::array({file("insurance_pdf", "보장분석.pdf", true)})));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('[data-run]').disabled")));
    EXPECT_EQ(text(QStringLiteral(".ia-blocker")),
              QStringLiteral("읽지 않은 심평원 PDF가 있습니다. 그 종류의 파일을 다시 올려 주세요."));
    EXPECT_EQ(texts(QStringLiteral(".ia-file .ovra-badge")), Json::parse(R"(["읽지 않은 PDF"])"));
}

TEST_F(IntegratedPage, RecordPdfsAreDroppedPerKindWithTheBirthDateForAProtectedOne) {
    load(workspace(Json::array(), Json::array(), Json::array()));
    const auto drop = [&](const char* kind, const QString& files_script) {
        m_page.eval(QStringLiteral(R"((() => {
          const zone = document.querySelector('[data-kind=%1]');
          const data = new DataTransfer();
          for (const file of %2) data.items.add(file);
          for (const type of ['dragenter', 'dragover', 'drop'])
            zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
          return 0;
        })())")
                        .arg(QString::fromUtf8(kind), files_script));
    };
    const QString verified = QStringLiteral("pdfPasswordVerify:integrated-upload");

    // A PDF is checked for its password first; a file of another kind is named and left out.
    drop("basic_records", QStringLiteral("[new File(['%PDF-1.7'], '기본.pdf'), new File(['a'], 'photo.png')]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords"))[0].args,
              (QStringList{QStringLiteral("integrated-upload"),
                           QStringLiteral(R"([{"name":"기본.pdf","content_base64":"JVBERi0xLjc="}])"), QString()}));
    EXPECT_EQ(text(QStringLiteral(".ia-error")), QStringLiteral("파일을 올리지 못했습니다: photo.png: 이 종류에 올릴 수 없는 파일입니다."));
    emit m_page.bridge.dataReady(
        verified, QString::fromStdString(Json{{"ok", false},
                                              {"error", "PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요."},
                                              {"file", "기본.pdf"}}
                                             .dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal input[name=birth_date]')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal p")), QStringLiteral("기본.pdf 파일은 보호되어 있습니다. 고객의 생년월일로 파일을 엽니다."));
    type(QStringLiteral("birth_date"), QStringLiteral("19850102"));
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal form').requestSubmit(); 0"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 2));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords"))[1].args[2], QStringLiteral("19850102"));
    emit m_page.bridge.dataReady(verified, QStringLiteral(R"({"ok": true})"));

    // Then the files go up with the birth date, the progress shows until the workspace comes.
    ASSERT_TRUE(wait_for_calls(QStringLiteral("uploadIntegratedAnalysisFiles"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("uploadIntegratedAnalysisFiles"))[0].args,
              (QStringList{ID, QStringLiteral("basic_records"),
                           QStringLiteral(R"([{"name":"기본.pdf","content_base64":"JVBERi0xLjc="}])"),
                           QStringLiteral("19850102")}));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal')")).isNull());
    emit m_page.bridge.progressUpdate(QStringLiteral("PDF 분석 중..."), QStringLiteral("기본.pdf (페이지 1/2)"), 1, 2);
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-progress__sub')?.textContent === '기본.pdf (페이지 1/2)'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('[data-run]').disabled")).toBool(), true);
    send(workspace(Json::array({file("basic_records", "기본.csv", true)}), Json::array(), Json::array()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-progress')")));
    EXPECT_EQ(texts(QStringLiteral("[data-kind=basic_records] .ia-file__name")), Json::parse(R"(["기본.csv"])"));

    // A record file picked in the dialog comes back the same way; CSVs alone go up at once, and a
    // refusal ends the upload with its reason.
    emit m_page.bridge.dataReady(
        QStringLiteral("integratedAnalysisPicked"),
        QStringLiteral(R"({"session_id": "", "kind": "detail_records", "items": [{"name": "세부.csv", "content_base64": "YQ=="}]})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("uploadIntegratedAnalysisFiles"), 2));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("uploadIntegratedAnalysisFiles"))[1].args,
              (QStringList{QString(), QStringLiteral("detail_records"),
                           QStringLiteral(R"([{"name":"세부.csv","content_base64":"YQ=="}])"), QString()}));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords")).size(), 2u);
    emit m_page.bridge.toastMessage(QStringLiteral("파일 업로드 실패: 세부.csv 파일을 읽을 수 없습니다."), QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-progress') && document.querySelector('.ia-error')")));
    EXPECT_EQ(text(QStringLiteral(".ia-error")), QStringLiteral("파일을 올리지 못했습니다: 세부.csv 파일을 읽을 수 없습니다."));
}

TEST_F(IntegratedPage, TheResultSetsRecordsAndCoverageSideBySide) {
    load(analysed());
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ia-stat')].map(c => "
                                         "[c.querySelector('.ia-stat__label').textContent, "
                                         "c.querySelector('.ia-stat__value').textContent, "
                                         "c.querySelector('.ia-stat__sub').textContent, "
                                         "c.querySelector('.ovra-badge')?.textContent ?? ''])")),
              Json::parse(R"([["진료건수", "1,234건", "최신 2024-05-02", ""],
                              ["수술의심", "1건", "세부 12건", "확인 필요"],
                              ["월보험료", "98,500", "정상계약 2건", ""],
                              ["보장공백", "25건", "미가입 1건", "점검 필요"]])"));
    const auto rows = [&](const char* id) {
        return m_page.json(QStringLiteral("[...document.querySelectorAll('[aria-labelledby=%1] .ia-summary__row')]"
                                          ".map(r => r.querySelector('dt').textContent + '=' + "
                                          "r.querySelector('dd').textContent)")
                               .arg(QString::fromUtf8(id)));
    };
    EXPECT_EQ(rows("ia-medical-title"), Json::parse(R"(["사용한 파일=기본 2개 · 세부 1개", "진료 건수=1,234건",
        "세부 진료 내역=12건", "수술 의심=1건", "상급종합병원=3건", "자동차보험=0건", "최근 진료일=2024-05-02",
        "총 진료비=1,250,000원", "주요 상병=위암, <b>고혈압</b>"])"));
    EXPECT_EQ(rows("ia-coverage-title"), Json::parse(R"(["피보험자=김영희", "리포트 기준일=2025-04-02",
        "월보험료=98,500", "정상 계약=2건", "보장 항목=9개", "계약 세부 내역=15건", "충분=2개", "부족·미가입=25개",
        "미가입=1개"])"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelectorAll('b').length")).toInt(), 0);
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ia-table tbody tr')]"
                                         ".map(r => [...r.cells].map(c => c.textContent.trim()))")),
              Json::parse(R"([["암", "유사암진단", "2,000만원", "1,000만원", "1,000만원", "부족"],
                              ["수술", "질병수술비", "100만원", "0원", "100만원", "미가입"]])"));
    EXPECT_EQ(texts(QStringLiteral(".ia-table tbody .ovra-badge--error")), Json::parse(R"(["미가입"])"));
    EXPECT_EQ(text(QStringLiteral("[aria-labelledby=ia-gaps-title] .ovra-card__header .muted")),
              QStringLiteral("25건 중 2건 표시"));
    EXPECT_EQ(texts(QStringLiteral(".ia-rec strong")),
              Json::parse(R"(["수술 관련 보장 점검 필요", "암 진단비 점검 필요"])"));
    EXPECT_EQ(texts(QStringLiteral(".ia-rec .ovra-badge")), Json::parse(R"(["수술 이력", "질환 이력"])"));

    // A session opened from a customer's data has its own cards and no comparison yet.
    Json linked = analysed();
    linked["active_session"]["status"] = "linked";
    linked["active_session"]["analysis"] = Json::parse(R"({"dashboard_cards": [
        {"label": "진료건수", "value": 9, "sub": "수술 1건"}, {"label": "세부기록", "value": 12, "sub": "상급병원 2건"},
        {"label": "월보험료", "value": "-", "sub": "-"}, {"label": "보장현황", "value": "-", "sub": "기존 고객 데이터"}],
        "gaps": [], "recommendations": [], "linked_customer_mode": true})");
    send(linked);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ia-note') !== null")));
    EXPECT_EQ(texts(QStringLiteral(".ia-stat__value")), Json::parse(R"(["9건", "12건", "-", "-"])"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ia-side')")).isNull(), true);
}

// The result goes to the PDF file preview with the page's style sheets; the native side adds
// the customer, the day and the margins.
TEST_F(IntegratedPage, TheResultIsPrintedThroughThePdfPreview) {
    load(analysed());
    ASSERT_TRUE(click_button(QStringLiteral("PDF 미리보기 · 저장")));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("previewIntegratedAnalysisPdf"), 1));
    const QStringList args = m_page.bridge.calls_of(QStringLiteral("previewIntegratedAnalysisPdf"))[0].args;
    ASSERT_EQ(args.size(), 3);
    EXPECT_EQ(args[0], ID);
    EXPECT_TRUE(args[1].startsWith(QStringLiteral("<section class=\"ia-result\""))) << args[1].toStdString();
    for (const char* shown : {"유사암진단", "수술 관련 보장 점검 필요", "1,234건"})
        EXPECT_TRUE(args[1].contains(QString::fromUtf8(shown))) << shown;
    EXPECT_EQ(args[2], QStringLiteral("<link rel=\"stylesheet\" href=\"css/ovra.css\" />\n    "
                                      "<link rel=\"stylesheet\" href=\"css/integrated_analysis.css\" />"));
    // Busy until the preview answers; a failure says so and lets the planner try again.
    EXPECT_EQ(text(QStringLiteral("[data-report-preview]")), QStringLiteral("PDF 만드는 중..."));
    emit m_page.bridge.dataReady(QStringLiteral("integrated_report_preview_failed"), QStringLiteral("PDF 변환 실패"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ia-error[role=alert]') !== null")));
    EXPECT_EQ(text(QStringLiteral(".ia-error[role=alert]")),
              QStringLiteral("PDF를 만들지 못했습니다: PDF 변환 실패 잠시 뒤 다시 시도해 주세요."));
    ASSERT_TRUE(click_button(QStringLiteral("PDF 미리보기 · 저장")));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("previewIntegratedAnalysisPdf"), 2));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ia-error[role=alert]')")).isNull(), true);
    emit m_page.bridge.dataReady(QStringLiteral("integrated_report_preview_ready"), QStringLiteral("{}"));
    EXPECT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('[data-report-preview]').textContent.trim() === 'PDF 미리보기 · 저장'")));
}

TEST_F(IntegratedPage, AFailedRunSaysWhatHappenedBesideTheFiles) {
    load(analysed());
    m_page.bridge.on_inline_call = [&](const SlotCall& call) {
        if (call.slot == QStringLiteral("analyzeIntegratedAnalysisSession"))
            emit m_page.bridge.toastMessage(QStringLiteral("통합 분석 실패: Unable to decode 기본진료내역.pdf"),
                                            QStringLiteral("error"));
    };
    ASSERT_TRUE(click_button(QStringLiteral("분석")));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("analyzeIntegratedAnalysisSession"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("analyzeIntegratedAnalysisSession"))[0].args, QStringList{ID});
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ia-error') !== null")));
    EXPECT_EQ(text(QStringLiteral(".ia-error")),
              QStringLiteral("분석하지 못했습니다: Unable to decode 기본진료내역.pdf 파일을 확인한 뒤 다시 분석해 주세요."));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('[data-run]').disabled")));
    // The earlier result stays on screen.
    EXPECT_EQ(texts(QStringLiteral(".ia-stat__label")).size(), 4u);
}

TEST_F(IntegratedPage, SavingToANewCustomerChecksTheRegistersRules) {
    load(analysed());
    ASSERT_TRUE(click_button(QStringLiteral("고객에 저장")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') !== null")));
    click(QStringLiteral(".ovra-modal input[value=new]"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [name=phone]') !== null")));
    // The name comes from the coverage report.
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [name=name]').value")).toString(),
              QStringLiteral("김영희"));
    type(QStringLiteral("birth_date"), QStringLiteral("1980-02-30"));
    type(QStringLiteral("phone"), QStringLiteral("1234"));
    ASSERT_TRUE(click_button(QStringLiteral("저장"), QStringLiteral("document.querySelector('.ovra-modal')")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-field__error').length === 3")));
    EXPECT_EQ(texts(QStringLiteral(".ovra-field__error")), Json::parse(R"([
        "성별을 입력해 주세요.", "생년월일은 1985-03-02 또는 19850302 형식으로 입력해 주세요.",
        "휴대폰 번호는 010-1234-5678 형식으로 입력해 주세요."])"));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("saveIntegratedAnalysisSession")).empty());

    type(QStringLiteral("gender"), QStringLiteral("여"));
    type(QStringLiteral("birth_date"), QStringLiteral("1980-02-29"));
    type(QStringLiteral("phone"), QStringLiteral("010-1234-5678"));
    ASSERT_TRUE(click_button(QStringLiteral("저장"), QStringLiteral("document.querySelector('.ovra-modal')")));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("saveIntegratedAnalysisSession"), 1));
    const SlotCall call = m_page.bridge.calls_of(QStringLiteral("saveIntegratedAnalysisSession"))[0];
    EXPECT_EQ(call.args[0], ID);
    EXPECT_EQ(Json::parse(call.args[1].toStdString()), Json::parse(R"({"mode": "new", "customer": {
        "name": "김영희", "gender": "여", "birth_date": "1980-02-29", "phone": "010-1234-5678"}})"));

    // Saved: the page names the customer and leads to the customers page.
    Json saved = analysed();
    saved["active_session"]["status"] = "saved";
    saved["active_session"]["saved_customer"] = {{"code", "4"}, {"name", "김영희"}, {"saved_at", "2026-03-01 09:40:00"}};
    send(saved);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ia-note') !== null")));
    EXPECT_TRUE(text(QStringLiteral(".ia-note")).contains(QStringLiteral("김영희 (4) 고객에 저장했습니다 · 2026-03-01 09:40")));
    ASSERT_TRUE(click_button(QStringLiteral("고객 관리에서 보기")));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("navigateTo"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo"))[0].args, QStringList{QStringLiteral("customers")});
}

// One person's report never fills the form for another person's records, and the dialog says
// whose files they are.
// A coverage report is checked for its password too, and goes up with the birth date that
// opens it.
TEST_F(IntegratedPage, AProtectedCoverageReportAsksForTheBirthDate) {
    load(workspace(Json::array(), Json::array(), Json::array()));
    m_page.eval(QStringLiteral(R"((() => {
      const zone = document.querySelector('[data-kind=insurance_pdf]');
      const data = new DataTransfer();
      data.items.add(new File(['%PDF-1.7'], '보장분석.pdf'));
      for (const type of ['dragenter', 'dragover', 'drop'])
        zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
      return 0;
    })())"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 1));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("uploadIntegratedAnalysisFiles")).empty());
    const QString verified = QStringLiteral("pdfPasswordVerify:integrated-upload");
    emit m_page.bridge.dataReady(
        verified, QString::fromStdString(Json{
                      {"ok", false},
                      {"error", "PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요."},
                      {"file",
                       "보장분석.pdf"}}.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal input[name=birth_date]')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal p")),
              QStringLiteral("보장분석.pdf 파일은 보호되어 있습니다. 고객의 생년월일로 파일을 엽니다."));
    type(QStringLiteral("birth_date"), QStringLiteral("19850102"));
    m_page.eval(QStringLiteral("document.querySelector('.ovra-modal form').requestSubmit(); 0"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 2));
    emit m_page.bridge.dataReady(verified, QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("uploadIntegratedAnalysisFiles"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("uploadIntegratedAnalysisFiles"))[0].args,
              (QStringList{ID, QStringLiteral("insurance_pdf"),
                           QStringLiteral(R"([{"name":"보장분석.pdf","content_base64":"JVBERi0xLjc="}])"),
                           QStringLiteral("19850102")}));
}

TEST_F(IntegratedPage, FilesOfTwoPeopleFillNoNameAndAreNamed) {
    load(workspace(Json::array({file("basic_records", "박서윤_기본진료내역.csv", true, 2048, "박서윤")}),
                   Json::array({file("detail_records", "세부진료정보.csv", true)}),
                   Json::array({file("insurance_pdf", "보장분석.pdf", true)}), Json::parse(ANALYSIS), "analyzed"));
    // Said with the result, before it is printed or saved, and again when it is saved.
    EXPECT_EQ(text(QStringLiteral(".ia-result .ia-mixed")),
              QStringLiteral("올린 파일이 한 사람의 것이 아닙니다: 김영희 님의 보장분석과 박서윤 님의 진료기록. "
                             "같은 고객으로 저장해도 되는지 확인해 주세요."));
    ASSERT_TRUE(click_button(QStringLiteral("고객에 저장")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') !== null")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal .ia-mixed")),
              QStringLiteral("올린 파일이 한 사람의 것이 아닙니다: 김영희 님의 보장분석과 박서윤 님의 진료기록. "
                             "같은 고객으로 저장해도 되는지 확인해 주세요."));
    click(QStringLiteral(".ovra-modal input[value=new]"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [name=name]') !== null")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [name=name]').value")).toString(), QString());
}

// Whom each record file is for comes with the session (a PDF's name line, read on upload): a
// later session's file of the same name that names nobody fills the form with the report's person.
TEST_F(IntegratedPage, ThePersonOfEachFileComesWithItsSession) {
    const auto open_save = [&] {
        ASSERT_TRUE(click_button(QStringLiteral("고객에 저장")));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') !== null")));
        click(QStringLiteral(".ovra-modal input[value=new]"));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [name=name]') !== null")));
    };
    load(workspace(Json::array({file("basic_records", "진료내역.csv", true, 2048, "박서윤")}), Json::array(),
                   Json::array({file("insurance_pdf", "보장분석.pdf", true)}), Json::parse(ANALYSIS), "analyzed"));
    open_save();
    EXPECT_EQ(text(QStringLiteral(".ovra-modal .ia-mixed")),
              QStringLiteral("올린 파일이 한 사람의 것이 아닙니다: 김영희 님의 보장분석과 박서윤 님의 진료기록. "
                             "같은 고객으로 저장해도 되는지 확인해 주세요."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [name=name]').value")).toString(),
              QString());
    ASSERT_TRUE(click_button(QStringLiteral("취소"), QStringLiteral("document.querySelector('.ovra-modal')")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') === null")));

    Json later =
        workspace(Json::array({file("basic_records", "진료내역.csv", true)}), Json::array(),
                  Json::array({file("insurance_pdf", "보장분석.pdf", true)}), Json::parse(ANALYSIS), "analyzed");
    later["active_session"]["id"] = "ia_later";
    send(later);
    open_save();
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal .ia-mixed')")).isNull());
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [name=name]').value")).toString(),
              QStringLiteral("김영희"));
}

TEST_F(IntegratedPage, SavingToAnExistingCustomerAndOpeningACustomersData) {
    load(analysed());
    ASSERT_TRUE(click_button(QStringLiteral("고객에 저장")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') !== null")));
    ASSERT_TRUE(click_button(QStringLiteral("저장"), QStringLiteral("document.querySelector('.ovra-modal')")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal .ia-error') !== null")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal .ia-error")), QStringLiteral("저장할 고객을 골라 주세요."));
    click(QStringLiteral(".ovra-modal [data-code='3']"));
    // The report is 김영희's: saving it to 박민수 is asked first, and declining saves nothing.
    const QString question = QStringLiteral("[...document.querySelectorAll('.ovra-modal')].at(-1)");
    for (const bool yes : {false, true}) {
        ASSERT_TRUE(click_button(QStringLiteral("저장"), QStringLiteral("document.querySelector('.ovra-modal')")));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-modal').length === 2")));
        EXPECT_EQ(
            m_page.eval(question + QStringLiteral(".querySelector('.ovra-modal__body p').textContent")).toString(),
            QStringLiteral("이 파일은 김영희 님의 기록으로 보입니다. 박민수 님에게 저장할까요?"));
        ASSERT_TRUE(click_button(yes ? QStringLiteral("저장") : QStringLiteral("취소"), question));
        if (!yes) {
            ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-modal').length === 1")));
            EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("saveIntegratedAnalysisSession")).empty());
        }
    }
    ASSERT_TRUE(wait_for_calls(QStringLiteral("saveIntegratedAnalysisSession"), 1));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("saveIntegratedAnalysisSession"))[0].args[1].toStdString()),
              Json::parse(R"({"mode": "existing", "customer_code": "3"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') === null")));

    // Only customers with records and a coverage report can be opened.
    ASSERT_TRUE(click_button(QStringLiteral("고객 데이터로 열기")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') !== null")));
    EXPECT_EQ(texts(QStringLiteral(".ovra-modal .ia-picker__item span:first-child")), Json::parse(R"(["홍길동"])"));
    click(QStringLiteral(".ovra-modal [data-code='1']"));
    ASSERT_TRUE(click_button(QStringLiteral("열기"), QStringLiteral("document.querySelector('.ovra-modal')")));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("createIntegratedAnalysisSessionForCustomer"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("createIntegratedAnalysisSessionForCustomer"))[0].args,
              QStringList{QStringLiteral("1")});
}

TEST_F(IntegratedPage, DeletingAsksFirstAndNamesWhatGoes) {
    load(analysed());
    EXPECT_EQ(texts(QStringLiteral(".ia-session__time")),
              Json::parse(R"(["2026-03-01 09:30", "2026-02-28 08:00"])"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ia-session.is-active').dataset.session")).toString(),
              ID);
    click(QStringLiteral("[data-session='20260228_080000_000001'] button"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') !== null")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal__body p")),
              QStringLiteral("2026-02-28 08:00 세션과 올린 파일, 분석 결과를 삭제합니다. 홍길동 고객에 저장한 파일은 남습니다."));
    // The focus starts on cancel.
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(), QStringLiteral("취소"));
    click(QStringLiteral(".ovra-modal [data-confirm]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("deleteIntegratedAnalysisSession"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("deleteIntegratedAnalysisSession"))[0].args,
              QStringList{QStringLiteral("20260228_080000_000001")});

    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') === null")));
    ASSERT_TRUE(click_button(QStringLiteral("전체 삭제")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') !== null")));
    ASSERT_TRUE(click_button(QStringLiteral("취소"), QStringLiteral("document.querySelector('.ovra-modal')")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal') === null")));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("deleteAllIntegratedAnalysisSessions")).empty());
}

TEST_F(IntegratedPage, ALoadFailureOffersToAskAgain) {
    m_page.bridge.answers.erase(QStringLiteral("integratedAnalysis"));
    ASSERT_TRUE(m_page.load("integrated_analysis.html", QStringLiteral("embed=1")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('[role=status]') !== null")));
    // The failure answers the page's request, as the native side sends it: the page listens for
    // it only once it asks.
    ASSERT_TRUE(wait_for_calls(QStringLiteral("getIntegratedAnalysisWorkspace"), 1));
    emit m_page.bridge.toastMessage(QStringLiteral("통합 분석 로딩 실패: 권한이 없습니다"), QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state--error') !== null")));
    EXPECT_EQ(text(QStringLiteral(".ovra-state__message")), QStringLiteral("통합 분석 로딩 실패: 권한이 없습니다"));
    m_page.bridge.answers[QStringLiteral("integratedAnalysis")] = QString::fromUtf8(EMPTY);
    ASSERT_TRUE(click_button(QStringLiteral("다시 시도")));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-state__title')?.textContent === '통합 분석 세션이 없습니다.'")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getIntegratedAnalysisWorkspace")).size(), 2u);
}

}  // namespace
