// The performance page: contracts collected from PAMS as figures per month, status, company and
// product with the contract list; the collection with its login and one-time code prompts,
// progress per month and cancel; the reset of everything kept of PAMS.
import { html, render, useEffect, useMemo, useRef, useState } from "./preact.js";
import { call, on, onPageShow, onToast, pageRenderReady } from "./bridge.js";
import { compareCodePoints, formatDateLong, formatNumber, formatWon } from "./format.js";
import { installToasts } from "./ui/toast.js";
import { ProgressBar } from "./ui/progress.js";
import { DataTable } from "./ui/table.js";
import { Field, validateForm } from "./ui/form.js";
import { Modal, confirmDialog } from "./ui/modal.js";
import { EmptyState, ErrorState } from "./ui/states.js";
import { Icon } from "./ui/icons.js";

const PAGE_KEY = "pams";
const LOAD_TIMEOUT_MS = 20000;
const MONTHS = 12;
// A stored collection older than this is refreshed quietly when the page opens.
const STALE_MS = 24 * 60 * 60 * 1000;
// The native refusal of a reset while the contracts are being fetched.
const RESET_REFUSED = "실적을 수집하는 동안에는 초기화할 수 없습니다.";

const text = (value) => (value == null ? "" : String(value).trim());
const amount = (value) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

const STATUS_KINDS = { 정상: "success", 완납: "success", 유예: "warning", 해약: "error", 실효: "error", 철회: "error" };
export const statusKind = (status) => STATUS_KINDS[text(status)] ?? "";

// "2026-05" of a contract date as PAMS writes it ("2026-05-03", "2026.05.03", "20260503").
export function monthOf(date) {
  const match = /^(\d{4})[-./]?(\d{2})/.exec(text(date));
  return match ? `${match[1]}-${match[2]}` : "";
}

const monthLabel = (month) => (month ? `${Number(month.slice(0, 4))}년 ${Number(month.slice(5, 7))}월` : "날짜 없음");

function groupBy(records, keyOf) {
  const groups = new Map();
  for (const record of records) {
    const key = keyOf(record);
    const group = groups.get(key) ?? { key, count: 0, prem: 0, conv: 0 };
    group.count += 1;
    group.prem += amount(record.prem);
    group.conv += amount(record.conv);
    groups.set(key, group);
  }
  return [...groups.values()];
}

// The figures of the dashboard records: totals, months (newest first), statuses, companies
// and products (largest premium first).
export function summarize(records) {
  const byPremium = (a, b) => b.prem - a.prem || b.count - a.count || compareCodePoints(a.key, b.key);
  return {
    count: records.length,
    prem: records.reduce((sum, record) => sum + amount(record.prem), 0),
    conv: records.reduce((sum, record) => sum + amount(record.conv), 0),
    months: groupBy(records, (record) => monthOf(record.date)).sort((a, b) => compareCodePoints(b.key, a.key)),
    statuses: groupBy(records, (record) => text(record.status) || "미상").sort(byPremium),
    companies: groupBy(records, (record) => text(record.company) || "미상").sort(byPremium),
    products: groupBy(records, (record) => text(record.product) || "미상").sort(byPremium),
  };
}

// The month a collection progress line finished ("[2026-05] 12건"), or "".
export function finishedMonth(line) {
  const match = /^\[(\d{4}-\d{2})\] /.exec(line);
  return match ? match[1] : "";
}

// "2026년 5월 31일 (일) 10:00" of a stored time stamp ("2026-05-31 10:00:00").
export function collectedLabel(ts) {
  const value = text(ts);
  if (!value) return "";
  const time = /[ T](\d{2}:\d{2})/.exec(value);
  return `${formatDateLong(value)}${time ? ` ${time[1]}` : ""}`;
}

function isStale(ts, now = Date.now()) {
  const match = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})/.exec(text(ts));
  if (!match) return false;
  const at = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]), Number(match[4]), Number(match[5]));
  return now - at.getTime() > STALE_MS;
}

const CONTRACT_COLUMNS = [
  { key: "date", label: "계약일", type: "date", width: "7.5rem" },
  { key: "agent", label: "담당자", type: "text", width: "7rem" },
  { key: "company", label: "보험사", type: "text", width: "8rem" },
  { key: "product", label: "상품명", type: "text" },
  { key: "status", label: "상태", type: "text", width: "5rem" },
  { key: "prem", label: "보험료", type: "number", width: "8.5rem", format: (value) => formatWon(value) },
  { key: "conv", label: "환산보험료", type: "number", width: "8.5rem", format: (value) => formatWon(value) },
];

function LoginPrompt({ onSubmit, onCancel }) {
  const [values, setValues] = useState({ id: "", pw: "", save: true });
  const [errors, setErrors] = useState({});
  const update = (name, value) => setValues((current) => ({ ...current, [name]: value }));
  const submit = (event) => {
    event.preventDefault();
    const found = validateForm(values, { id: { label: "사번", required: true }, pw: { label: "비밀번호", required: true } });
    setErrors(found);
    if (Object.keys(found).length === 0) onSubmit({ id: values.id.trim(), pw: values.pw, save: values.save });
  };
  const footer = html`<button type="button" class="ovra-button" onClick=${onCancel}>수집 취소</button>
    <button type="submit" form="pams-login" class="ovra-button ovra-button--primary">로그인</button>`;
  return html`<${Modal} title="PAMS 로그인" footer=${footer} onClose=${onCancel}>
    <form id="pams-login" class="ovra-form pams-prompt" onSubmit=${submit} novalidate>
      <p class="muted">실적을 가져오려면 PAMS 계정으로 로그인하세요.</p>
      <${Field} name="id" label="사번" required value=${values.id} error=${errors.id} onInput=${update} />
      <${Field} name="pw" label="비밀번호" type="password" required value=${values.pw} error=${errors.pw} onInput=${update} />
      <label class="pams-check">
        <input type="checkbox" name="save" checked=${values.save} onChange=${(event) => update("save", event.currentTarget.checked)} />
        로그인 정보 저장 (이 PC에 암호화하여 보관)
      </label>
    </form>
  <//>`;
}

function OtpPrompt({ trustSupported, onSubmit, onCancel }) {
  const [values, setValues] = useState({ code: "", trust: false });
  const [errors, setErrors] = useState({});
  const update = (name, value) => setValues((current) => ({ ...current, [name]: value }));
  const submit = (event) => {
    event.preventDefault();
    const found = validateForm(values, { code: { label: "인증번호", required: true, pattern: /^\d{4,8}$/, message: "인증번호는 숫자 4~8자리로 입력해 주세요." } });
    setErrors(found);
    if (Object.keys(found).length === 0) onSubmit({ code: values.code.trim(), trust_device_30d: trustSupported && values.trust });
  };
  const footer = html`<button type="button" class="ovra-button" onClick=${onCancel}>수집 취소</button>
    <button type="submit" form="pams-otp" class="ovra-button ovra-button--primary">확인</button>`;
  return html`<${Modal} title="인증번호 입력" footer=${footer} onClose=${onCancel}>
    <form id="pams-otp" class="ovra-form pams-prompt" onSubmit=${submit} novalidate>
      <p class="muted">PAMS가 휴대폰으로 보낸 인증번호를 입력하세요.</p>
      <${Field} name="code" label="인증번호" required value=${values.code} error=${errors.code} onInput=${update} placeholder="123456" />
      ${trustSupported
        ? html`<label class="pams-check">
            <input type="checkbox" name="trust" checked=${values.trust} onChange=${(event) => update("trust", event.currentTarget.checked)} />
            이 기기를 30일 동안 신뢰 (인증번호 생략)
          </label>`
        : null}
    </form>
  <//>`;
}

// The run in progress: the current step, the months done of twelve and the latest line.
function RunCard({ run, onCancel }) {
  const done = Math.min(run.months.size, MONTHS);
  const months = run.collecting ? ` (${MONTHS}개월 중 ${done}개월)` : "";
  const progress = { text: `${run.silent ? "자동 갱신 중 · " : ""}${run.step}${months}`, sub: run.line, current: done, total: run.collecting ? MONTHS : 0 };
  return html`<section class="ovra-card pams-run" aria-live="polite">
    <${ProgressBar} progress=${progress} />
    <div class="pams-run__actions">
      <button type="button" class="ovra-button" data-action="cancel" onClick=${onCancel}>수집 취소</button>
    </div>
  </section>`;
}

function Notice({ notice, onRetry, onClose }) {
  if (!notice) return null;
  const badge = { error: ["ovra-badge--error", "실패"], done: ["ovra-badge--success", "완료"], aborted: ["", "취소"] }[notice.kind];
  return html`<section class=${`ovra-card pams-notice pams-notice--${notice.kind}`} role=${notice.kind === "error" ? "alert" : "status"}>
    <span class=${`ovra-badge ${badge[0]}`}>${badge[1]}</span>
    <p class="pams-notice__text">${notice.message}</p>
    ${notice.kind === "error" ? html`<button type="button" class="ovra-button" data-action="retry" onClick=${onRetry}>다시 수집</button>` : null}
    <button type="button" class="ovra-button ovra-button--text" aria-label="닫기" onClick=${onClose}><${Icon} name="close" /></button>
  </section>`;
}

function Totals({ summary }) {
  const items = [
    ["계약", `${formatNumber(summary.count)}건`],
    ["보험료 합계", formatWon(summary.prem)],
    ["환산보험료 합계", formatWon(summary.conv)],
  ];
  return html`<section class="ovra-card pams-totals" aria-label="합계">
    ${items.map(([label, value]) => html`<div key=${label} class="pams-total"><span class="pams-total__label">${label}</span><strong class="num">${value}</strong></div>`)}
  </section>`;
}

function MonthTable({ months }) {
  const top = Math.max(1, ...months.map((month) => month.prem));
  return html`<section class="ovra-card pams-months" aria-labelledby="pams-months-title">
    <h2 id="pams-months-title">월별 실적</h2>
    <table class="pams-figures">
      <thead><tr><th scope="col">월</th><th scope="col" class="num">계약</th><th scope="col" class="num">보험료</th><th scope="col" class="num">환산보험료</th><th scope="col" class="pams-bar-col"><span class="visually-hidden">보험료 막대</span></th></tr></thead>
      <tbody>
        ${months.map(
          (month) => html`<tr key=${month.key}>
            <th scope="row">${monthLabel(month.key)}</th>
            <td class="num">${formatNumber(month.count)}건</td>
            <td class="num">${formatWon(month.prem)}</td>
            <td class="num">${formatWon(month.conv)}</td>
            <td class="pams-bar-col"><span class="pams-bar" style=${{ width: `${Math.round((month.prem / top) * 100)}%` }}></span></td>
          </tr>`,
        )}
      </tbody>
    </table>
  </section>`;
}

function GroupTable({ title, id, label, groups, badge = false }) {
  return html`<section class="ovra-card" aria-labelledby=${id}>
    <h2 id=${id}>${title}</h2>
    <table class="pams-figures" data-group=${id}>
      <thead><tr><th scope="col">${label}</th><th scope="col" class="num">계약</th><th scope="col" class="num">보험료</th></tr></thead>
      <tbody>
        ${groups.map(
          (group) => html`<tr key=${group.key}>
            <th scope="row" title=${group.key}>${badge ? html`<span class=${`ovra-badge ${statusKind(group.key) ? `ovra-badge--${statusKind(group.key)}` : ""}`}>${group.key}</span>` : group.key}</th>
            <td class="num">${formatNumber(group.count)}건</td>
            <td class="num">${formatWon(group.prem)}</td>
          </tr>`,
        )}
      </tbody>
    </table>
  </section>`;
}

const IDLE_RUN = null;

function PamsPage() {
  const [data, setData] = useState(null);
  const [loadError, setLoadError] = useState("");
  const [run, setRun] = useState(IDLE_RUN);
  const [prompt, setPrompt] = useState(null);
  const [notice, setNotice] = useState(null);
  const timers = useRef({});
  const runRef = useRef(IDLE_RUN);
  const firstLoad = useRef(true);
  // pamsAborted events the page caused itself (ending a quiet refresh before a new run).
  const ownAborts = useRef(0);
  // After a failed login the native run waits to be ended before it takes a new one.
  const held = useRef(false);
  // What a reset under way is about to remove, for the word when it is done.
  const resetting = useRef(null);

  const setRunState = (next) => {
    runRef.current = typeof next === "function" ? next(runRef.current) : next;
    setRun(runRef.current);
  };
  const settleLoad = () => clearTimeout(timers.current.load);
  const refresh = () => {
    clearTimeout(timers.current.load);
    timers.current.load = setTimeout(() => setLoadError("저장된 실적을 불러오지 못했습니다. 잠시 후 다시 시도하세요."), LOAD_TIMEOUT_MS);
    call("getPamsData").catch(() => {});
  };
  const startRun = (silent) => {
    setNotice(null);
    setPrompt(null);
    setRunState({ silent, step: "준비 중", line: "", months: new Set(), collecting: false });
    call(silent ? "runPamsCollectSilent" : "runPamsCollect").catch(() => setRunState(IDLE_RUN));
  };
  const collect = () => {
    // A quiet refresh (or a run held after a login failure) is ended first.
    if (runRef.current || held.current) {
      held.current = false;
      ownAborts.current += 1;
      call("abortPamsCollect").catch(() => {});
    }
    startRun(false);
  };
  const cancel = () => {
    held.current = false;
    setPrompt(null);
    call("abortPamsCollect").catch(() => {});
  };

  useEffect(() => {
    const offs = [
      on("pamsData", (payload) => {
        settleLoad();
        setLoadError("");
        const next = { records: Array.isArray(payload?.records) ? payload.records : [], ts: payload?.ts ?? null };
        setData(next);
        if (resetting.current !== null && !runRef.current) {
          const count = resetting.current;
          resetting.current = null;
          setNotice({ kind: "done", message: `초기화했습니다. 저장된 PAMS 로그인 정보와 로그인 세션, 수집한 계약 ${formatNumber(count)}건을 삭제했습니다.` });
        } else if (runRef.current) {
          setNotice(runRef.current.silent ? null : { kind: "done", message: `수집을 마쳤습니다. 계약 ${formatNumber(next.records.length)}건을 저장했습니다.` });
          setRunState(IDLE_RUN);
          setPrompt(null);
        } else if (firstLoad.current && isStale(next.ts)) {
          startRun(true);
        }
        firstLoad.current = false;
      }),
      on("pamsProgress", (payload) => {
        const stage = text(payload?.stage);
        const message = text(payload?.message);
        setRunState((current) => {
          // Lines of a run that was already cancelled are not shown.
          if (!current) return current;
          const base = current;
          if (stage) return { ...base, step: message || base.step, collecting: base.collecting || stage === "fetch_start" };
          const month = finishedMonth(message);
          const months = month ? new Set([...base.months, month]) : base.months;
          return { ...base, line: message, months, collecting: true };
        });
      }),
      on("pamsLoginRequired", () => setPrompt({ kind: "login" })),
      on("pamsOtpRequired", (payload) => setPrompt({ kind: "otp", trustSupported: payload?.trust_supported !== false })),
      on("pamsError", (payload) => {
        resetting.current = null;
        held.current = Boolean(runRef.current);
        setPrompt(null);
        setRunState(IDLE_RUN);
        setNotice({ kind: "error", message: text(payload?.message) || "알 수 없는 오류가 났습니다." });
      }),
      on("pamsAborted", () => {
        setPrompt(null);
        if (ownAborts.current > 0) {
          ownAborts.current -= 1;
          return;
        }
        const wasSilent = runRef.current?.silent;
        // A quiet refresh that failed ends with this too, and its native run is then held
        // like an interactive one: the next collection ends it first.
        if (wasSilent) held.current = true;
        setRunState(IDLE_RUN);
        if (!wasSilent) setNotice({ kind: "aborted", message: "수집을 취소했습니다. 저장된 실적은 그대로입니다." });
      }),
      onToast((message, level) => {
        if (level === "warning" && message.startsWith(RESET_REFUSED)) resetting.current = null;
        if (level === "error" && message.startsWith("실적 데이터 로딩 실패")) {
          settleLoad();
          setLoadError(message);
        }
      }),
      onPageShow(() => {
        // During a run its own pamsData brings the figures.
        if (!runRef.current) refresh();
      }),
    ];
    refresh();
    return () => {
      offs.forEach((off) => off());
      clearTimeout(timers.current.load);
    };
  }, []);

  const records = data?.records ?? [];
  const summary = useMemo(() => summarize(records), [records]);

  const reset = async () => {
    const ok = await confirmDialog({
      title: "실적 데이터 초기화",
      message: `저장된 PAMS 로그인 정보, 로그인 세션과 수집한 계약 ${formatNumber(records.length)}건을 모두 삭제합니다. 다시 보려면 새로 로그인해 수집해야 합니다.`,
      confirmLabel: "초기화",
      danger: true,
    });
    // A collection may have begun while the question was open.
    if (!ok || runRef.current) return;
    held.current = false;
    resetting.current = records.length;
    setPrompt(null);
    setNotice(null);
    call("resetPamsData").catch(() => {
      resetting.current = null;
    });
  };

  let body;
  if (data === null && loadError)
    body = html`<section class="ovra-card"><${ErrorState} title="저장된 실적을 불러오지 못했습니다." message=${loadError} onRetry=${() => {
      setLoadError("");
      refresh();
    }} /></section>`;
  else if (data === null) body = html`<section class="ovra-card"><${EmptyState} icon="chart" title="저장된 실적을 불러오는 중입니다." /></section>`;
  else if (records.length === 0)
    body = html`<section class="ovra-card">
      <${EmptyState}
        icon="chart"
        title="수집한 실적이 없습니다."
        message="실적 수집을 누르면 PAMS에 로그인해 최근 12개월의 계약을 가져옵니다."
        action=${run ? null : { label: "실적 수집", primary: true, onClick: collect }}
      />
    </section>`;
  else
    body = html`<${Totals} summary=${summary} />
      <div class="pams-grid">
        <${MonthTable} months=${summary.months} />
        <${GroupTable} title="상태별" id="pams-status-title" label="상태" groups=${summary.statuses} badge=${true} />
        <${GroupTable} title="보험사별" id="pams-company-title" label="보험사" groups=${summary.companies} />
        <${GroupTable} title="상품별" id="pams-product-title" label="상품" groups=${summary.products} />
      </div>
      <section class="ovra-card pams-contracts" aria-label="계약 목록">
        <h2>계약 목록</h2>
        <${DataTable}
          columns=${CONTRACT_COLUMNS}
          rows=${records.map((record, index) => ({ ...record, id: index }))}
          rowKey="id"
          caption="계약 목록"
          filterPlaceholder="담당자, 보험사, 상품, 상태 검색"
          initialSort=${{ key: "date", direction: "desc" }}
          height="30rem"
          empty=${{ title: "검색에 맞는 계약이 없습니다.", message: "검색어를 바꿔 보세요." }}
        />
      </section>`;

  const collected = collectedLabel(data?.ts);
  return html`<main class="ovra-page pams">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>실적 관리</h1>
        <span class="ovra-page-header__scope">${data === null ? "불러오는 중" : collected ? `마지막 수집 ${collected}` : "수집 기록 없음"}</span>
      </div>
      <div class="ovra-page-header__actions">
        <button
          type="button"
          class="ovra-button ovra-button--danger"
          data-action="reset"
          disabled=${Boolean(run)}
          title=${run ? "실적을 수집하는 동안에는 초기화할 수 없습니다." : null}
          onClick=${reset}
        >
          데이터 초기화
        </button>
        <button type="button" class="ovra-button ovra-button--primary" data-action="collect" disabled=${Boolean(run) && !run.silent} onClick=${collect}>
          <${Icon} name="chart" />${run && !run.silent ? "수집 중..." : "실적 수집"}
        </button>
      </div>
    </header>
    <div class="pams-body">
      ${run ? html`<${RunCard} run=${run} onCancel=${cancel} />` : null}
      <${Notice} notice=${notice} onRetry=${collect} onClose=${() => setNotice(null)} />
      ${body}
    </div>
    ${prompt?.kind === "login"
      ? html`<${LoginPrompt} onSubmit=${(payload) => {
          setPrompt(null);
          call("submitPamsLogin", payload).catch(() => {});
        }} onCancel=${cancel} />`
      : null}
    ${prompt?.kind === "otp"
      ? html`<${OtpPrompt} trustSupported=${prompt.trustSupported} onSubmit=${(payload) => {
          setPrompt(null);
          call("submitPamsOtp", payload).catch(() => {});
        }} onCancel=${cancel} />`
      : null}
  </main>`;
}

installToasts();
render(html`<${PamsPage} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
