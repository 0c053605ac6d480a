// The records page in a real web view against the fake bridge: the tab list first and one
// workspace per opened tab, the record dashboard, visits grouped with their fee lines, surgery
// exclusion and undo, the upload that asks for the birth date (in the forms planners type),
// shows page progress and names the files it skipped, and the session actions.

#include <QString>

#include <gtest/gtest.h>

#include "app/bridge/page_desk.h"
#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

// One customer and one temporary session, as the workspace sends them.
const char* const WORKSPACE = R"j({
  "customers": [
    {"code": "__temp_records__:s1", "name": "김임시 (임시)", "is_temp_session": true, "temp_session_id": "s1",
     "person": "김임시",
     "basic_rows": [], "detail_rows": [], "surgery_rows": [], "prescription_rows": [],
     "dashboard": {"title": "김임시 (임시) 전체요약", "summary": {}, "year_chart": [], "department_chart": [],
                   "disease_chart": [], "highlights": {}}},
    {"code": "17", "name": "홍길동", "is_temp_session": false,
     "basic_rows": [
       {"id": "b1", "date": "2024-05-02", "hospital_name": "서울내과의원", "department": "내과",
        "disease_code": "I10", "disease_name": "고혈압", "visit_type": "외래", "visit_days": "1", "amount": "12000"},
       {"id": "b2", "date": "2024-03-01", "hospital_name": "서울내과의원", "department": "내과",
        "disease_code": "I10", "disease_name": "고혈압", "visit_type": "외래", "visit_days": "2", "amount": "8000"},
       {"id": "b3", "date": "2023-11-20", "hospital_name": "연세정형외과의원", "department": "정형외과",
        "disease_code": "M54", "disease_name": "요통", "visit_type": "입원", "visit_days": "3", "amount": "1230000"}],
     "detail_rows": [
       {"id": "d1", "date": "2024-05-02", "hospital_name": "서울내과의원", "treatment_detail": "검사료",
        "code_name": "일반혈액검사", "dose": "1", "daily_count": "2", "days": "3"},
       {"id": "d2", "date": "2023-11-20", "hospital_name": "연세정형외과의원", "treatment_detail": "처치 및 수술료",
        "code_name": "척추고정술", "dose": "1", "daily_count": "1", "days": "1"}],
     "surgery_rows": [
       {"id": "d2", "date": "2023-11-20", "hospital_name": "연세정형외과의원", "surgery_event_label": "척추고정술",
        "code_name": "척추고정술", "disease_code": "M54", "disease_name": "요통", "surgery_tier": "2종",
        "surgery_evidence_details": ["척추고정술", "고정"], "surgery_evidence_count": 2}],
     "prescription_rows": [
       {"id": "p1", "date": "2024-05-02", "drug_name": "노바스크정5mg", "ingredient": "amlodipine", "days": "30",
        "hospital_name": "서울내과의원", "pharmacy": "온누리약국"}],
     "dashboard": {
       "title": "홍길동 전체요약",
       "summary": {"visit_count": 3, "total_amount": 1250000, "self_paid": 250000, "total_days": 6,
                   "tertiary_count": 0, "surgery_count": 1, "procedure_count": 0, "car_count": 0},
       "year_chart": [{"label": "2023", "count": 1, "amount": 1230000}, {"label": "2024", "count": 2, "amount": 20000}],
       "department_chart": [{"label": "내과", "count": 2, "amount": 20000}, {"label": "정형외과", "count": 1, "amount": 1230000}],
       "disease_chart": [{"label": "요통", "count": 1, "amount": 1230000}],
       "highlights": {"max_amount": {"date": "2023-11-20", "hospital_name": "연세정형외과의원", "disease_name": "요통",
                                     "amount": "1230000"}}}}
  ],
  "default_tabs": ["김임시 (임시)", "홍길동"]
})j";

const char* const PASSWORD_WRONG = "PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요.";

// The tab list of a workspace: its entries without their rows.
Json tab_list(const Json& workspace) {
    Json customers = Json::array();
    for (const Json& entry : workspace["customers"]) {
        Json tab = Json::object();
        for (const char* key : {"code", "name", "is_temp_session", "temp_session_id", "person"})
            if (entry.contains(key))
                tab[key] = entry[key];
        customers.push_back(tab);
    }
    return Json{{"customers", customers}, {"default_tabs", Json::array()}, {"lite", true}};
}

class RecordsPage : public ::testing::Test {
protected:
    explicit RecordsPage(QSize size = QSize(1366, 768)) : m_page(size) {}
    void load(bool with_workspace = true) {
        // A test that served its own book keeps it.
        if (!m_page.bridge.answers.contains(QStringLiteral("records_tabs_lite")))
            m_page.bridge.answers[QStringLiteral("records_tabs_lite")] =
                QStringLiteral(R"({"customers": [], "default_tabs": [], "lite": true})");
        if (with_workspace)
            serve(Json::parse(WORKSPACE));
        ASSERT_TRUE(m_page.load("records.html", QStringLiteral("embed=1"))) << "records page did not load";
        ASSERT_TRUE(ovra::testing::wait_until(
            [&] { return !m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty(); }, 10000));
    }
    QString text(const QString& selector) {
        return m_page
            .eval(QStringLiteral("document.querySelector(%1)?.textContent.trim() ?? null").arg(quoted(selector)))
            .toString();
    }
    void click(const QString& selector) {
        m_page.eval(QStringLiteral("document.querySelector(%1).click(); 0").arg(quoted(selector)));
    }
    // Clicks the first button whose text is `label`.
    void click_button(const QString& label) {
        m_page.eval(
            QStringLiteral("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === %1).click(); 0")
                .arg(quoted(label)));
    }
    bool wait_for_calls(const QString& slot, size_t count) {
        return ovra::testing::wait_until([&] { return m_page.bridge.calls_of(slot).size() >= count; }, 5000);
    }
    static QString quoted(const QString& value) { return QString::fromStdString(Json(value.toStdString()).dump()); }
    // The tab list answers the page's first request; each entry's workspace waits for its tab.
    void serve(const Json& workspace) {
        m_page.bridge.answers[QStringLiteral("records_tabs_lite")] = QString::fromStdString(tab_list(workspace).dump());
        for (const Json& entry : workspace["customers"])
            m_page.bridge.record_workspaces[QStringLiteral("code:") + QString::fromStdString(entry["code"])] =
                QString::fromStdString(entry.dump());
    }
    // The tab keys of the first views asked for.
    std::vector<QString> asked_workspaces() {
        std::vector<QString> keys;
        for (const Json& request : requests())
            if (!request.contains("part"))
                keys.push_back(QString::fromStdString(request["key"]));
        return keys;
    }
    std::vector<Json> requests() {
        std::vector<Json> out;
        for (const SlotCall& call : m_page.bridge.calls_of(QStringLiteral("requestRecordWorkspace")))
            out.push_back(Json::parse(call.args[0].toStdString()));
        return out;
    }
    void select_tab(const QString& name) {
        ASSERT_TRUE(m_page.wait_until(
            QStringLiteral("[...document.querySelectorAll('.rec-tab')].some(t => t.textContent.includes(%1))")
                .arg(quoted(name))));
        m_page.eval(QStringLiteral(
                        "[...document.querySelectorAll('.rec-tab')].find(t => t.textContent.includes(%1)).click(); 0")
                        .arg(quoted(name)));
    }
    void drop(const QString& files_script, const QString& zone = QStringLiteral(".ovra-dropzone")) {
        m_page.eval(QStringLiteral(R"((() => {
          const zone = document.querySelector('%2');
          const data = new DataTransfer();
          for (const file of %1) data.items.add(file);
          for (const type of ['dragenter', 'dragover', 'drop'])
            zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
          return 0;
        })())")
                        .arg(files_script, zone));
    }

    PageHarness m_page;
};

// Beside the widest sidebar of a 1366x768 window the page has 1046 pixels.
class RecordsPageBesideTheSidebar : public RecordsPage {
protected:
    RecordsPageBesideTheSidebar() : RecordsPage(QSize(1366 - 320, 768)) {}
};

TEST_F(RecordsPage, AnEmptyBookSaysWhyAndAsksOnlyForTheTabList) {
    load(false);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('.ovra-state__title')?.textContent === '진료기록이 있는 고객이 없습니다.'")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")),
              (std::vector<SlotCall>{{QStringLiteral("pageRenderReady"), {QStringLiteral("records")}}}));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getRecordsTabsLite")).size(), 1u);
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("getRecords")).empty());
    EXPECT_TRUE(asked_workspaces().empty());
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__scope")), QStringLiteral("고객을 선택하세요"));
}

// The answer to the first request arrives before the page's script has gone on: it is not lost.
TEST_F(RecordsPage, AnAnswerThatComesBeforeTheListenerIsNotLost) {
    m_page.bridge.answer_at_once = true;
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.rec-tab').length === 2")));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '김임시 (임시) 전체요약'")));
}

TEST_F(RecordsPage, OnlyTheOpenedTabsWorkspaceIsAskedForAndTakenByThePage) {
    load();
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '김임시 (임시) 전체요약'")));
    EXPECT_EQ(asked_workspaces(), std::vector<QString>{QStringLiteral("code:__temp_records__:s1")});
    select_tab(QStringLiteral("홍길동"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '홍길동 전체요약'")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("takeRecordWorkspace")),
              (std::vector<SlotCall>{{QStringLiteral("takeRecordWorkspace"), {QStringLiteral("t1.c")}},
                                     {QStringLiteral("takeRecordWorkspace"), {QStringLiteral("t2.c")}}}));
    // Another page's answer for the same person is that page's to take.
    emit m_page.bridge.dataReady(QStringLiteral("records_workspace_ready"),
                                 QStringLiteral(R"({"key": "code:17", "ticket": "w9", "ok": true})"));
    // Back to a tab already opened: drawn from what the page kept.
    select_tab(QStringLiteral("김임시"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '김임시 (임시) 전체요약'")));
    EXPECT_EQ(asked_workspaces().size(), 2u);
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("takeRecordWorkspace")).size(), 2u);

    // A change to 홍길동's files drops what the page kept of him; his tab asks again when open.
    emit m_page.bridge.dataReady(QStringLiteral("records_changed"), QStringLiteral(R"({"keys": ["code:17"]})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("getRecordsTabsLite"), 2));
    EXPECT_EQ(asked_workspaces().size(), 2u);
    select_tab(QStringLiteral("홍길동"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("requestRecordWorkspace"), 3));
    EXPECT_EQ(asked_workspaces().back(), QStringLiteral("code:17"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '홍길동 전체요약'")));

    // A workspace that cannot be built says so and offers to ask again.
    m_page.bridge.record_workspace_errors[QStringLiteral("code:17")] = QStringLiteral("파일을 읽을 수 없습니다.");
    emit m_page.bridge.dataReady(QStringLiteral("records_changed"), QStringLiteral(R"({"keys": ["code:17"]})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("requestRecordWorkspace"), 4));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-state--error')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-state--error .ovra-state__title")),
              QStringLiteral("홍길동의 진료기록을 불러오지 못했습니다."));
    EXPECT_EQ(text(QStringLiteral(".ovra-state--error .ovra-state__message")),
              QStringLiteral("파일을 읽을 수 없습니다."));
    click(QStringLiteral(".ovra-state--error button"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("requestRecordWorkspace"), 5));
}

// The open tab's session is closed elsewhere; the planner opens another tab the moment the tabs
// without it appear, and that tab stays open.
TEST_F(RecordsPage, ATabOpenedAsTheListLosesTheOpenOneStaysOpen) {
    Json workspace = Json::parse(WORKSPACE);
    Json other = workspace["customers"][1];
    other["code"] = "18";
    other["name"] = "이영희";
    other["dashboard"]["title"] = "이영희 전체요약";
    workspace["customers"].push_back(other);
    serve(workspace);
    load(false);
    select_tab(QStringLiteral("홍길동"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '홍길동 전체요약'")));
    workspace["customers"].erase(1);
    m_page.act_as_it_appears(QStringLiteral("document.querySelectorAll('.rec-tab').length === 2"),
                             QStringLiteral("[...document.querySelectorAll('.rec-tab')]"
                                            ".find(t => t.textContent.includes('이영희')).click()"));
    emit m_page.bridge.dataReady(QStringLiteral("records_tabs_lite"),
                                 QString::fromStdString(tab_list(workspace).dump()));
    ASSERT_TRUE(m_page.wait_until_acted_and_drawn());
    EXPECT_EQ(text(QStringLiteral(".rec-tab.is-active")), QStringLiteral("이영희"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '이영희 전체요약'")));
}

// The disease chart's names sit below it, each whole, at every font scale: a long one wraps
// at its spaces inside the card.
TEST_F(RecordsPage, TheDiseaseChartNamesLongDiseasesWhole) {
    Json book = Json::parse(WORKSPACE);
    book["customers"][1]["dashboard"]["disease_chart"] = Json::parse(R"([
        {"label": "담관염이 없는 담낭의 결석", "count": 2, "amount": 900000},
        {"label": "상세불명의 급성 상기도감염", "count": 3, "amount": 50000},
        {"label": "요통", "count": 1, "amount": 1230000}, {"label": "기타", "count": 4, "amount": 30000}])");
    serve(book);
    load(false);
    select_tab(QStringLiteral("홍길동"));
    for (const char* scale : {"100", "125"}) {
        SCOPED_TRACE(scale);
        m_page.eval(
            QStringLiteral("window.OvraTheme.applySettings({font_scale: '%1'}); 0").arg(QString::fromUtf8(scale)));
        ASSERT_TRUE(
            m_page.wait_until(QStringLiteral("document.querySelectorAll('[aria-label=\"상병별 진료비\"] "
                                             ".ovra-chart__label').length === 4")));
        EXPECT_EQ(m_page.json(QStringLiteral(
                      "(card => [...card.querySelectorAll('.ovra-chart__label')].map(l => { const r = "
                      "l.getBoundingClientRect(), c = card.getBoundingClientRect(); return [l.textContent, "
                      "l.scrollWidth <= l.clientWidth && r.left >= c.left && r.right <= c.right]; }))"
                      "(document.querySelector('[aria-label=\"상병별 진료비\"]'))")),
                  Json::parse(R"([["담관염이 없는 담낭의 결석", true], ["상세불명의 급성 상기도감염", true],
                                  ["요통", true], ["기타", true]])"));
        // A line ends only at a space: every line of a name is whole words of it.
        EXPECT_EQ(
            m_page.json(QStringLiteral(
                "[...document.querySelectorAll('[aria-label=\"상병별 진료비\"] .ovra-chart__label')].filter(l => {"
                " const words = l.textContent.split(' '); const text = l.firstChild; let at = 0;"
                " return words.some(w => { const r = document.createRange(); r.setStart(text, at);"
                " r.setEnd(text, at + w.length); at += w.length + 1;"
                " return new Set([...r.getClientRects()].map(b => Math.round(b.top))).size > 1; }); })"
                ".map(l => l.textContent)")),
            Json::array());
        // The swatches follow the chart's colours, "기타" grey.
        EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('[aria-label=\"상병별 진료비\"] "
                                             ".ovra-chart__swatch')].map(s => s.style.background !== '')")),
                  Json::parse("[true, true, true, true]"));
    }
}

// The disease chart as a table keeps every figure on one line with its unit, at every font
// scale: "4,532,040원" never leaves "원" on a line of its own.
TEST_F(RecordsPageBesideTheSidebar, TheDiseaseChartAsATableKeepsEachFigureWithItsUnit) {
    Json book = Json::parse(WORKSPACE);
    book["customers"][1]["dashboard"]["disease_chart"] = Json::parse(R"([
        {"label": "상세불명의 급성 상기도감염", "count": 12, "amount": 4532040},
        {"label": "요통", "count": 1, "amount": 1230000}])");
    serve(book);
    load(false);
    select_tab(QStringLiteral("홍길동"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('[aria-label=\"상병별 진료비\"] .ovra-chart__toggle')")));
    click(QStringLiteral("[aria-label=\"상병별 진료비\"] .ovra-chart__toggle"));
    for (const char* scale : {"100", "125"}) {
        SCOPED_TRACE(scale);
        m_page.eval(
            QStringLiteral("window.OvraTheme.applySettings({font_scale: '%1'}); 0").arg(QString::fromUtf8(scale)));
        ASSERT_TRUE(m_page.wait_until(
            QStringLiteral("document.querySelectorAll('[aria-label=\"상병별 진료비\"] .ovra-chart__table td.num').length === 4")));
        EXPECT_EQ(m_page.json(QStringLiteral(
                      "[...document.querySelectorAll('[aria-label=\"상병별 진료비\"] .ovra-chart__table .num')].map(c => {"
                      " const r = document.createRange(); r.selectNodeContents(c);"
                      " return [c.textContent.trim(), new Set([...r.getClientRects()].map(b => Math.round(b.top))).size]; })")),
                  Json::parse(R"([["건수", 1], ["진료비", 1], ["12건", 1], ["4,532,040원", 1], ["1건", 1],
                                  ["1,230,000원", 1]])"));
        // The names beside them wrap only at their spaces.
        EXPECT_EQ(m_page.json(QStringLiteral(
                      "[...document.querySelectorAll('[aria-label=\"상병별 진료비\"] .ovra-chart__table tbody td:first-child')]"
                      ".filter(c => { const text = c.firstChild; let at = 0;"
                      " return c.textContent.split(' ').some(w => { const r = document.createRange(); r.setStart(text, at);"
                      " r.setEnd(text, at + w.length); at += w.length + 1;"
                      " return new Set([...r.getClientRects()].map(b => Math.round(b.top))).size > 1; }); })"
                      ".map(c => c.textContent)")),
                  Json::array());
    }
}

TEST_F(RecordsPage, ShowsTheDashboardVisitsSurgeriesAndMedicationAsText) {
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.rec-tab').length === 2")));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.rec-tab')].map(t => t.textContent.trim())")),
              Json::parse(R"j(["임시김임시 (임시)", "홍길동"])j"));
    select_tab(QStringLiteral("홍길동"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '홍길동 전체요약'")));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('.rec-figure')].map(f => f.textContent.trim())")),
        Json::parse(R"(["방문3회", "총 진료비1,250,000원", "본인부담금250,000원", "내원일수6일", "상급종합병원0회",
                              "수술1건", "처치0건", "자동차보험0회"])"));
    EXPECT_EQ(text(QStringLiteral(".rec-highlight")),
              QStringLiteral("최고 진료비2023-11-20 · 연세정형외과의원 · 요통1,230,000원"));

    // The year chart draws, and its numbers are one click away as a table.
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-chart canvas').length === 3")));
    click(QStringLiteral(".ovra-chart__toggle"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-chart__table')")));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.ovra-chart__table tbody tr')].map(r => r.textContent)")),
              Json::parse(R"(["20231건1,230,000원", "20242건20,000원"])"));

    // Visits grouped by hospital and department, newest first; opening one shows its fee lines.
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.rec-visit-group__head')].map(h => h.textContent.trim())")),
              Json::parse(R"(["서울내과의원 · 내과방문 2회 · 내원 3일 · 최근 2024-05-0220,000원",
                              "연세정형외과의원 · 정형외과방문 1회 · 내원 3일 · 최근 2023-11-201,230,000원"])"));
    // The fee lines come with the first view no more: they are asked for when a group opens,
    // those of its hospital on its visit dates alone.
    EXPECT_EQ(requests().size(), asked_workspaces().size());
    click(QStringLiteral(".rec-visit-group__head"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelectorAll('.rec-visit-group__body table').length === 2")));
    EXPECT_EQ(requests().back(), Json::parse(R"({"key": "code:17", "part": "fees", "hospital": "서울내과의원",
                                                 "dates": ["2024-05-02", "2024-03-01"]})"));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.rec-visit-group__body tbody tr')].map(r => r.textContent)")),
              Json::parse(R"(["2024-05-02I10 고혈압외래1일12,000원", "2024-03-01I10 고혈압외래2일8,000원",
                              "2024-05-02검사료일반혈액검사123일"])"));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('.rec-visit-group__body table')[1].tHead.rows[0]"
                                   ".cells].map(c => c.textContent)")),
        Json::parse(R"(["진료일", "진료내역", "코드명", "1회 투약량", "횟수", "일수"])"));

    // Surgery events with their tier and evidence lines.
    EXPECT_EQ(text(QStringLiteral(".rec-surgery__head")),
              QStringLiteral("수술2종척추고정술2023-11-20 · 연세정형외과의원M54 요통"));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.rec-evidence__line')].map(l => l.textContent.trim())")),
              Json::parse(R"(["척추고정술수술에서 제외", "고정수술에서 제외"])"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('[aria-labelledby=rec-medication-title] "
                                         ".ovra-table tbody tr:not(.ovra-table__spacer)')]"
                                         ".map(r => r.textContent)")),
              Json::parse(R"(["2024-05-02노바스크정5mgamlodipine30일서울내과의원온누리약국"])"));
}

TEST_F(RecordsPage, TheVisitsOnScreenAndTheWholeWorkspaceAreExported) {
    load();
    select_tab(QStringLiteral("홍길동"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('[data-export-visits]') !== null")));
    click(QStringLiteral("[data-export-visits]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("exportRecordsScreenCsv"), 1));
    const Json sent =
        Json::parse(m_page.bridge.calls_of(QStringLiteral("exportRecordsScreenCsv"))[0].args[0].toStdString());
    EXPECT_EQ(sent["fields"], Json::parse(R"(["진료시작일", "병원명", "진단과", "주상병코드", "주상병명", "입원/외래",
                                               "내원일수", "총진료비", "자부담"])"));
    ASSERT_EQ(sent["rows"].size(), 3u);
    EXPECT_EQ(sent["rows"][2],
              Json::parse(R"({"진료시작일": "2023-11-20", "병원명": "연세정형외과의원", "진단과": "정형외과",
                                                "주상병코드": "M54", "주상병명": "요통", "입원/외래": "입원",
                                                "내원일수": "3", "총진료비": "1230000", "자부담": ""})"));
    EXPECT_EQ(sent["filename_parts"], Json::parse(R"(["홍길동", "방문내역"])"));

    // The whole book goes, whichever person's tab is open: the button says so.
    EXPECT_EQ(text(QStringLiteral("[data-export=records]")), QStringLiteral("모든 고객 진료기록 CSV"));
    click(QStringLiteral("[data-export=records]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("navigateTo"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo"))[0].args,
              QStringList{QStringLiteral("export:records")});
}

TEST_F(RecordsPage, ExcludingAndRestoringASurgeryName) {
    load();
    select_tab(QStringLiteral("홍길동"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.rec-evidence__line button')")));
    click(QStringLiteral(".rec-evidence__line button"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("excludeSurgeryEvidence"), 1));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("excludeSurgeryEvidence"))[0].args[0].toStdString()),
              Json::parse(R"({"target": "척추고정술", "source": "records", "match_type": "exact",
                              "metadata": {"hospital_name": "연세정형외과의원", "date": "2023-11-20"}})"));
    emit m_page.bridge.dataReady(QStringLiteral("records_surgery_exclusion_saved"),
                                 QStringLiteral(R"({"ok": true, "item": {"target": "척추고정술"}, "settings": {}})"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.rec-evidence__line .ovra-badge')?.textContent === '제외됨'")));
    EXPECT_EQ(text(QStringLiteral(".rec-feedback")), QStringLiteral("서버에 제외 의견을 보내는 중입니다."));
    emit m_page.bridge.dataReady(QStringLiteral("records_surgery_feedback_submitted"),
                                 QStringLiteral(R"({"ok": false, "skipped": true, "reason": "no_token"})"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.rec-feedback').textContent === '로그인 정보가 없어 "
                                         "제외 의견을 서버에 보내지 않았습니다.'")));
    EXPECT_EQ(text(QStringLiteral(".rec-feedback")),
              QStringLiteral("로그인 정보가 없어 제외 의견을 서버에 보내지 않았습니다."));
    // The open workspace is asked for again after the change.
    ASSERT_TRUE(wait_for_calls(QStringLiteral("requestRecordWorkspace"), 3));
    EXPECT_EQ(asked_workspaces().back(), QStringLiteral("code:17"));

    click_button(QStringLiteral("되돌리기"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("undoSurgeryEvidenceExclusion"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("undoSurgeryEvidenceExclusion"))[0].args,
              QStringList{QStringLiteral("척추고정술")});
    emit m_page.bridge.dataReady(
        QStringLiteral("records_surgery_exclusion_undone"),
        QStringLiteral(R"({"ok": true, "changed": true, "target": "척추고정술", "settings": {}})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.rec-evidence__line button')")));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('.rec-evidence__line .ovra-badge')")).toBool());
    // The particle follows the word: "제외 취소를", never "제외 취소을".
    emit m_page.bridge.dataReady(QStringLiteral("records_surgery_feedback_cancelled"),
                                 QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.rec-feedback')?.textContent === '제외 취소를 서버에 보냈습니다.'")));

    emit m_page.bridge.dataReady(QStringLiteral("records_surgery_exclusion_saved"),
                                 QStringLiteral(R"({"ok": false, "error": "중복 항목이 있습니다: 고정, 고정"})"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--error')?.textContent.includes('수술 "
                                         "제외 실패: 중복 항목이 있습니다: 고정, 고정')")));
}

TEST_F(RecordsPage, AProtectedUploadAsksForTheBirthDateAndShowsPageProgress) {
    load();
    drop(QStringLiteral("[new File(['%PDF-1.7'], '홍길동_기본진료내역.pdf'), new File(['a'], 'photo.png')]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 1));
    const SlotCall first = m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords"))[0];
    EXPECT_EQ(first.args[0], QStringLiteral("records-upload"));
    EXPECT_EQ(Json::parse(first.args[1].toStdString()),
              Json::parse(R"([{"name": "홍길동_기본진료내역.pdf", "content_base64": "JVBERi0xLjc="}])"));
    EXPECT_EQ(first.args[2], QString());

    emit m_page.bridge.dataReady(
        QStringLiteral("pdfPasswordVerify:records-upload"),
        QString::fromStdString(
            Json{{"ok", false}, {"error", PASSWORD_WRONG}, {"file", "홍길동_기본진료내역.pdf"}}.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal input[name=birth_date]')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal form p")),
              QStringLiteral("홍길동_기본진료내역.pdf 파일은 보호되어 있습니다. 고객의 생년월일로 파일을 엽니다."));
    const auto type_and_submit = [&](const QString& value) {
        m_page.eval(
            QStringLiteral("(i => { i.value = %1; i.dispatchEvent(new Event('input', {bubbles: true})); return 0; })"
                           "(document.querySelector('.ovra-modal input'))")
                .arg(quoted(value)));
        m_page.eval(QStringLiteral("document.querySelector('.ovra-modal form').requestSubmit(); 0"));
    };
    type_and_submit(QStringLiteral("1985-02-30"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-field__error')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-field__error")),
              QStringLiteral("생년월일을 1983-07-21 또는 19830721처럼 입력해 주세요."));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords")).size(), 1u);

    // A wrong date keeps the dialog open with the message; the date goes as its eight digits.
    type_and_submit(QStringLiteral("1999.01.01"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 2));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords"))[1].args[2], QStringLiteral("19990101"));
    emit m_page.bridge.dataReady(
        QStringLiteral("pdfPasswordVerify:records-upload"),
        QString::fromStdString(
            Json{{"ok", false}, {"error", PASSWORD_WRONG}, {"file", "홍길동_기본진료내역.pdf"}}.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [role=alert]')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal [role=alert]")), QString::fromUtf8(PASSWORD_WRONG));

    type_and_submit(QStringLiteral("850102"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("verifyPdfPasswords"), 3));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords"))[2].args[2], QStringLiteral("19850102"));
    emit m_page.bridge.dataReady(QStringLiteral("pdfPasswordVerify:records-upload"), QStringLiteral(R"({"ok": true})"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("processRecordPdfFiles"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("processRecordPdfFiles"))[0].args[1], QStringLiteral("19850102"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));

    emit m_page.bridge.progressUpdate(QStringLiteral("PDF 분석 중..."),
                                      QStringLiteral("홍길동_기본진료내역.pdf (페이지 2/5)"), 2, 5);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-progress__sub')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-progress__text")), QStringLiteral("PDF 분석 중..."));
    EXPECT_EQ(text(QStringLiteral(".ovra-progress__sub")), QStringLiteral("홍길동_기본진료내역.pdf (페이지 2/5)"));
    EXPECT_EQ(text(QStringLiteral(".ovra-progress__percent")), QStringLiteral("40%"));

    // The tab list after the staging ends the job, opens the new session's tab and names each
    // file it skipped with the reason.
    Json workspace = Json::parse(WORKSPACE);
    workspace["customers"].insert(
        workspace["customers"].begin(),
        Json::parse(R"j({"code": "__temp_records__:s2", "name": "홍길동 (임시)", "is_temp_session": true,
                                                  "temp_session_id": "s2", "dashboard": {"title": "홍길동 (임시) 전체요약"}})j"));
    serve(workspace);
    Json answer = tab_list(workspace);
    answer["skipped_files"] = Json::parse(R"([{"name": "투약이력.xlsx", "reason": "생년월일(비밀번호)이 맞지 않음"},
                                              {"name": "목록.xls", "reason": "투약이력 파일 형식이 아님"}])");
    emit m_page.bridge.dataReady(QStringLiteral("records"), QString::fromStdString(answer.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-progress')")));
    EXPECT_EQ(text(QStringLiteral(".rec-tab.is-active")), QStringLiteral("임시홍길동 (임시)"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '홍길동 (임시) 전체요약'")));
    EXPECT_EQ(text(QStringLiteral(".rec-skipped")),
              QStringLiteral("확인 필요 가져오지 못한 파일 2개: 투약이력.xlsx (생년월일(비밀번호)이 맞지 않음), "
                             "목록.xls (투약이력 파일 형식이 아님)"));
}

TEST_F(RecordsPage, AFailedUploadSaysWhatHappened) {
    load();
    drop(QStringLiteral("[new File(['a,b'], '기본진료내역.csv')]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("processRecordPdfFiles"), 1));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("verifyPdfPasswords")).empty());
    emit m_page.bridge.dataReady(QStringLiteral("records_stage_failed"),
                                 QStringLiteral("지원하지 않는 파일 형식입니다."));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.rec-upload .rec-error')")));
    EXPECT_EQ(text(QStringLiteral(".rec-upload .rec-error")),
              QStringLiteral("진료기록 파일을 가져오지 못했습니다: 지원하지 않는 파일 형식입니다."));
}

// A long upload whose text never reached the native side runs no slot: the page is free again
// and says why.
TEST_F(RecordsPage, AnUploadWhoseTextDidNotArriveFreesThePageAndSaysWhy) {
    load();
    ASSERT_TRUE(m_page.lose_long_texts());
    drop(QStringLiteral("[new File(['a,b\\n'.repeat(900000)], '기본진료내역.csv')]"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.rec-upload .rec-error')")));
    EXPECT_EQ(text(QStringLiteral(".rec-upload .rec-error")), QStringLiteral("진료기록 파일을 가져오지 못했습니다: ") +
                                                                  QString::fromUtf8(ovra::bridge::PIECES_GONE_TEXT));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("processRecordPdfFiles")).empty());
    EXPECT_FALSE(m_page.json(QStringLiteral("document.querySelector('.rec-upload .ovra-dropzone button').disabled"))
                     .get<bool>());
}

// Files dropped on the tabs (wrapped over two rows, the drop zone pushed down) are taken as the
// drop zone takes them, and the tabs say they take them.
TEST_F(RecordsPage, FilesDroppedOnTheTabsAreTaken) {
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.rec-tabs')")));
    EXPECT_TRUE(
        m_page
            .eval(QStringLiteral("(() => { const data = new DataTransfer(); data.items.add(new File(['a'], 'a.csv'));"
                                 " const over = new DragEvent('dragover', {dataTransfer: data, bubbles: true,"
                                 " cancelable: true}); document.querySelector('.rec-tab').dispatchEvent(over);"
                                 " return over.defaultPrevented; })()"))
            .toBool());
    drop(QStringLiteral("[new File(['a,b'], '기본진료내역.csv'), new File(['x'], '메모.txt')]"),
         QStringLiteral(".rec-tab"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("processRecordPdfFiles"), 1));
    const Json items =
        Json::parse(m_page.bridge.calls_of(QStringLiteral("processRecordPdfFiles"))[0].args[0].toStdString());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["name"], "기본진료내역.csv");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.ovra-toast--warning')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-toast--warning .ovra-toast__text")),
              QStringLiteral("지원하지 않는 파일은 제외했습니다: 메모.txt"));
}

TEST_F(RecordsPage, ATemporarySessionIsSavedIntoACustomerOrClosedAfterAsking) {
    load();
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.rec-tab.is-active')?.textContent.includes('김임시')")));
    // A registered customer without records can be chosen too: the page asks for the codes and
    // names alone when the dialog opens.
    m_page.bridge.answers[QStringLiteral("customers")] =
        QStringLiteral(R"j([{"code": "21", "name": "고객B", "phone": "010-1111-2222"}])j");
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("requestCustomers")).empty());
    click_button(QStringLiteral("고객에 저장"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-modal option').length === 3")));
    ASSERT_EQ(m_page.bridge.calls_of(QStringLiteral("requestCustomers")).size(), 1u);
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("requestCustomers"))[0].args[1],
              QStringLiteral(R"(["code","name"])"));
    // No customer is 김임시: none is chosen for the planner, and 저장 waits for a pick.
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-modal option')].map(o => o.textContent)")),
        Json::parse(R"j(["고객을 선택하세요", "고객B (21)", "홍길동 (17)"])j"));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[document.querySelector('.ovra-modal select').value, "
                                   "document.querySelector('.ovra-modal__footer .ovra-button--primary').disabled]")),
        Json::parse(R"(["", true])"));
    m_page.eval(
        QStringLiteral("(s => { s.value = '17'; s.dispatchEvent(new Event('change', {bubbles: true})); return 0; })"
                       "(document.querySelector('.ovra-modal select'))"));
    click_button(QStringLiteral("저장"));
    // 김임시's records go to 홍길동 only once the planner says so.
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("[...document.querySelectorAll('.ovra-modal__body p')].pop().textContent"))
                  .toString(),
              QStringLiteral("이 파일은 김임시 님의 기록으로 보입니다. 홍길동 님에게 저장할까요?"));
    // The question starts on its safe answer: Enter alone stores nothing.
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("saveStandaloneRecordSession")).empty());
    click(QStringLiteral(".ovra-modal [data-confirm]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("saveStandaloneRecordSession"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("saveStandaloneRecordSession"))[0].args,
              (QStringList{QStringLiteral("s1"), QStringLiteral("17")}));

    click_button(QStringLiteral("세션 폐기"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-modal__body p")),
              QStringLiteral("김임시 (임시) 세션과 가져온 진료기록을 삭제합니다."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    click(QStringLiteral(".ovra-modal [data-confirm]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("closeTempRecordSession"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("closeTempRecordSession"))[0].args,
              QStringList{QStringLiteral("s1")});
}

// A session whose files name nobody ("업로드 분석", the default name) is saved without a
// question: only the person its files name is compared, never its display name.
TEST_F(RecordsPage, ASessionThatNamesNobodyIsSavedWithoutAsking) {
    Json workspace = Json::parse(WORKSPACE);
    workspace["customers"][0]["name"] = "업로드 분석 (임시)";
    workspace["customers"][0]["person"] = "";
    serve(workspace);
    load(false);
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.rec-tab.is-active')?.textContent.includes('업로드 분석')")));
    m_page.bridge.answers[QStringLiteral("customers")] = QStringLiteral("[]");
    click_button(QStringLiteral("고객에 저장"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-modal option').length === 2")));
    m_page.eval(
        QStringLiteral("(s => { s.value = '17'; s.dispatchEvent(new Event('change', {bubbles: true})); return 0; })"
                       "(document.querySelector('.ovra-modal select'))"));
    click_button(QStringLiteral("저장"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("saveStandaloneRecordSession"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("saveStandaloneRecordSession"))[0].args,
              (QStringList{QStringLiteral("s1"), QStringLiteral("17")}));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")).isNull());
}

// The customer offered once the register arrives stays while listed: a refreshed list with
// another customer of the same name first must not swap it just before 저장.
TEST_F(RecordsPage, TheOfferedCustomerStaysWhenTheListRefreshes) {
    Json workspace = Json::parse(WORKSPACE);
    workspace["customers"][0]["name"] = "홍길동";
    workspace["customers"][0]["person"] = "홍길동";
    serve(workspace);
    load(false);
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.rec-tab.is-active')?.textContent.includes('홍길동')")));
    m_page.bridge.answers[QStringLiteral("customers")] = QStringLiteral(R"j([{"code": "21", "name": "고객B"}])j");
    click_button(QStringLiteral("고객에 저장"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-modal option').length === 2")));
    const QString shown = QStringLiteral("document.querySelector('.ovra-modal select').value");
    ASSERT_TRUE(m_page.wait_until(shown + QStringLiteral(" === '17'")));

    Json refreshed = tab_list(workspace);
    refreshed["customers"].insert(refreshed["customers"].begin() + 1, Json{{"code", "09"}, {"name", "홍길동"}});
    emit m_page.bridge.dataReady(QStringLiteral("records_tabs_lite"), QString::fromStdString(refreshed.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-modal option').length === 3")));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-modal option')].map(o => o.textContent)")),
        Json::parse(R"j(["고객B (21)", "홍길동 (09)", "홍길동 (17)"])j"));
    EXPECT_EQ(m_page.eval(shown).toString(), QStringLiteral("17"));
    click_button(QStringLiteral("저장"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("saveStandaloneRecordSession"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("saveStandaloneRecordSession"))[0].args,
              (QStringList{QStringLiteral("s1"), QStringLiteral("17")}));
}

// Until the register answers, only the tabs' people are listed and none of them is the records'
// person: none is offered, until the register lists that name.
TEST_F(RecordsPage, AFirstListedOfferGivesWayToTheNameTheRegisterBrings) {
    Json workspace = Json::parse(WORKSPACE);
    workspace["customers"][0]["name"] = "홍길동";
    workspace["customers"][0]["person"] = "홍길동";
    workspace["customers"][1]["name"] = "김영희";
    serve(workspace);
    load(false);
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.rec-tab.is-active')?.textContent.includes('홍길동')")));
    m_page.bridge.hold_customers = true;
    m_page.bridge.answers[QStringLiteral("customers")] = QStringLiteral(R"j([{"code": "21", "name": "홍길동"}])j");
    click_button(QStringLiteral("고객에 저장"));
    const QString shown = QStringLiteral("document.querySelector('.ovra-modal select')?.value");
    ASSERT_TRUE(m_page.wait_until(shown + QStringLiteral(" === ''")));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("requestCustomers"), 1));
    m_page.bridge.release_last_customers();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-modal option').length === 2")));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-modal option')].map(o => o.textContent)")),
        Json::parse(R"j(["김영희 (17)", "홍길동 (21)"])j"));
    ASSERT_TRUE(m_page.wait_until(shown + QStringLiteral(" === '21'")));
    click_button(QStringLiteral("저장"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("saveStandaloneRecordSession"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("saveStandaloneRecordSession"))[0].args,
              (QStringList{QStringLiteral("s1"), QStringLiteral("21")}));
}

TEST_F(RecordsPage, FiveThousandPeopleAreFoundByNameInsteadOfListedAsTabs) {
    Json customers = Json::array();
    for (int i = 1; i <= 5000; ++i)
        customers.push_back(
            Json{{"code", std::to_string(i)}, {"name", "고객" + std::to_string(i)}, {"is_temp_session", false}});
    // The answer to the page's own first request: a list sent before it would be replaced by it.
    m_page.bridge.answers[QStringLiteral("records_tabs_lite")] =
        QString::fromStdString(Json{{"customers", customers}, {"default_tabs", Json::array()}, {"lite", true}}.dump());
    load(false);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.rec-tab').length === 12")));
    EXPECT_EQ(text(QStringLiteral(".rec-tab-search .muted")), QStringLiteral("진료기록이 있는 5,000명 중 12명 표시"));
    m_page.eval(
        QStringLiteral("(i => { i.value = '4999'; i.dispatchEvent(new Event('input', {bubbles: true})); return 0; })"
                       "(document.querySelector('.rec-tab-search input'))"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.rec-tab').length === 2")));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.rec-tab')].map(t => t.textContent.trim())")),
              Json::parse(R"(["고객1", "고객4999"])"));
    select_tab(QStringLiteral("고객4999"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.rec-tab.is-active')?.textContent.trim() === '고객4999'")));
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__scope")), QStringLiteral("고객4999"));
}

// A pharmacy is named as one, and an empty recent medication says why it is empty.
// A long record opens with its first twenty surgeries; each "더 보기" adds twenty more.
TEST_F(RecordsPage, ALongSurgeryListOpensWithItsFirstTwentyAndShowsMoreOnAsking) {
    Json workspace = Json::parse(WORKSPACE);
    Json& person = workspace["customers"][1];
    const Json surgery = person["surgery_rows"][0];
    person["surgery_rows"] = Json::array();
    for (int i = 0; i < 45; ++i) {
        Json row = surgery;
        row["id"] = "s" + std::to_string(i);
        person["surgery_rows"].push_back(row);
    }
    serve(workspace);
    load(false);
    select_tab(QStringLiteral("홍길동"));
    const QString count = QStringLiteral("document.querySelectorAll('.rec-surgery').length");
    ASSERT_TRUE(m_page.wait_until(count + QStringLiteral(" === 20")));
    EXPECT_EQ(text(QStringLiteral(".rec-surgeries__more")), QStringLiteral("수술 내역 더 보기 (20건 / 남은 25건)"));
    EXPECT_EQ(text(QStringLiteral("#rec-surgery-title + .muted")), QStringLiteral("45건"));
    // The first view brought twenty; each further twenty is asked for when wanted.
    EXPECT_EQ(requests().size(), asked_workspaces().size());
    click(QStringLiteral(".rec-surgeries__more"));
    ASSERT_TRUE(m_page.wait_until(count + QStringLiteral(" === 40")));
    EXPECT_EQ(requests().back(), Json::parse(R"({"key": "code:17", "part": "surgeries", "offset": 20, "limit": 20})"));
    EXPECT_EQ(m_page
                  .eval(QStringLiteral("document.querySelectorAll('.rec-surgery')[20].textContent === "
                                       "document.querySelectorAll('.rec-surgery')[0].textContent"))
                  .toBool(),
              true);
    EXPECT_EQ(text(QStringLiteral(".rec-surgeries__more")), QStringLiteral("수술 내역 더 보기 (5건 / 남은 5건)"));
    click(QStringLiteral(".rec-surgeries__more"));
    ASSERT_TRUE(
        m_page.wait_until(count + QStringLiteral(" === 45 && !document.querySelector('.rec-surgeries__more')")));
    EXPECT_EQ(requests().back(), Json::parse(R"({"key": "code:17", "part": "surgeries", "offset": 40, "limit": 20})"));
}

TEST_F(RecordsPage, PharmaciesAndAnEmptyRecentMedicationAreNamedForWhatTheyAre) {
    Json workspace = Json::parse(WORKSPACE);
    Json& person = workspace["customers"][1];
    person["basic_rows"].push_back(Json::parse(R"({"id": "b4", "date": "2024-05-02", "hospital_name": "온누리약국",
        "department": "", "visit_type": "외래", "visit_days": "1", "amount": "3000"})"));
    person["prescription_rows"] = Json::array();
    person["prescription_total"] = 14;
    serve(workspace);
    load(false);
    select_tab(QStringLiteral("홍길동"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.rec-visit-group__title').length === 3")));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.rec-visit-group__title')].map(t => t.textContent.trim())")),
              Json::parse(R"(["서울내과의원 · 내과", "온누리약국 · 약국", "연세정형외과의원 · 정형외과"])"));
    const QString empty = QStringLiteral("[aria-labelledby=rec-medication-title] .ovra-state__");
    EXPECT_EQ(text(empty + QStringLiteral("title")), QStringLiteral("최근 3개월 투약 이력이 없습니다."));
    EXPECT_EQ(text(empty + QStringLiteral("message")),
              QStringLiteral("가져온 투약 기록 14건은 모두 3개월보다 오래되어 이 표에 넣지 않았습니다."));
}

// A temporary session made from a prescription PDF and a workbook whose nine lines are all
// older than the window says so, as a saved customer's card does; one with none read asks for
// the files.
TEST_F(RecordsPage, ATemporarySessionsOldMedicationIsToldFromNone) {
    Json workspace = Json::parse(WORKSPACE);
    Json second = workspace["customers"][0];
    second["code"] = "__temp_records__:s2";
    second["name"] = "이빈칸 (임시)";
    second["temp_session_id"] = "s2";
    second["dashboard"]["title"] = "이빈칸 (임시) 전체요약";
    second["prescription_total"] = 0;
    workspace["customers"][0]["prescription_total"] = 9;
    workspace["customers"].push_back(second);
    serve(workspace);
    load(false);
    const QString empty = QStringLiteral("[aria-labelledby=rec-medication-title] .ovra-state__");
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '김임시 (임시) 전체요약' && "
                       "!!document.querySelector(%1)")
            .arg(quoted(empty + QStringLiteral("title")))));
    EXPECT_EQ(text(empty + QStringLiteral("title")), QStringLiteral("최근 3개월 투약 이력이 없습니다."));
    EXPECT_EQ(text(empty + QStringLiteral("message")),
              QStringLiteral("가져온 투약 기록 9건은 모두 3개월보다 오래되어 이 표에 넣지 않았습니다."));

    select_tab(QStringLiteral("이빈칸"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('#rec-dashboard-title')?.textContent === '이빈칸 (임시) 전체요약'")));
    EXPECT_EQ(text(empty + QStringLiteral("title")), QStringLiteral("투약 이력이 없습니다."));
    EXPECT_EQ(text(empty + QStringLiteral("message")),
              QStringLiteral("처방조제정보 PDF나 투약이력 엑셀 파일을 가져오면 표시됩니다."));
}

}  // namespace
