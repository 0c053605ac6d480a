// The insurance page: the people with coverage-analysis reports (saved customers and unsaved
// uploads), one person's coverage at a glance (premium, contracts with their coverage lines,
// coverage by category, gaps against the recommended amounts), the upload of report PDFs with
// each upload's progress and result, saving an upload to a customer, deleting one or all
// results, and the printable report.
import { html, render, useEffect, useMemo, useRef, useState } from "./preact.js";
import { call, on, onPageShow, onToast, pageRenderReady } from "./bridge.js";
import { compareCodePoints, formatDate, formatNumber, withParticle } from "./format.js";
import { installToasts, showToast } from "./ui/toast.js";
import { DropZone } from "./ui/dropzone.js";
import { EmptyState, ErrorState } from "./ui/states.js";
import { Modal, confirmDialog, confirmSamePerson } from "./ui/modal.js";
import { ProgressBar } from "./ui/progress.js";
import { BirthDateDialog, PASSWORD_ERRORS } from "./ui/birth_date.js";
import { matchingCustomer } from "./ui/customer_select.js";

const PAGE_KEY = "insurance";
const TEMP_PREFIX = "__temp_insurance__:";
const LOADING_TEXT = "KB 보장분석 PDF를 분석하는 중입니다...";
const UPLOAD_FAILED_PREFIX = "KB 보장분석 PDF 업로드 실패: ";
const PARSE_FAILED = "파싱 실패";
const WORKSPACE_TIMEOUT_MS = 20000;
// Beyond this many people the list shows the first ones and the rest are found by name.
const LIST_LIMIT = 100;
const SECTION_ORDER = ["overall_summary", "subscription_status", "diagnosis_analysis", "consulting"];

// Styles of the printed report (the template brings the base table styles).
const REPORT_HEAD = `<style>
.ins-report h1 { font-size: 18px; margin: 0 0 4px; }
.ins-report h2 { font-size: 15px; margin: 18px 0 6px; }
.ins-report h3 { font-size: 13px; margin: 10px 0 4px; }
.ins-report th { background: #f0f4f8; }
.ins-report .num { text-align: right; white-space: nowrap; }
.ins-report .muted { color: #52606d; }
.ins-report .gap-warning { color: #9a6700; font-weight: 700; }
.ins-report .gap-error { color: #b42318; font-weight: 700; }
.ins-report .pre { white-space: pre-line; }
</style>`;

// --- helpers

const text = (value) => (value == null ? "" : String(value).trim());
export const entryKey = (entry) => (text(entry?.code) ? `code:${text(entry.code)}` : `name:${text(entry?.name)}`);
const isTemp = (entry) => Boolean(entry?.is_temp) || text(entry?.code).startsWith(TEMP_PREFIX);
const sectionsOf = (entry) => entry?.latest?.sections ?? entry?.sections ?? {};
const summaryOf = (entry) => entry?.latest?.summary ?? entry?.summary ?? {};
// The date the report itself prints ("" when it prints none); when it was loaded here is no
// date of the analysis.
const reportDate = (entry) => text(entry?.report_date);
const reportDay = (entry) => formatDate(reportDate(entry).slice(0, 10));
const loadedAt = (entry) => text(entry.latest_captured_at) || text(entry.latest?.captured_at);
const isParseFailure = (entry) => text(summaryOf(entry).coverage_status) === PARSE_FAILED;

// An amount as the reports print it ("5,000만원", "1억원", "289,900", "0원").
export function isAmount(value) {
  return /^-?[\d,.]+\s*(억|만|천)?\s*([\d,.]+\s*(만|천)?\s*)?원?$/.test(text(value));
}

// The meaning of a diagnosis status: a gap to close, or a coverage that is enough.
export function gapLevel(status) {
  const value = text(status);
  if (value === "미가입") return "error";
  if (value === "부족") return "warning";
  if (value === "충분") return "success";
  return "";
}

// "289,900" becomes "289,900원"; a text that already carries its unit stays as it is.
export function premiumText(value) {
  const plain = text(value);
  if (!plain || plain === "-") return "-";
  return /^[\d,]+$/.test(plain) ? `${formatNumber(plain.replaceAll(",", ""))}원` : plain;
}

// Uploads in order of their start: each is {id, names, state: "running" | "done" | "failed",
// message, results: [{name, failed}]}.
export function uploadsReducer(uploads, event) {
  const list = [...uploads];
  const at = (state) => list.findIndex((upload) => upload.state === state);
  if (event.type === "start") {
    list.push({ id: event.id, names: event.names ?? null, state: "running", message: "", results: [] });
  } else if (event.type === "stop") {
    // The oldest running upload ends; its outcome (workspace or failure) follows.
    const index = at("running");
    if (index >= 0) list[index] = { ...list[index], state: "ending" };
  } else if (event.type === "done" || event.type === "failed") {
    let index = at("ending");
    if (index < 0) index = at("running");
    if (index < 0) return uploads;
    list[index] =
      event.type === "done"
        ? { ...list[index], state: "done", results: event.results ?? [] }
        : { ...list[index], state: "failed", message: event.message ?? "" };
  }
  return list.slice(-5);
}

// The people on show for the query: at most LIST_LIMIT, and always the current one.
export function listedEntries(entries, query, current) {
  const needle = text(query);
  const found = needle ? entries.filter((entry) => text(entry.name).includes(needle)) : entries;
  const shown = found.slice(0, LIST_LIMIT);
  if (current && !shown.includes(current)) shown.unshift(current);
  return { shown, found: found.length };
}

// --- the coverage of one person

function StatusBadge({ status }) {
  const level = gapLevel(status);
  if (!text(status)) return null;
  return html`<span class=${`ovra-badge${level ? ` ovra-badge--${level}` : ""}`}>${text(status)}</span>`;
}

// A value that breaks only at its spaces (and its own line breaks): "2018-04-02", "암/진단" and
// "KB손해보험" stay whole in a narrow column.
function Words({ value }) {
  return text(value)
    .split(/( +)/)
    .map((part, i) => (part.trim() ? html`<span class="ins-word" key=${i}>${part}</span>` : part));
}

function Cell({ header, value, statusColumn }) {
  if (statusColumn) return html`<td><${StatusBadge} status=${value} /></td>`;
  const amount = isAmount(value) && header !== "구분";
  return html`<td class=${amount ? "num" : "ins-cell"}><${Words} value=${value} /></td>`;
}

function CoverageLines({ headers, lines }) {
  if (!lines?.length) return html`<p class="muted ins-lines__empty">이 계약의 담보 내역이 보고서에 없습니다.</p>`;
  return html`<table class="ins-table ins-lines">
    <thead><tr>${headers.map((header) => html`<th scope="col" key=${header}><${Words} value=${header} /></th>`)}</tr></thead>
    <tbody>
      ${lines.map(
        (line, i) => html`<tr key=${i}>${headers.map((header, j) => html`<${Cell} key=${header} header=${header} value=${line[j]} />`)}</tr>`,
      )}
    </tbody>
  </table>`;
}

// A section table; the contract table opens each contract's coverage lines.
function SectionTable({ table, section, caption }) {
  const [open, setOpen] = useState(null);
  const headers = table.headers ?? [];
  const rows = table.rows ?? [];
  const statusIndex = headers.indexOf("상태");
  const keys = table.row_keys ?? null;
  const details = section.product_details ?? {};
  const detailHeaders = section.product_detail_headers ?? [];
  if (rows.length === 0) return null;
  return html`<div class="ins-table-wrap">
    <table class="ins-table">
      ${caption ? html`<caption>${caption}</caption>` : null}
      <thead>
        <tr>
          ${headers.map((header) => html`<th scope="col" key=${header} class=${["합계", "KB손해보험", "손해보험", "생명보험", "공제/체신", "권장금액", "가입금액", "공백", "보험료"].includes(header) ? "num" : ""}><${Words} value=${header} /></th>`)}
          ${keys ? html`<th scope="col"><span class="visually-hidden">담보 보기</span></th>` : null}
        </tr>
      </thead>
      <tbody>
        ${rows.map((row, i) => {
          const key = keys?.[i];
          const isOpen = keys && open === i;
          return html`<tr key=${i} class=${isOpen ? "is-open" : ""}>
              ${headers.map((header, j) => html`<${Cell} key=${header} header=${header} value=${row[j]} statusColumn=${j === statusIndex} />`)}
              ${keys
                ? html`<td class="ins-row-action">
                    <button type="button" class="ovra-button ovra-button--text" aria-expanded=${Boolean(isOpen)} onClick=${() => setOpen(isOpen ? null : i)}>
                      ${isOpen ? "담보 닫기" : `담보 ${formatNumber((details[key] ?? []).length)}건`}
                    </button>
                  </td>`
                : null}
            </tr>
            ${isOpen
              ? html`<tr class="ins-lines-row" key=${`${i}-lines`}>
                  <td colspan=${headers.length + 1}><${CoverageLines} headers=${detailHeaders} lines=${details[key]} /></td>
                </tr>`
              : null}`;
        })}
      </tbody>
    </table>
  </div>`;
}

function Figure({ label, value, badge }) {
  return html`<div class="ins-figure">
    <span class="ins-figure__label">${label}</span>
    <span class="ins-figure__value">${value}${badge ?? null}</span>
  </div>`;
}

function CoverageSummary({ entry }) {
  const summary = summaryOf(entry);
  const diagnosis = sectionsOf(entry).diagnosis_analysis ?? {};
  const status = text(summary.coverage_status);
  const gaps = diagnosis.enabled ? (diagnosis.tables?.[0]?.rows?.length ?? 0) : 0;
  let badge = null;
  if (status === PARSE_FAILED) badge = html`<span class="ovra-badge ovra-badge--error">실패</span>`;
  else if (diagnosis.enabled) {
    badge = gaps > 0 ? html`<span class="ovra-badge ovra-badge--warning">보완 필요</span>` : html`<span class="ovra-badge ovra-badge--success">공백 없음</span>`;
  }
  return html`<div class="ins-figures">
    <${Figure} label="월 보험료" value=${premiumText(summary.monthly_premium ?? summary.customer_label)} />
    <${Figure} label="정상 계약" value=${text(summary.contract_status) || "-"} />
    <${Figure} label="보장 상태" value=${status || "-"} badge=${badge} />
    <${Figure} label="기준 담보" value=${text(summary.base_coverage) || "-"} />
    <${Figure} label="분석일" value=${reportDay(entry) || "-"} />
  </div>`;
}

function Section({ section, sectionKey }) {
  const tables = section.tables ?? [];
  const diagnosis = sectionKey === "diagnosis_analysis";
  const emptyGaps = diagnosis && section.enabled && (tables[0]?.rows ?? []).length === 0;
  return html`<section class=${`ovra-card ins-section ins-section--${sectionKey}`} aria-labelledby=${`ins-${sectionKey}`}>
    <div class="ovra-card__header">
      <h2 id=${`ins-${sectionKey}`}>${text(section.title) || sectionKey}</h2>
      ${diagnosis && section.enabled && !emptyGaps ? html`<span class="muted">부족·미가입 ${formatNumber(tables[0].rows.length)}건</span>` : null}
    </div>
    ${diagnosis && !section.enabled && !tables.length
      ? html`<p class="muted">${text(section.text)}</p>`
      : diagnosis && !section.enabled
        ? html`<p class="muted">이 보고서에는 권장금액 진단이 없습니다. 담보별 가입금액은 전체요약에서 확인하세요.</p>`
        : text(section.text)
          ? html`<p class="muted ins-section__text">${text(section.text)}</p>`
          : null}
    ${emptyGaps
      ? html`<p class="ins-no-gaps"><span class="ovra-badge ovra-badge--success">충분</span> 권장금액보다 부족하거나 가입하지 않은 담보가 없습니다.</p>`
      : null}
    ${diagnosis && !section.enabled ? null : tables.map((table, i) => html`<${SectionTable} key=${i} table=${table} section=${section} caption=${text(table.caption)} />`)}
    ${(section.lines ?? []).length && !tables.length
      ? html`<ul class="ins-lines-list">${section.lines.map((line, i) => html`<li key=${i}>${text(line)}</li>`)}</ul>`
      : null}
  </section>`;
}

function Coverage({ entry }) {
  const sections = sectionsOf(entry);
  const keys = [...SECTION_ORDER.filter((key) => sections[key]), ...Object.keys(sections).filter((key) => !SECTION_ORDER.includes(key))];
  // The gaps come first: they are what the planner acts on.
  const shown = ["diagnosis_analysis", ...keys.filter((key) => key !== "diagnosis_analysis")].filter((key) => sections[key]);
  if (isParseFailure(entry)) {
    return html`<section class="ovra-card ins-failure" role="alert">
      <div class="ovra-card__header"><h2>보고서를 읽지 못했습니다</h2><span class="ovra-badge ovra-badge--error">실패</span></div>
      <p class="ins-pre">${text(sections.overall_summary?.text)}</p>
      <p class="muted">KB 보장분석 PDF 원본인지 확인한 뒤 다시 올려 주세요. 이 업로드는 삭제해도 됩니다.</p>
    </section>`;
  }
  return html`${shown.map((key) => html`<${Section} key=${key} sectionKey=${key} section=${sections[key]} />`)}`;
}

// --- the printable report: the same record, laid out for paper

function ReportTable({ table, statusHeader = "상태" }) {
  const headers = table?.headers ?? [];
  const statusIndex = headers.indexOf(statusHeader);
  if (!(table?.rows ?? []).length) return null;
  return html`<table>
    <thead><tr>${headers.map((header) => html`<th>${header}</th>`)}</tr></thead>
    <tbody>
      ${table.rows.map(
        (row) => html`<tr>
          ${headers.map((_, j) => {
            const value = text(row[j]);
            const level = j === statusIndex ? gapLevel(value) : "";
            return html`<td class=${level === "error" || level === "warning" ? `gap-${level}` : isAmount(value) ? "num" : "pre"}>${value}</td>`;
          })}
        </tr>`,
      )}
    </tbody>
  </table>`;
}

export function Report({ entry }) {
  const sections = sectionsOf(entry);
  const summary = summaryOf(entry);
  const diagnosis = sections.diagnosis_analysis ?? {};
  const subscription = sections.subscription_status ?? {};
  const contracts = subscription.tables?.[0];
  const details = subscription.product_details ?? {};
  return html`<div class="ins-report">
    <h1>${text(entry.name)} 고객 보장분석</h1>
    <p class="muted">분석일 ${reportDate(entry) || "-"}</p>
    <table>
      <tbody>
        <tr><th>월 보험료</th><td>${premiumText(summary.monthly_premium)}</td><th>정상 계약</th><td>${text(summary.contract_status) || "-"}</td></tr>
        <tr><th>보장 상태</th><td>${text(summary.coverage_status) || "-"}</td><th>기준 담보</th><td>${text(summary.base_coverage) || "-"}</td></tr>
      </tbody>
    </table>
    <h2>진단/분석</h2>
    ${diagnosis.enabled
      ? (diagnosis.tables?.[0]?.rows ?? []).length
        ? html`<${ReportTable} table=${diagnosis.tables[0]} />`
        : html`<p>권장금액보다 부족하거나 가입하지 않은 담보가 없습니다.</p>`
      : html`<p class="muted">이 보고서에는 권장금액 진단이 없습니다.</p>`}
    <h2>전체 보장현황</h2>
    ${(sections.overall_summary?.tables ?? []).map((table) => html`<${ReportTable} table=${table} />`)}
    <h2>가입현황</h2>
    ${contracts ? html`<${ReportTable} table=${contracts} />` : html`<p class="muted">정상 계약이 없습니다.</p>`}
    ${(contracts?.rows ?? []).map((row, i) => {
      const lines = details[contracts.row_keys?.[i]] ?? [];
      if (!lines.length) return null;
      return html`<h3>${text(row[0])} ${text(row[1])}</h3>
        <${ReportTable} table=${{ headers: subscription.product_detail_headers ?? [], rows: lines }} />`;
    })}
    ${(subscription.tables ?? []).slice(1).map(
      (table) => html`<h3>${text(table.caption)}</h3><${ReportTable} table=${table} />`,
    )}
  </div>`;
}

export function reportMarkup(entry) {
  const host = document.createElement("div");
  render(html`<${Report} entry=${entry} />`, host);
  const markup = host.innerHTML;
  render(null, host);
  return markup;
}

// --- dialogs

function SaveDialog({ entry, targets, onSubmit, onCancel }) {
  // The customer the report is for, when the register has them; else none, so that 연결 waits for
  // the planner's pick.
  const [code, setCode] = useState(() => matchingCustomer(targets, entry));
  const footer = html`<button type="button" class="ovra-button" onClick=${onCancel}>취소</button>
    <button type="button" class="ovra-button ovra-button--primary" data-submit disabled=${!code} onClick=${() => onSubmit(code)}>연결</button>`;
  return html`<${Modal} title="고객과 연결" footer=${footer} onClose=${onCancel}>
    <p>${text(entry.name)}의 보장분석 결과를 기존 고객의 보장분석으로 저장합니다.</p>
    ${targets.length === 0
      ? html`<p class="muted">연결할 고객이 없습니다. 고객 관리에서 고객을 먼저 등록해 주세요.</p>`
      : html`<label class="ovra-field">
          <span class="ovra-field__label">연결할 고객</span>
          <select class="ovra-select" name="customer_code" value=${code} onChange=${(e) => setCode(e.currentTarget.value)}>
            ${code ? null : html`<option value="" disabled>고객을 선택하세요</option>`}
            ${targets.map((t) => html`<option key=${t.code} value=${t.code}>${text(t.name)} (${t.code})</option>`)}
          </select>
        </label>`}
  <//>`;
}

// --- uploads

function UploadList({ uploads }) {
  if (uploads.length === 0) return null;
  return html`<ul class="ins-uploads" aria-label="업로드 결과">
    ${[...uploads].reverse().map((upload) => {
      const names = upload.names?.length ? upload.names.join(", ") : "선택하거나 끌어놓은 PDF";
      // A failure that names its files already is said as it stands.
      const failure = (upload.names ?? []).some((name) => name && upload.message.includes(name)) ? upload.message : `${names}: ${upload.message}`;
      return html`<li class="ins-upload-item" key=${upload.id} data-state=${upload.state}>
        ${upload.state === "running" || upload.state === "ending"
          ? html`<span class="ovra-badge ovra-badge--info">진행 중</span><span>${names}</span>`
          : upload.state === "failed"
            ? html`<span class="ovra-badge ovra-badge--error">실패</span><span>${failure}</span>`
            : html`${upload.results.some((result) => result.failed)
                  ? html`<span class="ovra-badge ovra-badge--warning">일부 실패</span>`
                  : html`<span class="ovra-badge ovra-badge--success">완료</span>`}
                <span>${upload.results.length
                  ? upload.results.map((result) => `${result.name}${result.failed ? " (양식 인식 실패)" : ""}`).join(", ")
                  : names}</span>`}
      </li>`;
    })}
  </ul>`;
}

// --- the page

const VERIFY_SOURCE = "insurance";

function InsurancePage() {
  const [workspace, setWorkspace] = useState(null);
  const [timedOut, setTimedOut] = useState(false);
  const [selected, setSelected] = useState(null);
  const [query, setQuery] = useState("");
  const [loading, setLoading] = useState(null); // {message} while an upload runs
  const [uploads, setUploads] = useState([]);
  const [saving, setSaving] = useState(false);
  const [preview, setPreview] = useState({ busy: false, error: "" });
  // Upload events arrive back to back (loading off, workspace, toast): each one reads the
  // list as the one before left it, not as last drawn.
  const uploadsRef = useRef(uploads);
  const track = (event) => {
    uploadsRef.current = uploadsReducer(uploadsRef.current, event);
    setUploads(uploadsRef.current);
    return uploadsRef.current;
  };
  const queued = useRef([]); // file names of the page's own uploads, oldest first
  const [locked, setLocked] = useState(null); // {items, stage, birthDate, error, file} while a password is checked
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const knownSessions = useRef(null);
  const linkedTo = useRef(""); // the customer a report is being linked to
  const nextId = useRef(0);

  const entries = workspace?.customers ?? [];
  const current = entries.find((entry) => entryKey(entry) === selected) ?? entries[0] ?? null;

  const requestWorkspace = () => {
    setTimedOut(false);
    call("getInsuranceWorkspace").catch(() => {});
  };

  useEffect(() => {
    const offs = [
      on("insurance", (payload) => {
        if (!payload || typeof payload !== "object") return;
        const temps = (payload.customers ?? []).filter(isTemp);
        const known = knownSessions.current;
        const fresh = known ? temps.filter((entry) => !known.has(entryKey(entry))) : [];
        knownSessions.current = new Set(temps.map(entryKey));
        if (uploadsRef.current.some((upload) => upload.state === "ending")) {
          // Reports that could not be read open no session; the answer names them.
          const unread = (Array.isArray(payload.upload_failures) ? payload.upload_failures : []).map((failure) => ({ name: text(failure?.name), failed: true }));
          track({ type: "done", results: [...fresh.map((entry) => ({ name: text(entry.name), failed: isParseFailure(entry) })), ...unread] });
        }
        // A report just linked is shown as the customer's.
        const linked = linkedTo.current;
        linkedTo.current = "";
        if (fresh.length) setSelected(entryKey(fresh[0]));
        else if (linked && (payload.customers ?? []).some((entry) => text(entry.code) === linked)) setSelected(`code:${linked}`);
        else if (!known && text(payload.active_customer_code)) setSelected(`code:${text(payload.active_customer_code)}`);
        setWorkspace(payload);
        setTimedOut(false);
        setSaving(false);
      }),
      on("insuranceLoading", (payload) => {
        if (payload?.loading) {
          const names = queued.current.shift() ?? null;
          nextId.current += 1;
          track({ type: "start", id: nextId.current, names });
          setLoading({ message: text(payload.message) || LOADING_TEXT, names });
        } else if (!track({ type: "stop" }).some((upload) => upload.state === "running")) {
          setLoading(null);
        }
      }),
      onToast((message, level) => {
        if (level !== "error") return;
        const said = String(message ?? "");
        if (said.startsWith(UPLOAD_FAILED_PREFIX) && uploadsRef.current.some((u) => u.state === "ending" || u.state === "running")) {
          track({ type: "failed", message: said.slice(UPLOAD_FAILED_PREFIX.length) });
        }
        linkedTo.current = "";
        setSaving(false);
      }),
      // The dialog's picks and drops on the window come back as files to go through the check.
      on("insuranceFilesPicked", (payload) => upload(Array.isArray(payload?.files) ? payload.files : [], [])),
      on(`pdfPasswordVerify:${VERIFY_SOURCE}`, (result) => {
        const now = lockedRef.current;
        if (!now) return;
        if (result?.ok) send(now.items, now.birthDate);
        else if (PASSWORD_ERRORS.has(result?.error))
          setLocked({ ...now, stage: "need_birth", file: text(result.file), error: now.birthDate ? `${text(result.file)}: ${result.error}` : "" });
        // A file that fails for another reason is the upload's to report.
        else send(now.items, now.birthDate);
      }),
      on("insurance_report_preview_ready", () => setPreview({ busy: false, error: "" })),
      on("insurance_report_preview_failed", (message) =>
        setPreview({ busy: false, error: typeof message === "string" ? message : "PDF 변환 실패" }),
      ),
      onPageShow(() => requestWorkspace()),
    ];
    // The first request goes out once every answer has its listener.
    requestWorkspace();
    return () => offs.forEach((off) => off());
  }, []);

  useEffect(() => {
    if (workspace) return undefined;
    const timer = setTimeout(() => setTimedOut(true), WORKSPACE_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [workspace, timedOut]);

  // A person who left the list gives way to the first. The effect runs after the page has drawn
  // the new list: a person picked from it meanwhile is the one it checks, and stays.
  useEffect(() => {
    if (workspace) setSelected((now) => (now && !entries.some((entry) => entryKey(entry) === now) ? null : now));
  }, [workspace]);

  // Sends the reports, with the birth date that opens protected ones when one was asked for.
  function send(items, birthDate) {
    lockedRef.current = null;
    setLocked(null);
    const names = items.map((item) => item.name);
    queued.current.push(names);
    const sent = birthDate ? items.map((item) => ({ ...item, birth_date: birthDate })) : items;
    // A call refused starts no upload: its names are not the next upload's.
    call("uploadStandaloneInsuranceFiles", JSON.stringify(sent)).catch(() => {
      queued.current = queued.current.filter((each) => each !== names);
    });
  }

  // A protected report is checked first and asks for the insured person's birth date.
  function upload(items, rejected) {
    if (rejected?.length) showToast(`PDF 파일만 올릴 수 있어 제외했습니다: ${rejected.join(", ")}`, "warning");
    if (!items?.length) return;
    // One batch is checked at a time; a second one would take the first one's place.
    if (lockedRef.current) {
      showToast(`비밀번호를 확인하는 중입니다. 끝난 뒤 다시 올려 주세요: ${items.map((item) => item.name).join(", ")}`, "warning");
      return;
    }
    const next = { items, stage: "checking", birthDate: "", error: "" };
    lockedRef.current = next;
    setLocked(next);
    call("verifyPdfPasswords", VERIFY_SOURCE, JSON.stringify(items), "").catch(() => send(items, ""));
  }

  function submitBirthDate(birthDate) {
    const now = lockedRef.current;
    if (!now) return;
    setLocked({ ...now, stage: "verifying", birthDate, error: "" });
    call("verifyPdfPasswords", VERIFY_SOURCE, JSON.stringify(now.items), birthDate).catch(() => {
      lockedRef.current = null;
      setLocked(null);
    });
  }

  const pick = () => call("selectStandaloneInsuranceFiles").catch(() => {});

  // A result saved to a customer is also the customer's coverage file, which the delete leaves.
  function keptFilesNote(entry) {
    const files = (entry.folder_files ?? []).map(text).filter(Boolean);
    if (!files.length) return "";
    const kept = files.length === 1 ? `파일(${files[0]})은 남아, 이 목록에는 그 파일에서` : `파일 ${formatNumber(files.length)}개는 남아, 이 목록에는 그중 ${files[0]}에서`;
    return ` 고객 폴더의 보장분석 ${kept} 읽은 결과가 보입니다. 파일은 고객 관리에서 삭제할 수 있습니다.`;
  }

  async function deleteOne(entry) {
    const id = text(entry.latest?.id);
    if (!id) return;
    const day = reportDay(entry);
    const ok = await confirmDialog({
      title: "보장 분석 결과 삭제",
      message: isTemp(entry)
        ? `${text(entry.name)} 업로드와 올린 PDF를 삭제합니다.`
        : `${text(entry.name)} 고객의 보장 분석 결과${day ? `(${day} 분석)` : ""}를 삭제합니다.${keptFilesNote(entry)}`,
      confirmLabel: "삭제",
      danger: true,
    });
    if (ok) call("deleteInsuranceSnapshot", id).catch(() => {});
  }

  async function deleteAll() {
    const temps = entries.filter(isTemp).length;
    const saved = entries.filter((entry) => !isTemp(entry) && !text(entry.source_file_path)).length;
    const parts = [saved ? `고객 ${formatNumber(saved)}명의 보장 분석 결과` : "", temps ? `임시 업로드 ${formatNumber(temps)}건` : ""].filter(Boolean);
    const ok = await confirmDialog({
      title: "보장 분석 결과 전체 삭제",
      message: `${withParticle(parts.join("와 ") || "저장된 보장 분석 결과", "을", "를")} 모두 삭제합니다. 고객 폴더에 저장된 보장분석 파일은 남습니다.`,
      confirmLabel: "전체 삭제",
      danger: true,
    });
    if (ok) call("deleteAllInsuranceSnapshots").catch(() => {});
  }

  function openReport(entry) {
    setPreview({ busy: true, error: "" });
    call("previewInsuranceReportPdf", reportMarkup(entry), REPORT_HEAD).catch(() => setPreview({ busy: false, error: "" }));
  }

  const targets = useMemo(
    () => [...(workspace?.save_targets ?? [])].sort((a, b) => compareCodePoints(text(a.name), text(b.name))),
    [workspace],
  );
  const listed = listedEntries(entries, query, current);
  const canReport = current && !isParseFailure(current) && current.snapshot_count !== 0;

  return html`<main class="ovra-page ins">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>보장분석</h1>
        <span class="ovra-page-header__scope">${current ? text(current.name) : "고객을 선택하세요"}</span>
      </div>
      <div class="ovra-page-header__actions">
        ${canReport
          ? html`<button type="button" class="ovra-button" disabled=${preview.busy} onClick=${() => openReport(current)}>
              ${preview.busy ? "레포트 만드는 중..." : "레포트 미리보기 · PDF 저장"}
            </button>`
          : null}
        <button type="button" class="ovra-button ovra-button--primary" disabled=${!!locked} onClick=${pick}>보장분석 PDF 가져오기</button>
      </div>
    </header>

    <section class="ovra-card ins-upload" aria-labelledby="ins-upload-title">
      <h2 id="ins-upload-title" class="visually-hidden">보장분석 PDF 올리기</h2>
      <${DropZone}
        accept=${[".pdf"]}
        title="KB 보장분석 PDF를 여기로 끌어다 놓으세요"
        hint="한 파일이 한 사람의 분석이 됩니다. 분석 뒤 기존 고객과 연결해 저장할 수 있습니다."
        browseLabel="PDF 선택"
        disabled=${!!locked}
        onFiles=${upload}
        onBrowse=${pick}
      />
      ${loading ? html`<${ProgressBar} progress=${{ text: loading.message, sub: loading.names?.join(", ") ?? "", current: 0, total: 0 }} />` : null}
      ${preview.error ? html`<p class="ins-error" role="alert">레포트를 만들지 못했습니다: ${preview.error}. 잠시 뒤 다시 시도해 주세요.</p>` : null}
      <${UploadList} uploads=${uploads} />
    </section>

    ${!workspace
      ? html`<section class="ovra-card">
          ${timedOut
            ? html`<${ErrorState} title="보장분석을 불러오지 못했습니다." message="응답이 없습니다. 다시 시도해 주세요." onRetry=${requestWorkspace} />`
            : html`<p class="muted" role="status">보장분석을 불러오는 중입니다.</p>`}
        </section>`
      : entries.length === 0
        ? html`<section class="ovra-card">
            <${EmptyState}
              title="보장분석 결과가 없습니다."
              message="KB 보장분석 PDF를 올리면 계약, 월 보험료, 담보별 보장과 부족한 보장을 정리해 보여 줍니다."
              action=${{ label: "보장분석 PDF 가져오기", onClick: pick }}
            />
          </section>`
        : html`<div class="ins-layout">
            <nav class="ovra-card ins-people" aria-label="보장분석 고객">
              ${entries.length > 8
                ? html`<input class="ovra-input" type="search" placeholder="이름으로 찾기" aria-label="이름으로 찾기" value=${query} onInput=${(e) => setQuery(e.currentTarget.value)} />`
                : null}
              ${listed.found > LIST_LIMIT
                ? html`<p class="muted ins-people__more">${formatNumber(listed.found)}명 중 ${formatNumber(LIST_LIMIT)}명 표시 · 이름으로 찾으세요</p>`
                : null}
              <ul class="ins-people__list">
                ${listed.shown.map((entry) => {
                  const active = entry === current;
                  return html`<li key=${entryKey(entry)}>
                    <button type="button" class=${`ovra-row-button ins-person${active ? " is-active" : ""}`} aria-current=${active ? "true" : null} onClick=${() => setSelected(entryKey(entry))}>
                      <span class="ins-person__name">
                        ${isTemp(entry) ? html`<span class="ovra-badge ovra-badge--info">임시</span>` : null}
                        ${text(entry.name)}
                      </span>
                      <span class="ins-person__meta">${reportDay(entry) || "-"} · ${text(summaryOf(entry).coverage_status) || "-"}</span>
                    </button>
                  </li>`;
                })}
              </ul>
              <button type="button" class="ovra-button ovra-button--text ins-delete-all" onClick=${deleteAll}>전체 삭제</button>
            </nav>
            ${current
              ? html`<div class="ins-detail" key=${entryKey(current)}>
                  <section class="ovra-card ins-summary" aria-labelledby="ins-person-title">
                    <div class="ovra-card__header">
                      <h2 id="ins-person-title">${text(current.name)}${isTemp(current) ? " (저장 전)" : ""}</h2>
                      <div class="ins-summary__actions">
                        ${isTemp(current) && !isParseFailure(current)
                          ? html`<button type="button" class="ovra-button" disabled=${saving === true} onClick=${() => setSaving("dialog")}>고객과 연결</button>`
                          : null}
                        ${text(current.latest?.id) && !text(current.source_file_path)
                          ? html`<button type="button" class="ovra-button ovra-button--danger" onClick=${() => deleteOne(current)}>삭제</button>`
                          : null}
                      </div>
                    </div>
                    <${CoverageSummary} entry=${current} />
                    ${text(current.source_file_path)
                      ? html`<p class="muted">고객 폴더의 보장분석 파일에서 읽었습니다.</p>`
                      : loadedAt(current)
                        ? html`<p class="muted ins-loaded-at">불러온 시각 ${loadedAt(current)}</p>`
                        : null}
                  </section>
                  <${Coverage} entry=${current} />
                </div>`
              : null}
          </div>`}

    ${locked && locked.stage !== "checking"
      ? html`<${BirthDateDialog} pending=${locked} onSubmit=${submitBirthDate} onCancel=${() => setLocked(null)} />`
      : null}
    ${saving === "dialog" && current
      ? html`<${SaveDialog}
          entry=${current}
          targets=${targets}
          onCancel=${() => setSaving(false)}
          onSubmit=${async (code) => {
            // A report of another insured person is linked only when the planner says so.
            if (!(await confirmSamePerson(text(current.person), text(targets.find((t) => text(t.code) === code)?.name)))) return;
            setSaving(true);
            linkedTo.current = text(code);
            call("saveStandaloneInsuranceSession", text(current.latest?.id), code).catch(() => setSaving(false));
          }}
        />`
      : null}
  </main>`;
}

installToasts();
render(html`<${InsurancePage} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
