// The activities page: the planner's sales log (calls, meetings, re-consultations, document
// requests) with their results, filtered by customer, month and result, one activity's details
// and the add and edit form.
import { html, render, useMemo, useState } from "./preact.js";
import { call, pageRenderReady } from "./bridge.js";
import { compareCodePoints, dateKey, formatDateLong, formatNumber } from "./format.js";
import { installToasts } from "./ui/toast.js";
import { DataTable } from "./ui/table.js";
import { Field, validateForm } from "./ui/form.js";
import { confirmDialog } from "./ui/modal.js";
import { EmptyState } from "./ui/states.js";
import { Icon } from "./ui/icons.js";
import { CustomerSelect, customerKey, customerOf, useCustomers } from "./ui/customer_select.js";
import { FormActions, InfoRows, RowsPending, useFormValues, useRowBook } from "./ui/row_book.js";
import { useRevealed } from "./ui/reveal.js";
import { ExportButton } from "./ui/exports.js";

const PAGE_KEY = "activities";
const LOAD_TIMEOUT_MS = 20000;
const SAVE_TIMEOUT_MS = 30000;

export const RESULTS = [
  { value: "진행중", kind: "info" },
  { value: "보류", kind: "warning" },
  { value: "계약완료", kind: "success" },
  { value: "계약불발", kind: "" },
];
const TYPES = ["전화", "미팅", "재상담", "서류요청", "기타"];

const text = (value) => (value == null ? "" : String(value).trim());
const resultKind = (value) => RESULTS.find((result) => result.value === text(value))?.kind ?? "info";

// The choices of the customer filter: every customer the log names, by name.
export function customerChoices(rows) {
  const seen = new Map();
  for (const row of rows) {
    const key = customerKey(row.customer_code, row.customer_name);
    if (key && !seen.has(key)) seen.set(key, text(row.customer_code) ? `${text(row.customer_name) || "이름 없음"} (${text(row.customer_code)})` : text(row.customer_name));
  }
  return [...seen.entries()].map(([value, label]) => ({ value, label })).sort((a, b) => compareCodePoints(a.label, b.label));
}

// The months ("YYYY-MM") of the log, newest first.
export function monthChoices(rows) {
  const months = new Set(rows.map((row) => text(row.activity_date).slice(0, 7)).filter((month) => /^\d{4}-\d{2}$/.test(month)));
  return [...months].sort((a, b) => compareCodePoints(b, a));
}

export function filterActivities(rows, { customer, month, result }) {
  return rows.filter(
    (row) =>
      (!customer || customerKey(row.customer_code, row.customer_name) === customer) &&
      (!month || text(row.activity_date).startsWith(month)) &&
      (!result || text(row.result) === result),
  );
}

const monthLabel = (month) => `${Number(month.slice(0, 4))}년 ${Number(month.slice(5, 7))}월`;

// A narrow table leaves out the time, then the next step, then the result (all in the detail)
// before the plan gets narrower than its minWidth.
const COLUMNS = [
  { key: "activity_date", label: "날짜", type: "date", width: "7.5rem" },
  { key: "activity_time", label: "시간", type: "text", width: "4.5rem", drop: 1 },
  { key: "customer_name", label: "고객", type: "text", width: "7rem" },
  { key: "activity_type", label: "유형", type: "text", width: "5rem" },
  { key: "planned_detail", label: "계획", type: "text", minWidth: "7rem" },
  { key: "result", label: "결과", type: "text", width: "6rem", drop: 3 },
  { key: "next_action", label: "다음 행동", type: "text", width: "11rem", drop: 2 },
];

const RULES = {
  activity_date: { label: "날짜", required: true, date: true },
  activity_time: { label: "시간", time: true },
  activity_type: { label: "유형", required: true, maxLength: 20 },
};

function nowValues() {
  const now = new Date();
  return { date: dateKey(now), time: `${String(now.getHours()).padStart(2, "0")}:${String(now.getMinutes()).padStart(2, "0")}` };
}

function ActivityForm({ row, draft, saving, onSubmit, onCancel, onChange }) {
  const revealed = useRevealed();
  const { values, update, latest } = useFormValues(() => {
    const now = nowValues();
    const shown = {
      customer: customerKey(row?.customer_code, row?.customer_name),
      activity_date: row ? text(row.activity_date) : now.date,
      activity_time: row ? text(row.activity_time) : now.time,
      activity_type: text(row?.activity_type) || TYPES[0],
      planned_detail: text(row?.planned_detail),
      execution_detail: text(row?.execution_detail),
      result: text(row?.result) || RESULTS[0].value,
      next_action: text(row?.next_action),
    };
    return { ...shown, ...draft };
  }, onChange);
  const [errors, setErrors] = useState({});
  const customers = useCustomers();
  const types = TYPES.includes(values.activity_type) ? TYPES : [values.activity_type, ...TYPES];
  const submit = (event) => {
    event.preventDefault();
    const current = latest.current;
    const found = validateForm(current, RULES);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    const { customer, ...rest } = current;
    onSubmit({
      ...customerOf(customer, customers),
      // A changed customer brings its own phone from the book; none leaves none.
      ...(row && customer !== customerKey(row.customer_code, row.customer_name) ? { phone_snapshot: "" } : {}),
      ...Object.fromEntries(Object.entries(rest).map(([key, value]) => [key, text(value)])),
    });
  };
  return html`<section class="ovra-card ac-pane" ref=${revealed}>
    <form class="ovra-form ac-form" onSubmit=${submit} novalidate>
      <h2>${row ? "영업 활동 수정" : "영업 활동 등록"}</h2>
      <div class="ovra-field">
        <label class="ovra-field__label" for="ac-customer">고객</label>
        <${CustomerSelect} id="ac-customer" value=${values.customer} current=${row ? { code: row.customer_code, name: row.customer_name } : null} onChange=${(value) => update("customer", value)} />
      </div>
      <div class="ovra-form__pair">
        <${Field} name="activity_date" label="날짜" required value=${values.activity_date} error=${errors.activity_date} onInput=${update} placeholder="2026-03-01" />
        <${Field} name="activity_time" label="시간" value=${values.activity_time} error=${errors.activity_time} onInput=${update} placeholder="14:00" />
      </div>
      <div class="ovra-form__pair">
        <${Field} name="activity_type" label="유형" as="select" value=${values.activity_type} error=${errors.activity_type} options=${types.map((type) => ({ value: type, label: type }))} onInput=${update} />
        <${Field} name="result" label="결과" as="select" value=${values.result} options=${RESULTS.map((result) => ({ value: result.value, label: result.value }))} onInput=${update} />
      </div>
      <${Field} name="planned_detail" label="계획 내용" as="textarea" value=${values.planned_detail} onInput=${update} placeholder="예: 실손 갱신 안내 전화" />
      <${Field} name="execution_detail" label="실행 내용" as="textarea" value=${values.execution_detail} onInput=${update} />
      <${Field} name="next_action" label="다음 행동" value=${values.next_action} onInput=${update} placeholder="예: 다음 주 청약 서류 받기" />
      <${FormActions} editing=${Boolean(row)} saving=${saving} onCancel=${onCancel} />
    </form>
  </section>`;
}

function Detail({ row, onEdit, onClose }) {
  const revealed = useRevealed([row?.id]);
  const remove = async () => {
    const who = text(row.customer_name) ? `${text(row.customer_name)} 고객의 ` : "";
    const ok = await confirmDialog({
      title: "영업 활동 삭제",
      message: `${who}${formatDateLong(text(row.activity_date))} ${text(row.activity_type) || "영업 활동"} 기록을 삭제합니다.`,
      confirmLabel: "삭제",
      danger: true,
    });
    if (ok) call("deleteActivity", text(row.id));
  };
  const items = [
    ["날짜", [formatDateLong(text(row.activity_date)), text(row.activity_time)].filter(Boolean).join(" ")],
    ["고객", text(row.customer_name) ? `${text(row.customer_name)}${text(row.customer_code) ? ` (${text(row.customer_code)})` : ""}` : ""],
    ["연락처", text(row.phone_snapshot)],
    ["유형", text(row.activity_type)],
    ["계획", text(row.planned_detail)],
    ["실행", text(row.execution_detail)],
    ["다음 행동", text(row.next_action)],
    ["수정", text(row.updated_at)],
  ];
  return html`<section class="ovra-card ac-pane" aria-labelledby="ac-detail-title" ref=${revealed}>
    <div class="ovra-card__header">
      <h2 id="ac-detail-title">${text(row.activity_type) || "영업 활동"}${text(row.customer_name) ? html`<span class="muted ac-detail__who"> · ${text(row.customer_name)}</span>` : null}</h2>
      <button type="button" class="ovra-button ovra-button--text" aria-label="닫기" onClick=${onClose}><${Icon} name="close" /></button>
    </div>
    <div><span class=${`ovra-badge${resultKind(row.result) ? ` ovra-badge--${resultKind(row.result)}` : ""}`}>${text(row.result) || "진행중"}</span></div>
    <${InfoRows} items=${items} className="ac-info" />
    <div class="ac-detail__actions">
      <button type="button" class="ovra-button" onClick=${onEdit}>수정</button>
      <button type="button" class="ovra-button ovra-button--danger" onClick=${remove}>삭제</button>
    </div>
  </section>`;
}

function ActivitiesPage() {
  const [filters, setFilters] = useState({ customer: "", month: "", result: "" });
  const book = useRowBook({
    listSlot: "getActivities",
    listAction: "activities",
    addSlot: "addActivity",
    updateSlot: "updateActivity",
    addedAction: "activityAdded",
    updatedAction: "activityUpdated",
    deletedAction: "activityDeleted",
    loadTimeoutMs: LOAD_TIMEOUT_MS,
    saveTimeoutMs: SAVE_TIMEOUT_MS,
    loadFailed: "영업 활동을 불러오지 못했습니다. 잠시 후 다시 시도하세요.",
    loadToast: "영업활동 로딩 실패",
    saveToasts: ["영업활동 등록 실패", "영업활동 수정 실패", "영업활동을 찾을 수 없습니다"],
    draftKey: "activities.form",
  });
  const { rows, list, selectedId, setSelectedId, selected, mode, setMode, saving, save } = book;
  const customers = useMemo(() => customerChoices(list), [list]);
  const months = useMemo(() => monthChoices(list), [list]);
  const shown = useMemo(() => filterActivities(list, filters), [list, filters]);
  const counts = useMemo(() => {
    const byResult = Object.fromEntries(RESULTS.map((result) => [result.value, 0]));
    for (const row of filterActivities(list, { ...filters, result: "" })) byResult[text(row.result)] = (byResult[text(row.result)] ?? 0) + 1;
    return byResult;
  }, [list, filters.customer, filters.month]);
  const setFilter = (name, value) => setFilters((current) => ({ ...current, [name]: value }));

  let pane;
  if (mode === "add")
    pane = html`<${ActivityForm} key="add" draft=${book.formDraft("")} saving=${saving} onSubmit=${save} onCancel=${() => setMode("view")} onChange=${(values) => book.keepDraft("", values)} />`;
  else if (mode === "edit" && selected)
    pane = html`<${ActivityForm} key=${`edit-${selectedId}`} row=${selected} draft=${book.formDraft(selectedId)} saving=${saving} onSubmit=${save} onCancel=${() => setMode("view")} onChange=${(values) => book.keepDraft(selectedId, values)} />`;
  else if (selected) pane = html`<${Detail} row=${selected} onEdit=${() => setMode("edit")} onClose=${() => setSelectedId(null)} />`;
  else
    pane = html`<section class="ovra-card ac-pane">
      <${EmptyState} icon="briefcase" title="활동을 선택하세요." message="목록에서 활동을 고르면 계획, 실행 내용과 다음 행동이 이곳에 표시됩니다." />
    </section>`;

  const scope = filters.month ? monthLabel(filters.month) : "전체 기간";
  let main;
  if (rows === null) main = html`<${RowsPending} book=${book} icon="briefcase" failedTitle="영업 활동을 불러오지 못했습니다." loadingTitle="영업 활동을 불러오는 중입니다." />`;
  else
    main = html`<${DataTable}
      columns=${COLUMNS}
      rows=${shown}
      rowKey="id"
      caption="영업 활동 목록"
      filterPlaceholder="고객, 유형, 내용 검색"
      initialSort=${{ key: "activity_date", direction: "desc" }}
      selectedKey=${selectedId}
      onRowClick=${(row) => {
        setMode("view");
        setSelectedId(text(row.id));
      }}
      empty=${list.length
        ? { title: "조건에 맞는 활동이 없습니다.", message: "고객이나 월 필터를 바꿔 보세요.", action: { label: "필터 지우기", onClick: () => setFilters({ customer: "", month: "", result: "" }) } }
        : { title: "기록된 영업 활동이 없습니다.", message: "활동 등록 버튼으로 전화, 미팅, 재상담을 기록하세요.", action: { label: "활동 등록", onClick: () => setMode("add") } }}
    />`;

  return html`<main class="ovra-page ac">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>영업 활동</h1>
        <span class="ovra-page-header__scope">${rows ? `${scope} · ${formatNumber(shown.length)}건` : "불러오는 중"}</span>
      </div>
      <div class="ovra-page-header__actions">
        <button type="button" class="ovra-button ovra-button--primary" data-action="add" onClick=${() => setMode("add")}><${Icon} name="briefcase" />활동 등록</button>
        <${ExportButton} dataType="activities" label="영업활동 CSV" />
      </div>
    </header>
    <div class="ovra-split ac-body">
      <section class="ovra-card ac-list" aria-label="영업 활동 목록">
        <div class="ac-filters">
          <label class="ac-filter">
            <span class="ovra-field__label">고객</span>
            <select class="ovra-select" name="customer_filter" value=${filters.customer} onChange=${(event) => setFilter("customer", event.currentTarget.value)}>
              <option value="">전체 고객</option>
              ${customers.map((choice) => html`<option key=${choice.value} value=${choice.value}>${choice.label}</option>`)}
            </select>
          </label>
          <label class="ac-filter">
            <span class="ovra-field__label">월</span>
            <select class="ovra-select" name="month_filter" value=${filters.month} onChange=${(event) => setFilter("month", event.currentTarget.value)}>
              <option value="">전체 기간</option>
              ${months.map((month) => html`<option key=${month} value=${month}>${monthLabel(month)}</option>`)}
            </select>
          </label>
          <div class="ac-results" role="group" aria-label="결과별 보기">
            ${RESULTS.map(
              (result) => html`<button
                key=${result.value}
                type="button"
                class=${`ac-result${filters.result === result.value ? " is-active" : ""}`}
                aria-pressed=${filters.result === result.value ? "true" : "false"}
                data-result=${result.value}
                onClick=${() => setFilter("result", filters.result === result.value ? "" : result.value)}
              >
                <span class=${`ovra-badge${result.kind ? ` ovra-badge--${result.kind}` : ""}`}>${result.value}</span>
                <span class="num">${formatNumber(counts[result.value] ?? 0)}</span>
              </button>`,
            )}
          </div>
        </div>
        ${main}
      </section>
      ${pane}
    </div>
  </main>`;
}

installToasts();
render(html`<${ActivitiesPage} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
