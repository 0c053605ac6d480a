// The disclosure analysis page in a real web view against the fake bridge: the tabs, the
// stored result disease by disease, the AI card that redraws alone, the run with its
// progress and failure, the criteria switch, uploads and the report it hands over.

#include <string>
#include <vector>

#include <QSize>

#include <gtest/gtest.h>

#include "app/features/disclosure/handler.h"
#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

const char* const TABS = R"js({"customers": [
  {"code": "12", "name": "홍길동", "gender": "남", "age": "45", "phone": "", "is_temp_session": false},
  {"code": "__temp_records__:s1", "name": "김영희 (임시)",
                  "gender" : "",
                  "age" : "",
                  "phone" : "",
                  "is_temp_session" : true,
                  "temp_source" : "disclosure_pdf_upload",
                  "temp_session_id" : "s1"
}]
})js";

Json stored_result() {
    return Json::parse(R"js({"result": {
      "criteria": "33155_general", "criteria_label": "일반심사 33155", "reference_date": "2026-12-18",
      "reference_date_source": "analysis_date", "data_issued_at": "", "data_issued_date": "2026-12-01", "data_issued_source": "",
      "stage1": [{"label": "12", "name": "홍길동", "diseases": [
        {"code": "AE11", "name": "2형 당뇨병", "category": "chronic", "disclosure_flags": ["5년_7일이상치료", "3개월_약물복용"],
         "visit_days_5y": 12, "med_days_5y": 1090, "surgery_date_5y": "2024-01-02", "surgery_detail_5y": "담낭절제술",
         "matched_medications": [{"name": "예시정500밀리그램(성분명)"}], "first_date": "2022-01-01", "last_date": "2026-11-01"
},
        {"code": "AJ00", "name": "급성 비인두염", "category": "minor", "disclosure_flags": [], "visit_days_5y": 1, "med_days_5y": 3},
        {"code": "AK29", "name": "위염", "category": "significant", "disclosure_flags": [], "visit_days_5y": 4, "med_days_5y": 20}],
        "review_candidates": [{"candidate_id": "REVIEW_0001", "type": "medication_threshold_edge", "code": "AK29", "name": "위염",
          "reason": "30일 투약 고지 기준 경계값", "next_action": "처방/약국/동일 의료기관 anchor 확인"}],
        "load_status": {
    "basic" : {"file" : "b.csv", "status" : "ok", "row_count" : 3},
              "detail" : {"file" : "d.csv", "status" : "unreadable", "row_count" : 0},
                         "prescription" : null
}
}],
      "stage2": null, "ai_failed": false, "ai_error": "", "ai_pending": true, "runtime_metadata": {},
      "customer_id": "12", "_revision": 1
}
, "meta" : {
    "criteria" : "33155_general"
}
})js");
}

class DisclosurePage : public ::testing::Test {
protected:
    explicit DisclosurePage(QSize size = QSize(1366, 768)) : m_page(size) {}
    void SetUp() override {
        m_page.bridge.answers[QStringLiteral("disclosure_tabs_lite")] = QString::fromUtf8(TABS);
        m_page.bridge.disclosure_results[QStringLiteral("12|33155_general")] =
            QString::fromStdString(stored_result().dump());
        ASSERT_TRUE(m_page.load("disclosure_analysis.html", QStringLiteral("embed=1")));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.da-table tbody tr').length > 0")));
    }

    Json texts(const char* selector) {
        return m_page.json(QStringLiteral("[...document.querySelectorAll('%1')].map(e => e.textContent.trim())")
                               .arg(QString::fromUtf8(selector)));
    }
    bool wait_for_call(const char* slot, size_t count = 1) {
        return ovra::testing::wait_until(
            [&] { return m_page.bridge.calls_of(QString::fromUtf8(slot)).size() >= count; }, 5000);
    }
    // Answers the page's n-th request for the person's files with `files` (JSON text).
    void answer_files(size_t nth, const char* files) {
        ASSERT_TRUE(wait_for_call("getDisclosureExistingFiles", nth));
        emit m_page.bridge.dataReady(QStringLiteral("disclosure_existing_files"), QString::fromUtf8(files));
    }
    void click(const char* selector) {
        m_page.eval(QStringLiteral("document.querySelector('%1').click(); 0").arg(QString::fromUtf8(selector)));
    }

    PageHarness m_page;
};

// Beside the widest sidebar of a 1366x768 window the page has 1046 pixels.
class DisclosurePageBesideTheSidebar : public DisclosurePage {
protected:
    DisclosurePageBesideTheSidebar() : DisclosurePage(QSize(1366 - 320, 768)) {}
};

// The disease table takes the whole row, its headers stay on one line each and its dates whole.
TEST_F(DisclosurePageBesideTheSidebar, TheTableTakesTheRowWithHeadersAndDatesWhole) {
    const Json fit = m_page.json(QStringLiteral(R"((() => {
        const table = document.querySelector('.da-table').getBoundingClientRect();
        const grid = document.querySelector('.da-grid').getBoundingClientRect();
        // A text on more than one line has boxes at more than one height.
        const lines = (e) => { const r = document.createRange(); r.selectNodeContents(e);
                               return new Set([...r.getClientRects()].map(x => Math.round(x.top))).size; };
        return {
          wholeRow: table.width >= grid.width - 48,
          wrappedHeaders: [...document.querySelectorAll('.da-table thead th')].filter(th => lines(th) > 1)
            .map(th => th.textContent),
          brokenDates: [...document.querySelectorAll('.da-table .da-date')].filter(d => lines(d) > 1)
            .map(d => d.textContent),
          dates: document.querySelectorAll('.da-table .da-date').length,
        };
      })())"));
    EXPECT_EQ(fit, Json::parse(R"({"wholeRow": true, "wrappedHeaders": [], "brokenDates": [], "dates": 4})"));
}

// At every font scale a disease's name breaks only between its words, and the table stays in
// its card: "고콜레스테롤혈증" is never cut into "고콜레스테" and "롤혈증".
TEST_F(DisclosurePageBesideTheSidebar, DiseaseNamesWrapOnlyBetweenWordsAtEveryScale) {
    Json other = stored_result();
    other["result"]["criteria"] = "3n5_simple";
    other["result"]["criteria_label"] = "3N5 간편심사";
    other["meta"]["criteria"] = "3n5_simple";
    Json& diseases = other["result"]["stage1"][0]["diseases"];
    diseases[0]["name"] = "고콜레스테롤혈증";
    diseases[1]["name"] = "상세불명의 만성 폐쇄성 폐질환";
    diseases[2]["name"] = "위-식도역류병";
    m_page.bridge.disclosure_results[QStringLiteral("12|3n5_simple")] = QString::fromStdString(other.dump());
    m_page.eval(
        QStringLiteral("(s => { s.value = '3n5_simple'; s.dispatchEvent(new Event('change', {bubbles: true})); })"
                       "(document.querySelector('select[name=criteria]')); 0"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("[...document.querySelectorAll('.da-table tbody td')].some(td => "
                                         "td.textContent.includes('고콜레스테롤혈증'))")));
    for (const char* scale : {"100", "125"}) {
        SCOPED_TRACE(scale);
        m_page.eval(
            QStringLiteral("window.OvraTheme.applySettings({font_scale: '%1'}); 0").arg(QString::fromUtf8(scale)));
        ASSERT_TRUE(m_page.wait_until(
            QStringLiteral("document.documentElement.dataset.fontScale === '%1'").arg(QString::fromUtf8(scale))));
        // Each word of a disease cell lies on one line.
        EXPECT_EQ(m_page.json(QStringLiteral(R"((() => {
            const cut = [];
            for (const td of document.querySelectorAll('.da-table tbody td:nth-child(2)')) {
              const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
              for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                // A line may end at a space or after a hyphen.
                for (const word of node.textContent.matchAll(/[^\s-]+-?/g)) {
                  const r = document.createRange(); r.setStart(node, word.index);
                  r.setEnd(node, word.index + word[0].length);
                  if (new Set([...r.getClientRects()].map(b => Math.round(b.top))).size > 1) cut.push(word[0]);
                }
              }
            }
            return cut;
          })())")),
                  Json::array());
        EXPECT_EQ(m_page.json(QStringLiteral("document.querySelector('.da-table').getBoundingClientRect().right <= "
                                             "document.querySelector('.da-grid').getBoundingClientRect().right")),
                  Json(true));
    }
}

TEST_F(DisclosurePage, ShowsTheFirstCustomersStoredResultDiseaseByDisease) {
    EXPECT_EQ(texts(".da-tab"), Json::parse(R"js(["홍길동", "김영희 (임시)업로드"])js"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getDisclosureResultForCriteria")).at(0),
              (SlotCall{QStringLiteral("getDisclosureResultForCriteria"),
                        {QStringLiteral("12"), QStringLiteral("33155_general")}}));
    ASSERT_TRUE(wait_for_call("getDisclosureExistingFiles"));
    EXPECT_FALSE(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty());

    // Minor diseases without a verdict are folded away until asked for.
    EXPECT_EQ(texts(".da-table tbody tr td:first-child"), Json::parse(R"js(["고지 필요", "검토 필요"])js"));
    EXPECT_EQ(texts(".da-table tbody tr:first-child td:nth-child(3) div"),
              Json::parse(R"js(["5년 이내 7일이상치료", "3개월 이내 약물복용"])js"));
    EXPECT_EQ(texts(".da-table tbody tr:first-child td.num"),
              Json::parse(R"js(["12일", "1,090일예시정500밀리그램(성분명)"])js"));
    EXPECT_EQ(texts(".da-table tbody tr:first-child td:nth-child(6)"), Json::parse(R"js(["2024-01-02 담낭절제술"])js"));
    click("#minor-toggle-btn");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.da-table tbody tr').length === 3")));
    EXPECT_EQ(texts(".da-count strong"), Json::parse(R"js(["1", "1", "1"])js"));

    // A table that could not be read is said, not shown as nothing to disclose.
    EXPECT_EQ(texts(".da-warning li"), Json::parse(R"js(["세부진료내역: 파일을 읽을 수 없습니다 (d.csv)"])js"));
    EXPECT_EQ(texts(".da-review__list li strong"), Json::parse(R"js(["AK29 위염"])js"));
    // The engine's next step names its English term; the planner reads it in Korean.
    EXPECT_EQ(
        texts(".da-review__list li div"),
        Json::parse(R"js(["30일 투약 고지 기준 경계값", "처방전·약국·같은 의료기관 기록으로 투약일수 근거 확인"])js"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.da-ai').dataset.aiState")).toString(),
              QStringLiteral("pending"));
    EXPECT_EQ(texts(".da-ai p"), Json::parse(R"js(["진행 중 AI 분석 대기 중"])js"));

    // The result as A4 pages: a whole document with the page's styles, on white paper.
    click("[data-a4-preview]");
    ASSERT_TRUE(wait_for_call("previewHtmlPdf"));
    const SlotCall preview = m_page.bridge.calls_of(QStringLiteral("previewHtmlPdf"))[0];
    EXPECT_EQ(preview.args[0], QStringLiteral("홍길동 고지의무 분석"));
    EXPECT_TRUE(preview.args[1].startsWith(QStringLiteral("<!doctype html>\n<html lang=\"ko\" data-theme=\"light\">")))
        << preview.args[1].left(200).toStdString();
    EXPECT_TRUE(preview.args[1].contains(QStringLiteral("<link rel=\"stylesheet\" href=\"css/ovra.css\" />")));
    EXPECT_TRUE(preview.args[1].contains(QStringLiteral("처방전·약국·같은 의료기관 기록으로 투약일수 근거 확인")));
    EXPECT_EQ(preview.args.mid(2), (QStringList{QStringLiteral("portrait"), QStringLiteral("light")}));
    // Paper carries the report, not the page's own controls; the table keeps its column titles.
    for (const char* control : {"요약 복사", "상세 복사", "경미한 질환", "copy-summary", "<button"})
        EXPECT_FALSE(preview.args[1].contains(QString::fromUtf8(control))) << control;
    EXPECT_TRUE(preview.args[1].contains(QStringLiteral("2형 당뇨병")));

    click(".drug-link");
    ASSERT_TRUE(wait_for_call("openDrugInfo"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("openDrugInfo"))[0].args,
              QStringList{QStringLiteral("예시정500밀리그램(성분명)")});
}

// After every record file of the customer is deleted, the stored result is shown marked as made
// from files since deleted, with nothing to print or save; files again bring the buttons back.
TEST_F(DisclosurePage, AResultWhoseFilesAreDeletedIsMarkedAndNotOffered) {
    answer_files(1, R"([{"path": "/db/12/b.csv", "name": "b.csv", "kind": "basic", "size": 10}])");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('[data-a4-preview]')")));
    emit m_page.bridge.dataReady(QStringLiteral("customerFilesDeleted"),
                                 QStringLiteral(R"({"customer_code": "12", "count": 1})"));
    answer_files(2, "[]");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.da-files-gone')")));
    EXPECT_EQ(texts(".da-files-gone strong"), Json::parse(R"js(["이 결과를 만든 진료기록 파일이 삭제되었습니다."])js"));
    EXPECT_EQ(texts("[data-files=none]"), Json::parse(R"js(["저장된 진료기록 파일이 없습니다."])js"));
    EXPECT_EQ(texts(".da-report-actions button"), Json::array());
    EXPECT_EQ(texts(".da-count strong"), Json::parse(R"js(["1", "1", "1"])js"));
}

// A file stored after a delete does not make the old result current again: the files are no
// longer those it was made from, so it stays marked with nothing to print or save, until the
// analysis is run again.
TEST_F(DisclosurePage, AResultWhoseFilesChangedStaysMarkedUntilItIsMadeAgain) {
    answer_files(1, R"([{"path": "/db/12/b.csv", "name": "b.csv", "kind": "basic", "size": 10}])");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('[data-a4-preview]')")));
    ASSERT_TRUE(wait_for_call("getDisclosureResultFilesChanged"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getDisclosureResultFilesChanged"))[0].args,
              (QStringList{QStringLiteral("12"), QStringLiteral("33155_general")}));

    m_page.bridge.disclosure_files_changed[QStringLiteral("12|33155_general")] = QStringLiteral("removed");
    emit m_page.bridge.dataReady(QStringLiteral("customerFileDeleted"),
                                 QStringLiteral(R"({"customer_code": "12", "file_path": "/db/12/b.csv"})"));
    answer_files(2, R"([{"path": "/db/12/c.csv", "name": "c.csv", "kind": "basic", "size": 20}])");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.da-files-gone')")));
    EXPECT_EQ(texts(".da-files-gone strong"), Json::parse(R"js(["이 결과를 만든 진료기록 파일이 삭제되었습니다."])js"));
    EXPECT_EQ(texts(".da-report-actions button"), Json::array());
    EXPECT_EQ(texts(".da-files__name"), Json::parse(R"js(["c.csv"])js"));
    EXPECT_EQ(texts(".da-count strong"), Json::parse(R"js(["1", "1", "1"])js"));

    // Files only added since: the line says they changed, not that one is gone.
    m_page.bridge.disclosure_files_changed[QStringLiteral("12|33155_general")] = QStringLiteral("added");
    emit m_page.bridge.dataReady(QStringLiteral("customerFilesDeleted"), QStringLiteral(R"({"customer_code": "12"})"));
    answer_files(3, R"([{"path": "/db/12/c.csv", "name": "c.csv", "kind": "basic", "size": 20},
                        {"path": "/db/12/d.csv", "name": "d.csv", "kind": "basic", "size": 30}])");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('.da-files-gone strong')?.textContent === '분석 뒤에 진료기록 파일이 바뀌었습니다.'")));
    EXPECT_EQ(texts(".da-report-actions button"), Json::array());

    // The analysis run again is made from these files.
    m_page.bridge.disclosure_files_changed.clear();
    click("[data-run]");
    ASSERT_TRUE(wait_for_call("runDisclosureAnalysis"));
    Json fresh = stored_result();
    fresh["result"]["_revision"] = 2;
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_analysis"), QString::fromStdString(fresh.dump()));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelectorAll('.da-report-actions button').length === 3 && "
                                         "!document.querySelector('.da-files-gone')")));
}

// Another tab shows none of the last person's result, even before its own comes: a save pressed
// then would file the last person's report as this one's.
TEST_F(DisclosurePage, AnotherTabNeverShowsTheLastPersonsResult) {
    Json own = stored_result();
    own["result"]["customer_id"] = "__temp_records__:s1";
    own["result"]["stage1"][0]["diseases"] = Json::parse(
        R"js([{"code": "AM54", "name": "등통증", "category": "significant", "disclosure_flags": ["5년_7일이상치료"],
               "visit_days_5y": 9, "med_days_5y": 0}])js");
    m_page.bridge.disclosure_results[QStringLiteral("__temp_records__:s1|33155_general")] =
        QString::fromStdString(own.dump());
    m_page.act_as_it_appears(
        QStringLiteral("document.querySelector('.da-tab[data-code=\"__temp_records__:s1\"][aria-pressed=true]')"),
        QStringLiteral("window.__shown = !!document.querySelector('.da-table'); "
                       "document.querySelector('.da-report-actions button')?.click()"));
    click(".da-tab[data-code=\"__temp_records__:s1\"]");
    ASSERT_TRUE(m_page.wait_until_acted_and_drawn());
    EXPECT_FALSE(m_page.eval(QStringLiteral("window.__shown")).toBool());
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("saveDisclosureReportHtmlForCriteria")).empty());
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.da-table')?.textContent.includes('등통증')")));
    EXPECT_FALSE(
        m_page.eval(QStringLiteral("document.querySelector('.da-table').textContent.includes('2형 당뇨병')")).toBool());
}

TEST_F(DisclosurePage, TheAiAnswerRedrawsOnlyItsCard) {
    m_page.eval(QStringLiteral("document.querySelector('.da-table').dataset.kept = 'yes'; 0"));
    Json update = {
        {"superseded", false}, {"customer_id", "12"}, {"criteria", "33155_general"}, {"payload", stored_result()}};
    update["payload"]["result"]["stage2"] = {
        {"summary", "당뇨 치료 이력은 고지해야 합니다."},
        {"items", Json::array({Json{{"disease", "2형 당뇨병"}, {"comment", "최근 5년 내 지속 치료"}},
                               Json{{"disease", "고혈압"}, {"comment", "투약 중"}, {"period", "2021-2025"}}})}};
    update["payload"]["result"]["ai_pending"] = false;
    update["payload"]["result"]["_revision"] = 2;
    // Another customer's answer changes nothing here.
    Json other = update;
    other["customer_id"] = "99";
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_ai_updated"), QString::fromStdString(other.dump()));
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_ai_updated"), QString::fromStdString(update.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.da-ai').dataset.aiState === 'done'")));
    // Sections in words, the items as a list: never the answer's JSON.
    EXPECT_EQ(texts(".da-ai .ovra-ai-answer__title"), Json::parse(R"js(["요약", "주요 항목"])js"));
    EXPECT_EQ(texts(".da-ai .ovra-ai-answer__text"), Json::parse(R"js(["당뇨 치료 이력은 고지해야 합니다."])js"));
    EXPECT_EQ(texts(".da-ai .ovra-ai-answer__list li"),
              Json::parse(R"js(["2형 당뇨병 — 최근 5년 내 지속 치료", "고혈압 — 투약 중 · 기간: 2021-2025"])js"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.da-table').dataset.kept")).toString(),
              QStringLiteral("yes"));

    // A failed answer offers another run.
    update["payload"]["result"]["stage2"] = nullptr;
    update["payload"]["result"]["ai_failed"] = true;
    update["payload"]["result"]["ai_error"] = "500 Server Error for url: http://127.0.0.1:9/api/ai/analyze";
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_ai_updated"), QString::fromStdString(update.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.da-ai').dataset.aiState === 'failed'")));
    EXPECT_EQ(texts(".da-ai__error"),
              Json::parse(R"js(["AI 분석 서버에서 오류가 나 결과를 받지 못했습니다. 잠시 후 다시 시도해 주세요."])js"));
    click(".da-ai button");
    ASSERT_TRUE(wait_for_call("runDisclosureAnalysis"));
}

// The update after a run carries the whole result: the page takes its AI part alone, and the
// rules' result drawn already stays as it is.
TEST_F(DisclosurePage, ABigAiUpdateIsTakenWithoutTheRulesResultItCarries) {
    m_page.eval(
        QStringLiteral("window.fetchedLengths = []; { const send = XMLHttpRequest.prototype.send;"
                       " XMLHttpRequest.prototype.send = function (...args) {"
                       "   this.addEventListener('load', () => window.fetchedLengths.push(this.responseText.length));"
                       "   return send.apply(this, args); }; }"
                       "document.querySelector('.da-table').dataset.kept = 'yes'; 0"));
    Json update = {
        {"superseded", false}, {"customer_id", "12"}, {"criteria", "33155_general"}, {"payload", stored_result()}};
    update["payload"]["result"]["stage1"][0]["padding"] = std::string(2 << 20, 'x');
    update["payload"]["result"]["stage2"] = {{"summary", "당뇨 치료 이력은 고지해야 합니다."}};
    update["payload"]["result"]["ai_pending"] = false;
    update["payload"]["result"]["_revision"] = 2;
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_ai_updated"), QString::fromStdString(update.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.da-ai').dataset.aiState === 'done'")));
    EXPECT_EQ(texts(".da-ai .ovra-ai-answer__text"), Json::parse(R"js(["당뇨 치료 이력은 고지해야 합니다."])js"));
    EXPECT_EQ(texts(".da-table tbody tr[data-code] td:first-child"), Json::parse(R"js(["고지 필요", "검토 필요"])js"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.da-table').dataset.kept")).toString(),
              QStringLiteral("yes"));
    const Json fetched = m_page.json(QStringLiteral("window.fetchedLengths"));
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_LT(fetched[0].get<int>(), 10000);
}

TEST_F(DisclosurePage, RunShowsProgressAndFailureAndTheCriteriaSwitchAsksForTheOtherResult) {
    click("[data-run]");
    ASSERT_TRUE(wait_for_call("runDisclosureAnalysis"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("runDisclosureAnalysis"))[0].args,
              (QStringList{QStringLiteral("12"), QStringLiteral("33155_general")}));
    emit m_page.bridge.progressUpdate(QStringLiteral("고지의무 분석 진행 중..."), QStringLiteral("Stage1 룰 분석"), 2,
                                      2);
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-progress__sub')?.textContent === 'Stage1 룰 분석'")));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('[data-run]').disabled")).toBool());
    const QString message = QStringLiteral("고지의무 분석에는 세부진료내역 파일이 필요합니다.");
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_analysis_failed"), message);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state--error')")));
    EXPECT_EQ(texts(".ovra-state--error .ovra-state__message"), Json::array({message.toStdString()}));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('.ovra-progress')")).toBool());

    m_page.eval(
        QStringLiteral("const s = document.querySelector('select[name=criteria]'); s.value = '3n5_simple';"
                       "s.dispatchEvent(new Event('change')); 0"));
    ASSERT_TRUE(wait_for_call("getDisclosureResultForCriteria", 2));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getDisclosureResultForCriteria"))[1].args,
              (QStringList{QStringLiteral("12"), QStringLiteral("3n5_simple")}));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state--empty')")));
}

// Answers for the last person that come after another tab was picked show nothing of theirs
// there: neither their stored files nor their failed run.
TEST_F(DisclosurePage, ALateAnswerForTheLastPersonShowsNothingOnTheNextTab) {
    // Whatever the page draws in between is seen, not only what it ends with.
    m_page.eval(
        QStringLiteral("window.__seen = []; new MutationObserver(() => window.__seen.push(document.body.textContent))"
                       ".observe(document.body, {subtree: true, childList: true, characterData: true}); 0"));
    const QString failure = QStringLiteral("고지의무 분석에는 세부진료내역 파일이 필요합니다.");
    const char* const own =
        R"js([{"name": "[s1] 처방조제내역.csv", "size": 2048, "kind": "rx", "path": "/r/s1/rx.csv"}])js";
    click("[data-run]");
    ASSERT_TRUE(wait_for_call("runDisclosureAnalysis"));
    click(".da-tab[data-code=\"__temp_records__:s1\"]");
    ASSERT_TRUE(wait_for_call("getDisclosureExistingFiles", 2));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getDisclosureExistingFiles"))[1].args,
              QStringList{QStringLiteral("__temp_records__:s1")});

    emit m_page.bridge.dataReady(
        QStringLiteral("disclosure_existing_files"),
        QStringLiteral(
            R"js([{"name": "[12] 기본진료내역.csv", "size": 1024, "kind": "basic", "path": "/r/12/b.csv"}])js"));
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_existing_files"), QString::fromUtf8(own));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.da-files__name')")));
    EXPECT_EQ(texts(".da-files li"), Json::parse(R"js(["처방조제내역[s1] 처방조제내역.csv2,048 바이트"])js"));

    emit m_page.bridge.dataReady(QStringLiteral("disclosure_analysis_failed"), failure);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('[data-run]').disabled")));
    EXPECT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.ovra-state--empty')")));
    EXPECT_TRUE(texts(".ovra-state--error").empty());
    const Json seen = m_page.json(
        QStringLiteral(
            "[window.__seen.some(t => t.includes('[12] 기본진료내역.csv')), window.__seen.some(t => t.includes(%1))]")
            .arg(QString::fromStdString(Json(failure.toStdString()).dump())));
    EXPECT_EQ(seen, Json::parse("[false, false]"));
}

// A rule refresh that fails after another tab was picked says nothing there; on its own tab it
// says why.
TEST_F(DisclosurePage, ALateRefreshFailureShowsOnlyOnItsOwnTab) {
    m_page.eval(
        QStringLiteral("window.__seen = []; new MutationObserver(() => window.__seen.push(document.body.textContent))"
                       ".observe(document.body, {subtree: true, childList: true, characterData: true}); 0"));
    const QString failure = QStringLiteral("규칙 파일을 읽지 못했습니다.");
    const QString refresh = QStringLiteral(
        "[...document.querySelectorAll('button')].find(b => b.textContent.trim() === '룰 결과 갱신').click(); 0");
    m_page.eval(refresh);
    ASSERT_TRUE(wait_for_call("refreshDisclosureStage1Only"));
    click(".da-tab[data-code=\"__temp_records__:s1\"]");
    ASSERT_TRUE(wait_for_call("getDisclosureExistingFiles", 2));
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_stage1_refresh_failed"), failure);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('[data-run]').disabled")));
    EXPECT_TRUE(texts(".ovra-state--error").empty());
    EXPECT_FALSE(m_page.eval(QStringLiteral("window.__seen.some(t => t.includes('%1'))").arg(failure)).toBool());

    m_page.eval(refresh);
    ASSERT_TRUE(wait_for_call("refreshDisclosureStage1Only", 2));
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_stage1_refresh_failed"), failure);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.ovra-state--error')")));
    EXPECT_TRUE(
        m_page
            .eval(
                QStringLiteral("document.querySelector('.ovra-state--error').textContent.includes('%1')").arg(failure))
            .toBool());
}

TEST_F(DisclosurePage, TheReportBodyCarriesThePageControlsTheStoredReportDrops) {
    m_page.eval(
        QStringLiteral("[...document.querySelectorAll('.da-report-actions button')]"
                       ".find(b => b.textContent.trim() === 'PDF 미리보기 · 저장').click(); 0"));
    ASSERT_TRUE(wait_for_call("previewDisclosureReportPdfForCriteria"));
    const QStringList args = m_page.bridge.calls_of(QStringLiteral("previewDisclosureReportPdfForCriteria"))[0].args;
    EXPECT_EQ(args[0], QStringLiteral("12"));
    EXPECT_EQ(args[2], QStringLiteral("33155_general"));
    const std::string body = args[1].toStdString();
    EXPECT_TRUE(body.starts_with("<div class=\"container\">")) << body.substr(0, 80);
    for (const char* control : {"<div class=\"group-actions\">", "<pre class=\"copy-summary\" hidden>",
                                "<pre class=\"copy-detail\" hidden>", "id=\"minor-toggle-btn\""})
        EXPECT_NE(body.find(control), std::string::npos) << control;

    const std::string report = ovra::features::disclosure::DisclosureBridgeHandler::build_report_document(
        "<body><!--REPORT_BODY--></body>", body);
    for (const char* gone : {"group-actions", "copy-summary", "copy-detail", "minor-toggle-btn", "class=\"container\""})
        EXPECT_EQ(report.find(gone), std::string::npos) << gone;
    EXPECT_NE(report.find("2형 당뇨병"), std::string::npos);
}

TEST_F(DisclosurePage, PickedFilesAreStagedWithTheBirthDate) {
    emit m_page.bridge.dataReady(QStringLiteral("disclosure_file_picker"),
                                 QStringLiteral(R"js([{"name": "a.pdf", "content_base64": "JVBERg=="}])js"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal input[name=birth_date]')")));
    const auto type_and_submit = [&](const char* value) {
        m_page.eval(QStringLiteral("(i => { i.value = '%1'; i.dispatchEvent(new Event('input')); return 0; })"
                                   "(document.querySelector('.ovra-modal input[name=birth_date]'))")
                        .arg(QString::fromUtf8(value)));
        click(".ovra-modal [data-submit]");
    };
    // No calendar date: said in the form, nothing sent.
    type_and_submit("1980-13-01");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal .ovra-field__error')")));
    EXPECT_EQ(texts(".ovra-modal .ovra-field__error"),
              Json::parse(R"js(["생년월일을 1980-01-31 또는 19800131처럼 입력해 주세요."])js"));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("processDisclosurePdfFiles")).empty());
    // The form asks "1980-01-31"; the files take its eight digits.
    type_and_submit(" 1980-01-31 ");
    ASSERT_TRUE(wait_for_call("processDisclosurePdfFiles"));
    const QStringList args = m_page.bridge.calls_of(QStringLiteral("processDisclosurePdfFiles"))[0].args;
    EXPECT_EQ(Json::parse(args[0].toStdString()),
              Json::parse(R"js([{"name": "a.pdf", "content_base64": "JVBERg=="}])js"));
    EXPECT_EQ(args[1], QStringLiteral("19800131"));

    // The staged session becomes a tab and is selected.
    m_page.bridge.answers[QStringLiteral("disclosure_tabs_lite")] = QString::fromUtf8(
        R"js({"customers": [{"code": "12", "name": "홍길동", "is_temp_session": false},
            {"code": "__temp_records__:s2", "name": "이몽룡 (임시)", "is_temp_session": true, "temp_source": "disclosure_pdf_upload"
}]
})js");
    // The staging answers with the records page's tab list, which leaves this page's uploads out,
    // and names the staged session and each skipped file.
    emit m_page.bridge.dataReady(QStringLiteral("records"), QStringLiteral(R"js({"customers": [], "default_tabs": [],
            "staged": {"code": "__temp_records__:s2", "temp_source": "disclosure_pdf_upload"},
            "skipped_files": [{"name": "투약.xlsx", "reason": "읽을 수 있는 프로그램이 없음"}]})js"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.da-tab.is-active')?.dataset.code === '__temp_records__:s2'")));
    EXPECT_EQ(texts(".da-skipped"),
              Json::parse(R"js(["확인 필요 가져오지 못한 파일 1개: 투약.xlsx (읽을 수 있는 프로그램이 없음)"])js"));
}

TEST_F(DisclosurePage, CopyingSaysWhatWasCopiedAndTheCountsReadApart) {
    click(".group-actions button");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--success')")));
    EXPECT_EQ(texts(".ovra-toast--success .ovra-toast__text"), Json::parse(R"js(["요약을 복사했습니다."])js"));
    m_page.bridge.clipboard_answer = false;
    click(".group-actions button:last-child");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--error')")));
    EXPECT_EQ(texts(".ovra-toast--error .ovra-toast__text"),
              Json::parse(R"js(["상세 내용을 복사하지 못했습니다."])js"));
    // In the stored report (no page styles) a badge and its number are apart.
    EXPECT_EQ(texts(".da-count"), Json::parse(R"js(["고지 필요 1건", "검토 필요 1건", "해당 없음 1건"])js"));
}

}  // namespace

// A result of 3,000 diseases: every third must be disclosed, every seventh has two drugs, so the
// rows differ in height and the verdicts reorder them.
constexpr int kManyDiseases = 3000;

Json many_diseases_result() {
    Json many = stored_result();
    many["result"]["criteria"] = "3n5_simple";
    many["result"]["criteria_label"] = "3N5 간편심사";
    many["meta"]["criteria"] = "3n5_simple";
    many["result"]["stage1"][0]["review_candidates"] = Json::array();
    Json diseases = Json::array();
    for (int i = 0; i < kManyDiseases; ++i) {
        Json disease = {{"code", "K" + std::to_string(10000 + i)},
                        {"name", "질환 " + std::to_string(i)},
                        {"category", "chronic"},
                        {"disclosure_flags", i % 3 == 0 ? Json::array({"5년_7일이상치료"}) : Json::array()},
                        {"visit_days_5y", i},
                        {"med_days_5y", 2 * i},
                        {"first_date", "2022-01-01"}};
        if (i % 7 == 0)
            disease["matched_medications"] =
                Json::array({Json{{"name", "가약" + std::to_string(i)}}, Json{{"name", "나약" + std::to_string(i)}}});
        diseases.push_back(std::move(disease));
    }
    many["result"]["stage1"][0]["diseases"] = std::move(diseases);
    return many;
}

// The rows as the page has them in order, each as the texts of its cells: the musts first.
Json many_diseases_rows() {
    Json rows = Json::array();
    for (const bool must : {true, false}) {
        for (int i = 0; i < kManyDiseases; ++i) {
            if ((i % 3 == 0) != must)
                continue;
            std::string drugs = i % 7 == 0 ? "가약" + std::to_string(i) + "나약" + std::to_string(i) : "";
            const auto thousands = [](int n) {
                std::string text = std::to_string(n);
                for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3)
                    text.insert(static_cast<size_t>(at), ",");
                return text;
            };
            rows.push_back(Json::array({must ? "고지 필요" : "해당 없음",
                                        "K" + std::to_string(10000 + i) + " 질환 " + std::to_string(i),
                                        must ? "5년 이내 7일이상치료" : "-", thousands(i) + "일",
                                        thousands(2 * i) + "일" + drugs, "-", "2022-01-01"}));
        }
    }
    return rows;
}

class ManyDiseases : public DisclosurePage {
protected:
    void SetUp() override {
        DisclosurePage::SetUp();
        m_page.bridge.disclosure_results[QStringLiteral("12|3n5_simple")] =
            QString::fromStdString(many_diseases_result().dump());
        m_page.eval(
            QStringLiteral("(s => { s.value = '3n5_simple'; s.dispatchEvent(new Event('change', {bubbles: true})); })"
                           "(document.querySelector('select[name=criteria]')); 0"));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.da-table tr[data-code=K10000]')")));
    }

    // The drawn rows once they cover the window scrolled to `where` (scrolled there again while
    // waiting: rows measured on the way change the spacers), and reach the list's end when
    // `to_end`: their first row's code, their count, the row in the window's middle and the
    // texts of their cells.
    Json drawn_after_scroll(const char* where, bool to_end = false) {
        const QString rows =
            QStringLiteral("[...document.querySelectorAll('.da-table tbody tr:not(.ovra-table__spacer)')]");
        const QString covers = QStringLiteral(
                                   "(rows => rows.length > 0 && "
                                   "(rows[0].getBoundingClientRect().top <= 0 || !rows[0].previousElementSibling) && "
                                   "(%2 || rows.at(-1).getBoundingClientRect().bottom >= innerHeight) && "
                                   "(!%2 || !rows.at(-1).nextElementSibling))(%1)")
                                   .arg(rows, to_end ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_TRUE(m_page.wait_until(QStringLiteral("(scrollTo(0, %1), %2)").arg(QString::fromUtf8(where), covers)))
            << where;
        return m_page.json(QStringLiteral("(rows => ({first: rows[0].dataset.code, count: rows.length,"
                                          " middle: document.elementFromPoint(innerWidth / 2, innerHeight / "
                                          "2)?.closest('tr')?.dataset.code ?? '',"
                                          " cells: rows.map(r => [...r.cells].map(c => c.textContent.trim()))}))(%1)")
                               .arg(rows));
    }

    // Where `shown` begins in the whole order; -1 when its rows are not a run of it.
    static int place_in_order(const Json& shown, const Json& all) {
        for (size_t at = 0; at + shown["cells"].size() <= all.size(); ++at) {
            if (all[at][1].get<std::string>().starts_with(shown["first"].get<std::string>() + " ")) {
                for (size_t k = 0; k < shown["cells"].size(); ++k)
                    if (shown["cells"][k] != all[at + k])
                        return -1;
                return static_cast<int>(at);
            }
        }
        return -1;
    }
};

// Scrolled to its start, its middle and its end, the table shows the rows in their order with
// their texts, and never more than a screen of them with a few beyond.
TEST_F(ManyDiseases, TheWindowedTableShowsTheSameRowsWhereverItIsScrolled) {
    const Json all = many_diseases_rows();
    EXPECT_EQ(texts(".da-count strong"), Json::parse(R"js(["1000", "0", "2000"])js"));

    const Json first = drawn_after_scroll("0");
    EXPECT_EQ(place_in_order(first, all), 0) << first.dump();

    const Json middle = drawn_after_scroll(
        "(b => b.getBoundingClientRect().top + scrollY + b.getBoundingClientRect().height / 2 - innerHeight / 2)"
        "(document.querySelector('.da-table tbody'))");
    const int at = place_in_order(middle, all);
    EXPECT_GT(at, 0) << middle.dump();
    // The row in the middle of the window is one of the middle of the list.
    int centre = -1;
    for (size_t k = 0; k < all.size(); ++k)
        if (all[k][1].get<std::string>().starts_with(middle["middle"].get<std::string>() + " "))
            centre = static_cast<int>(k);
    EXPECT_GT(centre, kManyDiseases * 2 / 5) << middle["middle"];
    EXPECT_LT(centre, kManyDiseases * 3 / 5) << middle["middle"];

    const Json last = drawn_after_scroll("document.documentElement.scrollHeight", true);
    const int from = place_in_order(last, all);
    EXPECT_EQ(from + static_cast<int>(last["count"].get<int>()), kManyDiseases) << last.dump();
    EXPECT_EQ(last["cells"].back(), all.back());

    for (const Json* shown : {&first, &middle, &last})
        EXPECT_LE((*shown)["count"].get<int>(), 60);
    // The whole page stays a few hundred elements, the table's rows included.
    EXPECT_LT(m_page.eval(QStringLiteral("document.getElementsByTagName('*').length")).toInt(), 1000);
}

// Saved, previewed or printed, the report holds every row shown, in order, though the page draws
// only a window of them.
TEST_F(ManyDiseases, TheReportHoldsEveryRow) {
    m_page.eval(
        QStringLiteral("[...document.querySelectorAll('.da-report-actions button')]"
                       ".find(b => b.textContent.trim() === 'HTML 저장').click(); 0"));
    click("[data-a4-preview]");
    ASSERT_TRUE(wait_for_call("saveDisclosureReportHtmlForCriteria"));
    ASSERT_TRUE(wait_for_call("previewHtmlPdf"));
    const std::string body =
        m_page.bridge.calls_of(QStringLiteral("saveDisclosureReportHtmlForCriteria"))[0].args[1].toStdString();
    const std::string paper = m_page.bridge.calls_of(QStringLiteral("previewHtmlPdf"))[0].args[1].toStdString();
    for (const std::string* text : {&body, &paper}) {
        std::vector<std::string> codes;
        for (size_t at = text->find("<tr data-code=\""); at != std::string::npos;
             at = text->find("<tr data-code=\"", at + 1))
            codes.push_back(text->substr(at + 15, 6));
        ASSERT_EQ(codes.size(), static_cast<size_t>(kManyDiseases));
        EXPECT_EQ(codes.front(), "K10000");
        EXPECT_EQ(codes[999], "K12997");
        EXPECT_EQ(codes[1000], "K10001");
        EXPECT_EQ(codes.back(), "K12999");
        EXPECT_EQ(text->find("ovra-table__spacer"), std::string::npos);
        EXPECT_NE(text->find("<strong>K12996</strong> 질환 2996"), std::string::npos);
    }
    // The page itself still draws a window of them.
    EXPECT_LE(m_page.eval(QStringLiteral("document.querySelectorAll('.da-table tbody tr').length")).toInt(), 62);
}
