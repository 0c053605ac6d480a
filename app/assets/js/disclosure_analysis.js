// The disclosure analysis page: pick a customer (or upload a prospect's record files), choose
// the criteria, run the analysis and read disease by disease what must be disclosed. The AI
// follow-up arrives later and redraws only its own card.
import { html, render, useEffect, useMemo, useRef, useState } from "./preact.js";
import { call, callIfPresent, callJson, leaveOut, leaveOutOfAnswer, on, onPageShow, pageRenderReady } from "./bridge.js";
import { birthDigits, formatNumber, skippedFilesText } from "./format.js";
import { installToasts, showToast } from "./ui/toast.js";
import { ProgressBar, useProgress } from "./ui/progress.js";
import { DropZone } from "./ui/dropzone.js";
import { Modal } from "./ui/modal.js";
import { EmptyState, ErrorState } from "./ui/states.js";
import { AiAnswer, aiErrorText } from "./ui/ai_answer.js";
import { PreviewButton } from "./ui/exports.js";
import { SpacerRow, useWindowedRows } from "./ui/windowed.js";
import {
  CRITERIA,
  VERDICTS,
  aiStateOf,
  countsOf,
  criteriaLabel,
  detailText,
  diseaseRows,
  flagText,
  loadWarnings,
  reviewWords,
  stage1Of,
  summaryText,
} from "./disclosure_view.js";

const PAGE_KEY = "disclosure_analysis";
const ACCEPT = [".csv", ".pdf", ".xls", ".xlsx"];

function Tabs({ people, selected, onSelect }) {
  if (people.length === 0) return null;
  return html`<nav class="da-tabs" aria-label="분석 대상">
    ${people.map(
      (person) => html`<button
        type="button"
        key=${person.code}
        class=${`da-tab${person.code === selected ? " is-active" : ""}`}
        aria-pressed=${person.code === selected ? "true" : "false"}
        data-code=${person.code}
        onClick=${() => onSelect(person.code)}
      >
        ${person.name}${person.is_temp_session ? html`<span class="ovra-badge ovra-badge--info">업로드</span>` : null}
      </button>`,
    )}
  </nav>`;
}

function ExistingFiles({ files }) {
  if (!files) return null;
  if (files.length === 0) return html`<p class="muted da-files" data-files="none">저장된 진료기록 파일이 없습니다.</p>`;
  const kinds = { basic: "기본진료내역", detail: "세부진료내역", rx: "처방조제내역" };
  return html`<ul class="da-files">
    ${files.map(
      (file) => html`<li key=${file.path}>
        <span class="ovra-badge">${kinds[file.kind] ?? file.kind}</span>
        <span class="da-files__name">${file.name}</span>
        <span class="muted">${formatNumber(file.size)} 바이트</span>
      </li>`,
    )}
  </ul>`;
}

// The latest AI answer per "customer|criteria", kept from the page's start: the answer can
// arrive before the card of its result is on screen.
const aiUpdates = new Map();
// The AI card reads the update's AI part only: the rules' result it also carries stays behind,
// so that the page does not fetch and parse the whole result again after drawing it.
leaveOut("disclosure_ai_updated", ["payload", "result", "stage1"]);
// Of the rules' result the page reads the diseases' rows, the review candidates and the load
// status: the medication lists it never shows are half the text of a long history, and stay
// behind. The report is made from what is drawn.
const UNREAD = [
  ["result", "stage1", "*", "inferred_medication_conditions"],
  ["result", "stage1", "*", "ambiguous_medications"],
  ["result", "stage1", "*", "summary"],
  ["result", "stage1", "*", "diseases", "*", "spans"],
];
for (const action of ["disclosure_analysis", "disclosure_stage1_refreshed"]) leaveOut(action, ...UNREAD);
leaveOutOfAnswer("getDisclosureResultForCriteria", ...UNREAD);
on("disclosure_analysis", (payload) => aiUpdates.delete(`${payload?.result?.customer_id}|${payload?.result?.criteria}`));
on("disclosure_ai_updated", (payload) => {
  if (payload?.customer_id) aiUpdates.set(`${payload.customer_id}|${payload.criteria}`, payload.payload?.result ?? {});
});

function withAiUpdate(result) {
  const update = aiUpdates.get(`${result?.customer_id}|${result?.criteria}`);
  // An answer whose save failed carries no revision: it is the newest word on this result.
  if (!update || (update._revision ?? Number.MAX_SAFE_INTEGER) <= (result?._revision ?? 0)) return result;
  return { ...(result ?? {}), ...update };
}

// The AI card listens for its own update, so the rest of the result stays as it is.
function AiCard({ customer, criteria, initial, onRetry }) {
  const [result, setResult] = useState(() => withAiUpdate(initial));
  // A new analysis or refresh of the result resets the card; the page's other redraws do not.
  useEffect(() => setResult(withAiUpdate(initial)), [customer, criteria, initial?._revision, initial?.stage1_refreshed_at]);
  useEffect(
    () =>
      on("disclosure_ai_updated", (payload) => {
        if (!payload || payload.customer_id !== customer || payload.criteria !== criteria) return;
        setResult((current) => ({ ...(current ?? {}), ...(payload.payload?.result ?? {}) }));
      }),
    [customer, criteria],
  );
  const state = aiStateOf(result);
  let body;
  if (state === "pending") body = html`<p><span class="ovra-badge ovra-badge--info">진행 중</span> AI 분석 대기 중</p>`;
  else if (state === "failed")
    body = html`<div>
      <p><span class="ovra-badge ovra-badge--error">실패</span> AI 분석을 받지 못했습니다. 규칙 분석 결과는 그대로입니다.</p>
      <p class="muted da-ai__error">${aiErrorText(result.ai_error)}</p>
      <button type="button" class="ovra-button" onClick=${onRetry}>다시 시도</button>
    </div>`;
  else
    body = html`<div>
      ${state === "stale"
        ? html`<p><span class="ovra-badge ovra-badge--warning">확인 필요</span> ${result.ai_stale_reason || "재분석이 필요합니다."}</p>`
        : null}
      <${AiAnswer} value=${result?.stage2} />
    </div>`;
  return html`<section class="ovra-card da-ai" data-ai-state=${state} aria-labelledby="da-ai-title">
    <div class="ovra-card__header"><h2 id="da-ai-title">AI 분석</h2></div>
    ${body}
  </section>`;
}

// One disease: its verdict, the rules that make it one, the days, drugs, surgeries and dates.
function DiseaseRow({ row, onDrug }) {
  return html`<tr data-code=${row.code} data-verdict=${row.verdict}>
    <td><span class=${`ovra-badge ${VERDICTS[row.verdict].badge}`}>${VERDICTS[row.verdict].label}</span></td>
    <td><strong>${row.code}</strong> ${row.name}</td>
    <td>${row.flags.length ? row.flags.map((flag) => html`<div key=${flag}>${flagText(flag)}</div>`) : "-"}</td>
    <td class="num">${formatNumber(row.visitDays5y)}일</td>
    <td class="num">
      ${formatNumber(row.medDays5y)}일
      ${row.medications.map(
        (name) => html`<div key=${name}><a href="#" class="drug-link" onClick=${(event) => onDrug(event, name)}>${name}</a></div>`,
      )}
    </td>
    <td>
      ${row.surgeries.length
        ? row.surgeries.map((s) => html`<div key=${s.date}><span class="da-date">${s.date}</span> ${s.detail}</div>`)
        : "-"}
    </td>
    <td><span class="da-date">${row.firstDate}</span>${row.lastDate ? html` ~ <span class="da-date">${row.lastDate}</span>` : ""}</td>
  </tr>`;
}

const rowKeyOf = (row) => `${row.code}-${row.index}`;
// The drawn rows' heights, kept from the page's start: a switch of the criteria shows the same
// diseases again.
const rowHeights = new Map();
const COLUMNS = 7;

// Every row of the table, as the report and the paper hold it.
function allRows(rows, onDrug) {
  return rows.map((row) => html`<${DiseaseRow} key=${rowKeyOf(row)} row=${row} onDrug=${onDrug} />`);
}

// The rows in view and a few beyond are drawn; `shownRef` gets every row shown, for the report.
function DiseaseTable({ rows, showMinor, onDrug, shownRef }) {
  const visible = useMemo(() => rows.filter((row) => showMinor || !row.minor || row.verdict !== "none"), [rows, showMinor]);
  const keys = useMemo(() => visible.map(rowKeyOf), [visible]);
  const { start, end, before, after, body } = useWindowedRows(keys, rowHeights);
  shownRef.current = { rows: visible, onDrug };
  if (visible.length === 0) return html`<p class="muted">표시할 질환이 없습니다.</p>`;
  return html`<table class="da-table">
    <thead>
      <tr>
        <th scope="col">판정</th>
        <th scope="col">질병</th>
        <th scope="col">고지 사유 (조회 기간)</th>
        <th scope="col" class="num">내원일수 (5년)</th>
        <th scope="col" class="num">투약일수 (5년)</th>
        <th scope="col">수술</th>
        <th scope="col">진료 기간</th>
      </tr>
    </thead>
    <tbody ref=${body}>
      <${SpacerRow} height=${before} columns=${COLUMNS} />
      ${allRows(visible.slice(start, end), onDrug)}
      <${SpacerRow} height=${after} columns=${COLUMNS} />
    </tbody>
  </table>`;
}

// The result area with every row of its table in place of the drawn ones.
function wholeResult(element, shown) {
  if (!element) return null;
  const copy = element.cloneNode(true);
  const body = copy.querySelector(".da-table tbody");
  if (body && shown) {
    const whole = document.createElement("tbody");
    render(allRows(shown.rows, shown.onDrug), whole);
    body.replaceWith(whole);
  }
  return copy;
}

function ReviewCandidates({ stage1 }) {
  const list = Array.isArray(stage1?.review_candidates) ? stage1.review_candidates : [];
  return html`<section class="ovra-card da-review" aria-labelledby="da-review-title">
    <div class="ovra-card__header"><h2 id="da-review-title">검토 후보</h2><span class="muted">${list.length}건</span></div>
    ${list.length === 0
      ? html`<p class="muted">검토할 항목이 없습니다.</p>`
      : html`<ul class="da-review__list">
          ${list.map((item) => {
            const words = reviewWords(item);
            return html`<li key=${item.candidate_id ?? item.code}>
              <span class="ovra-badge ovra-badge--warning">검토 필요</span>
              <strong>${item.code ?? ""} ${item.name ?? ""}</strong>
              <div>${words.reason}</div>
              ${words.nextAction ? html`<div class="muted">${words.nextAction}</div>` : null}
            </li>`;
          })}
        </ul>`}
  </section>`;
}

function Result({ data, person, onRetryAi, resultRef, shownRef }) {
  const [showMinor, setShowMinor] = useState(false);
  const result = data.result ?? {};
  const stage1 = stage1Of(result);
  const rows = diseaseRows(stage1);
  const counts = countsOf(rows);
  const warnings = loadWarnings(stage1);
  const onDrug = (event, name) => {
    event.preventDefault();
    call("openDrugInfo", name).catch(() => {});
  };
  const copy = (text, what) =>
    call("copyTextToClipboard", text)
      .then((ok) => showToast(ok ? `${what}을 복사했습니다.` : `${what}을 복사하지 못했습니다.`, ok ? "success" : "error"))
      .catch(() => showToast(`${what}을 복사하지 못했습니다.`, "error"));
  const summary = summaryText(person, result.criteria, rows);
  const detail = detailText(rows);
  return html`<div class="container" ref=${resultRef}>
    <section class="ovra-card da-summary" aria-labelledby="da-summary-title">
      <div class="ovra-card__header">
        <h2 id="da-summary-title">${person} · ${result.criteria_label || criteriaLabel(result.criteria)}</h2>
        <div class="group-actions">
          <button type="button" class="ovra-button ovra-button--text" onClick=${() => copy(summary, "요약")}>요약 복사</button>
          <button type="button" class="ovra-button ovra-button--text" onClick=${() => copy(detail, "상세 내용")}>상세 복사</button>
        </div>
      </div>
      <p class="muted">기준일 ${result.reference_date || "-"}${result.data_issued_date ? ` · 진료기록 발급일 ${result.data_issued_date}` : ""}${result.recomputed_from ? ` · ${criteriaLabel(result.recomputed_from)} 결과에서 다시 계산` : ""}</p>
      ${warnings.length
        ? html`<div class="da-warning" role="alert">
            <strong>진료기록 일부를 읽지 못했습니다. 아래 결과는 읽은 기록만으로 판정한 것입니다.</strong>
            <ul>${warnings.map((text) => html`<li key=${text}>${text}</li>`)}</ul>
          </div>`
        : null}
      <div class="da-counts">
        <div class="da-count" data-verdict="must"><span class="ovra-badge ovra-badge--error">고지 필요</span>${" "}<strong>${counts.must}</strong>건</div>
        <div class="da-count" data-verdict="review"><span class="ovra-badge ovra-badge--warning">검토 필요</span>${" "}<strong>${counts.review}</strong>건</div>
        <div class="da-count" data-verdict="none"><span class="ovra-badge ovra-badge--success">해당 없음</span>${" "}<strong>${counts.none}</strong>건</div>
      </div>
      <pre class="copy-summary" hidden>${summary}</pre>
      <pre class="copy-detail" hidden>${detail}</pre>
    </section>
    <section class="ovra-card da-diseases" aria-labelledby="da-diseases-title">
      <div class="ovra-card__header">
        <h2 id="da-diseases-title">질환별 판정</h2>
        <button type="button" id="minor-toggle-btn" class="ovra-button ovra-button--text" onClick=${() => setShowMinor(!showMinor)}>
          ${showMinor ? "경미한 질환 숨기기" : "경미한 질환 보기"}
        </button>
      </div>
      <${DiseaseTable} rows=${rows} showMinor=${showMinor} onDrug=${onDrug} shownRef=${shownRef} />
    </section>
    <${ReviewCandidates} stage1=${stage1} />
    <${AiCard} customer=${result.customer_id} criteria=${result.criteria} initial=${result} onRetry=${onRetryAi} />
  </div>`;
}

// The result area as the stored report wants it: boolean attributes written bare.
export function reportBody(element) {
  return element ? element.outerHTML.replaceAll(' hidden=""', " hidden") : "";
}

function BirthDateModal({ count, onCancel, onSubmit }) {
  const [value, setValue] = useState("");
  const [error, setError] = useState("");
  // Sent as the eight digits the protected files take; left empty, files open without one.
  const submit = () => {
    const digits = birthDigits(value);
    if (value.trim() && !digits) {
      setError("생년월일을 1980-01-31 또는 19800131처럼 입력해 주세요.");
      return;
    }
    onSubmit(digits);
  };
  return html`<${Modal}
    title="진료기록 파일 올리기"
    onClose=${onCancel}
    footer=${html`<button type="button" class="ovra-button" onClick=${onCancel}>취소</button>
      <button type="button" class="ovra-button ovra-button--primary" data-submit onClick=${submit}>올리기</button>`}
  >
    <p>${count}개 파일을 올립니다. 암호가 걸린 PDF나 투약이력 파일은 생년월일로 엽니다.</p>
    <label class="ovra-field">
      <span class="ovra-field__label">생년월일 (선택)</span>
      <input class="ovra-input" name="birth_date" inputmode="numeric" placeholder="예: 1980-01-31" value=${value} onInput=${(event) => setValue(event.currentTarget.value)} />
      ${error ? html`<span class="ovra-field__error">${error}</span>` : null}
    </label>
  <//>`;
}

function DisclosurePage() {
  const [people, setPeople] = useState([]);
  const [selected, setSelected] = useState("");
  const [criteria, setCriteria] = useState(CRITERIA[0].id);
  const [data, setData] = useState(null);
  const [error, setError] = useState("");
  const [running, setRunning] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [files, setFiles] = useState(null);
  // Whether the record files changed since the result on screen was made: {data, changed}.
  const [filesCheck, setFilesCheck] = useState(null);
  const [pendingItems, setPendingItems] = useState(null);
  const [skipped, setSkipped] = useState([]);
  const [progress, clearProgress] = useProgress();
  const resultRef = useRef(null);
  // The disease rows the result shows, all of them, for the report.
  const shownRef = useRef(null);
  const whole = () => wholeResult(resultRef.current, shownRef.current);
  // filesAsked: the files requests not yet answered, oldest first.
  const state = useRef({ filesAsked: [] });
  // The latest values for the event handlers, which are installed once.
  Object.assign(state.current, { selected, criteria, people });

  const person = people.find((each) => each.code === selected);
  const personName = person?.name ?? selected;

  const loadResult = async (code, id) => {
    setError("");
    if (!code) {
      setData(null);
      return;
    }
    const result = await callJson("getDisclosureResultForCriteria", code, id).catch(() => null);
    if (state.current.selected === code && state.current.criteria === id) setData(result);
  };

  const select = (code) => {
    // The last person's result goes with the tab, in the same drawing: shown under this one, its
    // report would be saved as theirs.
    if (code !== state.current.selected) setData(null);
    setSelected(code);
    setFiles(null);
    state.current.selected = code;
    loadResult(code, state.current.criteria);
    if (code) askFiles(code);
  };

  // The files answer does not say whose it is, but answers come in the order asked: each is
  // matched to its request so that the last person's never shows under this one.
  const askFiles = (code) => {
    const asked = { code };
    state.current.filesAsked.push(asked);
    call("getDisclosureExistingFiles", code).catch(() => {
      const at = state.current.filesAsked.indexOf(asked);
      if (at >= 0) state.current.filesAsked.splice(at, 1);
    });
  };

  useEffect(() => {
    const offs = [
      on("disclosure_tabs_lite", (payload) => {
        const list = Array.isArray(payload?.customers) ? payload.customers : [];
        setPeople(list);
        // A session just staged here is shown; otherwise the person on screen stays while listed.
        const staged = state.current.pendingSelect;
        state.current.pendingSelect = undefined;
        if (staged && list.some((each) => each.code === staged)) select(staged);
        else if (!list.some((each) => each.code === state.current.selected)) select(list[0]?.code ?? "");
        // The person on screen stays: their files may have changed since they were shown.
        else if (state.current.selected) askFiles(state.current.selected);
      }),
      on("disclosure_existing_files", (payload) => {
        const asked = state.current.filesAsked.shift();
        if (asked && asked.code !== state.current.selected) return;
        setFiles(Array.isArray(payload) ? payload : []);
      }),
      on("customerFilesDeleted", (payload) => {
        if (payload?.customer_code && payload.customer_code === state.current.selected) askFiles(payload.customer_code);
      }),
      on("customerFileDeleted", (payload) => {
        if (payload?.customer_code && payload.customer_code === state.current.selected) askFiles(payload.customer_code);
      }),
      on("disclosure_analysis", (payload) => {
        clearProgress();
        setRunning(false);
        state.current.run = undefined;
        if (payload?.result?.customer_id === state.current.selected && payload?.result?.criteria === state.current.criteria)
          setData(payload);
      }),
      on("disclosure_analysis_failed", (payload, { text }) => {
        clearProgress();
        setRunning(false);
        // The failure does not say whose run it was: it is the one this page started last.
        const run = state.current.run;
        state.current.run = undefined;
        if (run && (run.code !== state.current.selected || run.criteria !== state.current.criteria)) return;
        setError(text || "고지의무 분석에 실패했습니다.");
      }),
      on("disclosure_stage1_refreshed", (payload) => {
        clearProgress();
        setRunning(false);
        state.current.run = undefined;
        if (payload?.result?.customer_id === state.current.selected && payload?.result?.criteria === state.current.criteria)
          setData(payload);
      }),
      on("disclosure_stage1_refresh_failed", (payload, { text }) => {
        clearProgress();
        setRunning(false);
        // Like a failed run, it is the refresh this page started last.
        const run = state.current.run;
        state.current.run = undefined;
        if (run && (run.code !== state.current.selected || run.criteria !== state.current.criteria)) return;
        setError(text || "규칙 결과를 갱신하지 못했습니다.");
      }),
      on("disclosure_file_picker", (payload) => {
        if (Array.isArray(payload) && payload.length) setPendingItems(payload);
      }),
      on("records", (payload) => {
        clearProgress();
        setUploading(false);
        // The new session is the disclosure upload that was not a tab before.
        const known = new Set(state.current.people.map((each) => each.code));
        const staged = [payload?.staged, ...(payload?.customers ?? [])];
        const fresh = staged.find((each) => each?.temp_source === "disclosure_pdf_upload" && !known.has(each.code));
        state.current.pendingSelect = fresh?.code;
        if (fresh) setSkipped(Array.isArray(payload?.skipped_files) ? payload.skipped_files : []);
        call("getDisclosureTabsLite").catch(() => {});
      }),
      on("records_stage_failed", () => {
        clearProgress();
        setUploading(false);
      }),
      onPageShow(() => call("getDisclosureTabsLite").catch(() => {})),
    ];
    // Asked only now that the answer has a listener.
    callIfPresent("getDisclosureTabsLite").catch(() => {});
    return () => offs.forEach((off) => off());
  }, []);

  // A stored result is the customer's only while their record files are those it was made from:
  // asked again whenever the files or the result on screen change.
  useEffect(() => {
    if (!data || !selected || !Array.isArray(files) || files.length === 0 || person?.is_temp_session) return undefined;
    let current = true;
    call("getDisclosureResultFilesChanged", selected, data.result?.criteria || criteria)
      .then((changed) => current && setFilesCheck({ data, changed: typeof changed === "string" ? changed : "" }))
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [data, files]);

  const changeCriteria = (id) => {
    if (id !== state.current.criteria) setData(null);
    setCriteria(id);
    state.current.criteria = id;
    loadResult(state.current.selected, id);
  };
  const run = () => {
    if (!selected) return;
    setError("");
    setRunning(true);
    state.current.run = { code: selected, criteria };
    call("runDisclosureAnalysis", selected, criteria).catch(() => setRunning(false));
  };
  const refresh = () => {
    if (!selected) return;
    setError("");
    setRunning(true);
    state.current.run = { code: selected, criteria };
    call("refreshDisclosureStage1Only", selected, criteria).catch(() => setRunning(false));
  };
  const upload = (birthDate) => {
    const items = pendingItems;
    setPendingItems(null);
    setUploading(true);
    setSkipped([]);
    call("processDisclosurePdfFiles", JSON.stringify(items), birthDate).catch(() => setUploading(false));
  };
  const previewReport = () => call("previewDisclosureReportPdfForCriteria", selected, reportBody(whole()), criteria).catch(() => {});
  const saveReport = () => call("saveDisclosureReportHtmlForCriteria", selected, reportBody(whole()), criteria).catch(() => {});

  const busy = running || uploading;
  // A stored result of a customer whose record files are gone, or are others than it was made
  // from, is no current result: it is shown marked, and offered neither to print nor to save.
  const filesChange =
    !data || !Array.isArray(files) || person?.is_temp_session
      ? ""
      : files.length === 0
        ? "removed"
        : filesCheck?.data === data
          ? filesCheck.changed
          : "";
  const filesGone = filesChange !== "";
  // Whether the mark (or its absence) is the answer for the result on screen.
  const filesChecked =
    !!data && Array.isArray(files) && (person?.is_temp_session || files.length === 0 || filesCheck?.data === data);
  const filesChangeText =
    filesChange === "removed" ? "이 결과를 만든 진료기록 파일이 삭제되었습니다." : "분석 뒤에 진료기록 파일이 바뀌었습니다.";
  return html`<main class="ovra-page da">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>고지의무 분석</h1>
        <span class="ovra-page-header__scope">${personName || "분석할 고객을 고르세요"}</span>
      </div>
      <div class="ovra-page-header__actions">
        <label class="da-criteria">
          <span>심사 기준</span>
          <select class="ovra-select" name="criteria" value=${criteria} onChange=${(event) => changeCriteria(event.currentTarget.value)}>
            ${CRITERIA.map((each) => html`<option value=${each.id}>${each.label}</option>`)}
          </select>
        </label>
        <button type="button" class="ovra-button" disabled=${!selected || busy} onClick=${refresh}>룰 결과 갱신</button>
        <button type="button" class="ovra-button ovra-button--primary" data-run disabled=${!selected || busy} onClick=${run}>분석 실행</button>
      </div>
    </header>

    <${Tabs} people=${people} selected=${selected} onSelect=${select} />
    <${ProgressBar} progress=${busy ? progress ?? { text: running ? "고지의무 분석 진행 중..." : "진료기록 파일 처리 중...", sub: "", current: 0, total: 0 } : null} />

    <div class="da-grid">
      <section class="ovra-card da-input" aria-labelledby="da-input-title">
        <div class="ovra-card__header"><h2 id="da-input-title">진료기록</h2></div>
        ${selected ? html`<${ExistingFiles} files=${files} />` : null}
        <${DropZone}
          accept=${ACCEPT}
          disabled=${busy}
          title="진료기록 파일(CSV, PDF, XLS)을 끌어다 놓으세요"
          hint="고객으로 등록하지 않은 분의 기록도 바로 분석할 수 있습니다."
          onBrowse=${() => call("openDisclosureFileDialog").catch(() => {})}
          onFiles=${(items) => items.length && setPendingItems(items)}
        />
        ${skipped.length
          ? html`<p class="da-skipped" role="alert">
              <span class="ovra-badge ovra-badge--warning">확인 필요</span>${" "}
              가져오지 못한 파일 ${formatNumber(skipped.length)}개: ${skippedFilesText(skipped)}
            </p>`
          : null}
      </section>

      <div class="da-output" data-files-checked=${filesChecked ? "" : undefined}>
        ${error ? html`<${ErrorState} title="분석하지 못했습니다." message=${error} onRetry=${selected ? run : null} />` : null}
        ${data
          ? html`${filesGone
                ? html`<div class="da-warning da-files-gone" role="alert">
                    <strong>${filesChangeText}</strong>
                    <p>
                      ${files.length === 0
                        ? "지금 고객의 결과가 아닙니다. 진료기록을 다시 올린 뒤 [분석 실행]을 누르세요."
                        : "지금 진료기록으로 만든 결과가 아닙니다. [분석 실행]을 누르면 지금 파일로 다시 분석합니다."}
                    </p>
                  </div>`
                : html`<div class="da-report-actions">
                    <button type="button" class="ovra-button" onClick=${saveReport}>HTML 저장</button>
                    <${PreviewButton} title=${`${personName || "고객"} 고지의무 분석`} target=${whole} />
                    <button type="button" class="ovra-button" onClick=${previewReport}>PDF 미리보기 · 저장</button>
                  </div>`}
              <${Result} data=${data} person=${personName} onRetryAi=${run} resultRef=${resultRef} shownRef=${shownRef} />`
          : !error
            ? html`<${EmptyState}
                icon="shield"
                title=${selected ? "아직 분석 결과가 없습니다." : "분석할 고객이 없습니다."}
                message=${selected
                  ? `${criteriaLabel(criteria)} 기준으로 [분석 실행]을 누르면 질환별 고지 여부를 판정합니다.`
                  : "고객 관리에서 진료기록을 올리거나, 왼쪽에 진료기록 파일을 끌어다 놓으세요."}
                action=${selected ? { label: "분석 실행", onClick: run, primary: true } : null}
              />`
            : null}
      </div>
    </div>
    ${pendingItems
      ? html`<${BirthDateModal} count=${pendingItems.length} onCancel=${() => setPendingItems(null)} onSubmit=${upload} />`
      : null}
  </main>`;
}

installToasts();
render(html`<${DisclosurePage} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
