// The AI medical-history analysis page in a real web view against the fake bridge: the person's
// rows taken from the records workspace into the statistics, the statistics cards, the AI
// request with its progress, cancel and failure in Korean, the answer as sections, an answer
// for a person no longer on screen, saving and reopening results, and the empty book.

#include <QString>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;

namespace {

const char* const TABS = R"({"customers": [
  {"code": "temp_20260301_1", "name": "업로드 1", "is_temp_session": true, "temp_session_id": "20260301_1"},
  {"code": "1", "name": "홍길동", "is_temp_session": false},
  {"code": "2", "name": "김영희", "is_temp_session": false}], "default_tabs": [], "lite": true})";

Json workspace(const char* code, const char* name, const char* disease_code) {
    return Json{
        {"code", code},
        {"name", name},
        {"basic_rows", Json::array({Json{{"date", "2025-03-02"},
                                         {"disease_code", disease_code},
                                         {"disease_name", "본태성 고혈압"},
                                         {"amount", 15000},
                                         {"visit_days", 1}}})},
        {"detail_rows", Json::array({Json{{"date", "2025-03-02"}, {"code_name", "아모디핀정"}, {"days", "30"}}})},
        {"surgery_rows", Json::array()},
        {"dashboard", Json::object()}};
}

// What the statistics worker answers for 홍길동.
const char* const STATS = R"js({
  "disease_timeline": [
    {"disease_code": "I10", "disease_name": "본태성 고혈압", "medicine_type": "양방", "visit_type": "외래",
     "total_visits": 14, "total_amount": 420000, "first_date": "2023-01", "last_date": "2025-03",
     "recent_12m_visits": 5, "recurrence_interval_months": 2.1, "recurrence_pattern": "만성",
     "monthly_data": [{"year": 2023, "month": 1, "visit_count": 4, "total_amount": 120000},
                      {"year": 2024, "month": 6, "visit_count": 5, "total_amount": 150000},
                      {"year": 2025, "month": 3, "visit_count": 5, "total_amount": 150000}]},
    {"disease_code": "K29", "disease_name": "위염", "medicine_type": "양방+한방", "visit_type": "외래",
     "total_visits": 2, "total_amount": 30000, "first_date": "2024-06", "last_date": "2024-06",
     "recent_12m_visits": 0, "recurrence_interval_months": null, "recurrence_pattern": "과거",
     "monthly_data": [{"year": 2024, "month": 6, "visit_count": 2, "total_amount": 30000}]}],
  "drug_history": [
    {"drug_name": "아모디핀정", "first_date": "2023-01-05", "last_date": "2025-03-02", "total_days": 420,
     "is_long_term": true, "estimated_condition": "고혈압", "atc_code": "C08", "drug_class": "칼슘채널차단제"},
    {"drug_name": "알마겔정", "first_date": "2024-06-01", "last_date": "2024-06-07", "total_days": 7,
     "is_long_term": false, "estimated_condition": "", "atc_code": "", "drug_class": ""}],
  "summary": {"total_visits": 16, "total_amount": 450000, "total_self_paid": 135000, "annual_self_paid_avg": 45000,
    "surgery_count": 1, "procedure_count": 0, "procedure_categories": [], "hospitalization_count": 0,
    "tertiary_count": 2, "date_range": "2023-01 ~ 2025-03", "active_disease_count": 1,
    "chronic_kcd_list": ["I10 본태성 고혈압"], "chronic_kcd_count": 1, "long_term_drug_count": 1,
    "estimated_chronic_conditions": ["고혈압"], "uninsurable_signals": [], "dialysis_treatment_count": 0,
    "has_mental_health_history": false, "mental_health_kcd_list": [], "psychiatric_drug_count": 0,
    "recent_psychiatric_episode": false, "psychiatric_drug_classes": [], "last_psychiatric_visit": null,
    "risk_level": "고위험", "risk_factors": ["수술이력(1건)", "상급병원이력(2건)", "장기복용약물(1종)", "만성KCD(1개)"]},
  "surgery_tiers": [{"tier": "1종", "count": 1}],
  "reference_date": "2026-03-01"})js";

const char* const ANSWER =
    "## 종합 의견\n최근 3년간 **고혈압**으로 꾸준히 진료를 받았습니다.\n\n"
    "## 주요 질환\n- 고혈압: 장기 복약 중\n- 위염: 단기 치료 후 재발 없음\n\n"
    "## 보험 설계 시 참고\n1. 고혈압 관련 고지 여부를 확인하세요.";

class AiAnalysisPage : public ::testing::Test {
protected:
    void SetUp() override {
        m_page.bridge.answers[QStringLiteral("records_tabs_lite")] = QString::fromUtf8(TABS);
        m_page.bridge.answers[QStringLiteral("aiAnalysisSessions")] = QStringLiteral("[]");
        m_page.bridge.answers[QStringLiteral("medicalAiStats")] = QString::fromUtf8(STATS);
        m_page.bridge.record_workspaces[QStringLiteral("code:1")] =
            QString::fromStdString(workspace("1", "홍길동", "I10").dump());
        m_page.bridge.record_workspaces[QStringLiteral("code:2")] =
            QString::fromStdString(workspace("2", "김영희", "K29").dump());
    }
    void load() {
        ASSERT_TRUE(m_page.load("ai_analysis.html", QStringLiteral("embed=1"))) << "page did not load";
        ASSERT_TRUE(
            ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty(); }, 10000));
    }
    void load_with_stats() {
        load();
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.ai-summary')")));
    }
    void send(const char* action, const Json& payload) {
        emit m_page.bridge.dataReady(QString::fromUtf8(action), QString::fromStdString(payload.dump()));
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
    void pick(const QString& key) {
        m_page.eval(QStringLiteral("(() => { const s = document.querySelector('select[name=person]'); s.value = %1;"
                                   " s.dispatchEvent(new Event('change')); return 0; })()")
                        .arg(quoted(key)));
    }
    QString ai_state() {
        return m_page.eval(QStringLiteral("document.querySelector('.ai-answer')?.dataset.aiState ?? null")).toString();
    }
    bool wait_for_calls(const QString& slot, size_t count) {
        return ovra::testing::wait_until([&] { return m_page.bridge.calls_of(slot).size() >= count; }, 5000);
    }
    // Runs the AI request and waits until the page has sent it.
    void run_ai(size_t nth = 1) {
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('[data-run]').disabled")));
        click(QStringLiteral("[data-run]"));
        ASSERT_TRUE(wait_for_calls(QStringLiteral("analyzeAiWithGemini"), nth));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('[data-cancel]')")));
    }
    static QString quoted(const QString& value) { return QString::fromStdString(Json(value.toStdString()).dump()); }

    PageHarness m_page;
};

TEST_F(AiAnalysisPage, TheFirstCustomersRowsBecomeTheStatisticsShownFirst) {
    load_with_stats();
    // Listeners first, then the tab list; the first customer (not the upload) is chosen.
    // The visit and fee rows alone are asked for, taken by this request's ticket.
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("requestRecordWorkspace"))[0].args[0].toStdString()),
              Json::parse(R"({"key": "code:1", "part": "rows"})"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("takeRecordWorkspace"))[0].args,
              QStringList{QStringLiteral("t1.c")});
    const Json rows = Json::parse(m_page.bridge.calls_of(QStringLiteral("getMedicalAiStats"))[0].args[0].toStdString());
    EXPECT_EQ(rows, (Json{{"basic_rows", workspace("1", "홍길동", "I10")["basic_rows"]},
                          {"detail_rows", workspace("1", "홍길동", "I10")["detail_rows"]}}));
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__scope")), QStringLiteral("홍길동"));

    EXPECT_EQ(texts(QStringLiteral(".ai-figure")),
              Json::parse(R"js(["진료 기간2023-01 ~ 2025-03", "총 내원일수16일약국 조제일 포함", "총 진료비450,000원",
                "본인부담금135,000원", "연평균 본인부담45,000원", "입원0건", "수술1건1종 1건", "상급종합병원2건",
                "최근 12개월 진료 질환1개"])js"));
    EXPECT_EQ(text(QStringLiteral(".ai-summary .ovra-card__header .muted")), QStringLiteral("기준일 2026년 3월 1일"));
    EXPECT_EQ(text(QStringLiteral(".ai-risk__level")), QStringLiteral("고위험"));
    EXPECT_TRUE(m_page
                    .eval(QStringLiteral("document.querySelector('.ai-risk__level').classList.contains("
                                         "'ovra-badge--error')"))
                    .toBool());
    EXPECT_EQ(texts(QStringLiteral(".ai-risk__factors li")),
              Json::parse(R"js(["수술이력(1건)", "상급병원이력(2건)", "장기복용약물(1종)", "만성KCD(1개)"])js"));
    EXPECT_EQ(texts(QStringLiteral(".ai-diseases tbody tr:not(.ovra-table__spacer)")),
              Json::parse(R"js(["I10 본태성 고혈압만성14일 (5일)2023-01 ~ 2025-032.1개월양방420,000원",
                "K29 위염과거2일 (0일)2024-06 ~ 2024-06-양방+한방30,000원"])js"));
    // The per-disease visit days count the pharmacy's days as the total does, and say so.
    EXPECT_TRUE(m_page
                    .eval(QStringLiteral("[...document.querySelectorAll('.ai-diseases th')].some(th => "
                                         "th.textContent.trim() === '내원일수 전체 (12개월) · 약국 조제일 포함')"))
                    .toBool());
    // Only the long-term medicine is listed.
    EXPECT_EQ(texts(QStringLiteral(".ai-drugs tbody tr:not(.ovra-table__spacer)")),
              Json::parse(R"js(["아모디핀정고혈압칼슘채널차단제2023-01-05 ~ 2025-03-02420일"])js"));

    // The charts' numbers as tables: visit days per disease and year, and the yearly totals.
    m_page.eval(QStringLiteral("document.querySelectorAll('.ai-chart .ovra-button--text').forEach(b => b.click()); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ai-chart table').length === 2")));
    EXPECT_EQ(texts(QStringLiteral(".ai-chart:first-child tr")),
              Json::parse(R"js(["질환202320242025", "I10 본태성 고혈압455", "K29 위염020"])js"));
    EXPECT_EQ(texts(QStringLiteral(".ai-chart:last-child tbody tr")),
              Json::parse(R"js(["2023년4일120,000원", "2024년7일180,000원", "2025년5일150,000원"])js"));
}

// The yearly chart's cost axis on the right reads in 만 and 억, short enough that its title
// stands clear of the ticks.
TEST_F(AiAnalysisPage, TheCostAxisTicksAreShortAndClearOfTheirTitle) {
    Json stats = Json::parse(STATS);
    for (Json& month : stats["disease_timeline"][0]["monthly_data"])
        month["total_amount"] = month["total_amount"].get<long long>() * 400;  // 4,800만 .. 6,000만
    stats["disease_timeline"][0]["monthly_data"][2]["total_amount"] = 123000000;
    m_page.bridge.answers[QStringLiteral("medicalAiStats")] = QString::fromStdString(stats.dump());
    load_with_stats();
    const QString chart = QStringLiteral("Chart.getChart(document.querySelector('.ai-chart:last-child canvas'))");
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("!!window.Chart && !!%1 && %1.scales.amount.ticks.length > 1").arg(chart)));
    EXPECT_EQ(m_page.json(QStringLiteral("['', 0, 5000, 125000, 40000000, 100000000, 120000000, 123456789].map(v => "
                                         "%1.scales.amount.options.ticks.callback(v))")
                              .arg(chart)),
              Json::parse(R"(["0", "0", "5,000", "12.5만", "4,000만", "1억", "1.2억", "1.2억"])"));
    const Json labels = m_page.json(QStringLiteral("%1.scales.amount.ticks.map(t => t.label)").arg(chart));
    ASSERT_GT(labels.size(), 1u);
    for (const Json& label : labels)
        EXPECT_TRUE(label.get<std::string>() == "0" || label.get<std::string>().ends_with("만") ||
                    label.get<std::string>().ends_with("억"))
            << label.dump();
    // The axis has room for its widest tick and its title side by side.
    EXPECT_EQ(
        m_page
            .eval(QStringLiteral("(c => { const s = c.scales.amount, ctx = c.ctx; ctx.save(); ctx.font = "
                                 "Chart.helpers.toFont(s.options.ticks.font).string; const widest = Math.max(...s.ticks"
                                 ".map(t => ctx.measureText(t.label).width)); ctx.restore(); const title = "
                                 "Chart.helpers.toFont(s.options.title.font).lineHeight; return s.width >= widest + "
                                 "title + s.options.ticks.padding; })(%1)")
                      .arg(chart))
            .toBool(),
        true);
}

// At 1366 px beside the sidebar and the largest font, the tables keep their naming column and
// the recurrence label and leave out the rest rather than scroll sideways.
TEST_F(AiAnalysisPage, ANarrowWindowLeavesOutTheLeastNeededColumns) {
    load_with_stats();
    QWebEngineView::forPage(m_page.page())->resize(1100, 768);
    m_page.eval(
        QStringLiteral("localStorage.setItem('ovra_font_scale', '125'); window.applyFontScale();"
                       " window.dispatchEvent(new Event('ovra:fontscale')); 0"));
    const QString headers = QStringLiteral(
        "JSON.stringify([...document.querySelectorAll('%1 thead th')]"
        ".map(th => th.textContent.trim()))");
    ASSERT_TRUE(m_page.wait_until(headers.arg(QStringLiteral(".ai-diseases")) +
                                  QStringLiteral(" === '[\"질환\",\"재발 양상\",\"진료 기간\"]'")))
        << m_page.eval(headers.arg(QStringLiteral(".ai-diseases"))).toString().toStdString();
    EXPECT_EQ(m_page.eval(headers.arg(QStringLiteral(".ai-drugs"))).toString(),
              QStringLiteral(R"(["약품명","복용 기간","총 투약일수"])"));
    EXPECT_TRUE(m_page
                    .eval(QStringLiteral("[...document.querySelectorAll('.ovra-table__scroll')]"
                                         ".every(e => e.scrollWidth <= e.clientWidth)"))
                    .toBool());
}

TEST_F(AiAnalysisPage, TheAnswerShowsAsSectionsWithProgressBeforeIt) {
    load_with_stats();
    EXPECT_EQ(ai_state(), QStringLiteral("idle"));
    run_ai();
    const QString prompt = m_page.bridge.calls_of(QStringLiteral("analyzeAiWithGemini"))[0].args[0];
    for (const char* part : {"기준일: 2026-03-01", "- I10 본태성 고혈압: 내원 14일 (최근 12개월 5일)",
                             "- 아모디핀정: 2023-01-05 ~ 2025-03-02, 총 420일, 추정 질환 고혈압",
                             "- 위험도: 고위험 (수술이력(1건), 상급병원이력(2건), 장기복용약물(1종), 만성KCD(1개))",
                             "## 보험 설계 시 참고"})
        EXPECT_TRUE(prompt.contains(QString::fromUtf8(part))) << part;
    EXPECT_FALSE(prompt.contains(QStringLiteral("홍길동")));  // no name goes to the server
    EXPECT_EQ(text(QStringLiteral(".ai-answer .ovra-progress__text")), QStringLiteral("AI 분석 중..."));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('[data-run]').disabled")).toBool());

    send("aiAnalysisGemini", {{"ok", true}, {"text", ANSWER}});
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ai-answer').dataset.aiState === 'done'")));
    EXPECT_EQ(texts(QStringLiteral(".ai-answer .ovra-ai-answer__title")),
              Json::parse(R"js(["종합 의견", "주요 질환", "보험 설계 시 참고"])js"));
    EXPECT_EQ(texts(QStringLiteral(".ai-answer .ovra-ai-answer__text")),
              Json::parse(R"js(["최근 3년간 고혈압으로 꾸준히 진료를 받았습니다."])js"));
    EXPECT_EQ(
        texts(QStringLiteral(".ai-answer .ovra-ai-answer__list li")),
        Json::parse(
            R"js(["고혈압: 장기 복약 중", "위염: 단기 치료 후 재발 없음", "고혈압 관련 고지 여부를 확인하세요."])js"));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('.ai-answer .ovra-progress')")).toBool());

    // JSON in a code fence is read, never shown as it came.
    run_ai(2);
    send("aiAnalysisGemini", {{"ok", true},
                              {"text",
                               "```json\n{\"summary\": \"요약입니다.\", \"items\": [{\"disease\": \"2형 당뇨병\", "
                               "\"comment\": \"최근 5년 내 지속 "
                               "치료\"}]}\n```"}});
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ai-answer').dataset.aiState === 'done'")));
    EXPECT_EQ(texts(QStringLiteral(".ai-answer .ovra-ai-answer__section")),
              Json::parse(R"js(["요약요약입니다.", "주요 항목2형 당뇨병 — 최근 5년 내 지속 치료"])js"));
}

TEST_F(AiAnalysisPage, FailuresAreKoreanWithARetryAndCancelStopsTheRequest) {
    load_with_stats();
    struct Case {
        Json answer;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{{"ok", false}, {"error", "ai_failed"}},
         "AI 분석 서버에서 오류가 나 결과를 받지 못했습니다. 잠시 후 다시 시도해 주세요."},
        {{{"ok", false}, {"error", "500 Server Error for url: http://x/api/ai/analyze"}},
         "AI 분석 서버에서 오류가 나 결과를 받지 못했습니다. 잠시 후 다시 시도해 주세요."},
        {{{"ok", false}, {"error", "Read timed out. (read timeout=60)"}},
         "AI 분석 서버의 응답이 제한 시간 안에 오지 않았습니다. 잠시 후 다시 시도해 주세요."},
        {{{"ok", false}, {"error", "Failed to connect to 127.0.0.1 port 1: Connection refused"}},
         "AI 분석 서버에 연결하지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시도해 주세요."},
        {{{"ok", false}, {"error", "forbidden"}},
         "로그인이 만료되었거나 권한이 없어 AI 분석을 받지 못했습니다. 다시 로그인한 뒤 시도해 주세요."},
        {{{"ok", true}, {"text", nullptr}}, "AI가 분석 내용을 보내지 않았습니다. 다시 시도해 주세요."},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        run_ai(++sent);
        send("aiAnalysisGemini", c.answer);
        ASSERT_TRUE(
            m_page.wait_until(QStringLiteral("document.querySelector('.ai-answer').dataset.aiState === 'failed'")))
            << c.answer.dump();
        EXPECT_EQ(text(QStringLiteral(".ai-answer .ovra-state__message")), QString::fromUtf8(c.message))
            << c.answer.dump();
        // "다시 시도" sends the request again.
        click(QStringLiteral(".ai-answer .ovra-state__action button"));
        ASSERT_TRUE(wait_for_calls(QStringLiteral("analyzeAiWithGemini"), ++sent));
        click(QStringLiteral("[data-cancel]"));
        ASSERT_TRUE(
            m_page.wait_until(QStringLiteral("document.querySelector('.ai-answer').dataset.aiState === 'idle'")));
    }
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("cancelAiAnalysis")).size(), cases.size());
    EXPECT_EQ(text(QStringLiteral(".ai-answer__notice")), QStringLiteral("확인 필요 AI 분석을 취소했습니다."));

    // The answer of a cancelled request is not shown.
    send("aiAnalysisGemini", {{"ok", true}, {"text", ANSWER}});
    QTest::qWait(200);
    EXPECT_EQ(ai_state(), QStringLiteral("idle"));

    // A failure toast of the worker ends the wait as well.
    run_ai(++sent);
    emit m_page.bridge.toastMessage(QStringLiteral("AI 분석 실패: AI 응답이 객체가 아닙니다"), QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ai-answer').dataset.aiState === 'failed'")));

    // Back on the page after another one: the window stopped the request.
    run_ai(++sent);
    m_page.eval(QStringLiteral("window.__OVRA_ON_PAGE_SHOW__(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ai-answer').dataset.aiState === 'idle'")));
    EXPECT_EQ(text(QStringLiteral(".ai-answer__notice")),
              QStringLiteral("확인 필요 다른 화면으로 이동해 AI 분석이 중단되었습니다. 다시 실행해 주세요."));
}

TEST_F(AiAnalysisPage, AnAnswerForAPersonNoLongerOnScreenIsDropped) {
    load_with_stats();
    run_ai();
    pick(QStringLiteral("code:2"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("cancelAiAnalysis"), 1));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("getMedicalAiStats"), 2));
    EXPECT_EQ(Json::parse(m_page.bridge.calls_of(QStringLiteral("requestRecordWorkspace"))[1].args[0].toStdString()),
              Json::parse(R"({"key": "code:2", "part": "rows"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.ai-answer')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__scope")), QStringLiteral("김영희"));
    // 홍길동's answer arrives now: it is not shown for 김영희.
    send("aiAnalysisGemini", {{"ok", true}, {"text", ANSWER}});
    QTest::qWait(200);
    EXPECT_EQ(ai_state(), QStringLiteral("idle"));

    // Back to 홍길동: his statistics are kept and nothing is asked again.
    pick(QStringLiteral("code:1"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent === '홍길동'")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getMedicalAiStats")).size(), 2u);
    EXPECT_EQ(ai_state(), QStringLiteral("idle"));
}

TEST_F(AiAnalysisPage, SavedResultsAreKeptAndReopenedNewestFirst) {
    const Json saved = Json::array({Json{{"customer_code", "2"},
                                         {"customer_name", "김영희"},
                                         {"ai_result", {{"text", "## 요약\n- 위염 단기 치료"}}},
                                         {"saved_at", "2026-02-01 10:00:00"}},
                                    Json{{"customer_code", "9"},
                                         {"customer_name", "박민수"},
                                         {"ai_result", {{"text", "## 요약\n- 기록 없음"}}},
                                         {"saved_at", "2026-02-20 09:00:00"}}});
    m_page.bridge.answers[QStringLiteral("aiAnalysisSessions")] = QString::fromStdString(saved.dump());
    load_with_stats();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ai-saved__list li').length === 2")));
    EXPECT_EQ(texts(QStringLiteral(".ai-saved__list li")),
              Json::parse(R"js(["박민수2026-02-20 09:00:00열기", "김영희2026-02-01 10:00:00열기"])js"));

    // 홍길동's answer is saved with the figures it was made from.
    run_ai();
    send("aiAnalysisGemini", {{"ok", true}, {"text", ANSWER}});
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('[data-save]')")));
    Json after = saved;
    after.insert(after.begin(), Json{{"customer_code", "1"},
                                     {"customer_name", "홍길동"},
                                     {"ai_result", {{"text", ANSWER}}},
                                     {"saved_at", "2026-03-01 11:00:00"}});
    m_page.bridge.answers[QStringLiteral("aiAnalysisSessions")] = QString::fromStdString(after.dump());
    click(QStringLiteral("[data-save]"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("saveAiAnalysisSession"), 1));
    const auto args = m_page.bridge.calls_of(QStringLiteral("saveAiAnalysisSession"))[0].args;
    EXPECT_EQ(args[0], QStringLiteral("1"));
    EXPECT_EQ(Json::parse(args[1].toStdString()),
              (Json{{"text", ANSWER},
                    {"reference_date", "2026-03-01"},
                    {"risk_level", "고위험"},
                    {"risk_factors", {"수술이력(1건)", "상급병원이력(2건)", "장기복용약물(1종)", "만성KCD(1개)"}}}));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.ai-answer__saved')")));
    EXPECT_EQ(text(QStringLiteral(".ai-answer__saved")),
              QStringLiteral("저장됨 2026-03-01 11:00:00에 저장한 결과입니다."));
    EXPECT_EQ(texts(QStringLiteral(".ai-saved__name")), Json::parse(R"js(["홍길동", "박민수", "김영희"])js"));

    // Opening 김영희's result shows it with her statistics.
    click(QStringLiteral("[data-open='2']"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-page-header__scope').textContent === '김영희'")));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ai-answer')?.dataset.aiState === 'done'")));
    EXPECT_EQ(texts(QStringLiteral(".ai-answer .ovra-ai-answer__list li")), Json::parse(R"js(["위염 단기 치료"])js"));
    EXPECT_EQ(text(QStringLiteral(".ai-answer__saved")),
              QStringLiteral("저장됨 2026-02-01 10:00:00에 저장한 결과입니다."));

    // An upload's answer cannot be saved before it is a customer.
    m_page.bridge.record_workspaces[QStringLiteral("code:temp_20260301_1")] =
        QString::fromStdString(workspace("temp_20260301_1", "업로드 1", "I10").dump());
    pick(QStringLiteral("code:temp_20260301_1"));
    run_ai(2);
    send("aiAnalysisGemini", {{"ok", true}, {"text", ANSWER}});
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ai-answer').dataset.aiState === 'done'")));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('[data-save]')")).toBool());
    EXPECT_EQ(text(QStringLiteral(".ai-answer__actions")),
              QStringLiteral("업로드한 진료기록의 결과는 고객으로 저장한 뒤 보관할 수 있습니다."));
}

TEST_F(AiAnalysisPage, AnEmptyBookSaysWhereRecordsComeFrom) {
    m_page.bridge.answers[QStringLiteral("records_tabs_lite")] = QStringLiteral(R"({"customers": []})");
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.ovra-state--empty')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-state__title")), QStringLiteral("분석할 진료기록이 없습니다."));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('[data-run]').disabled")).toBool());
    click(QStringLiteral(".ovra-state__action button"));
    ASSERT_TRUE(wait_for_calls(QStringLiteral("navigateTo"), 1));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo"))[0].args, QStringList{QStringLiteral("records")});
}

TEST_F(AiAnalysisPage, AWorkspaceThatCannotBeReadOffersARetry) {
    m_page.bridge.record_workspace_errors[QStringLiteral("code:1")] =
        QStringLiteral("기본진료내역 파일을 읽을 수 없습니다.");
    load();
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.ovra-state--error')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-state__message")), QStringLiteral("기본진료내역 파일을 읽을 수 없습니다."));
    m_page.bridge.record_workspace_errors.clear();
    click(QStringLiteral(".ovra-state__action button"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!!document.querySelector('.ai-summary')")));
}

}  // namespace
