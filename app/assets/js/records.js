// The records page: one tab per customer or temporary session with medical records, the
// record dashboard (charts and highlights), visits grouped by hospital and department with
// their fee lines, surgery events with their evidence and the exclusion buttons, the recent
// medication history, the upload of record files (birth date asked for protected ones) and
// saving or closing a temporary session.
import { html, render, useEffect, useMemo, useRef, useState } from "./preact.js";
import { call, on, onPageShow, pageRenderReady } from "./bridge.js";
import { requestCustomers } from "./customer_book.js";
import { askRecords } from "./record_parts.js";
import { compareCodePoints, formatDate, formatNumber, formatWon, skippedFilesText, withParticle } from "./format.js";
import { installToasts, showToast } from "./ui/toast.js";
import { DropZone, readFiles } from "./ui/dropzone.js";
import { EmptyState, ErrorState } from "./ui/states.js";
import { Modal, confirmDialog, confirmSamePerson } from "./ui/modal.js";
import { ProgressBar, useProgress } from "./ui/progress.js";
import { DataTable } from "./ui/table.js";
import { BirthDateDialog, PASSWORD_ERRORS, isProtectable } from "./ui/birth_date.js";
import { ChartCard } from "./ui/chart.js";
import { ExportButton, exportTable } from "./ui/exports.js";
import { matchingCustomer } from "./ui/customer_select.js";

const PAGE_KEY = "records";
const VERIFY_SOURCE = "records-upload";
const ACCEPT = [".pdf", ".csv", ".xls", ".xlsx"];
// Beyond this many tabs the people are found by name instead of all being listed.
const TAB_LIMIT = 12;
const FOUND_LIMIT = 30;
// The workspaces of the last few tabs opened stay on the page; older ones are asked for again.
const KEPT_WORKSPACES = 6;

// --- small helpers

const text = (value) => (value == null ? "" : String(value).trim());
const number = (value) => {
  const parsed = Number(String(value ?? "").replaceAll(",", ""));
  return Number.isFinite(parsed) ? parsed : 0;
};
export const entryKey = (entry) => (text(entry?.code) ? `code:${text(entry.code)}` : `name:${text(entry?.name)}`);

// The kept workspaces with `entry` added under `key`, the oldest dropped beyond the limit.
export function keepWorkspace(kept, key, entry) {
  const next = new Map(kept);
  next.delete(key);
  next.set(key, entry);
  while (next.size > KEPT_WORKSPACES) next.delete(next.keys().next().value);
  return next;
}

// The tabs on show: every entry when there are few; otherwise the sessions, the people whose
// name holds the query (at most FOUND_LIMIT) and always the current one.
export function visibleTabs(entries, query, current) {
  if (entries.length <= TAB_LIMIT) return { tabs: entries, hidden: 0 };
  const needle = text(query);
  const people = entries.filter((entry) => !entry.is_temp_session && (!needle || text(entry.name).includes(needle)));
  const shown = new Set([...entries.filter((entry) => entry.is_temp_session), ...people.slice(0, needle ? FOUND_LIMIT : TAB_LIMIT)]);
  if (current) shown.add(current);
  const tabs = entries.filter((entry) => shown.has(entry));
  return { tabs, hidden: entries.length - tabs.length };
}

// Visits of one hospital and department, newest first, with their dates and, when the fee
// lines are at hand, those of that hospital on those dates (else null: asked for on opening).
export function groupVisits(basicRows, detailRows) {
  const groups = new Map();
  for (const row of basicRows ?? []) {
    const hospital = text(row.hospital_name) || "병원 미상";
    // A pharmacy's dispensing lines name no department.
    const department = text(row.department) || (hospital.includes("약국") ? "약국" : "진료과 미상");
    const key = `${hospital}\u0000${department}`;
    if (!groups.has(key)) groups.set(key, { key, hospital, department, visits: [], amount: 0, days: 0, latest: "" });
    const group = groups.get(key);
    group.visits.push(row);
    group.amount += number(row.amount);
    group.days += number(row.visit_days);
    if (text(row.date) > group.latest) group.latest = text(row.date);
  }
  const feesByHospital = new Map();
  for (const row of detailRows ?? []) {
    const hospital = text(row.hospital_name) || "병원 미상";
    if (!feesByHospital.has(hospital)) feesByHospital.set(hospital, []);
    feesByHospital.get(hospital).push(row);
  }
  return [...groups.values()]
    .map((group) => {
      const dates = [...new Set(group.visits.map((visit) => text(visit.date)))];
      const fees = Array.isArray(detailRows) ? (feesByHospital.get(group.hospital) ?? []).filter((fee) => dates.includes(text(fee.date))) : null;
      return { ...group, dates, fees };
    })
    .sort((a, b) => compareCodePoints(b.latest, a.latest) || compareCodePoints(a.key, b.key));
}

// --- charts

// Each chart's table gives both numbers of its items.
const CHART_COLUMNS = [
  { key: "count", label: "건수", format: (value) => `${formatNumber(value)}건` },
  { key: "amount", label: "진료비", format: formatWon },
];

// --- dashboard

function Figure({ label, value }) {
  return html`<div class="rec-figure">
    <span class="rec-figure__label">${label}</span>
    <span class="rec-figure__value">${value}</span>
  </div>`;
}

function Highlight({ label, row, field, format }) {
  if (!row) return null;
  return html`<li class="rec-highlight">
    <span class="rec-highlight__label">${label}</span>
    <span>${formatDate(row.date)} · ${text(row.hospital_name)} · ${text(row.disease_name) || text(row.department)}</span>
    <strong class="num">${format(row[field])}</strong>
  </li>`;
}

function RecordDashboard({ entry, themeStamp }) {
  const dashboard = entry.dashboard ?? {};
  const summary = dashboard.summary ?? entry.summary ?? {};
  const highlights = dashboard.highlights ?? {};
  return html`<section class="rec-section" aria-labelledby="rec-dashboard-title">
    <div class="ovra-card rec-summary">
      <h2 id="rec-dashboard-title">${text(dashboard.title) || `${text(entry.name)} 전체요약`}</h2>
      <div class="rec-figures">
        <${Figure} label="방문" value=${`${formatNumber(summary.visit_count ?? 0)}회`} />
        <${Figure} label="총 진료비" value=${formatWon(summary.total_amount ?? 0)} />
        <${Figure} label="본인부담금" value=${formatWon(summary.self_paid ?? 0)} />
        <${Figure} label="내원일수" value=${`${formatNumber(summary.total_days ?? 0)}일`} />
        <${Figure} label="상급종합병원" value=${`${formatNumber(summary.tertiary_count ?? 0)}회`} />
        <${Figure} label="수술" value=${`${formatNumber(summary.surgery_count ?? 0)}건`} />
        <${Figure} label="처치" value=${`${formatNumber(summary.procedure_count ?? 0)}건`} />
        <${Figure} label="자동차보험" value=${`${formatNumber(summary.car_count ?? 0)}회`} />
      </div>
      <ul class="rec-highlights">
        <${Highlight} label="최고 진료비" row=${highlights.max_amount} field="amount" format=${formatWon} />
        <${Highlight} label="최고 본인부담" row=${highlights.max_self_paid} field="self_paid" format=${formatWon} />
        <${Highlight} label="최장 내원" row=${highlights.max_visit_days} field="visit_days" format=${(v) => `${formatNumber(v)}일`} />
      </ul>
    </div>
    <div class="rec-charts">
      <${ChartCard} title="연도별 진료비" unit="원" kind="bar" valueKey="amount" columns=${CHART_COLUMNS} items=${dashboard.year_chart ?? []} themeStamp=${themeStamp} />
      <${ChartCard} title="진료과별 방문" unit="건" kind="doughnut" valueKey="count" columns=${CHART_COLUMNS} items=${dashboard.department_chart ?? []} themeStamp=${themeStamp} />
      <${ChartCard} title="상병별 진료비" unit="원" kind="doughnut" valueKey="amount" columns=${CHART_COLUMNS} items=${dashboard.disease_chart ?? []} themeStamp=${themeStamp} />
    </div>
  </section>`;
}

// --- visits

function VisitGroup({ group, tabKey, entry }) {
  const [open, setOpen] = useState(false);
  // The fee lines asked for on opening, for the entry they were asked of.
  const [asked, setAsked] = useState(null); // {entry, rows} or {entry, error}
  useEffect(() => {
    if (!open || group.fees || asked?.entry === entry) return undefined;
    let gone = false;
    setAsked({ entry });
    askRecords(tabKey, { part: "fees", hospital: group.hospital, dates: group.dates })
      .then((answer) => !gone && setAsked({ entry, rows: answer.detail_rows ?? [] }))
      .catch((error) => !gone && setAsked({ entry, error: error.message }));
    return () => {
      gone = true;
    };
  }, [open, entry]);
  const fees = group.fees ?? (asked?.entry === entry ? asked.rows : null);
  const feesError = !group.fees && asked?.entry === entry ? asked.error : "";
  return html`<li class="rec-visit-group">
    <button type="button" class="rec-visit-group__head" aria-expanded=${open} onClick=${() => setOpen(!open)}>
      <span class="rec-visit-group__title">${group.hospital} · ${group.department}</span>
      <span class="muted">방문 ${formatNumber(group.visits.length)}회 · 내원 ${formatNumber(group.days)}일 · 최근 ${formatDate(group.latest)}</span>
      <strong class="num">${formatWon(group.amount)}</strong>
    </button>
    ${open
      ? html`<div class="rec-visit-group__body">
          <table class="rec-table">
            <caption>방문</caption>
            <thead>
              <tr><th scope="col">진료일</th><th scope="col">상병</th><th scope="col">입원/외래</th><th scope="col" class="num">내원일수</th><th scope="col" class="num">진료비</th></tr>
            </thead>
            <tbody>
              ${group.visits.map(
                (visit, i) => html`<tr key=${text(visit.id) || i}>
                  <td>${formatDate(visit.date)}</td>
                  <td>${[text(visit.disease_code), text(visit.disease_name)].filter(Boolean).join(" ")}</td>
                  <td>${text(visit.visit_type)}</td>
                  <td class="num">${formatNumber(visit.visit_days)}일</td>
                  <td class="num">${formatWon(visit.amount)}</td>
                </tr>`,
              )}
            </tbody>
          </table>
          ${feesError
            ? html`<p class="rec-error" role="alert">세부 진료 내역을 불러오지 못했습니다: ${feesError}</p>`
            : !fees
              ? html`<p class="muted" role="status">세부 진료 내역을 불러오는 중입니다.</p>`
            : fees.length === 0
            ? html`<p class="muted">이 방문의 세부 진료 내역이 없습니다.</p>`
            : html`<table class="rec-table">
                <caption>진료 세부 내역</caption>
                <thead>
                  <tr>
                    <th scope="col">진료일</th><th scope="col">진료내역</th><th scope="col">코드명</th>
                    <th scope="col" class="num">1회 투약량</th><th scope="col" class="num">횟수</th><th scope="col" class="num">일수</th>
                  </tr>
                </thead>
                <tbody>
                  ${fees.map(
                    (fee, i) => html`<tr key=${text(fee.id) || i}>
                      <td>${formatDate(fee.date)}</td>
                      <td>${text(fee.treatment_detail)}</td>
                      <td>${text(fee.code_name)}</td>
                      <td class="num">${text(fee.dose)}</td>
                      <td class="num">${text(fee.daily_count)}</td>
                      <td class="num">${text(fee.days) ? `${text(fee.days)}일` : ""}</td>
                    </tr>`,
                  )}
                </tbody>
              </table>`}
        </div>`
      : null}
  </li>`;
}

// The visits the screen lists, as a table of the workspace export's columns.
const VISIT_EXPORT_COLUMNS = [
  ["진료시작일", "date"],
  ["병원명", "hospital_name"],
  ["진단과", "department"],
  ["주상병코드", "disease_code"],
  ["주상병명", "disease_name"],
  ["입원/외래", "visit_type"],
  ["내원일수", "visit_days"],
  ["총진료비", "amount"],
  ["자부담", "self_paid"],
];

export function visitExport(entry) {
  return {
    fields: VISIT_EXPORT_COLUMNS.map(([label]) => label),
    rows: (entry.basic_rows ?? []).map((row) => Object.fromEntries(VISIT_EXPORT_COLUMNS.map(([label, key]) => [label, text(row?.[key])]))),
    filenameParts: [text(entry.name), "방문내역"],
  };
}

function exportVisits(entry) {
  const { fields, rows, filenameParts } = visitExport(entry);
  return exportTable(fields, rows, filenameParts);
}

function Visits({ entry, tabKey }) {
  const groups = useMemo(() => groupVisits(entry.basic_rows, entry.detail_rows), [entry]);
  return html`<section class="ovra-card" aria-labelledby="rec-visits-title">
    <div class="ovra-card__header"><h2 id="rec-visits-title">병원·진료과별 방문</h2><span class="muted">${formatNumber(groups.length)}곳</span></div>
    ${groups.length === 0
      ? html`<${EmptyState} title="방문 기록이 없습니다." message="기본진료내역 파일을 가져오면 병원과 진료과별 방문이 표시됩니다." />`
      : html`<ul class="rec-visit-groups">${groups.map((group) => html`<${VisitGroup} key=${group.key} group=${group} tabKey=${tabKey} entry=${entry} />`)}</ul>`}
  </section>`;
}

// --- surgery events

// Surgeries shown at first and added by each "더 보기": a long record keeps its page quick to open.
export const SURGERY_PAGE = 20;

function SurgeryEvents({ entry, tabKey, excluded, busy, onExclude, onUndo }) {
  // How many are shown and the further surgeries "더 보기" asked for, of the entry on screen.
  const [state, setState] = useState({ entry, shown: SURGERY_PAGE, rows: [], busy: false, error: "" });
  const now = state.entry === entry ? state : { entry, shown: SURGERY_PAGE, rows: [], busy: false, error: "" };
  const events = [...(entry.surgery_rows ?? []), ...now.rows];
  const total = Math.max(number(entry.surgery_total), events.length);
  const shown = now.shown;
  const rest = total - shown;
  function showMore() {
    const next = shown + SURGERY_PAGE;
    if (events.length >= Math.min(next, total)) {
      setState({ ...now, shown: next });
      return;
    }
    setState({ ...now, busy: true, error: "" });
    askRecords(tabKey, { part: "surgeries", offset: events.length, limit: next - events.length }).then(
      (answer) => setState({ ...now, shown: next, rows: [...now.rows, ...(answer.surgery_rows ?? [])] }),
      (error) => setState({ ...now, error: error.message }),
    );
  }
  return html`<section class="ovra-card" aria-labelledby="rec-surgery-title">
    <div class="ovra-card__header"><h2 id="rec-surgery-title">수술 내역</h2><span class="muted">${formatNumber(total)}건</span></div>
    ${events.length === 0
      ? html`<${EmptyState} title="수술로 분류된 진료가 없습니다." message="세부진료내역에서 수술로 확인된 항목이 이곳에 표시됩니다." />`
      : html`<ul class="rec-surgeries">
          ${events.slice(0, shown).map(
            (event, i) => html`<li class="rec-surgery" key=${text(event.id) || i}>
              <div class="rec-surgery__head">
                <span class="ovra-badge ovra-badge--warning">수술</span>
                ${text(event.surgery_tier) ? html`<span class="ovra-badge ovra-badge--info rec-surgery__tier">${text(event.surgery_tier)}</span>` : null}
                <strong>${text(event.surgery_event_label) || text(event.code_name) || text(event.treatment_detail)}</strong>
                <span class="muted">${formatDate(event.date)} · ${text(event.hospital_name)}</span>
                ${text(event.disease_name) ? html`<span class="muted">${[text(event.disease_code), text(event.disease_name)].filter(Boolean).join(" ")}</span>` : null}
              </div>
              <ul class="rec-evidence">
                ${(event.surgery_evidence_details ?? []).map((name) => {
                  const target = text(name);
                  const isExcluded = excluded.has(target);
                  return html`<li key=${target} class="rec-evidence__line">
                    <span>${target}</span>
                    ${isExcluded
                      ? html`<span class="ovra-badge">제외됨</span>
                          <button type="button" class="ovra-button ovra-button--text" disabled=${busy} onClick=${() => onUndo(target)}>되돌리기</button>`
                      : html`<button type="button" class="ovra-button" disabled=${busy} onClick=${() => onExclude(target, event)}>수술에서 제외</button>`}
                  </li>`;
                })}
              </ul>
            </li>`,
          )}
        </ul>`}
    ${rest > 0
      ? html`<button type="button" class="ovra-button rec-surgeries__more" disabled=${now.busy} onClick=${showMore}>
          수술 내역 더 보기 (${formatNumber(Math.min(rest, SURGERY_PAGE))}건 / 남은 ${formatNumber(rest)}건)
        </button>`
      : null}
    ${now.error ? html`<p class="rec-error" role="alert">수술 내역을 더 불러오지 못했습니다: ${now.error}</p>` : null}
    ${excluded.size > 0
      ? html`<div class="rec-excluded">
          <span class="muted">이 화면에서 제외한 수술명:</span>
          ${[...excluded].map(
            (name) => html`<span class="rec-excluded__item" key=${name}>
              ${name}
              <button type="button" class="ovra-button ovra-button--text" disabled=${busy} onClick=${() => onUndo(name)}>되돌리기</button>
            </span>`,
          )}
        </div>`
      : null}
  </section>`;
}

// --- medication

const MEDICATION_COLUMNS = [
  { key: "date", label: "조제일", type: "date", width: "8rem" },
  { key: "drug_name", label: "약품명", type: "text" },
  { key: "ingredient", label: "성분명", type: "text" },
  { key: "days", label: "투약일수", type: "number", width: "6rem", format: (v) => (text(v) ? `${formatNumber(v)}일` : "") },
  { key: "hospital_name", label: "처방기관", type: "text" },
  { key: "pharmacy", label: "조제기관", type: "text" },
];

// Why the recent medication is empty: nothing was imported, or all of it is older than the window.
export function medicationEmpty(entry) {
  const total = number(entry?.prescription_total);
  if (total > 0)
    return {
      title: "최근 3개월 투약 이력이 없습니다.",
      message: `가져온 투약 기록 ${formatNumber(total)}건은 모두 3개월보다 오래되어 이 표에 넣지 않았습니다.`,
    };
  return { title: "투약 이력이 없습니다.", message: "처방조제정보 PDF나 투약이력 엑셀 파일을 가져오면 표시됩니다." };
}

function Medication({ entry }) {
  const rows = useMemo(() => (entry.prescription_rows ?? []).map((row, i) => ({ ...row, rowKey: text(row.id) || String(i) })), [entry]);
  return html`<section class="ovra-card" aria-labelledby="rec-medication-title">
    <div class="ovra-card__header"><h2 id="rec-medication-title">최근 투약 이력</h2></div>
    <${DataTable}
      columns=${MEDICATION_COLUMNS}
      rows=${rows}
      rowKey="rowKey"
      height="20rem"
      initialSort=${{ key: "date", direction: "desc" }}
      empty=${medicationEmpty(entry)}
    />
  </section>`;
}

// --- upload

function SaveDialog({ entry, candidates, onSubmit, onCancel }) {
  // The customer the records are for (the person the files name, else the session's name), when
  // the register has one of that name; else none, so that 저장 waits for the planner's pick. The
  // register answers after the dialog opens, so a match may arrive later. The planner's own pick,
  // and a match once offered, stay while listed, so a refreshed list cannot swap them just
  // before 저장.
  const [picked, setPicked] = useState("");
  const offered = useRef("");
  const listed = (code) => code !== "" && candidates.some((c) => c.code === code);
  const match = matchingCustomer(candidates, entry);
  const code = listed(picked) ? picked : listed(offered.current) ? offered.current : match;
  if (code === match) offered.current = match;
  const footer = html`<button type="button" class="ovra-button" onClick=${onCancel}>취소</button>
    <button type="button" class="ovra-button ovra-button--primary" disabled=${!code} onClick=${() => onSubmit(code)}>저장</button>`;
  return html`<${Modal} title="고객에 저장" footer=${footer} onClose=${onCancel}>
    <p>${text(entry.name)}의 진료기록을 기존 고객의 진료기록으로 옮깁니다.</p>
    ${candidates.length === 0
      ? html`<p class="muted">연결할 고객이 없습니다. 고객 관리에서 고객을 먼저 등록해 주세요.</p>`
      : html`<label class="ovra-field">
          <span class="ovra-field__label">연결할 고객</span>
          <select class="ovra-select" name="customer_code" value=${code} onChange=${(e) => setPicked(e.currentTarget.value)}>
            ${code ? null : html`<option value="" disabled>고객을 선택하세요</option>`}
            ${candidates.map((c) => html`<option key=${c.code} value=${c.code}>${text(c.name)} (${c.code})</option>`)}
          </select>
        </label>`}
  <//>`;
}

// --- the page

function RecordsPage() {
  // The tab list (people and sessions without their rows), then one workspace per opened tab.
  const [tabList, setTabList] = useState(null);
  const [workspaces, setWorkspaces] = useState(() => new Map());
  const [loadErrors, setLoadErrors] = useState({});
  const [selected, setSelected] = useState(null);
  const [pending, setPending] = useState(null); // {items, stage, birthDate, error, file}
  const [uploadError, setUploadError] = useState("");
  const [skipped, setSkipped] = useState([]);
  const [excluded, setExcluded] = useState(() => new Set());
  const [exclusionBusy, setExclusionBusy] = useState(false);
  const [feedback, setFeedback] = useState("");
  const [saving, setSaving] = useState(false);
  const [themeStamp, setThemeStamp] = useState(0);
  const [registered, setRegistered] = useState([]);
  const [query, setQuery] = useState("");
  const [progress, clearProgress] = useProgress();
  const pendingRef = useRef(null);
  pendingRef.current = pending;
  const knownSessions = useRef(new Set());
  const asked = useRef(new Set()); // workspaces asked for and not yet answered
  const stale = useRef(new Set()); // of those, the ones changed since they were asked for

  // The files could not be taken in: by the native side, or before it (a call refused).
  const stageFailed = (message) => {
    setPending(null);
    clearProgress();
    setUploadError(String(message || "파일을 처리하지 못했습니다."));
  };
  const callFailed = (error) => stageFailed(error?.message);

  const entries = tabList?.customers ?? [];
  const current = entries.find((entry) => entryKey(entry) === selected) ?? entries[0] ?? null;
  const currentKey = current ? entryKey(current) : "";
  const full = currentKey ? workspaces.get(currentKey) ?? null : null;

  function askWorkspace(key) {
    if (!key || asked.current.has(key)) return;
    asked.current.add(key);
    setLoadErrors((old) => ({ ...old, [key]: "" }));
    askRecords(key).then(
      (entry) => {
        asked.current.delete(key);
        // Built before the person's records changed: asked for again.
        if (stale.current.delete(key)) askWorkspace(key);
        else setWorkspaces((old) => keepWorkspace(old, key, entry));
      },
      (error) => {
        asked.current.delete(key);
        if (stale.current.delete(key)) askWorkspace(key);
        else setLoadErrors((old) => ({ ...old, [key]: error.message }));
      },
    );
  }

  // Every kept workspace is stale (a rule or a person's files changed); the open one is asked again.
  function dropWorkspaces(keys) {
    setWorkspaces((old) => {
      if (!keys) return new Map();
      const next = new Map(old);
      for (const key of keys) next.delete(key);
      return next;
    });
  }

  useEffect(() => {
    const offs = [
      on("records_tabs_lite", (payload) => payload && typeof payload === "object" && setTabList(payload)),
      on("records_changed", (payload) => {
        const keys = Array.isArray(payload?.keys) ? payload.keys.map(text) : null;
        for (const key of asked.current) if (!keys || keys.includes(key)) stale.current.add(key);
        dropWorkspaces(keys);
        call("getRecordsTabsLite").catch(() => {});
      }),
      on("records", (payload) => {
        if (!payload || typeof payload !== "object") return;
        const sessions = (payload.customers ?? []).filter((c) => c.is_temp_session);
        const fresh = sessions.find((c) => !knownSessions.current.has(text(c.temp_session_id)));
        if (pendingRef.current?.stage === "uploading") {
          setPending(null);
          clearProgress();
          if (fresh) {
            setSelected(entryKey(fresh));
            // Asked for now, not after the new tabs are drawn: the upload's tab opens on it.
            askWorkspace(entryKey(fresh));
          }
          const skipped = payload.skipped_files ?? [];
          setSkipped(skipped);
          if (text(payload.same_files_as))
            showToast(`같은 파일로 연 임시 세션이 이미 있습니다: ${text(payload.same_files_as)}. 필요 없는 세션은 폐기해 주세요.`, "warning");
        }
        knownSessions.current = new Set(sessions.map((c) => text(c.temp_session_id)));
        // An upload, a saved or a closed session: the tab list after it; kept workspaces may be stale.
        setTabList(payload);
        dropWorkspaces(null);
        setSaving(false);
      }),
      on("records_stage_failed", (message) => stageFailed(message)),
      on(`pdfPasswordVerify:${VERIFY_SOURCE}`, (result) => {
        const now = pendingRef.current;
        if (!now || (now.stage !== "checking" && now.stage !== "verifying")) return;
        if (result?.ok) {
          setPending({ ...now, stage: "uploading", error: "" });
          call("processRecordPdfFiles", JSON.stringify(now.items), now.birthDate ?? "").catch(callFailed);
        } else if (PASSWORD_ERRORS.has(result?.error)) {
          setPending({ ...now, stage: "need_birth", file: text(result.file), error: now.birthDate ? result.error : "" });
        } else {
          setPending(null);
          setUploadError([text(result?.error) || "파일을 확인하지 못했습니다.", text(result?.file)].filter(Boolean).join(" — "));
        }
      }),
      on("records_file_picker", (items) => Array.isArray(items) && startUpload(items, [])),
      on("records_surgery_exclusion_saved", (result) => {
        setExclusionBusy(false);
        if (!result?.ok) {
          showToast(`수술 제외 실패: ${text(result?.error)}`, "error");
          return;
        }
        const target = text(result.item?.target);
        setExcluded((old) => new Set(old).add(target));
        showToast(`${target} 항목을 수술에서 제외했습니다.`, "success");
        setFeedback("서버에 제외 의견을 보내는 중입니다.");
        dropWorkspaces(null);
      }),
      on("records_surgery_exclusion_undone", (result) => {
        setExclusionBusy(false);
        if (!result?.ok) {
          showToast(`제외 취소 실패: ${text(result?.error)}`, "error");
          return;
        }
        const target = text(result.target);
        setExcluded((old) => {
          const next = new Set(old);
          next.delete(target);
          return next;
        });
        showToast(`${target} 항목을 다시 수술로 봅니다.`, "success");
        dropWorkspaces(null);
      }),
      on("records_surgery_feedback_submitted", (result) => setFeedback(feedbackText(result, "제외 의견"))),
      on("records_surgery_feedback_cancelled", (result) => setFeedback(feedbackText(result, "제외 취소"))),
      on("appSettingsUpdated", () => setThemeStamp((n) => n + 1)),
      onPageShow(() => call("getRecordsTabsLite").catch(() => {})),
    ];
    // Asked only now that every answer has its listener.
    call("getRecordsTabsLite").catch(() => {});
    return () => offs.forEach((off) => off());
  }, []);

  // A tab that left the list (a closed or saved session) gives way to the first. The effect runs
  // after the page has drawn the new tabs: a tab picked from them meanwhile is the one it checks.
  useEffect(() => {
    if (tabList) setSelected((now) => (now && !entries.some((entry) => entryKey(entry) === now) ? null : now));
  }, [tabList]);

  // The open tab's workspace is asked for when it is not on the page.
  useEffect(() => {
    if (currentKey && !workspaces.has(currentKey)) askWorkspace(currentKey);
  }, [currentKey, workspaces]);

  // Many sessions wrap the tabs and push the drop zone down, under a planner's drop: the tabs take
  // the files as the zone does.
  function dragOverTabs(event) {
    if (Array.from(event.dataTransfer?.types ?? []).includes("Files")) event.preventDefault();
  }
  async function dropOnTabs(event) {
    event.preventDefault();
    if (uploading) {
      showToast("파일을 가져오는 중입니다. 끝난 뒤 다시 놓아 주세요.", "info");
      return;
    }
    const { items, rejected } = await readFiles(event.dataTransfer?.files, ACCEPT);
    startUpload(items, rejected);
  }

  function startUpload(items, rejected) {
    if (rejected?.length) showToast(`지원하지 않는 파일은 제외했습니다: ${rejected.join(", ")}`, "warning");
    if (!items?.length) return;
    setUploadError("");
    setSkipped([]);
    if (items.some((item) => isProtectable(item.name))) {
      setPending({ items, stage: "checking", birthDate: "", error: "" });
      call("verifyPdfPasswords", VERIFY_SOURCE, JSON.stringify(items), "").catch(callFailed);
    } else {
      setPending({ items, stage: "uploading", birthDate: "", error: "" });
      call("processRecordPdfFiles", JSON.stringify(items), "").catch(callFailed);
    }
  }

  function submitBirthDate(birthDate) {
    const now = pendingRef.current;
    if (!now) return;
    setPending({ ...now, stage: "verifying", birthDate, error: "" });
    call("verifyPdfPasswords", VERIFY_SOURCE, JSON.stringify(now.items), birthDate).catch(callFailed);
  }

  function exclude(target, event) {
    setExclusionBusy(true);
    call("excludeSurgeryEvidence", {
      target,
      source: "records",
      match_type: "exact",
      metadata: { hospital_name: text(event.hospital_name), date: text(event.date) },
    }).catch(() => setExclusionBusy(false));
  }

  function undo(target) {
    setExclusionBusy(true);
    call("undoSurgeryEvidenceExclusion", target).catch(() => setExclusionBusy(false));
  }

  async function closeSession(entry) {
    const files = number(entry.record_file_count);
    const ok = await confirmDialog({
      title: "임시 세션 폐기",
      message: files
        ? `${text(entry.name)} 세션과 진료기록 파일 ${formatNumber(files)}개를 삭제합니다.`
        : `${text(entry.name)} 세션과 가져온 진료기록을 삭제합니다.`,
      confirmLabel: "폐기",
      danger: true,
    });
    if (ok) call("closeTempRecordSession", text(entry.temp_session_id)).catch(() => {});
  }

  const candidates = useMemo(() => {
    const seen = new Map();
    for (const entry of [...registered, ...entries]) {
      if (entry.is_temp_session || !text(entry.code)) continue;
      if (!seen.has(text(entry.code))) seen.set(text(entry.code), { code: text(entry.code), name: text(entry.name) });
    }
    return [...seen.values()].sort((a, b) => compareCodePoints(a.name, b.name));
  }, [registered, tabList]);

  const uploading = pending?.stage === "uploading" || pending?.stage === "checking";
  const shownTabs = visibleTabs(entries, query, current);
  return html`<main class="ovra-page rec">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>진료기록</h1>
        <span class="ovra-page-header__scope">${current ? text(current.name) : "고객을 선택하세요"}</span>
      </div>
      <div class="ovra-page-header__actions">
        ${current?.is_temp_session
          ? html`<button type="button" class="ovra-button" onClick=${() => {
                  setSaving("dialog");
                  // The register's codes and names, for saving into a customer who has no records yet.
                  requestCustomers(["code", "name"]).then(setRegistered, () => {});
                }}>고객에 저장</button>
              <button type="button" class="ovra-button ovra-button--danger" onClick=${() => closeSession(current)}>세션 폐기</button>`
          : null}
        ${full && (full.basic_rows ?? []).length > 0
          ? html`<button type="button" class="ovra-button" data-export-visits onClick=${() => exportVisits(full)}>방문 내역 CSV</button>`
          : null}
        <${ExportButton} dataType="records" label="모든 고객 진료기록 CSV" disabled=${entries.length === 0} />
        <button type="button" class="ovra-button ovra-button--primary" disabled=${uploading} onClick=${() => call("selectRecordFilesToStage").catch(() => {})}>
          진료기록 가져오기
        </button>
      </div>
    </header>

    ${entries.length > TAB_LIMIT
      ? html`<div class="rec-tab-search">
          <input
            class="ovra-input"
            type="search"
            placeholder="고객 이름으로 찾기"
            aria-label="고객 이름으로 찾기"
            value=${query}
            onInput=${(event) => setQuery(event.currentTarget.value)}
          />
          <span class="muted">${shownTabs.hidden > 0 ? `진료기록이 있는 ${formatNumber(entries.length)}명 중 ${formatNumber(entries.length - shownTabs.hidden)}명 표시` : ""}</span>
        </div>`
      : null}
    ${entries.length > 0
      ? html`<nav class="rec-tabs" role="tablist" aria-label="고객" onDragOver=${dragOverTabs} onDrop=${dropOnTabs}>
          ${shownTabs.tabs.map((entry) => {
            const active = entry === current;
            return html`<button
              type="button"
              role="tab"
              key=${entryKey(entry)}
              aria-selected=${active}
              class=${`rec-tab${active ? " is-active" : ""}`}
              onClick=${() => setSelected(entryKey(entry))}
            >
              ${entry.is_temp_session ? html`<span class="ovra-badge ovra-badge--info">임시</span>` : null}
              <span>${text(entry.name)}</span>
            </button>`;
          })}
        </nav>`
      : null}

    <section class="ovra-card rec-upload" aria-labelledby="rec-upload-title">
      <h2 id="rec-upload-title" class="visually-hidden">진료기록 파일 가져오기</h2>
      <${DropZone}
        accept=${ACCEPT}
        title="진료기록 PDF, CSV, 투약이력 엑셀 파일을 여기로 끌어다 놓으세요"
        hint="건강보험 진료기록 PDF는 생년월일 8자리로 보호되어 있으면 확인 후 가져옵니다."
        disabled=${uploading}
        onFiles=${startUpload}
        onBrowse=${() => call("selectRecordFilesToStage").catch(() => {})}
      />
      ${pending?.stage === "checking" ? html`<p class="muted" role="status">파일 보호 여부를 확인하는 중입니다.</p>` : null}
      ${pending?.stage === "uploading" ? html`<${ProgressBar} progress=${progress ?? { text: "진료기록 파일을 처리하는 중입니다.", sub: "", current: 0, total: 0 }} />` : null}
      ${uploadError ? html`<p class="rec-error" role="alert">진료기록 파일을 가져오지 못했습니다: ${uploadError}</p>` : null}
      ${skipped.length > 0
        ? html`<p class="rec-warning rec-skipped" role="alert">
            <span class="ovra-badge ovra-badge--warning">확인 필요</span>${" "}
            가져오지 못한 파일 ${formatNumber(skipped.length)}개: ${skippedFilesText(skipped)}
          </p>`
        : null}
    </section>

    ${!current
      ? html`<section class="ovra-card">
          <${EmptyState}
            title=${tabList ? "진료기록이 있는 고객이 없습니다." : "진료기록을 불러오는 중입니다."}
            message="건강보험 진료기록 PDF를 가져오면 병원 방문, 수술, 투약 내역을 정리해 보여 줍니다."
          />
        </section>`
      : !full && loadErrors[currentKey]
        ? html`<section class="ovra-card">
            <${ErrorState} title=${`${text(current.name)}의 진료기록을 불러오지 못했습니다.`} message=${loadErrors[currentKey]} onRetry=${() => askWorkspace(currentKey)} />
          </section>`
      : !full
        ? html`<section class="ovra-card"><p class="muted" role="status">${text(current.name)}의 진료기록을 불러오는 중입니다.</p></section>`
        : html`<${RecordDashboard} entry=${full} themeStamp=${themeStamp} />
            ${(full.read_errors ?? []).length > 0
              ? html`<div class="rec-warning" role="alert">
                  <span class="ovra-badge ovra-badge--warning">확인 필요</span>${" "}
                  읽지 못한 파일이 있습니다: ${full.read_errors.map((e) => `${text(e.file)} (${text(e.error)})`).join(", ")}
                </div>`
              : null}
            <${Visits} entry=${full} tabKey=${currentKey} />
            <${SurgeryEvents} key=${text(full.code)} entry=${full} tabKey=${currentKey} excluded=${excluded} busy=${exclusionBusy} onExclude=${exclude} onUndo=${undo} />
            ${feedback ? html`<p class="muted rec-feedback" role="status">${feedback}</p>` : null}
            <${Medication} entry=${full} />`}

    ${pending && (pending.stage === "need_birth" || pending.stage === "verifying")
      ? html`<${BirthDateDialog} pending=${pending} onSubmit=${submitBirthDate} onCancel=${() => setPending(null)} />`
      : null}
    ${saving === "dialog" && current
      ? html`<${SaveDialog}
          entry=${current}
          candidates=${candidates}
          onCancel=${() => setSaving(false)}
          onSubmit=${async (code) => {
            // Records of another person are moved only when the planner says so.
            if (!(await confirmSamePerson(text(current.person), text(candidates.find((c) => text(c.code) === code)?.name)))) return;
            setSaving(true);
            call("saveStandaloneRecordSession", text(current.temp_session_id), code).catch(() => setSaving(false));
          }}
        />`
      : null}
  </main>`;
}

function feedbackText(result, what) {
  const object = withParticle(what, "을", "를");
  if (result?.ok) return `${object} 서버에 보냈습니다.`;
  if (result?.skipped) return `로그인 정보가 없어 ${object} 서버에 보내지 않았습니다.`;
  return `${object} 서버에 보내지 못했습니다: ${text(result?.error) || "응답 없음"}`;
}

installToasts();
render(html`<${RecordsPage} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
