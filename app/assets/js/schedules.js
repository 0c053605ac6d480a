// The schedules page: the planner's schedules by month, by week or as a list, one day's
// schedules and one schedule's details, the add and edit form, and the link to Google
// Calendar (connect, reconnect, disconnect, import of a date range and of the month on show).
import { html, render, useEffect, useMemo, useRef, useState } from "./preact.js";
import { call, callIfPresent, on, onPageShow, pageRenderReady, settingsOf } from "./bridge.js";
import { WEEKDAYS, compareCodePoints, dateKey, formatDateLong, formatNumber, isValidDate, toDate } from "./format.js";
import { installToasts, showToast } from "./ui/toast.js";
import { DataTable } from "./ui/table.js";
import { Field, recheckField, validateForm } from "./ui/form.js";
import { confirmDialog } from "./ui/modal.js";
import { ProgressBar } from "./ui/progress.js";
import { Icon } from "./ui/icons.js";
import { CustomerSelect, customerKey, customerOf, useCustomers } from "./ui/customer_select.js";
import { FormActions, InfoRows, RowsPending, useFormValues, useRowBook, useTimers } from "./ui/row_book.js";
import { useRevealed } from "./ui/reveal.js";
import { ExportButton } from "./ui/exports.js";
import { takeAddFormAsk } from "./quick_actions.js";

const PAGE_KEY = "schedules";
const LOAD_TIMEOUT_MS = 20000;
const SAVE_TIMEOUT_MS = 60000;
// The sign-in waits at most 5 minutes on the native side; the page gives it a little more.
const AUTH_TIMEOUT_MS = 5 * 60 * 1000 + 15000;
const IMPORT_TIMEOUT_MS = 3 * 60 * 1000;
const MONTH_CHIPS = 3;
const NAV_WORDS = { day: ["이전 날", "다음 날"], week: ["이전 주", "다음 주"], month: ["이전 달", "다음 달"] };

export const TYPES = ["상담", "미팅", "전화", "기념일", "갱신", "개인일정", "기타"];
const STATUSES = ["예정", "완료", "취소"];

const text = (value) => (value == null ? "" : String(value).trim());
const truthy = (value) => ["t", "1", "true", "y", "yes"].includes(text(value).toLowerCase());

// How a row's calendar copy is shown: a word and its meaning colour.
export function syncBadge(row) {
  const status = text(row.calendar_sync_status).toLowerCase();
  if (status === "synced") return { label: "캘린더 저장됨", kind: "success" };
  if (status === "error") return { label: "캘린더 전송 실패", kind: "error" };
  if (status === "pending") return { label: "전송 대기", kind: "info" };
  if (status === "disabled") return { label: "캘린더 전송 꺼짐", kind: "" };
  return { label: "캘린더 없음", kind: "" };
}

// Korean words for the calendar client's English failures.
export function calendarError(error) {
  const message = text(error);
  if (message.includes("sign-in was cancelled")) return "연결을 취소했습니다.";
  if (message.includes("not completed in time")) return "5분 안에 브라우저에서 연결을 마치지 못했습니다. 다시 시도하세요.";
  if (message.includes("authentication is required")) return "Google Calendar가 연결되어 있지 않습니다. 먼저 연결하세요.";
  if (message.includes("token is invalid") || message.includes("legacy google calendar token")) return "저장된 연결 정보를 읽을 수 없습니다. 다시 연결하세요.";
  if (message.includes("credentials.json not found") || message.includes("Client secrets")) return "캘린더 연결 설정을 받지 못했습니다. 다시 로그인한 뒤 시도하세요.";
  if (message.includes("access_denied") || message.includes("authorization was refused")) return "Google 계정에서 접근을 허용하지 않았습니다.";
  return message || "알 수 없는 오류";
}

// --- dates

const monthStart = (date) => new Date(date.getFullYear(), date.getMonth(), 1);
const monthEnd = (date) => new Date(date.getFullYear(), date.getMonth() + 1, 0);
const addDays = (date, days) => new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
const weekStart = (date) => addDays(date, -date.getDay());
const monthKeyOf = (date) => dateKey(date).slice(0, 7);

// The days of a month's grid: from the Sunday before its first day to the Saturday after its last.
export function monthGrid(anchor) {
  const first = weekStart(monthStart(anchor));
  const last = addDays(weekStart(monthEnd(anchor)), 6);
  const days = [];
  for (let day = first; day <= last; day = addDays(day, 1)) days.push(day);
  return days;
}

// The rows of each day ("YYYY-MM-DD") between `from` and `to`: by date, and a yearly row also
// on the same month and day of every later year. All-day rows first, then by time.
export function rowsByDay(rows, from, to) {
  const byDay = new Map();
  const first = dateKey(from);
  const last = dateKey(to);
  const put = (key, row) => {
    if (!byDay.has(key)) byDay.set(key, []);
    byDay.get(key).push(row);
  };
  const yearly = [];
  for (const row of rows) {
    const date = text(row.schedule_date);
    if (date >= first && date <= last) put(date, row);
    if (truthy(row.recurring) && toDate(date)) yearly.push(row);
  }
  if (yearly.length) {
    for (let day = from; day <= to; day = addDays(day, 1)) {
      const key = dateKey(day);
      for (const row of yearly) {
        const date = text(row.schedule_date);
        if (date.slice(5) === key.slice(5) && date.slice(0, 4) < key.slice(0, 4)) put(key, row);
      }
    }
  }
  for (const list of byDay.values())
    list.sort((a, b) => compareCodePoints(text(a.schedule_time), text(b.schedule_time)) || compareCodePoints(text(a.title), text(b.title)));
  return byDay;
}

function periodLabel(view, cursor) {
  if (view === "week") {
    const start = weekStart(cursor);
    const end = addDays(start, 6);
    const head = `${start.getFullYear()}년 ${start.getMonth() + 1}월 ${start.getDate()}일`;
    const tail = start.getMonth() === end.getMonth() ? `${end.getDate()}일` : `${end.getMonth() + 1}월 ${end.getDate()}일`;
    return `${head} ~ ${tail}`;
  }
  if (view === "month") return `${cursor.getFullYear()}년 ${cursor.getMonth() + 1}월`;
  if (view === "day") return formatDateLong(dateKey(cursor));
  return "전체 일정";
}

function chipText(row) {
  return [text(row.schedule_time), text(row.title), text(row.customer_name) ? `· ${text(row.customer_name)}` : ""].filter(Boolean).join(" ");
}

// --- calendar views

function Chip({ row, selected, onSelect }) {
  const failed = text(row.calendar_sync_status).toLowerCase() === "error";
  const done = text(row.status) === "완료" || text(row.status) === "취소";
  return html`<button
    type="button"
    class=${`sc-chip${selected ? " is-selected" : ""}${done ? " is-done" : ""}${text(row.schedule_type) === "기념일" ? " is-anniversary" : ""}`}
    title=${[chipText(row), text(row.schedule_type), failed ? "캘린더 전송 실패" : ""].filter(Boolean).join(" · ")}
    data-id=${text(row.id)}
    onClick=${(event) => {
      event.stopPropagation();
      onSelect(row);
    }}
  >
    <span class="sc-chip__text">${chipText(row) || "(제목 없음)"}</span>
    ${failed ? html`<span class="sc-chip__flag">실패</span>` : null}
  </button>`;
}

function MonthView({ cursor, rows, selectedDay, selectedId, onDay, onSelect }) {
  const days = useMemo(() => monthGrid(cursor), [cursor]);
  const byDay = useMemo(() => rowsByDay(rows, days[0], days[days.length - 1]), [rows, days]);
  const today = dateKey(new Date());
  return html`<div class="sc-month" role="grid" aria-label=${periodLabel("month", cursor)}>
    <div class="sc-month__head" role="row">
      ${WEEKDAYS.map((day, index) => html`<span key=${day} role="columnheader" class=${`sc-weekday${index === 0 ? " is-sunday" : index === 6 ? " is-saturday" : ""}`}>${day}</span>`)}
    </div>
    <div class="sc-month__body">
      ${days.map((day) => {
        const key = dateKey(day);
        const list = byDay.get(key) ?? [];
        const outside = day.getMonth() !== cursor.getMonth();
        const classes = ["sc-day", outside ? "is-outside" : "", key === today ? "is-today" : "", key === selectedDay ? "is-selected" : ""].filter(Boolean).join(" ");
        return html`<div key=${key} class=${classes} role="gridcell" data-day=${key} tabindex="0" aria-label=${`${formatDateLong(key)} 일정 ${list.length}건`} onClick=${() => onDay(key)} onKeyDown=${(event) => event.key === "Enter" && onDay(key)}>
          <span class="sc-day__number">${day.getDate()}</span>
          ${list.slice(0, MONTH_CHIPS).map((row) => html`<${Chip} key=${`${text(row.id)}-${key}`} row=${row} selected=${text(row.id) === selectedId} onSelect=${onSelect} />`)}
          ${list.length > MONTH_CHIPS ? html`<span class="sc-day__more">+${list.length - MONTH_CHIPS}건 더</span>` : null}
        </div>`;
      })}
    </div>
  </div>`;
}

function WeekView({ cursor, rows, selectedDay, selectedId, onDay, onSelect }) {
  const start = weekStart(cursor);
  const days = useMemo(() => Array.from({ length: 7 }, (_, i) => addDays(start, i)), [dateKey(start)]);
  const byDay = useMemo(() => rowsByDay(rows, days[0], days[6]), [rows, days]);
  const today = dateKey(new Date());
  return html`<div class="sc-week">
    ${days.map((day) => {
      const key = dateKey(day);
      const list = byDay.get(key) ?? [];
      return html`<section key=${key} class=${`sc-week__day${key === today ? " is-today" : ""}${key === selectedDay ? " is-selected" : ""}`} data-day=${key}>
        <button type="button" class="sc-week__head" onClick=${() => onDay(key)}>
          <span>${day.getMonth() + 1}/${day.getDate()}</span><span class="muted">(${WEEKDAYS[day.getDay()]})</span>
        </button>
        <div class="sc-week__list">
          ${list.length ? list.map((row) => html`<${Chip} key=${`${text(row.id)}-${key}`} row=${row} selected=${text(row.id) === selectedId} onSelect=${onSelect} />`) : html`<span class="muted sc-week__none">일정 없음</span>`}
        </div>
      </section>`;
    })}
  </div>`;
}

const LIST_COLUMNS = [
  { key: "schedule_date", label: "날짜", type: "date", width: "7.5rem" },
  { key: "schedule_time", label: "시간", type: "text", width: "4.5rem", format: (value) => text(value) || "종일" },
  { key: "schedule_type", label: "종류", type: "text", width: "5.5rem" },
  { key: "title", label: "제목", type: "text" },
  { key: "customer_name", label: "고객", type: "text", width: "7rem" },
  { key: "status", label: "상태", type: "text", width: "4.5rem" },
  { key: "calendar_sync_status", label: "캘린더", type: "text", width: "8rem", format: (_, row) => syncBadge(row).label },
];

// --- one day, one schedule, the form

// One day's schedules in time order, all-day ones first.
function Agenda({ list, onSelect }) {
  return list.length
    ? html`<ul class="sc-agenda">
        ${list.map(
          (row) => html`<li key=${text(row.id)}>
            <button type="button" class="ovra-row-button sc-agenda__item" data-id=${text(row.id)} onClick=${() => onSelect(row)}>
              <span class="sc-agenda__time num">${text(row.schedule_time) || "종일"}</span>
              <span class="sc-agenda__title">${text(row.title) || "(제목 없음)"}${text(row.customer_name) ? html`<span class="muted"> · ${text(row.customer_name)}</span>` : null}</span>
              <span class="ovra-badge">${text(row.schedule_type) || "일정"}</span>
            </button>
          </li>`,
        )}
      </ul>`
    : html`<p class="muted">이 날은 일정이 없습니다. 위 버튼으로 일정을 등록하세요.</p>`;
}

function DayHead({ day, onAdd, id }) {
  return html`<div class="ovra-card__header">
    <h2 id=${id}>${formatDateLong(day)}</h2>
    <button type="button" class="ovra-button" onClick=${() => onAdd(day)}><${Icon} name="calendar" />이 날 일정 등록</button>
  </div>`;
}

function DayPane({ day, list, onSelect, onAdd }) {
  return html`<section class="ovra-card sc-pane" aria-labelledby="sc-day-title">
    <${DayHead} day=${day} onAdd=${onAdd} id="sc-day-title" />
    <${Agenda} list=${list} onSelect=${onSelect} />
  </section>`;
}

// The day view: the day on show, in the main area.
function DayView({ day, list, onSelect, onAdd }) {
  return html`<div class="sc-dayview" data-day=${day}>
    <${DayHead} day=${day} onAdd=${onAdd} id="sc-dayview-title" />
    <${Agenda} list=${list} onSelect=${onSelect} />
  </div>`;
}

function Detail({ row, onEdit, onClose }) {
  const badge = syncBadge(row);
  const failed = text(row.calendar_sync_status).toLowerCase() === "error";
  const remove = async () => {
    const title = text(row.title) || "제목 없는";
    const ok = await confirmDialog({
      title: "일정 삭제",
      message: `${formatDateLong(text(row.schedule_date))}의 '${title}' 일정을 삭제합니다.${text(row.calendar_event_id) ? " Google Calendar에 보낸 일정도 함께 삭제합니다." : ""}`,
      confirmLabel: "삭제",
      danger: true,
    });
    if (ok) call("deleteSchedule", text(row.id));
  };
  const retry = () => call("updateSchedule", text(row.id), { calendar_sync_status: "pending" });
  const items = [
    ["날짜", formatDateLong(text(row.schedule_date))],
    ["시간", text(row.schedule_time) || "종일"],
    ["종류", text(row.schedule_type)],
    ["고객", text(row.customer_name) ? `${text(row.customer_name)}${text(row.customer_code) ? ` (${text(row.customer_code)})` : ""}` : ""],
    ["상태", text(row.status)],
    ["반복", truthy(row.recurring) ? "매년" : "반복 안 함"],
    ["메모", text(row.description)],
    ["등록", text(row.source) === "google" ? "Google Calendar에서 가져옴" : text(row.created_at)],
  ];
  return html`<section class="ovra-card sc-pane sc-detail" aria-labelledby="sc-detail-title">
    <div class="ovra-card__header">
      <h2 id="sc-detail-title">${text(row.title) || "(제목 없음)"}</h2>
      <button type="button" class="ovra-button ovra-button--text" aria-label="닫기" onClick=${onClose}><${Icon} name="close" /></button>
    </div>
    <div class="sc-detail__sync">
      <span class=${`ovra-badge${badge.kind ? ` ovra-badge--${badge.kind}` : ""}`} data-sync=${text(row.calendar_sync_status)}>${badge.label}</span>
      ${failed ? html`<button type="button" class="ovra-button" onClick=${retry}>다시 보내기</button>` : null}
    </div>
    ${failed ? html`<p class="muted">일정은 저장되어 있습니다. Google Calendar 연결을 확인한 뒤 다시 보내세요.</p>` : null}
    <${InfoRows} items=${items} className="sc-info" />
    <div class="sc-detail__actions">
      <button type="button" class="ovra-button" onClick=${onEdit}>수정</button>
      <button type="button" class="ovra-button ovra-button--danger" onClick=${remove}>삭제</button>
    </div>
  </section>`;
}

const RULES = {
  title: { label: "제목", required: true, maxLength: 100 },
  schedule_date: { label: "날짜", required: true, date: true },
  schedule_time: { label: "시간", time: true },
};

function formValues(row, day) {
  return {
    title: text(row?.title),
    schedule_date: text(row?.schedule_date) || day,
    schedule_time: text(row?.schedule_time),
    schedule_type: text(row?.schedule_type) || TYPES[0],
    customer: customerKey(row?.customer_code, row?.customer_name),
    status: text(row?.status) || STATUSES[0],
    recurring: truthy(row?.recurring),
    description: text(row?.description),
  };
}

function ScheduleForm({ row, day, draft, saving, onSubmit, onCancel, onChange }) {
  const revealed = useRevealed();
  const { values, update: store, latest } = useFormValues(() => ({ ...formValues(row, day), ...draft }), onChange);
  const [errors, setErrors] = useState({});
  const update = (name, value) => {
    store(name, value);
    setErrors((shown) => recheckField(shown, name, latest.current, RULES));
  };
  const customers = useCustomers();
  const types = TYPES.includes(values.schedule_type) ? TYPES : [values.schedule_type, ...TYPES];
  const statuses = STATUSES.includes(values.status) ? STATUSES : [values.status, ...STATUSES];
  const submit = (event) => {
    event.preventDefault();
    const current = latest.current;
    const found = validateForm(current, RULES);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    onSubmit({
      title: text(current.title),
      schedule_date: text(current.schedule_date),
      schedule_time: text(current.schedule_time),
      schedule_type: current.schedule_type,
      ...customerOf(current.customer, customers),
      status: current.status,
      recurring: current.recurring ? "true" : "false",
      description: text(current.description),
    });
  };
  return html`<section class="ovra-card sc-pane" ref=${revealed}>
    <form class="ovra-form sc-form" onSubmit=${submit} novalidate>
      <h2>${row ? "일정 수정" : "일정 등록"}</h2>
      <${Field} name="title" label="제목" required value=${values.title} error=${errors.title} onInput=${update} placeholder="예: 김철수 고객 보장 상담" />
      <div class="ovra-form__pair">
        <${Field} name="schedule_date" label="날짜" required value=${values.schedule_date} error=${errors.schedule_date} onInput=${update} placeholder="2026-03-01" />
        <${Field} name="schedule_time" label="시간" value=${values.schedule_time} error=${errors.schedule_time} hint="비워 두면 종일 일정" onInput=${update} placeholder="09:30" />
      </div>
      <div class="ovra-form__pair">
        <${Field} name="schedule_type" label="종류" as="select" value=${values.schedule_type} options=${types.map((type) => ({ value: type, label: type }))} onInput=${update} />
        <${Field} name="status" label="상태" as="select" value=${values.status} options=${statuses.map((status) => ({ value: status, label: status }))} onInput=${update} />
      </div>
      <div class="ovra-field">
        <label class="ovra-field__label" for="sc-customer">고객</label>
        <${CustomerSelect} id="sc-customer" value=${values.customer} current=${row ? { code: row.customer_code, name: row.customer_name } : null} onChange=${(value) => update("customer", value)} />
      </div>
      <label class="sc-check">
        <input type="checkbox" name="recurring" checked=${values.recurring} onChange=${(event) => update("recurring", event.currentTarget.checked)} />
        매년 반복 (기념일, 갱신일)
      </label>
      <${Field} name="description" label="메모" as="textarea" value=${values.description} onInput=${update} />
      <${FormActions} editing=${Boolean(row)} saving=${saving} onCancel=${onCancel} />
    </form>
  </section>`;
}

// --- the calendar link

function CalendarCard({ status, busy, signInUrl, importing, syncOn, range, onRange, onImport, onReloadAll }) {
  const connected = Boolean(status?.connected);
  const available = status ? status.available !== false : true;
  const authorize = () => {
    const slot = connected ? "reconnectGoogleCalendar" : "authorizeGoogleCalendar";
    busy.set(connected ? "reconnect" : "authorize");
    call(slot).catch(() => busy.set(null));
  };
  const disconnect = async () => {
    const ok = await confirmDialog({
      title: "Google Calendar 연결 해제",
      message: "이 컴퓨터에 저장된 Google Calendar 연결을 지웁니다. 이미 보낸 일정과 가져온 일정은 그대로 남습니다.",
      confirmLabel: "연결 해제",
      danger: true,
    });
    if (!ok) return;
    busy.set("disconnect");
    call("disconnectGoogleCalendar").catch(() => busy.set(null));
  };
  const cancel = () => callIfPresent("cancelGoogleCalendarAuthorization");
  const copyAddress = () =>
    call("copyTextToClipboard", signInUrl)
      .then((ok) => showToast(ok ? "연결 주소를 복사했습니다." : "연결 주소를 복사하지 못했습니다.", ok ? "success" : "error"))
      .catch(() => showToast("연결 주소를 복사하지 못했습니다.", "error"));
  const signingIn = busy.value === "authorize" || busy.value === "reconnect";
  // The card sits at the foot of the page: the sign-in box and its address come into view as
  // they open, not below the screen's edge.
  const waitBox = useRef(null);
  useEffect(() => {
    if (signingIn) waitBox.current?.scrollIntoView({ block: "nearest" });
  }, [signingIn, signInUrl]);
  let state;
  if (!status) state = html`<span class="ovra-badge">확인 중</span>`;
  else if (status.error) state = html`<span class="ovra-badge ovra-badge--error">상태 확인 실패</span>`;
  else if (!available) state = html`<span class="ovra-badge">사용할 수 없음</span>`;
  else if (connected) state = html`<span class="ovra-badge ovra-badge--success">연결됨</span>`;
  else state = html`<span class="ovra-badge">연결 안 됨</span>`;
  return html`<section class="ovra-card sc-calendar" aria-labelledby="sc-calendar-title" data-connected=${connected ? "true" : "false"}>
    <div class="ovra-card__header">
      <h2 id="sc-calendar-title">Google Calendar</h2>
      ${state}
    </div>
    ${status?.error ? html`<p class="muted">연결 상태를 읽지 못했습니다: ${calendarError(status.error)}</p>` : null}
    ${connected && text(status.identity) ? html`<p class="sc-calendar__identity">${text(status.identity)}</p>` : null}
    ${connected && !text(status.identity) && !status.error ? html`<p class="muted">연결 정보를 확인하지 못했습니다. 문제가 계속되면 다시 연결하세요.</p>` : null}
    ${!connected && status && !status.error ? html`<p class="muted">연결하면 이 프로그램의 일정을 Google Calendar에 보내고, Google Calendar 일정을 가져올 수 있습니다.</p>` : null}
    ${syncOn === false ? html`<p class="muted">설정 › 데이터의 ‘고객 일정 캘린더 동기화’를 켜면 새 일정과 수정한 일정이 Google Calendar에 저장됩니다.</p>` : null}
    ${signingIn
      ? html`<div class="sc-calendar__wait" role="status" ref=${waitBox}>
          <${ProgressBar} progress=${{ text: "브라우저에서 Google 계정 연결을 마쳐 주세요.", sub: "최대 5분 동안 기다립니다.", current: 0, total: 0 }} />
          ${signInUrl
            ? html`<div class="sc-calendar__address">
                <label class="ovra-field__label" for="sc-calendar-address">브라우저가 열리지 않으면 이 주소를 브라우저 주소창에 붙여 넣으세요.</label>
                <input id="sc-calendar-address" class="ovra-input" readonly value=${signInUrl} onFocus=${(event) => event.currentTarget.select()} />
                <button type="button" class="ovra-button" data-action="copy-address" onClick=${copyAddress}>주소 복사</button>
              </div>`
            : null}
          <button type="button" class="ovra-button" onClick=${cancel}>연결 취소</button>
        </div>`
      : html`<div class="sc-calendar__actions">
          <button type="button" class="ovra-button" data-action="connect" disabled=${Boolean(busy.value) || !available} onClick=${authorize}>${connected ? "다시 연결" : "연결"}</button>
          ${connected ? html`<button type="button" class="ovra-button ovra-button--danger" data-action="disconnect" disabled=${Boolean(busy.value)} onClick=${disconnect}>연결 해제</button>` : null}
        </div>`}
    ${connected
      ? html`<div class="sc-import">
          <h3>일정 가져오기</h3>
          <div class="sc-import__range">
            <input class="ovra-input" name="import_start" aria-label="가져올 시작일" value=${range.start} placeholder="2026-03-01" onInput=${(event) => onRange({ ...range, start: event.currentTarget.value })} />
            <span aria-hidden="true">~</span>
            <input class="ovra-input" name="import_end" aria-label="가져올 종료일" value=${range.end} placeholder="2026-03-31" onInput=${(event) => onRange({ ...range, end: event.currentTarget.value })} />
            <button type="button" class="ovra-button" data-action="import" disabled=${Boolean(importing) || Boolean(busy.value)} onClick=${onImport}>가져오기</button>
          </div>
          ${importing
            ? html`<${ProgressBar} progress=${{ text: "Google Calendar에서 일정을 가져오는 중입니다.", sub: importing, current: 0, total: 0 }} />`
            : html`<button type="button" class="ovra-button ovra-button--text sc-import__all" disabled=${Boolean(busy.value)} onClick=${onReloadAll}>전체 기간 다시 불러오기</button>`}
        </div>`
      : null}
  </section>`;
}

// --- the page

function SchedulesPage() {
  const [view, setView] = useState("month");
  const viewChosen = useRef(false);
  // The add form's opener of the latest draw, for the page's show events.
  const startAddRef = useRef(() => {});
  const chooseView = (next) => {
    viewChosen.current = true;
    // The day view opens on the day picked in the other views.
    if (next === "day" && toDate(selectedDayRef.current)) setCursor(toDate(selectedDayRef.current));
    setView(next);
  };
  const [cursor, setCursor] = useState(() => new Date());
  const [selectedDay, setSelectedDay] = useState(() => dateKey(new Date()));
  const selectedDayRef = useRef(selectedDay);
  selectedDayRef.current = selectedDay;
  const book = useRowBook({
    listSlot: "getSchedules",
    listAction: "schedules",
    addSlot: "addSchedule",
    updateSlot: "updateSchedule",
    addedAction: "scheduleAdded",
    updatedAction: "scheduleUpdated",
    deletedAction: "scheduleDeleted",
    loadTimeoutMs: LOAD_TIMEOUT_MS,
    saveTimeoutMs: SAVE_TIMEOUT_MS,
    loadFailed: "일정을 불러오지 못했습니다. 잠시 후 다시 시도하세요.",
    loadToast: "일정 로딩 실패",
    saveToasts: ["일정 등록 실패", "일정 수정 실패", "일정을 찾을 수 없습니다"],
    draftKey: "schedules.form",
    // The new schedule's day comes on screen.
    onAdded: (payload) => {
      if (isValidDate(text(payload.schedule_date))) {
        setSelectedDay(text(payload.schedule_date));
        setCursor(toDate(text(payload.schedule_date)));
      }
    },
  });
  const { rows, list, refresh, selectedId, setSelectedId, selected, mode, setMode, saving, save } = book;
  const [status, setStatus] = useState(null);
  const [busyValue, setBusy] = useState(null);
  const [signInUrl, setSignInUrl] = useState("");
  const [importing, setImporting] = useState("");
  const [syncOn, setSyncOn] = useState(null);
  const [range, setRange] = useState(() => ({ start: dateKey(monthStart(new Date())), end: dateKey(monthEnd(new Date())) }));
  const ensured = useRef(new Set());
  const { later, settle } = useTimers();

  const refreshStatus = () => {
    later("status", LOAD_TIMEOUT_MS, () => setStatus((current) => current ?? { available: true, connected: false, error: "응답이 없습니다." }));
    call("getGoogleCalendarAuthStatus").catch(() => {});
  };
  useEffect(() => {
    const offs = [
      on("googleCalendarAuthStatus", (payload) => {
        settle("status");
        setStatus(payload && typeof payload === "object" ? payload : { connected: false, error: "상태를 읽지 못했습니다." });
      }),
      on("googleCalendarSignInAddress", (payload) => setSignInUrl(text(payload?.url))),
      on("googleCalendarAuthorized", (payload) => {
        settle("auth");
        setBusy(null);
        setSignInUrl("");
        if (payload?.ok) showToast("Google Calendar를 연결했습니다.", "success");
        else showToast(`Google Calendar 연결 실패: ${calendarError(payload?.error)}`, "error");
        refreshStatus();
      }),
      on("googleCalendarDisconnected", (payload) => {
        setBusy(null);
        if (payload?.ok) {
          showToast("Google Calendar 연결을 해제했습니다.", "success");
          ensured.current.clear();
        } else showToast(`연결 해제 실패: ${calendarError(payload?.error)}`, "error");
        refreshStatus();
      }),
      on("googleCalendarSchedulesSynced", () => {
        settle("import");
        setImporting("");
        refresh();
      }),
      on("googleCalendarSchedulesRangeSynced", (payload) => {
        if (!text(payload?.month_key)) {
          settle("import");
          setImporting("");
          showToast(`Google Calendar에서 일정을 가져왔습니다. 신규 ${formatNumber(payload?.imported ?? 0)}건, 갱신 ${formatNumber(payload?.updated ?? 0)}건`, "success");
        }
        if (Number(payload?.total) > 0 || !text(payload?.month_key)) refresh();
      }),
      on("googleCalendarSchedulesRangeFailed", (payload) => {
        if (text(payload?.month_key)) ensured.current.delete(text(payload.month_key));
        else {
          settle("import");
          setImporting("");
        }
      }),
      on("appSettings", (payload) => {
        const settings = settingsOf(payload);
        setSyncOn(Boolean(settings?.customer_calendar_sync));
        // The setting picks the first view only; a view the planner chose stays.
        if (!viewChosen.current && settings && "default_schedule_view" in settings) {
          const chosen = text(settings.default_schedule_view);
          setView(["day", "week", "month"].includes(chosen) ? chosen : "week");
        }
      }),
      on("appSettingsUpdated", (payload) => {
        const settings = settingsOf(payload);
        if (settings && "customer_calendar_sync" in settings) setSyncOn(Boolean(settings.customer_calendar_sync));
      }),
      onPageShow(refreshStatus),
      // The dashboard's "일정 추가".
      onPageShow(() => takeAddFormAsk("schedules") && startAddRef.current()),
    ];
    if (takeAddFormAsk("schedules")) startAddRef.current();
    refreshStatus();
    callIfPresent("getAppSettings").catch(() => {});
    return () => offs.forEach((off) => off());
  }, []);

  // The month on show is imported once from a connected calendar.
  useEffect(() => {
    if (!status?.connected || view === "list") return;
    const from = view === "week" ? weekStart(cursor) : monthStart(cursor);
    const key = monthKeyOf(from);
    if (ensured.current.has(key)) return;
    ensured.current.add(key);
    const to = view === "week" ? addDays(from, 6) : monthEnd(cursor);
    callIfPresent("ensureGoogleCalendarSchedulesRange", dateKey(monthStart(from)), dateKey(monthEnd(from)), key).catch(() => ensured.current.delete(key));
    if (view === "week" && monthKeyOf(to) !== key) {
      const next = monthKeyOf(to);
      if (!ensured.current.has(next)) {
        ensured.current.add(next);
        callIfPresent("ensureGoogleCalendarSchedulesRange", dateKey(monthStart(to)), dateKey(monthEnd(to)), next).catch(() => ensured.current.delete(next));
      }
    }
  }, [status?.connected, view, monthKeyOf(cursor), dateKey(weekStart(cursor))]);

  const busy = {
    value: busyValue,
    set: (value) => {
      setBusy(value);
      if (value !== "authorize" && value !== "reconnect") setSignInUrl("");
      if (value === "authorize" || value === "reconnect")
        later("auth", AUTH_TIMEOUT_MS, () => {
          setBusy(null);
          showToast("연결 응답이 없습니다. 다시 시도하세요.", "warning");
        });
    },
  };

  const startImport = (slot, args, label) => {
    setImporting(label);
    later("import", IMPORT_TIMEOUT_MS, () => {
      setImporting("");
      showToast("가져오기 응답이 늦어지고 있습니다. 잠시 뒤 목록을 확인하세요.", "warning");
    });
    call(slot, ...args).catch(() => setImporting(""));
  };
  const importRange = () => {
    const start = text(range.start);
    const end = text(range.end);
    if (!isValidDate(start) || !isValidDate(end)) {
      showToast("가져올 기간은 2026-03-01 형식의 날짜로 입력해 주세요.", "warning");
      return;
    }
    if (start > end) {
      showToast("시작일이 종료일보다 늦습니다. 기간을 확인해 주세요.", "warning");
      return;
    }
    startImport("syncGoogleCalendarSchedulesRange", [start, end], `${start} ~ ${end}`);
  };
  const reloadAll = () => startImport("syncGoogleCalendarSchedules", [], "전체 기간");

  const rowsOfDay = (key) => {
    const day = toDate(key);
    return day ? rowsByDay(list, day, day).get(key) ?? [] : [];
  };
  const dayRows = useMemo(() => rowsOfDay(selectedDay), [list, selectedDay]);
  const shownDay = dateKey(cursor);
  const shownDayRows = useMemo(() => (view === "day" ? rowsOfDay(shownDay) : []), [list, view, shownDay]);

  const move = (step) => {
    if (view === "day") {
      const next = addDays(cursor, step);
      setCursor(next);
      setSelectedDay(dateKey(next));
      return;
    }
    setCursor((current) =>
      view === "week" ? addDays(current, 7 * step) : new Date(current.getFullYear(), current.getMonth() + step, 1),
    );
  };
  const showToday = () => {
    setCursor(new Date());
    setSelectedDay(dateKey(new Date()));
  };
  const pickDay = (key) => {
    setSelectedDay(key);
    setSelectedId(null);
    if (mode !== "view") setMode("view");
  };
  const pickRow = (row) => {
    setSelectedId(text(row.id));
    if (isValidDate(text(row.schedule_date)) && view === "list") setSelectedDay(text(row.schedule_date));
    setMode("view");
  };
  const startAdd = (day) => {
    if (day) setSelectedDay(day);
    setSelectedId(null);
    setMode("add");
  };
  startAddRef.current = startAdd;

  let main;
  if (rows === null) main = html`<${RowsPending} book=${book} icon="calendar" failedTitle="일정을 불러오지 못했습니다." loadingTitle="일정을 불러오는 중입니다." />`;
  else if (view === "list")
    main = html`<${DataTable}
      columns=${LIST_COLUMNS}
      rows=${list}
      rowKey="id"
      caption="일정 목록"
      filterPlaceholder="제목, 고객, 종류 검색"
      initialSort=${{ key: "schedule_date", direction: "asc" }}
      selectedKey=${selectedId}
      onRowClick=${pickRow}
      empty=${{ title: "등록된 일정이 없습니다.", message: "일정 등록 버튼으로 첫 일정을 추가하세요.", action: { label: "일정 등록", onClick: () => startAdd() } }}
    />`;
  else if (view === "day") main = html`<${DayView} day=${shownDay} list=${shownDayRows} onSelect=${pickRow} onAdd=${startAdd} />`;
  else if (view === "week") main = html`<${WeekView} cursor=${cursor} rows=${list} selectedDay=${selectedDay} selectedId=${selectedId} onDay=${pickDay} onSelect=${pickRow} />`;
  else main = html`<${MonthView} cursor=${cursor} rows=${list} selectedDay=${selectedDay} selectedId=${selectedId} onDay=${pickDay} onSelect=${pickRow} />`;

  let pane;
  if (mode === "add")
    pane = html`<${ScheduleForm} key=${`add-${selectedDay}`} day=${selectedDay} draft=${book.formDraft("")} saving=${saving} onSubmit=${save} onCancel=${() => setMode("view")} onChange=${(values) => book.keepDraft("", values)} />`;
  else if (mode === "edit" && selected)
    pane = html`<${ScheduleForm} key=${`edit-${selectedId}`} row=${selected} day=${selectedDay} draft=${book.formDraft(selectedId)} saving=${saving} onSubmit=${save} onCancel=${() => setMode("view")} onChange=${(values) => book.keepDraft(selectedId, values)} />`;
  else if (selected) pane = html`<${Detail} row=${selected} onEdit=${() => setMode("edit")} onClose=${() => setSelectedId(null)} />`;
  // The day view shows its day itself.
  else if (view !== "day") pane = html`<${DayPane} day=${selectedDay} list=${dayRows} onSelect=${pickRow} onAdd=${startAdd} />`;

  return html`<main class="ovra-page sc">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>일정</h1>
        <span class="ovra-page-header__scope">${rows ? `${periodLabel(view, cursor)} · 전체 ${formatNumber(list.length)}건` : "불러오는 중"}</span>
      </div>
      <div class="ovra-page-header__actions">
        <div class="sc-views" role="group" aria-label="보기">
          ${[
            ["month", "월"],
            ["week", "주"],
            ["day", "일"],
            ["list", "목록"],
          ].map(([key, label]) => html`<button key=${key} type="button" class=${`ovra-button sc-views__item${view === key ? " is-active" : ""}`} aria-pressed=${view === key ? "true" : "false"} data-view=${key} onClick=${() => chooseView(key)}>${label}</button>`)}
        </div>
        ${view === "list"
          ? null
          : html`<div class="sc-nav" role="group" aria-label="기간 이동">
              <button type="button" class="ovra-button" aria-label=${NAV_WORDS[view][0]} data-nav="prev" onClick=${() => move(-1)}>‹</button>
              <button type="button" class="ovra-button" data-nav="today" onClick=${showToday}>오늘</button>
              <button type="button" class="ovra-button" aria-label=${NAV_WORDS[view][1]} data-nav="next" onClick=${() => move(1)}>›</button>
            </div>`}
        <button type="button" class="ovra-button ovra-button--primary" data-action="add" onClick=${() => startAdd()}><${Icon} name="calendar" />일정 등록</button>
        <${ExportButton} dataType="schedules" label="일정 CSV" />
      </div>
    </header>
    <div class="ovra-split sc-body">
      <section class="ovra-card sc-main" aria-label="일정">${main}</section>
      <div class="sc-side">
        ${pane}
        <${CalendarCard}
          status=${status}
          busy=${busy}
          signInUrl=${signInUrl}
          importing=${importing}
          syncOn=${syncOn}
          range=${range}
          onRange=${setRange}
          onImport=${importRange}
          onReloadAll=${reloadAll}
        />
      </div>
    </div>
  </main>`;
}

installToasts();
render(html`<${SchedulesPage} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
