// The integrated analysis page: the sessions (new, opened from a customer, delete, delete all),
// the record exports and the coverage report staged per kind, the analysis run, its result
// (four cards, the medical and the coverage summary side by side, the coverage gaps and the
// recommendations) and saving the session to an existing or a new customer. Files picked or
// dropped per kind; record PDFs are read on upload, and a protected PDF of any kind goes up
// with the birth date that opens it.
import { html, render, useEffect, useMemo, useRef, useState } from "./preact.js";
import { call, navigate, on, onPageShow, onToast, pageRenderReady } from "./bridge.js";
import { compareCodePoints, formatDate, formatNumber, formatWon } from "./format.js";
import { installToasts } from "./ui/toast.js";
import { EmptyState, ErrorState } from "./ui/states.js";
import { Modal, confirmDialog, confirmSamePerson } from "./ui/modal.js";
import { Field, validateForm } from "./ui/form.js";
import { ProgressBar, useProgress } from "./ui/progress.js";
import { readFiles } from "./ui/dropzone.js";
import { BirthDateDialog, PASSWORD_ERRORS } from "./ui/birth_date.js";
import { rulesRequiring } from "./customer_rules.js";
import { printableMarkup, styleSheetLinks } from "./ui/exports.js";

const PAGE_KEY = "integrated_analysis";
const ACTION = "integratedAnalysis";
// Without an answer by then, the page offers to ask again.
const LOAD_TIMEOUT_MS = 15000;
const LOAD_FAILED_PREFIX = "통합 분석 로딩 실패";
const ANALYSIS_FAILED_PREFIX = "통합 분석 실패: ";
const SAVE_FAILED_PREFIX = "통합 분석 저장 실패: ";
const UPLOAD_FAILED_PREFIX = "파일 업로드 실패: ";
const PICKED_ACTION = "integratedAnalysisPicked";
const REPORT_READY = "integrated_report_preview_ready";
const REPORT_FAILED = "integrated_report_preview_failed";
const VERIFY_SOURCE = "integrated-upload";

export const KINDS = [
  { key: "basic_records", label: "심평원 기본", hint: "진료받은 병원과 상병이 담긴 기본진료내역 (PDF 또는 CSV)", accept: [".pdf", ".csv"] },
  { key: "detail_records", label: "심평원 세부", hint: "수술·처치가 담긴 세부진료내역 (PDF 또는 CSV)", accept: [".pdf", ".csv"] },
  { key: "insurance_pdf", label: "보장분석 PDF", hint: "보험사의 보장분석 리포트 PDF", accept: [".pdf"] },
];

export const STATUS = {
  draft: { label: "파일 대기", tone: "" },
  staged: { label: "분석 대기", tone: "info" },
  analyzed: { label: "분석 완료", tone: "success" },
  linked: { label: "고객 데이터", tone: "info" },
  saved: { label: "고객 저장됨", tone: "success" },
};

const CARD_UNITS = { 진료건수: "건", 수술의심: "건", 세부기록: "건", 보장공백: "건" };

const FIELD_LABELS = { name: "이름", gender: "성별", birth_date: "생년월일", phone: "휴대폰 번호" };
const FIELD_INPUTS = {
  gender: { as: "select", options: ["", "남", "여"] },
  birth_date: { placeholder: "1985-03-02" },
  phone: { placeholder: "010-1234-5678" },
};

const text = (value) => (value == null ? "" : String(value).trim());
const count = (value) => {
  const parsed = Number(String(value ?? "").replaceAll(",", ""));
  return Number.isFinite(parsed) ? parsed : 0;
};

export function statusOf(status) {
  return STATUS[text(status)] ?? { label: text(status) || STATUS.draft.label, tone: "" };
}

// "2026-03-01 09:30": a session's time without seconds.
export function sessionTime(value) {
  const stamp = text(value);
  return /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}/.test(stamp) ? stamp.slice(0, 16) : stamp;
}

export function formatSize(bytes) {
  const size = count(bytes);
  if (size >= 1024 * 1024) return `${(size / (1024 * 1024)).toFixed(1)} MB`;
  if (size >= 1024) return `${Math.round(size / 1024)} KB`;
  return `${formatNumber(size)} B`;
}

// The staged files of one kind that are still on disk.
export function presentCount(session, kind) {
  return (session?.uploaded_files?.[kind]?.items ?? []).filter((item) => item.exists).length;
}

// Record PDFs are read into CSV when they are uploaded; one staged as it is fails the whole run.
export const isUnreadableRecord = (kind, item) => kind !== "insurance_pdf" && /\.pdf$/i.test(text(item?.file_name));

// Record PDFs and coverage reports may be protected: they are checked with the birth date first.
export const needsPasswordCheck = (kind, items) => (items ?? []).some((item) => /\.pdf$/i.test(text(item?.name)));

// Why the analysis cannot run yet, in the order the native side checks; "" when it can.
export function analysisBlocker(session) {
  if (presentCount(session, "insurance_pdf") === 0) return "보장분석 PDF를 올리면 분석할 수 있습니다.";
  if (presentCount(session, "basic_records") + presentCount(session, "detail_records") === 0)
    return "심평원 기본 또는 세부 파일을 올리면 분석할 수 있습니다.";
  const records = ["basic_records", "detail_records"].flatMap((kind) =>
    (session?.uploaded_files?.[kind]?.items ?? []).filter((item) => item.exists && isUnreadableRecord(kind, item)),
  );
  if (records.length > 0) return "읽지 않은 심평원 PDF가 있습니다. 그 종류의 파일을 다시 올려 주세요.";
  return "";
}

// "2024-05-02" for the review service's "20240502" as well as the other forms.
export function recordDate(value) {
  const date = text(value);
  return /^\d{8}$/.test(date) ? `${date.slice(0, 4)}-${date.slice(4, 6)}-${date.slice(6)}` : formatDate(date);
}

// A card's value as shown: numbers with their unit, texts as they are.
export function cardValue(card) {
  const value = card?.value;
  if (typeof value === "number") return `${formatNumber(value)}${CARD_UNITS[text(card.label)] ?? ""}`;
  return text(value) || "-";
}

// The medical and the coverage summary as label/value rows, for the side-by-side view.
export function summaryRows(analysis) {
  const medical = analysis?.medical_summary;
  const coverage = analysis?.insurance_summary;
  const medicalRows = medical
    ? [
        ["사용한 파일", `기본 ${formatNumber(medical.basic_file_count ?? 0)}개 · 세부 ${formatNumber(medical.detail_file_count ?? 0)}개`],
        ["진료 건수", `${formatNumber(medical.visit_count ?? 0)}건`],
        ["세부 진료 내역", `${formatNumber(medical.detail_count ?? 0)}건`],
        ["수술 의심", `${formatNumber(medical.surgery_count ?? 0)}건`],
        ["상급종합병원", `${formatNumber(medical.tertiary_count ?? 0)}건`],
        ["자동차보험", `${formatNumber(medical.car_accident_count ?? 0)}건`],
        ["최근 진료일", recordDate(medical.latest_record_date) || "-"],
        ["총 진료비", formatWon(medical.total_amount ?? 0)],
        ["주요 상병", (medical.top_diseases ?? []).map(text).filter(Boolean).join(", ") || "-"],
      ]
    : [];
  const coverageRows = coverage
    ? [
        ["피보험자", text(coverage.customer_name) || "-"],
        ["리포트 기준일", formatDate(text(coverage.report_date)) || "-"],
        ["월보험료", text(coverage.monthly_premium) || "-"],
        ["정상 계약", text(coverage.active_contract_count) ? `${text(coverage.active_contract_count)}건` : "-"],
        ["보장 항목", `${formatNumber(coverage.coverage_count ?? 0)}개`],
        ["계약 세부 내역", `${formatNumber(coverage.detail_count ?? 0)}건`],
        ["충분", `${formatNumber(coverage.sufficient_count ?? 0)}개`],
        ["부족·미가입", `${formatNumber(coverage.gap_count ?? 0)}개`],
        ["미가입", `${formatNumber(coverage.missing_count ?? 0)}개`],
      ]
    : [];
  return { medicalRows, coverageRows };
}

function Badge({ tone, children }) {
  return html`<span class=${`ovra-badge${tone ? ` ovra-badge--${tone}` : ""}`}>${children}</span>`;
}

function StatusBadge({ status }) {
  const shown = statusOf(status);
  return html`<${Badge} tone=${shown.tone}>${shown.label}<//>`;
}

// --- sessions

function SessionList({ workspace, busy, onDelete, onDeleteAll }) {
  const sessions = workspace?.recent_sessions ?? [];
  const activeId = text(workspace?.active_session?.id);
  return html`<section class="ovra-card ia-sessions" aria-labelledby="ia-sessions-title">
    <div class="ovra-card__header">
      <h2 id="ia-sessions-title">최근 세션</h2>
      <button type="button" class="ovra-button ovra-button--text" disabled=${busy || sessions.length === 0} onClick=${onDeleteAll}>전체 삭제</button>
    </div>
    ${sessions.length === 0
      ? html`<p class="muted">아직 세션이 없습니다.</p>`
      : html`<ul class="ia-session-list">
          ${sessions.map((session) => {
            const id = text(session.id);
            const saved = session.saved_customer ?? {};
            return html`<li key=${id} class=${`ia-session${id === activeId ? " is-active" : ""}`} data-session=${id} aria-current=${id === activeId ? "true" : null}>
              <div class="ia-session__main">
                <span class="ia-session__time">${sessionTime(session.created_at) || id}</span>
                <span class="ia-session__meta">
                  <${StatusBadge} status=${session.status} />
                  ${text(saved.name) ? html`<span class="muted">${text(saved.name)}</span>` : null}
                </span>
              </div>
              <button type="button" class="ovra-button ovra-button--text" aria-label=${`${sessionTime(session.created_at) || id} 세션 삭제`} disabled=${busy} onClick=${() => onDelete(session)}>삭제</button>
            </li>`;
          })}
        </ul>`}
  </section>`;
}

// --- staging

function KindBlock({ kind, view, busy, onPick, onDrop }) {
  const items = view?.items ?? [];
  const [over, setOver] = useState(false);
  const dragOver = (event) => {
    if (busy) return;
    event.preventDefault();
    setOver(true);
  };
  const drop = async (event) => {
    event.preventDefault();
    setOver(false);
    if (busy) return;
    const { items: files, rejected } = await readFiles(event.dataTransfer?.files, kind.accept);
    onDrop(kind.key, files, rejected);
  };
  return html`<div
    class=${`ia-kind${over ? " is-over" : ""}`}
    data-kind=${kind.key}
    onDragEnter=${dragOver}
    onDragOver=${dragOver}
    onDragLeave=${(event) => !event.currentTarget.contains(event.relatedTarget) && setOver(false)}
    onDrop=${drop}
  >
    <div class="ia-kind__head">
      <div>
        <h3>${text(view?.label) || kind.label}</h3>
        <p class="muted ia-kind__hint">${kind.hint}</p>
      </div>
      <button type="button" class="ovra-button" disabled=${busy} onClick=${() => onPick(kind.key)}>${items.length ? "다시 선택" : "파일 선택"}</button>
    </div>
    ${items.length === 0
      ? html`<p class="muted ia-kind__empty">올린 파일이 없습니다. 여기에 끌어다 놓아도 됩니다.</p>`
      : html`<ul class="ia-files">
          ${items.map(
            (item, i) => html`<li key=${text(item.path) || i} class="ia-file">
              <span class="ia-file__name" title=${text(item.path)}>${text(item.file_name)}</span>
              <span class="muted num">${formatSize(item.size)}</span>
              ${item.exists ? null : html`<${Badge} tone="error">파일 없음<//>`}
              ${item.exists && isUnreadableRecord(kind.key, item) ? html`<${Badge} tone="warning">읽지 않은 PDF<//>` : null}
            </li>`,
          )}
        </ul>`}
  </div>`;
}

function Staging({ session, busy, picking, onPick, onDrop, upload, progress, uploadError }) {
  return html`<section class="ovra-card" aria-labelledby="ia-staging-title">
    <div class="ovra-card__header">
      <h2 id="ia-staging-title">분석할 파일</h2>
      <span class="muted">종류마다 파일을 고르면 전에 올린 파일을 바꿉니다.</span>
    </div>
    <div class="ia-kinds">
      ${KINDS.map((kind) => html`<${KindBlock} key=${kind.key} kind=${kind} view=${session?.uploaded_files?.[kind.key]} busy=${busy} onPick=${onPick} onDrop=${onDrop} />`)}
    </div>
    ${picking ? html`<p class="muted" role="status">파일 선택 창에서 파일을 고르세요. 고른 파일을 세션에 올립니다.</p>` : null}
    ${upload && upload.stage !== "need_birth" && upload.stage !== "verifying"
      ? html`<${ProgressBar} progress=${progress ?? { text: upload.stage === "checking" ? "파일을 확인하는 중입니다..." : "파일을 올리는 중입니다...", sub: upload.items.map((item) => item.name).join(", "), current: 0, total: 0 }} />`
      : null}
    ${uploadError ? html`<p class="ia-error" role="alert">파일을 올리지 못했습니다: ${uploadError}</p>` : null}
  </section>`;
}

// --- the result

function Cards({ cards }) {
  return html`<div class="ia-cards">
    ${(cards ?? []).map((card, i) => {
      const label = text(card.label);
      const warn = (label === "보장공백" || label === "수술의심") && typeof card.value === "number" && card.value > 0;
      return html`<div class="ovra-card ia-stat" key=${label || i} data-card=${label}>
        <span class="ia-stat__label">${label}</span>
        <strong class="ia-stat__value">${cardValue(card)}</strong>
        <span class="ia-stat__sub muted">${text(card.sub)}</span>
        ${warn ? html`<${Badge} tone="warning">${label === "보장공백" ? "점검 필요" : "확인 필요"}<//>` : null}
      </div>`;
    })}
  </div>`;
}

function SummaryList({ title, rows, id }) {
  return html`<section class="ovra-card ia-summary" aria-labelledby=${id}>
    <h2 id=${id}>${title}</h2>
    <dl class="ia-summary__rows">
      ${rows.map(([label, value]) => html`<div class="ia-summary__row" key=${label}><dt>${label}</dt><dd>${value}</dd></div>`)}
    </dl>
  </section>`;
}

function Gaps({ gaps, total }) {
  return html`<section class="ovra-card" aria-labelledby="ia-gaps-title">
    <div class="ovra-card__header">
      <h2 id="ia-gaps-title">보장 공백</h2>
      <span class="muted">${total > gaps.length ? `${formatNumber(total)}건 중 ${formatNumber(gaps.length)}건 표시` : `${formatNumber(gaps.length)}건`}</span>
    </div>
    ${gaps.length === 0
      ? html`<p class="muted">부족하거나 가입하지 않은 보장이 없습니다.</p>`
      : html`<div class="ia-table-wrap">
          <table class="ia-table">
            <thead>
              <tr>
                <th scope="col">구분</th>
                <th scope="col">보장명</th>
                <th scope="col" class="num">권장</th>
                <th scope="col" class="num">가입</th>
                <th scope="col" class="num">부족</th>
                <th scope="col">진단</th>
              </tr>
            </thead>
            <tbody>
              ${gaps.map((gap, i) => {
                const status = text(gap.diagnosis_status);
                return html`<tr key=${i}>
                  <td>${text(gap.category)}</td>
                  <td>${text(gap.coverage_name)}</td>
                  <td class="num">${text(gap.recommended_amount)}</td>
                  <td class="num">${text(gap.joined_amount)}</td>
                  <td class="num">${text(gap.gap_amount)}</td>
                  <td><${Badge} tone=${status === "미가입" ? "error" : "warning"}>${status}<//></td>
                </tr>`;
              })}
            </tbody>
          </table>
        </div>`}
  </section>`;
}

function Recommendations({ items }) {
  return html`<section class="ovra-card" aria-labelledby="ia-recs-title">
    <h2 id="ia-recs-title">진료 이력에 맞춘 점검 권고</h2>
    ${items.length === 0
      ? html`<p class="muted">진료 이력과 겹치는 보장 공백이 없습니다.</p>`
      : html`<ul class="ia-recs">
          ${items.map(
            (item, i) => html`<li key=${i} class="ia-rec">
              <${Badge} tone="warning">${text(item.type) === "medical_gap" ? "수술 이력" : "질환 이력"}<//>
              <div>
                <strong>${text(item.title)}</strong>
                <p class="muted">${text(item.detail)}</p>
              </div>
            </li>`,
          )}
        </ul>`}
  </section>`;
}

function Result({ session }) {
  const analysis = session?.analysis ?? {};
  if (!Array.isArray(analysis.dashboard_cards)) return null;
  const linked = analysis.linked_customer_mode === true;
  const { medicalRows, coverageRows } = summaryRows(analysis);
  const gaps = analysis.gaps ?? [];
  return html`<section class="ia-result" aria-label="분석 결과">
    <${MixedPeople} session=${session} />
    ${linked
      ? html`<p class="ia-note" role="note">
          <${Badge} tone="info">고객 데이터<//>
          고객의 저장된 진료기록과 보장분석 요약으로 만든 카드입니다. 파일을 올려 분석하면 보장 공백과 권고가 나옵니다.
        </p>`
      : null}
    <${Cards} cards=${analysis.dashboard_cards} />
    ${linked
      ? null
      : html`<div class="ia-side">
            <${SummaryList} id="ia-medical-title" title="진료기록" rows=${medicalRows} />
            <${SummaryList} id="ia-coverage-title" title="보장분석" rows=${coverageRows} />
          </div>
          <${Gaps} gaps=${gaps} total=${count(analysis.insurance_summary?.gap_count ?? gaps.length)} />
          <${Recommendations} items=${analysis.recommendations ?? []} />`}
  </section>`;
}

// --- dialogs

function CustomerPicker({ customers, value, onChange }) {
  const [query, setQuery] = useState("");
  const shown = useMemo(() => {
    const needle = text(query);
    const all = (customers ?? []).filter((c) => text(c.code));
    return (needle ? all.filter((c) => text(c.name).includes(needle) || text(c.code).includes(needle)) : all).slice(0, 200);
  }, [customers, query]);
  return html`<div class="ia-picker">
    <input class="ovra-input" type="search" placeholder="이름이나 코드로 찾기" aria-label="이름이나 코드로 찾기" value=${query} onInput=${(e) => setQuery(e.currentTarget.value)} />
    ${shown.length === 0
      ? html`<p class="muted">찾는 고객이 없습니다.</p>`
      : html`<ul class="ia-picker__list" role="listbox" aria-label="고객">
          ${shown.map(
            (c) => html`<li key=${text(c.code)}>
              <button type="button" role="option" aria-selected=${text(c.code) === value} class=${`ovra-row-button ia-picker__item${text(c.code) === value ? " is-selected" : ""}`} data-code=${text(c.code)} onClick=${() => onChange(text(c.code))}>
                <span>${text(c.name)}</span><span class="muted">${text(c.code)}</span>
              </button>
            </li>`,
          )}
        </ul>`}
  </div>`;
}

export function newCustomerRules(required) {
  return rulesRequiring(required, FIELD_LABELS);
}

// The report's insured person, for the new customer's form only when no record file names
// someone else: one person's file never fills the form for another's records.
function soleName(session) {
  const insured = text(session?.analysis?.insurance_summary?.customer_name);
  return recordPeople(session).every((person) => person === insured.replace(/\s+/g, "")) ? insured : "";
}

// The people the record files are for, as the native side read them on upload (a PDF's name
// line, else a file's name).
function recordPeople(session) {
  return [
    ...new Set(
      ["basic_records", "detail_records"]
        .flatMap((kind) => session?.uploaded_files?.[kind]?.items ?? [])
        .map((item) => text(item.person).replace(/\s+/g, ""))
        .filter(Boolean),
    ),
  ];
}

// "김서연 님의 보장분석과 박서윤 님의 진료기록": the files' people when they are not one; "" else.
function mixedPeople(session) {
  const insured = text(session?.analysis?.insurance_summary?.customer_name).replace(/\s+/g, "");
  const others = recordPeople(session).filter((person) => person !== insured);
  if (!insured || !others.length) return "";
  return `${insured} 님의 보장분석과 ${others.join(", ")} 님의 진료기록`;
}

// Said where the result is shown, and again before it is saved to a customer.
function MixedPeople({ session }) {
  const mixed = mixedPeople(session);
  return mixed ? html`<p class="ia-mixed" role="alert">올린 파일이 한 사람의 것이 아닙니다: ${mixed}. 같은 고객으로 저장해도 되는지 확인해 주세요.</p>` : null;
}

// The staged files with whom each is for: the record files as read on upload, the coverage
// report as its insured person once the analysis has read it.
function filePeople(session) {
  const insured = text(session?.analysis?.insurance_summary?.customer_name);
  const files = ["basic_records", "detail_records"]
    .flatMap((kind) => session?.uploaded_files?.[kind]?.items ?? [])
    .map((item) => ({ name: text(item.file_name), person: text(item.person) }));
  if (insured) for (const item of session?.uploaded_files?.insurance_pdf?.items ?? []) files.push({ name: text(item.file_name), person: insured });
  return files;
}

function SaveDialog({ workspace, session, onSubmit, onCancel }) {
  const required = workspace?.required_customer_fields ?? ["name", "gender", "birth_date", "phone"];
  const customers = workspace?.customers ?? [];
  const [mode, setMode] = useState(customers.length ? "existing" : "new");
  const [code, setCode] = useState("");
  const [values, setValues] = useState(() => ({
    ...Object.fromEntries(required.map((field) => [field, ""])),
    name: soleName(session),
  }));
  const [errors, setErrors] = useState({});
  const [problem, setProblem] = useState("");
  const latest = useRef(values);
  const update = (name, value) => {
    latest.current = { ...latest.current, [name]: value };
    setValues(latest.current);
  };
  const submit = async (event) => {
    event?.preventDefault();
    if (mode === "existing") {
      if (!code) {
        setProblem("저장할 고객을 골라 주세요.");
        return;
      }
      // Files of another person are saved to this customer only when the planner says so.
      const target = text(customers.find((customer) => text(customer.code) === code)?.name);
      if (!(await confirmSamePerson(filePeople(session), target))) return;
      onSubmit({ mode: "existing", customer_code: code });
      return;
    }
    const found = validateForm(latest.current, newCustomerRules(required));
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    onSubmit({ mode: "new", customer: Object.fromEntries(Object.entries(latest.current).map(([k, v]) => [k, text(v)])) });
  };
  const footer = html`<button type="button" class="ovra-button" onClick=${onCancel}>취소</button>
    <button type="submit" form="ia-save-form" class="ovra-button ovra-button--primary">저장</button>`;
  return html`<${Modal} title="고객에 저장" footer=${footer} onClose=${onCancel}>
    <form id="ia-save-form" class="ovra-form" onSubmit=${submit} novalidate>
      <p>올린 진료기록 파일을 고객의 진료기록으로 복사하고, 이 세션을 그 고객과 연결합니다.</p>
      <${MixedPeople} session=${session} />
      <div class="ia-modes" role="radiogroup" aria-label="저장할 고객">
        <label><input type="radio" name="mode" value="existing" checked=${mode === "existing"} onChange=${() => setMode("existing")} /> 기존 고객</label>
        <label><input type="radio" name="mode" value="new" checked=${mode === "new"} onChange=${() => setMode("new")} /> 새 고객</label>
      </div>
      ${mode === "existing"
        ? html`${problem ? html`<p class="ia-error" role="alert">${problem}</p>` : null}
            <${CustomerPicker} customers=${customers} value=${code} onChange=${(next) => {
              setCode(next);
              setProblem("");
            }} />`
        : html`<div class="ia-form-grid">
            ${required.map(
              (field) => html`<${Field}
                key=${field}
                name=${field}
                label=${FIELD_LABELS[field] ?? field}
                required=${true}
                as=${FIELD_INPUTS[field]?.as}
                placeholder=${FIELD_INPUTS[field]?.placeholder}
                options=${(FIELD_INPUTS[field]?.options ?? []).map((option) => ({ value: option, label: option || "선택" }))}
                value=${values[field] ?? ""}
                error=${errors[field]}
                onInput=${update}
              />`,
            )}
          </div>`}
    </form>
  <//>`;
}

function OpenForCustomerDialog({ customers, onSubmit, onCancel }) {
  const candidates = useMemo(
    () => (customers ?? []).filter((c) => c.has_insurance && count(c.file_count) > 0).sort((a, b) => compareCodePoints(text(a.name), text(b.name))),
    [customers],
  );
  const [code, setCode] = useState("");
  const footer = html`<button type="button" class="ovra-button" onClick=${onCancel}>취소</button>
    <button type="button" class="ovra-button ovra-button--primary" disabled=${!code} onClick=${() => onSubmit(code)}>열기</button>`;
  return html`<${Modal} title="고객 데이터로 열기" footer=${footer} onClose=${onCancel}>
    <p>진료기록과 보장분석이 함께 저장된 고객의 요약으로 새 세션을 만듭니다.</p>
    ${candidates.length === 0
      ? html`<p class="muted">진료기록과 보장분석이 함께 있는 고객이 없습니다. 고객 관리에서 파일을 먼저 저장해 주세요.</p>`
      : html`<${CustomerPicker} customers=${candidates} value=${code} onChange=${setCode} />`}
  <//>`;
}

// --- the page

function IntegratedAnalysisPage() {
  const [workspace, setWorkspace] = useState(null);
  const [loadError, setLoadError] = useState("");
  const [busy, setBusy] = useState(null); // {job, kind?}
  const [failure, setFailure] = useState(null); // {job, message}
  const [dialog, setDialog] = useState(null); // "save" | "open"
  const [upload, setUpload] = useState(null); // {sessionId, kind, items, stage, birthDate, error, file}
  const [uploadError, setUploadError] = useState("");
  const [report, setReport] = useState({ busy: false, error: "" });
  const [progress, clearProgress] = useProgress();
  const busyRef = useRef(busy);
  busyRef.current = busy;
  const uploadRef = useRef(upload);
  uploadRef.current = upload;

  const session = workspace?.active_session ?? null;
  const sessionId = text(session?.id);

  function load() {
    setLoadError("");
    call("getIntegratedAnalysisWorkspace").catch((error) => setLoadError(error.message));
  }

  useEffect(() => {
    const offs = [
      on(ACTION, (payload) => {
        if (!payload || typeof payload !== "object") return;
        setWorkspace(payload);
        setLoadError("");
        if (uploadRef.current?.stage === "uploading") finishUpload("");
      }),
      on(PICKED_ACTION, (picked) => {
        if (picked && typeof picked === "object") startUpload(text(picked.session_id), text(picked.kind), picked.items ?? [], []);
      }),
      on(`pdfPasswordVerify:${VERIFY_SOURCE}`, (result) => {
        const now = uploadRef.current;
        if (!now || (now.stage !== "checking" && now.stage !== "verifying")) return;
        if (result?.ok) sendUpload({ ...now, error: "" });
        else if (PASSWORD_ERRORS.has(result?.error)) setUpload({ ...now, stage: "need_birth", file: text(result.file), error: now.birthDate ? result.error : "" });
        else finishUpload([text(result?.error) || "파일을 확인하지 못했습니다.", text(result?.file)].filter(Boolean).join(" — "));
      }),
      onToast((message, level) => {
        const line = String(message ?? "");
        if (level !== "error") return;
        if (line.startsWith(LOAD_FAILED_PREFIX)) setLoadError(line);
        if (uploadRef.current?.stage === "uploading" && line.startsWith(UPLOAD_FAILED_PREFIX)) finishUpload(line.slice(UPLOAD_FAILED_PREFIX.length));
        const job = busyRef.current?.job;
        if (job === "analyze" && line.startsWith(ANALYSIS_FAILED_PREFIX))
          setFailure({ job, message: line.slice(ANALYSIS_FAILED_PREFIX.length) });
        if (job === "save" && line.startsWith(SAVE_FAILED_PREFIX)) setFailure({ job, message: line.slice(SAVE_FAILED_PREFIX.length) });
      }),
      on(REPORT_READY, () => setReport({ busy: false, error: "" })),
      on(REPORT_FAILED, (message) => setReport({ busy: false, error: text(message) || "PDF 변환 실패" })),
      onPageShow(() => load()),
    ];
    load();
    return () => offs.forEach((off) => off());
  }, []);

  useEffect(() => {
    if (workspace || loadError) return undefined;
    const timer = setTimeout(() => setLoadError("응답이 없습니다. 다시 시도해 주세요."), LOAD_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [workspace, loadError]);

  // Runs one inline operation: the slot returns once the native side has answered.
  async function run(job, slot, ...args) {
    if (busyRef.current) return false;
    const next = { job, kind: job === "pick" ? args[1] : undefined };
    busyRef.current = next;
    setBusy(next);
    setFailure(null);
    try {
      // The native side works on the window's own thread: let the busy state reach the screen first.
      // (A hidden page draws no frames, hence the timer.)
      if (job === "analyze")
        await new Promise((resolve) => {
          requestAnimationFrame(() => setTimeout(resolve, 0));
          setTimeout(resolve, 100);
        });
      await call(slot, ...args);
      return true;
    } catch (error) {
      setFailure({ job, message: error.message });
      return false;
    } finally {
      busyRef.current = null;
      setBusy(null);
    }
  }

  // Files of one kind from a drop or the dialog: PDFs are checked for a password first, then
  // everything goes to the native side, which answers with the workspace.
  function startUpload(targetId, kind, items, rejected) {
    if (rejected?.length) setUploadError(`${rejected.join(", ")}: 이 종류에 올릴 수 없는 파일입니다.`);
    else setUploadError("");
    // A dialog's pick arrives while its slot call is still running.
    if (!items?.length || uploadRef.current || (busyRef.current && busyRef.current.job !== "pick")) return;
    const next = { sessionId: targetId, kind, items, stage: "checking", birthDate: "", error: "" };
    if (needsPasswordCheck(kind, items)) {
      setUpload(next);
      uploadRef.current = next;
      call("verifyPdfPasswords", VERIFY_SOURCE, JSON.stringify(items), "").catch((error) => finishUpload(error.message));
    } else sendUpload(next);
  }

  function sendUpload(now) {
    const next = { ...now, stage: "uploading" };
    setUpload(next);
    uploadRef.current = next;
    call("uploadIntegratedAnalysisFiles", now.sessionId, now.kind, JSON.stringify(now.items), now.birthDate ?? "").catch((error) =>
      finishUpload(error.message),
    );
  }

  function submitBirthDate(birthDate) {
    const now = uploadRef.current;
    if (!now) return;
    const next = { ...now, stage: "verifying", birthDate, error: "" };
    setUpload(next);
    uploadRef.current = next;
    call("verifyPdfPasswords", VERIFY_SOURCE, JSON.stringify(now.items), birthDate).catch((error) => finishUpload(error.message));
  }

  function finishUpload(message) {
    uploadRef.current = null;
    setUpload(null);
    clearProgress();
    setUploadError(message);
  }

  // The result as the PDF file preview prints it; the native side adds the customer, the day
  // and the page margins.
  function openReport() {
    const result = document.querySelector(".ia-result");
    if (!result || !result.textContent.trim()) return;
    setReport({ busy: true, error: "" });
    call("previewIntegratedAnalysisPdf", sessionId, printableMarkup(result), styleSheetLinks()).catch((error) =>
      setReport({ busy: false, error: error.message }),
    );
  }

  async function deleteSession(summary) {
    const saved = text(summary.saved_customer?.name);
    const ok = await confirmDialog({
      title: "세션 삭제",
      message: `${sessionTime(summary.created_at) || text(summary.id)} 세션과 올린 파일, 분석 결과를 삭제합니다.${saved ? ` ${saved} 고객에 저장한 파일은 남습니다.` : ""}`,
      confirmLabel: "삭제",
      danger: true,
    });
    if (ok) run("delete", "deleteIntegratedAnalysisSession", text(summary.id));
  }

  async function deleteAll() {
    const ok = await confirmDialog({
      title: "세션 전체 삭제",
      message: "통합 분석 세션 전체와 올린 파일, 분석 결과를 모두 삭제합니다. 고객에 저장한 파일은 남습니다.",
      confirmLabel: "전체 삭제",
      danger: true,
    });
    if (ok) run("delete", "deleteAllIntegratedAnalysisSessions");
  }

  const blocker = analysisBlocker(session);
  const hasFiles = KINDS.some((kind) => presentCount(session, kind.key) > 0);
  const saved = session?.saved_customer ?? {};
  const isBusy = busy !== null || upload !== null;

  let body;
  if (!workspace) {
    body = loadError
      ? html`<section class="ovra-card"><${ErrorState} title="통합 분석을 불러오지 못했습니다." message=${loadError} onRetry=${load} /></section>`
      : html`<section class="ovra-card"><p class="muted" role="status">통합 분석을 불러오는 중입니다.</p></section>`;
  } else {
    body = html`<div class="ia-layout">
      <${SessionList} workspace=${workspace} busy=${isBusy} onDelete=${deleteSession} onDeleteAll=${deleteAll} />
      <div class="ia-main">
        ${session
          ? null
          : html`<section class="ovra-card">
              <${EmptyState}
                title="통합 분석 세션이 없습니다."
                message="새 세션을 만들고 심평원 진료기록과 보장분석 PDF를 올리면 진료 이력과 보장을 함께 봅니다."
                action=${{ label: "새 세션 만들기", primary: true, onClick: () => run("create", "createIntegratedAnalysisSession") }}
              />
            </section>`}
        ${session && text(saved.code)
          ? html`<p class="ia-note" role="status">
              <${Badge} tone="success">저장됨<//>
              ${text(saved.name)} (${text(saved.code)}) 고객에 저장했습니다 · ${sessionTime(saved.saved_at)}
              <button type="button" class="ovra-button ovra-button--text" onClick=${() => navigate("customers").catch(() => {})}>고객 관리에서 보기</button>
            </p>`
          : null}
        <${Staging}
          session=${session}
          busy=${isBusy}
          picking=${busy?.job === "pick"}
          onPick=${(kind) => {
            setUploadError("");
            run("pick", "selectIntegratedAnalysisFiles", sessionId, kind);
          }}
          onDrop=${(kind, items, rejected) => startUpload(sessionId, kind, items, rejected)}
          upload=${upload}
          progress=${progress}
          uploadError=${uploadError}
        />
        ${busy?.job === "analyze" ? html`<${ProgressBar} progress=${{ text: "통합 분석 중입니다...", sub: "진료기록과 보장분석 리포트를 읽고 있습니다.", current: 0, total: 0 }} />` : null}
        ${failure?.job === "analyze"
          ? html`<p class="ia-error" role="alert">분석하지 못했습니다: ${failure.message} 파일을 확인한 뒤 다시 분석해 주세요.</p>`
          : null}
        ${failure?.job === "save" ? html`<p class="ia-error" role="alert">저장하지 못했습니다: ${failure.message}</p>` : null}
        ${report.error ? html`<p class="ia-error" role="alert">PDF를 만들지 못했습니다: ${report.error} 잠시 뒤 다시 시도해 주세요.</p>` : null}
        ${session && blocker && !isBusy ? html`<p class="muted ia-blocker">${blocker}</p>` : null}
        <${Result} session=${session} />
      </div>
    </div>`;
  }

  return html`<main class="ovra-page ia">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>통합 분석</h1>
        <span class="ovra-page-header__scope">
          ${session
            ? html`${sessionTime(session.created_at)} 세션 <${StatusBadge} status=${session.status} />`
            : "진료기록과 보장분석을 함께 봅니다"}
        </span>
      </div>
      <div class="ovra-page-header__actions">
        <button type="button" class="ovra-button" disabled=${isBusy || !workspace} onClick=${() => run("create", "createIntegratedAnalysisSession")}>새 세션</button>
        <button type="button" class="ovra-button" disabled=${isBusy || !workspace} onClick=${() => setDialog("open")}>고객 데이터로 열기</button>
        <button type="button" class="ovra-button" disabled=${isBusy || !session || !hasFiles} onClick=${() => setDialog("save")}>고객에 저장</button>
        ${Array.isArray(session?.analysis?.dashboard_cards)
          ? html`<button type="button" class="ovra-button" data-report-preview disabled=${isBusy || report.busy} onClick=${openReport}>
              ${report.busy ? "PDF 만드는 중..." : "PDF 미리보기 · 저장"}
            </button>`
          : null}
        <button type="button" class="ovra-button ovra-button--primary" data-run disabled=${isBusy || !session || Boolean(blocker)} onClick=${() => run("analyze", "analyzeIntegratedAnalysisSession", sessionId)}>분석</button>
      </div>
    </header>
    ${body}
    ${dialog === "save"
      ? html`<${SaveDialog}
          workspace=${workspace}
          session=${session}
          onCancel=${() => setDialog(null)}
          onSubmit=${(payload) => {
            setDialog(null);
            run("save", "saveIntegratedAnalysisSession", sessionId, payload);
          }}
        />`
      : null}
    ${upload && (upload.stage === "need_birth" || upload.stage === "verifying")
      ? html`<${BirthDateDialog} pending=${upload} onSubmit=${submitBirthDate} onCancel=${() => finishUpload("")} />`
      : null}
    ${dialog === "open"
      ? html`<${OpenForCustomerDialog}
          customers=${workspace?.customers}
          onCancel=${() => setDialog(null)}
          onSubmit=${(code) => {
            setDialog(null);
            run("open", "createIntegratedAnalysisSessionForCustomer", code);
          }}
        />`
      : null}
  </main>`;
}

installToasts();
render(html`<${IntegratedAnalysisPage} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
