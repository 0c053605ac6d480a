// The AI medical-history analysis page: pick a customer or an uploaded session, read the
// statistics of the person's records (disease timeline, recurrence, risk level, long-term
// medication, visits and costs by year), then let the server's AI write its reading as Korean
// sections; results are kept per customer and can be opened again.
import { html, render, useEffect, useMemo, useRef, useState } from "./preact.js";
import { call, callIfPresent, navigate, on, onPageShow, onToast, pageRenderReady } from "./bridge.js";
import { askRecords } from "./record_parts.js";
import { compareCodePoints, formatDateLong, formatNumber, formatWon, formatWonShort } from "./format.js";
import { installToasts, showToast } from "./ui/toast.js";
import { EmptyState, ErrorState } from "./ui/states.js";
import { ProgressBar } from "./ui/progress.js";
import { DataTable } from "./ui/table.js";
import { applyChartTheme, loadChart, seriesColors } from "./ui/chart.js";
import { customerKey } from "./ui/customer_select.js";
import { AiAnswer, aiErrorText, aiSections } from "./ui/ai_answer.js";

const PAGE_KEY = "ai_analysis";
// The native request gives up after 60 seconds; the page waits a little longer for that answer.
const AI_TIMEOUT_MS = 75000;
const STATS_TIMEOUT_MS = 30000;
const TIMELINE_SERIES = 8;
const PROMPT_DISEASES = 30;
const PROMPT_DRUGS = 20;

const text = (value) => (value == null ? "" : String(value).trim());
const number = (value) => {
  const parsed = Number(String(value ?? "").replaceAll(",", ""));
  return Number.isFinite(parsed) ? parsed : 0;
};
const entryKeyOf = (entry) => customerKey(entry?.code, entry?.name);
const count = (value, unit) => `${formatNumber(number(value))}${unit}`;

const RISK_BADGES = { 고위험: "error", 중위험: "warning", 저위험: "success" };

// --- statistics shaped for the cards

// Visit days and amounts per year over every disease, oldest year first.
export function yearlyTotals(timeline) {
  const years = new Map();
  for (const disease of timeline ?? [])
    for (const month of disease.monthly_data ?? []) {
      const year = String(month.year);
      const sums = years.get(year) ?? { year, visits: 0, amount: 0 };
      sums.visits += number(month.visit_count);
      sums.amount += number(month.total_amount);
      years.set(year, sums);
    }
  return [...years.values()].sort((a, b) => compareCodePoints(a.year, b.year));
}

// Visit days per year of the diseases with the most visits; the others together as "기타".
export function timelineSeries(timeline, limit = TIMELINE_SERIES) {
  const diseases = [...(timeline ?? [])].sort((a, b) => number(b.total_visits) - number(a.total_visits));
  const years = yearlyTotals(timeline).map((each) => each.year);
  const perYear = (list) => years.map((year) => list.reduce((sum, disease) => sum + (disease.monthly_data ?? []).filter((m) => String(m.year) === year).reduce((s, m) => s + number(m.visit_count), 0), 0));
  const series = diseases.slice(0, limit).map((disease) => ({ label: diseaseLabel(disease), values: perYear([disease]) }));
  const rest = diseases.slice(limit);
  if (rest.length) series.push({ label: "기타", values: perYear(rest) });
  return { years, series };
}

export function diseaseLabel(disease) {
  return [text(disease?.disease_code), text(disease?.disease_name)].filter(Boolean).join(" ");
}

// The prompt the server's AI reads: the person's figures without name or other personal data,
// and the form the answer should take.
export function buildPrompt(stats) {
  const summary = stats?.summary ?? {};
  const timeline = (stats?.disease_timeline ?? []).slice(0, PROMPT_DISEASES);
  const longTerm = (stats?.drug_history ?? []).filter((drug) => drug.is_long_term).slice(0, PROMPT_DRUGS);
  const lines = [
    "당신은 보험 설계사를 돕는 진료기록 분석가입니다. 아래는 한 고객의 건강보험 진료기록에서 계산한 통계입니다(이름 등 개인정보는 빠져 있습니다).",
    `기준일: ${text(stats?.reference_date)}`,
    "",
    "[요약]",
    `- 진료 기간: ${text(summary.date_range) || "-"}`,
    `- 총 내원일수: ${number(summary.total_visits)}일, 총 진료비: ${number(summary.total_amount)}원, 본인부담금: ${number(summary.total_self_paid)}원`,
    `- 입원 ${number(summary.hospitalization_count)}건, 수술 ${number(summary.surgery_count)}건, 처치 ${number(summary.procedure_count)}건, 상급종합병원 ${number(summary.tertiary_count)}건`,
    `- 최근 12개월 진료 질환: ${number(summary.active_disease_count)}개`,
    `- 만성 질환 코드: ${(summary.chronic_kcd_list ?? []).join(", ") || "없음"}`,
    `- 장기 복용 약물로 추정한 질환: ${(summary.estimated_chronic_conditions ?? []).join(", ") || "없음"}`,
    `- 정신건강 관련 진료: ${summary.has_mental_health_history ? (summary.mental_health_kcd_list ?? []).join(", ") || "있음" : "없음"}`,
    `- 위험도: ${text(summary.risk_level) || "-"} (${(summary.risk_factors ?? []).join(", ") || "위험 요인 없음"})`,
    ...(summary.uninsurable_signals ?? []).map((signal) => `- 주의 신호: ${text(signal.signal)} (${(signal.evidence ?? []).join(", ")})`),
    "",
    "[질환별 이력]",
    ...(timeline.length
      ? timeline.map(
          (disease) =>
            `- ${diseaseLabel(disease)}: 내원 ${number(disease.total_visits)}일 (최근 12개월 ${number(disease.recent_12m_visits)}일), ${text(disease.first_date)} ~ ${text(disease.last_date)}, ${text(disease.recurrence_pattern)}, ${text(disease.visit_type)}, ${text(disease.medicine_type)}, 진료비 ${number(disease.total_amount)}원`,
        )
      : ["- 없음"]),
    "",
    "[장기 복용 약물]",
    ...(longTerm.length
      ? longTerm.map(
          (drug) =>
            `- ${text(drug.drug_name)}: ${text(drug.first_date)} ~ ${text(drug.last_date)}, 총 ${number(drug.total_days)}일${text(drug.estimated_condition) ? `, 추정 질환 ${text(drug.estimated_condition)}` : ""}${text(drug.drug_class) ? `, ${text(drug.drug_class)}` : ""}`,
        )
      : ["- 없음"]),
    "",
    "위 자료로 이 고객의 병력을 보험 설계사가 읽기 쉽게 한국어로 정리해 주세요.",
    '각 제목은 "## "로, 각 항목은 "- "로 시작하는 일반 텍스트로 답하고 JSON이나 코드 블록은 쓰지 마세요.',
    "## 종합 의견",
    "## 주요 질환",
    "## 복약과 만성 질환",
    "## 보험 설계 시 참고",
  ];
  return lines.join("\n");
}

// --- cards

function Figure({ label, value, note }) {
  return html`<div class="ai-figure">
    <span class="ai-figure__label">${label}</span>
    <span class="ai-figure__value">${value}</span>
    ${note ? html`<span class="ai-figure__note muted">${note}</span>` : null}
  </div>`;
}

// "1종 1건 · 3종 2건": the surgeries by tier, so a biopsy reads as the procedure it is.
export function surgeryTierNote(tiers) {
  return (Array.isArray(tiers) ? tiers : [])
    .filter((item) => text(item?.tier) && number(item?.count) > 0)
    .map((item) => `${text(item.tier)} ${formatNumber(number(item.count))}건`)
    .join(" · ");
}

function SummaryCard({ stats }) {
  const summary = stats.summary ?? {};
  return html`<section class="ovra-card ai-summary" aria-labelledby="ai-summary-title">
    <div class="ovra-card__header">
      <h2 id="ai-summary-title">진료 요약</h2>
      <span class="muted">기준일 ${formatDateLong(stats.reference_date, { weekday: false })}</span>
    </div>
    <div class="ai-figures">
      <${Figure} label="진료 기간" value=${text(summary.date_range) || "-"} />
      <${Figure} label="총 내원일수" value=${count(summary.total_visits, "일")} note="약국 조제일 포함" />
      <${Figure} label="총 진료비" value=${formatWon(number(summary.total_amount))} />
      <${Figure} label="본인부담금" value=${formatWon(number(summary.total_self_paid))} />
      <${Figure} label="연평균 본인부담" value=${formatWon(number(summary.annual_self_paid_avg))} />
      <${Figure} label="입원" value=${count(summary.hospitalization_count, "건")} />
      <${Figure} label="수술" value=${count(summary.surgery_count, "건")} note=${surgeryTierNote(stats.surgery_tiers)} />
      <${Figure} label="상급종합병원" value=${count(summary.tertiary_count, "건")} />
      <${Figure} label="최근 12개월 진료 질환" value=${count(summary.active_disease_count, "개")} />
    </div>
  </section>`;
}

function RiskCard({ summary }) {
  const level = text(summary.risk_level) || "저위험";
  const factors = summary.risk_factors ?? [];
  const signals = summary.uninsurable_signals ?? [];
  return html`<section class="ovra-card ai-risk" aria-labelledby="ai-risk-title" data-risk=${level}>
    <div class="ovra-card__header">
      <h2 id="ai-risk-title">위험도</h2>
      <span class=${`ovra-badge ovra-badge--${RISK_BADGES[level] ?? "info"} ai-risk__level`}>${level}</span>
    </div>
    ${factors.length
      ? html`<ul class="ai-risk__factors">${factors.map((factor) => html`<li key=${factor}>${factor}</li>`)}</ul>`
      : html`<p class="muted">위험 요인이 없습니다.</p>`}
    ${signals.map(
      (signal, index) => html`<p class="ai-risk__signal" key=${index}>
        <span class="ovra-badge ovra-badge--error">주의</span> ${text(signal.signal)}: ${(signal.evidence ?? []).join(", ")}
      </p>`,
    )}
    ${(summary.chronic_kcd_list ?? []).length
      ? html`<p class="ai-risk__line"><strong>만성 질환</strong> ${summary.chronic_kcd_list.join(", ")}</p>`
      : null}
    ${summary.has_mental_health_history
      ? html`<p class="ai-risk__line"><strong>정신건강 진료</strong> ${(summary.mental_health_kcd_list ?? []).join(", ") || "있음"}</p>`
      : null}
  </section>`;
}

// A chart with its numbers one click away as a table.
function ChartTable({ title, unit, build, headers, rows, themeStamp }) {
  const canvas = useRef(null);
  const [asTable, setAsTable] = useState(false);
  const [failed, setFailed] = useState("");
  useEffect(() => {
    if (asTable || !canvas.current || rows.length === 0) return undefined;
    let chart = null;
    let cancelled = false;
    loadChart()
      .then((Chart) => {
        if (!cancelled) chart = new Chart(canvas.current, build(applyChartTheme(Chart)));
      })
      .catch((error) => setFailed(error.message));
    return () => {
      cancelled = true;
      chart?.destroy();
    };
  }, [rows, asTable, themeStamp]);
  return html`<section class="ovra-card ai-chart" aria-label=${title}>
    <div class="ovra-card__header">
      <h2>${title} <span class="muted">(${unit})</span></h2>
      <button type="button" class="ovra-button ovra-button--text" onClick=${() => setAsTable(!asTable)}>${asTable ? "차트로 보기" : "표로 보기"}</button>
    </div>
    ${rows.length === 0
      ? html`<p class="muted">표시할 자료가 없습니다.</p>`
      : asTable || failed
        ? html`${failed ? html`<p class="muted">${failed}</p>` : null}
            <div class="ai-chart__scroll">
              <table class="ai-table">
                <thead><tr>${headers.map((header, index) => html`<th scope="col" class=${index ? "num" : ""} key=${header}>${header}</th>`)}</tr></thead>
                <tbody>${rows.map((row, index) => html`<tr key=${index}>${row.map((cell, at) => html`<td class=${at ? "num" : ""} key=${at}>${cell}</td>`)}</tr>`)}</tbody>
              </table>
            </div>`
        : html`<div class="ai-chart__canvas"><canvas ref=${canvas} role="img" aria-label=${`${title} (${unit})`}></canvas></div>`}
  </section>`;
}

function TimelineChart({ timeline, themeStamp }) {
  const { years, series } = useMemo(() => timelineSeries(timeline), [timeline]);
  const rows = useMemo(() => series.map((each) => [each.label, ...each.values.map((value) => formatNumber(value))]), [series]);
  const build = () => {
    const colors = seriesColors(series.map((each) => each.label));
    return {
      type: "bar",
      data: { labels: years, datasets: series.map((each, index) => ({ label: each.label, data: each.values, backgroundColor: colors[index] })) },
      options: {
        animation: false,
        maintainAspectRatio: false,
        scales: { x: { stacked: true }, y: { stacked: true, title: { display: true, text: "내원일수 (일)" } } },
        plugins: { title: { display: true, text: "질환별 연도별 내원일수 (일)" }, legend: { position: "bottom" } },
      },
    };
  };
  return html`<${ChartTable} title="질환별 진료 타임라인" unit="연도별 내원일수, 일" build=${build} headers=${["질환", ...years]} rows=${rows} themeStamp=${themeStamp} />`;
}

function YearChart({ timeline, themeStamp }) {
  const years = useMemo(() => yearlyTotals(timeline), [timeline]);
  const rows = useMemo(() => years.map((each) => [`${each.year}년`, `${formatNumber(each.visits)}일`, formatWon(each.amount)]), [years]);
  const build = () => {
    const [visits, amount] = seriesColors();
    return {
      type: "bar",
      data: {
        labels: years.map((each) => `${each.year}년`),
        datasets: [
          { label: "내원일수 (일)", data: years.map((each) => each.visits), backgroundColor: visits, yAxisID: "visits" },
          { type: "line", label: "진료비 (원)", data: years.map((each) => each.amount), borderColor: amount, backgroundColor: amount, yAxisID: "amount" },
        ],
      },
      options: {
        animation: false,
        maintainAspectRatio: false,
        scales: {
          visits: { position: "left", title: { display: true, text: "내원일수 (일)" } },
          // Short ticks ("4,000만", "1.2억"): long ones pushed the axis title over them.
          amount: { position: "right", grid: { drawOnChartArea: false }, ticks: { callback: formatWonShort }, title: { display: true, text: "진료비 (원)" } },
        },
        plugins: { title: { display: true, text: "연도별 내원일수와 진료비" } },
      },
    };
  };
  return html`<${ChartTable} title="연도별 내원과 진료비" unit="일, 원" build=${build} headers=${["연도", "내원일수", "진료비"]} rows=${rows} themeStamp=${themeStamp} />`;
}

// The width of an element in rem, kept current when it or the font scale changes: a table
// leaves out its least needed columns where it has no room for them.
function useWidthRem(ref) {
  const [width, setWidth] = useState(80);
  useEffect(() => {
    const measure = () => {
      const rem = Number.parseFloat(getComputedStyle(document.documentElement).fontSize) || 14;
      if (ref.current) setWidth(ref.current.getBoundingClientRect().width / rem);
    };
    const observer = new ResizeObserver(measure);
    if (ref.current) observer.observe(ref.current);
    window.addEventListener("ovra:fontscale", measure);
    measure();
    return () => {
      observer.disconnect();
      window.removeEventListener("ovra:fontscale", measure);
    };
  }, []);
  return width;
}

// The columns that fit `width` rem: those of `drop` go first, in order, while they do not.
function fitting(columns, drop, width) {
  const room = width - 13; // the naming column and the card's padding
  let kept = columns;
  for (const key of drop) {
    if (kept.reduce((sum, column) => sum + (Number.parseFloat(column.width) || 0), 0) <= room) break;
    kept = kept.filter((column) => column.key !== key);
  }
  return kept;
}

const DISEASE_COLUMNS = [
  { key: "label", label: "질환", value: (row) => diseaseLabel(row) },
  { key: "recurrence_pattern", label: "재발 양상", width: "6rem" },
  { key: "total_visits", label: "내원일수 전체 (12개월) · 약국 조제일 포함", type: "number", width: "8.5rem", format: (value, row) => `${count(value, "일")} (${count(row.recent_12m_visits, "일")})` },
  { key: "period", label: "진료 기간", width: "11.5rem", value: (row) => `${text(row.first_date)} ~ ${text(row.last_date)}` },
  { key: "recurrence_interval_months", label: "재발 간격", type: "number", width: "6rem", format: (value) => (value == null ? "-" : `${value}개월`) },
  { key: "medicine_type", label: "양방/한방", width: "6.5rem" },
  { key: "total_amount", label: "진료비", type: "number", width: "8rem", format: (value) => formatWon(number(value)) },
];
const DISEASE_DROP = ["recurrence_interval_months", "medicine_type", "total_amount", "total_visits"];

function DiseaseCard({ timeline }) {
  const card = useRef(null);
  const width = useWidthRem(card);
  const columns = useMemo(() => fitting(DISEASE_COLUMNS, DISEASE_DROP, width), [width]);
  const rows = useMemo(() => (timeline ?? []).map((row, index) => ({ ...row, id: index })), [timeline]);
  return html`<section class="ovra-card ai-diseases" ref=${card} aria-labelledby="ai-diseases-title">
    <div class="ovra-card__header"><h2 id="ai-diseases-title">질환별 재발 양상</h2></div>
    <${DataTable}
      columns=${columns}
      rows=${rows}
      caption="질환별 재발 양상"
      filterPlaceholder="질환 검색"
      height=${rows.length > 8 ? "22rem" : "auto"}
      empty=${{ title: "질환 기록이 없습니다.", message: "진료비가 있는 기본진료내역이 없습니다." }}
    />
  </section>`;
}

const DRUG_COLUMNS = [
  { key: "drug_name", label: "약품명" },
  { key: "estimated_condition", label: "추정 질환", width: "7rem" },
  { key: "drug_class", label: "약효 분류", width: "9rem" },
  { key: "period", label: "복용 기간", width: "14.5rem", value: (row) => `${text(row.first_date)} ~ ${text(row.last_date)}` },
  { key: "total_days", label: "총 투약일수", type: "number", width: "6.5rem", format: (value) => count(value, "일") },
];

const DRUG_DROP = ["drug_class", "estimated_condition"];

function DrugCard({ drugs }) {
  const card = useRef(null);
  const width = useWidthRem(card);
  const columns = useMemo(() => fitting(DRUG_COLUMNS, DRUG_DROP, width), [width]);
  const rows = useMemo(() => (drugs ?? []).filter((drug) => drug.is_long_term).map((row, index) => ({ ...row, id: index })), [drugs]);
  return html`<section class="ovra-card ai-drugs" ref=${card} aria-labelledby="ai-drugs-title">
    <div class="ovra-card__header"><h2 id="ai-drugs-title">장기 복용 약물</h2><span class="muted">${formatNumber(rows.length)}종</span></div>
    ${rows.length === 0
      ? html`<p class="muted">장기 복용 약물이 없습니다.</p>`
      : html`<${DataTable} columns=${columns} rows=${rows} caption="장기 복용 약물" filterPlaceholder="약품 검색" height=${rows.length > 6 ? "16rem" : "auto"} />`}
  </section>`;
}

function AiCard({ ai, canSave, saving, onRun, onCancel, onSave, elapsed }) {
  let body;
  if (ai.status === "running")
    body = html`<div class="ai-answer__running">
      <${ProgressBar} progress=${{ text: "AI 분석 중...", sub: `서버의 답을 기다리는 중 (${formatNumber(elapsed)}초)`, current: 0, total: 0 }} />
      <button type="button" class="ovra-button" data-cancel onClick=${onCancel}>취소</button>
    </div>`;
  else if (ai.status === "failed")
    body = html`<${ErrorState} title="AI 분석을 받지 못했습니다." message=${ai.error} onRetry=${onRun} />`;
  else if (ai.status === "done")
    body = html`<div>
      ${ai.savedAt ? html`<p class="muted ai-answer__saved"><span class="ovra-badge ovra-badge--success">저장됨</span> ${ai.savedAt}에 저장한 결과입니다.</p>` : null}
      <${AiAnswer} value=${ai.text} empty="AI가 분석 내용을 보내지 않았습니다. 다시 시도해 주세요." />
      <div class="ai-answer__actions">
        ${canSave
          ? html`<button type="button" class="ovra-button" data-save disabled=${saving || Boolean(ai.savedAt)} onClick=${onSave}>${saving ? "저장 중..." : ai.savedAt ? "저장됨" : "결과 저장"}</button>`
          : html`<p class="muted">업로드한 진료기록의 결과는 고객으로 저장한 뒤 보관할 수 있습니다.</p>`}
      </div>
    </div>`;
  else
    body = html`<div class="ai-answer__idle">
      ${ai.notice ? html`<p class="ai-answer__notice"><span class="ovra-badge ovra-badge--warning">확인 필요</span> ${ai.notice}</p>` : null}
      <p class="muted">통계를 바탕으로 AI가 병력을 정리합니다. 머리글의 "AI 분석"을 누르세요.</p>
    </div>`;
  return html`<section class="ovra-card ai-answer" data-ai-state=${ai.status} aria-labelledby="ai-answer-title" aria-busy=${ai.status === "running" ? "true" : "false"}>
    <div class="ovra-card__header"><h2 id="ai-answer-title">AI 분석</h2></div>
    ${body}
  </section>`;
}

function SavedCard({ sessions, currentCode, onOpen }) {
  const list = [...(sessions ?? [])].sort((a, b) => compareCodePoints(text(b.saved_at), text(a.saved_at)));
  return html`<section class="ovra-card ai-saved" aria-labelledby="ai-saved-title">
    <div class="ovra-card__header"><h2 id="ai-saved-title">저장된 AI 분석</h2><span class="muted">최근 순</span></div>
    ${list.length === 0
      ? html`<p class="muted">저장된 결과가 없습니다. AI 분석을 받은 뒤 "결과 저장"을 누르면 여기에 남습니다.</p>`
      : html`<ul class="ai-saved__list">
          ${list.map(
            (entry) => html`<li key=${text(entry.customer_code)} class=${text(entry.customer_code) === currentCode ? "is-current" : ""}>
              <span class="ai-saved__name">${text(entry.customer_name) || text(entry.customer_code)}</span>
              <span class="muted ai-saved__time">${text(entry.saved_at)}</span>
              <button type="button" class="ovra-button ovra-button--text" data-open=${text(entry.customer_code)} onClick=${() => onOpen(entry)}>열기</button>
            </li>`,
          )}
        </ul>`}
  </section>`;
}

function PersonSelect({ entries, value, onChange, disabled }) {
  const temps = entries.filter((entry) => entry.is_temp_session);
  const people = entries.filter((entry) => !entry.is_temp_session);
  const option = (entry) => html`<option key=${entryKeyOf(entry)} value=${entryKeyOf(entry)}>${text(entry.name)}${entry.is_temp_session ? "" : ` (${text(entry.code)})`}</option>`;
  return html`<label class="ai-person">
    <span class="visually-hidden">분석 대상</span>
    <select class="ovra-select" name="person" value=${value} disabled=${disabled} onChange=${(event) => onChange(event.currentTarget.value)}>
      ${people.length ? html`<optgroup label="고객">${people.map(option)}</optgroup>` : null}
      ${temps.length ? html`<optgroup label="임시 세션 (업로드)">${temps.map(option)}</optgroup>` : null}
    </select>
  </label>`;
}

const IDLE = { status: "idle" };

function AiAnalysisPage() {
  const [tabList, setTabList] = useState(null);
  const [selected, setSelected] = useState("");
  const [stats, setStats] = useState(() => new Map()); // person key -> statistics
  const [loadErrors, setLoadErrors] = useState({});
  const [ai, setAi] = useState(IDLE);
  const [sessions, setSessions] = useState(null);
  const [saving, setSaving] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [themeStamp, setThemeStamp] = useState(0);

  const selectedRef = useRef("");
  const aiRef = useRef(IDLE);
  aiRef.current = ai;
  const asked = useRef(new Set()); // rows asked for and not yet answered
  const rowsWaiting = useRef(new Map()); // person key -> rows text waiting for the statistics worker
  const statsFor = useRef(""); // the person whose statistics the worker computes now
  const statsTimer = useRef(0);
  const aiTimer = useRef(0);
  const sessionsRef = useRef(null);
  sessionsRef.current = sessions;

  const entries = tabList?.customers ?? [];
  const current = entries.find((entry) => entryKeyOf(entry) === selected) ?? null;
  const currentStats = stats.get(selected) ?? null;
  const currentCode = current && !current.is_temp_session ? text(current.code) : "";

  // One statistics request at a time: the bridge drops a second one while the first runs.
  function nextStats() {
    if (statsFor.current) return;
    const key = rowsWaiting.current.has(selectedRef.current) ? selectedRef.current : rowsWaiting.current.keys().next().value;
    if (!key) return;
    const rows = rowsWaiting.current.get(key);
    rowsWaiting.current.delete(key);
    statsFor.current = key;
    clearTimeout(statsTimer.current);
    statsTimer.current = setTimeout(() => statsFailed("통계 계산이 끝나지 않았습니다. 다시 시도해 주세요."), STATS_TIMEOUT_MS);
    call("getMedicalAiStats", rows).catch(() => statsFailed("통계를 계산하지 못했습니다."));
  }

  function statsFailed(message) {
    const key = statsFor.current;
    clearTimeout(statsTimer.current);
    statsFor.current = "";
    if (key) setLoadErrors((old) => ({ ...old, [key]: message }));
    nextStats();
  }

  function askWorkspace(key) {
    if (!key || asked.current.has(key) || rowsWaiting.current.has(key) || statsFor.current === key) return;
    asked.current.add(key);
    setLoadErrors((old) => ({ ...old, [key]: "" }));
    // The rows come as the text the statistics slot takes: passed on without being parsed here.
    askRecords(key, { part: "rows" }, { raw: true }).then(
      (rows) => {
        asked.current.delete(key);
        rowsWaiting.current.set(key, rows);
        nextStats();
      },
      (error) => {
        asked.current.delete(key);
        setLoadErrors((old) => ({ ...old, [key]: error.message }));
      },
    );
  }

  function forget(keys) {
    setStats((old) => {
      if (!keys) return new Map();
      const next = new Map(old);
      for (const key of keys) next.delete(key);
      return next;
    });
  }

  function stopAi(next) {
    clearTimeout(aiTimer.current);
    if (aiRef.current.status === "running") callIfPresent("cancelAiAnalysis").catch(() => {});
    aiRef.current = next;
    setAi(next);
  }

  // The saved result of the person, when there is one; else nothing to show yet.
  function savedOrIdle(key, list = sessionsRef.current) {
    const code = key.startsWith("code:") ? key.slice(5) : "";
    const saved = code ? (list ?? []).find((entry) => text(entry.customer_code) === code) : null;
    if (!saved) return IDLE;
    return { status: "done", key, text: saved.ai_result?.text ?? saved.ai_result, savedAt: text(saved.saved_at) };
  }

  function choose(key) {
    if (key === selectedRef.current) return;
    selectedRef.current = key;
    setSelected(key);
    // An answer belongs to the person it was asked for: switching away drops it.
    stopAi(savedOrIdle(key));
  }

  useEffect(() => {
    installToasts();
    const offs = [
      on("records_tabs_lite", (payload) => payload && typeof payload === "object" && setTabList(payload)),
      on("records", (payload) => payload && typeof payload === "object" && Array.isArray(payload.customers) && setTabList(payload)),
      on("records_changed", (payload) => {
        forget(Array.isArray(payload?.keys) ? payload.keys.map(text) : null);
        call("getRecordsTabsLite").catch(() => {});
      }),
      on("medicalAiStats", (payload) => {
        const key = statsFor.current;
        clearTimeout(statsTimer.current);
        statsFor.current = "";
        if (key && payload && typeof payload === "object") {
          setStats((old) => new Map(old).set(key, payload));
          setLoadErrors((old) => ({ ...old, [key]: "" }));
        }
        nextStats();
      }),
      on("aiAnalysisGemini", (payload) => {
        const running = aiRef.current;
        // Only the answer of the request running for the person on screen is shown.
        if (running.status !== "running" || running.key !== selectedRef.current) return;
        clearTimeout(aiTimer.current);
        const next =
          payload && typeof payload === "object" && payload.ok
            ? aiSections(payload.text).length
              ? { status: "done", key: running.key, text: payload.text }
              : { status: "failed", key: running.key, error: "AI가 분석 내용을 보내지 않았습니다. 다시 시도해 주세요." }
            : { status: "failed", key: running.key, error: aiErrorText(payload?.error) };
        aiRef.current = next;
        setAi(next);
      }),
      on("aiAnalysisSessions", (payload) => {
        const list = Array.isArray(payload) ? payload : [];
        // Kept at once: the first person may be chosen before the next draw.
        sessionsRef.current = list;
        setSessions(list);
        setSaving(false);
        const shown = aiRef.current;
        if (shown.status === "done" && shown.key === selectedRef.current) {
          const saved = savedOrIdle(shown.key, list);
          if (saved.status === "done" && shown.saving) {
            aiRef.current = saved;
            setAi(saved);
          }
        } else if (shown.status === "idle" && selectedRef.current) {
          const saved = savedOrIdle(selectedRef.current, list);
          aiRef.current = saved;
          setAi(saved);
        }
      }),
      onToast((message) => {
        const toast = String(message);
        if (toast.startsWith("AI 통계 분석 실패")) statsFailed("통계를 계산하지 못했습니다. 다시 시도해 주세요.");
        else if (toast.startsWith("AI 분석 결과 저장 실패")) setSaving(false);
        else if (toast.startsWith("AI 분석 실패") && aiRef.current.status === "running") {
          clearTimeout(aiTimer.current);
          const next = { status: "failed", key: aiRef.current.key, error: aiErrorText("") };
          aiRef.current = next;
          setAi(next);
        }
      }),
      on("appSettingsUpdated", () => setThemeStamp((n) => n + 1)),
      // Back on the page after another one: the window stopped the request when that page showed.
      onPageShow(() => {
        if (aiRef.current.status === "running") stopAi({ status: "idle", notice: "다른 화면으로 이동해 AI 분석이 중단되었습니다. 다시 실행해 주세요." });
      }),
    ];
    call("getRecordsTabsLite").catch(() => {});
    call("getAiAnalysisSessions").catch(() => {});
    return () => offs.forEach((off) => off());
  }, []);

  // The first person once the list is there; a person who is gone gives way to the first.
  useEffect(() => {
    if (!tabList) return;
    if (!entries.some((entry) => entryKeyOf(entry) === selectedRef.current)) {
      const first = entries.find((entry) => !entry.is_temp_session) ?? entries[0];
      choose(first ? entryKeyOf(first) : "");
    }
  }, [tabList]);

  useEffect(() => {
    if (selected && !stats.has(selected)) askWorkspace(selected);
  }, [selected, stats]);

  useEffect(() => {
    if (ai.status !== "running") return undefined;
    setElapsed(0);
    const started = Date.now();
    const tick = setInterval(() => setElapsed(Math.floor((Date.now() - started) / 1000)), 1000);
    return () => clearInterval(tick);
  }, [ai.status, ai.started]);

  function runAi() {
    if (!currentStats || aiRef.current.status === "running") return;
    const key = selectedRef.current;
    const next = { status: "running", key, started: Date.now(), stats: currentStats };
    aiRef.current = next;
    setAi(next);
    clearTimeout(aiTimer.current);
    aiTimer.current = setTimeout(() => {
      if (aiRef.current !== next) return;
      stopAi({ status: "failed", key, error: aiErrorText("timeout") });
    }, AI_TIMEOUT_MS);
    call("analyzeAiWithGemini", buildPrompt(currentStats)).catch(() => stopAi({ status: "failed", key, error: aiErrorText("") }));
  }

  function cancelAi() {
    stopAi({ status: "idle", notice: "AI 분석을 취소했습니다." });
  }

  function saveAi() {
    if (ai.status !== "done" || !currentCode || saving) return;
    const summary = currentStats?.summary ?? {};
    const result = {
      text: ai.text,
      reference_date: text(currentStats?.reference_date),
      risk_level: text(summary.risk_level),
      risk_factors: summary.risk_factors ?? [],
    };
    setSaving(true);
    const next = { ...ai, saving: true };
    aiRef.current = next;
    setAi(next);
    call("saveAiAnalysisSession", currentCode, result).catch(() => setSaving(false));
  }

  function openSaved(entry) {
    const code = text(entry.customer_code);
    const key = customerKey(code, entry.customer_name);
    if (!entries.some((each) => entryKeyOf(each) === key)) {
      showToast(`${text(entry.customer_name) || code} 고객의 진료기록이 없어 통계는 볼 수 없습니다.`, "warning");
    }
    if (key !== selectedRef.current) choose(key);
    else stopAi(savedOrIdle(key));
  }

  const loadError = loadErrors[selected] ?? "";
  const retryLoad = () => {
    setLoadErrors((old) => ({ ...old, [selected]: "" }));
    askWorkspace(selected);
  };

  let body;
  if (!tabList) body = html`<div class="ovra-card" role="status"><p class="muted">진료기록 목록을 불러오는 중...</p></div>`;
  else if (entries.length === 0)
    body = html`<${EmptyState}
      title="분석할 진료기록이 없습니다."
      message="진료기록 화면에서 고객의 진료기록 PDF를 올리거나 고객에 저장하면 여기서 분석할 수 있습니다."
      icon="file"
      action=${{ label: "진료기록으로 이동", onClick: () => navigate("records").catch(() => {}) }}
    />`;
  else if (!current)
    body = html`<div class="ovra-card"><p class="muted">저장된 결과의 고객은 진료기록이 없어 통계를 볼 수 없습니다. 다른 고객을 고르세요.</p></div>`;
  else if (loadError) body = html`<${ErrorState} title="통계를 볼 수 없습니다." message=${loadError} onRetry=${retryLoad} />`;
  else if (!currentStats)
    body = html`<div class="ovra-card" role="status">
      <${ProgressBar} progress=${{ text: "통계 계산 중...", sub: `${text(current.name)} 진료기록`, current: 0, total: 0 }} />
    </div>`;
  else
    body = html`<div class="ai-layout">
      <div class="ai-main">
        <${SummaryCard} stats=${currentStats} />
        <div class="ai-charts">
          <${TimelineChart} timeline=${currentStats.disease_timeline} themeStamp=${themeStamp} />
          <${YearChart} timeline=${currentStats.disease_timeline} themeStamp=${themeStamp} />
        </div>
        <${DiseaseCard} timeline=${currentStats.disease_timeline} />
        <${DrugCard} drugs=${currentStats.drug_history} />
      </div>
      <div class="ai-side">
        <${RiskCard} summary=${currentStats.summary ?? {}} />
        <${AiCard} ai=${ai} canSave=${Boolean(currentCode)} saving=${saving} elapsed=${elapsed} onRun=${runAi} onCancel=${cancelAi} onSave=${saveAi} />
        <${SavedCard} sessions=${sessions} currentCode=${currentCode} onOpen=${openSaved} />
      </div>
    </div>`;

  const showSavedAlone = tabList && (entries.length === 0 || !current) && (sessions ?? []).length > 0;
  return html`<main class="ovra-page ai-page">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>AI 병력 분석</h1>
        <span class="ovra-page-header__scope">${current ? `${text(current.name)}${current.is_temp_session ? " (업로드)" : ""}` : "진료기록을 바탕으로 병력을 정리합니다"}</span>
      </div>
      <div class="ovra-page-header__actions">
        ${entries.length ? html`<${PersonSelect} entries=${entries} value=${selected} onChange=${choose} disabled=${false} />` : null}
        <button type="button" class="ovra-button ovra-button--primary" data-run disabled=${!currentStats || ai.status === "running"} onClick=${runAi}>AI 분석</button>
      </div>
    </header>
    ${body}
    ${showSavedAlone
      ? html`<div class="ai-saved-alone">
          ${ai.status === "done" ? html`<${AiCard} ai=${ai} canSave=${false} saving=${false} elapsed=${0} onRun=${runAi} onCancel=${cancelAi} onSave=${saveAi} />` : null}
          <${SavedCard} sessions=${sessions} currentCode=${currentCode} onOpen=${openSaved} />
        </div>`
      : null}
  </main>`;
}

render(html`<${AiAnalysisPage} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
