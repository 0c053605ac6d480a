// The customers page: the customer list with search and sort, one customer's details,
// anniversaries, change history and record files, the add and edit form, and the record-file
// import (file dialog or drop).
import { html, render, useEffect, useLayoutEffect, useMemo, useRef, useState } from "./preact.js";
import { BridgeError, call, connect, on, onPageShow, onToast, pageRenderReady, settingsOf } from "./bridge.js";
import { requestCustomers, startCustomerBook, useCustomerBook } from "./customer_book.js";
import { birthDigits, formatDate, formatNumber, personInFileName, skippedFilesText } from "./format.js";
import { installToasts, showToast } from "./ui/toast.js";
import { DataTable } from "./ui/table.js";
import { Field, validateForm } from "./ui/form.js";
import { CUSTOMER_RULES as RULES } from "./customer_rules.js";
import { confirmDialog, confirmSamePerson } from "./ui/modal.js";
import { takePendingCustomer } from "./reminders.js";
import { takeAddFormAsk } from "./quick_actions.js";
import { DropZone } from "./ui/dropzone.js";
import { BirthDateDialog, PASSWORD_ERRORS, isProtectable } from "./ui/birth_date.js";
import { ProgressBar, useProgress } from "./ui/progress.js";
import { EmptyState } from "./ui/states.js";
import { Icon } from "./ui/icons.js";
import { InfoRows } from "./ui/row_book.js";
import { useRevealed } from "./ui/reveal.js";
import { ExportButton } from "./ui/exports.js";
import { keepFormDraft, useFormDraft } from "./ui/form_draft.js";

performance.mark("customers:script");
const PAGE_KEY = "customers";
const ACCEPTED = [".pdf", ".csv", ".xls", ".xlsx"];

const text = (value) => (value == null ? "" : String(value).trim());

// Birth dates are shown without their day in lists.
export function maskBirthDate(value) {
  const date = formatDate(text(value));
  return /^\d{4}-\d{2}-\d{2}$/.test(date) ? `${date.slice(0, 8)}**` : date;
}

// "850302-1******": the first digit of the back part only.
export function maskResidentNumber(value) {
  const digits = text(value).replace(/\D/g, "");
  if (digits.length < 7) return digits ? "*".repeat(digits.length) : "";
  return `${digits.slice(0, 6)}-${digits[6]}******`;
}

// Widths fit the list beside the detail at 1366x768 without scrolling sideways.
const COLUMNS = [
  { key: "name", label: "이름", type: "text", width: "5.5rem" },
  { key: "code", label: "코드", type: "number", width: "3.5rem", align: "left", format: (value) => text(value) },
  { key: "birth_date", label: "생년월일", type: "date", width: "6.75rem", format: (value) => maskBirthDate(value) },
  { key: "age", label: "나이", type: "number", width: "3rem" },
  { key: "phone", label: "휴대폰", type: "text", width: "8rem" },
  { key: "folder_status", label: "상태", type: "text", width: "5.25rem" },
  { key: "last_contact", label: "최근 연락", type: "date", width: "6.75rem" },
];

const FILE_KINDS = {
  basic_records_csv: "기본진료내역",
  detail_records_csv: "세부진료내역",
  insurance_csv: "보장분석 표",
  insurance_pdf: "보장분석 PDF",
  pdf_raw: "PDF 원본",
  other: "기타",
};

// The file type rules know no prescription kind (its records come as "other"): the stored
// name tells it.
function fileKind(item) {
  const type = text(item.file_type);
  if (type === "other" && text(item.file_name).includes("처방조제정보")) return "처방조제정보";
  return FILE_KINDS[type] ?? (type || "기타");
}

const FORM_FIELDS = [
  { name: "name", label: "이름", required: true },
  { name: "gender", label: "성별", as: "select", options: ["", "남", "여"] },
  { name: "birth_date", label: "생년월일", placeholder: "1985-03-02" },
  { name: "phone", label: "휴대폰 번호", placeholder: "010-1234-5678" },
  { name: "email", label: "이메일" },
  { name: "job", label: "직업" },
  { name: "address", label: "주소" },
  { name: "detail_address", label: "세부주소" },
  { name: "anniversary_date", label: "결혼기념일", placeholder: "2015-05-20" },
  { name: "policy_renewal_date", label: "증권 갱신예정일", placeholder: "2026-09-01" },
  { name: "memo", label: "특이사항", as: "textarea" },
];

// What the detail and the form show of a customer, asked for when it is chosen.
export const SHOWN_FIELDS = [
  ...new Set([
    ...COLUMNS.map((column) => column.key),
    ...FORM_FIELDS.map((field) => field.name),
    "resident_number",
    "grade",
    "consent_status",
    "anniversaries",
  ]),
];

// What the list's rows show, search and sort of each customer: the list asks for these alone,
// so a book of thousands does not carry every field of every customer to its first screen.
export const LIST_FIELDS = COLUMNS.map((column) => column.key);

// Asked for before the first draw: the list is on its way while the page draws itself.
const BOOK = startCustomerBook(LIST_FIELDS);

// The customer on screen as the detail and the form show it, with its stored files, asked for
// when the customer is chosen and replaced by the customer's record that comes after each
// change: {customer, items, error, retry}, customer and items null while on their way. A
// customer just added (`added`, as the native side sent it) is shown until its record comes.
function useCustomerRecord(code, added = null) {
  const [record, setRecord] = useState({ code: null, customer: null, items: null, error: "", changed: false });
  const [asked, setAsked] = useState(0);
  const fresh = added && text(added.code) === code ? added : null;
  useEffect(() => {
    if (!code) return undefined;
    let live = true;
    setRecord({ code, customer: fresh, items: null, error: "", changed: false });
    const offs = [
      on("customerChanged", (change) => {
        const customer = change?.customer;
        if (!live || text(change?.code) !== code || !customer || typeof customer !== "object") return;
        setRecord((current) => ({
          code,
          customer,
          items: Array.isArray(customer.file_items) ? customer.file_items : current.code === code ? current.items : null,
          error: "",
          changed: true,
        }));
      }),
      on("customerAnniversariesSaved", (payload) => {
        if (!live || text(payload?.customer_code) !== code || !Array.isArray(payload?.rows)) return;
        setRecord((current) =>
          current.code === code && current.customer ? { ...current, customer: { ...current.customer, anniversaries: payload.rows } } : current,
        );
      }),
    ];
    const fail = (error) =>
      setRecord((current) =>
        current.code === code && current.changed ? { ...current, error: current.items ? "" : error } : { code, customer: null, items: null, error, changed: false },
      );
    // What a change brought before the answer stays: it is the newer.
    requestCustomers([...SHOWN_FIELDS, "file_items"], [code]).then(
      (list) => {
        if (!live) return;
        const found = list.find((customer) => text(customer.code) === code);
        // An answer without the customer is no record: a form made from the list's row would
        // save every field the row lacks as empty.
        if (!found) return fail("고객 정보를 불러오지 못했습니다.");
        setRecord((current) =>
          current.code === code && current.changed
            ? { ...current, items: current.items ?? found.file_items ?? [], error: "" }
            : { code, customer: found, items: found.file_items ?? [], error: "", changed: false },
        );
      },
      (failure) => {
        if (live) fail(text(failure?.message) || "고객 정보를 불러오지 못했습니다.");
      },
    );
    return () => {
      live = false;
      offs.forEach((off) => off());
    };
  }, [code, asked]);
  const mine = record.code === code ? record : { code, customer: fresh, items: null, error: "" };
  // The customer's files as they are stored now, put in the record: another page may have stored
  // some since the list came (a coverage report linked on the insurance page).
  const storedNow = () =>
    requestCustomers(["code", "file_items"], [code]).then((list) => {
      const found = list.find((customer) => text(customer.code) === code);
      if (!found) throw new BridgeError("고객 정보를 불러오지 못했습니다.");
      const items = Array.isArray(found.file_items) ? found.file_items : [];
      setRecord((current) => (current.code === code ? { ...current, items, error: "" } : current));
      return items;
    });
  return { ...mine, retry: () => setAsked((count) => count + 1), storedNow };
}

// "간단한 고객 등록 양식": the add form asks first for what a first contact gives, the rest
// behind "더 입력하기". It follows the setting as soon as the settings page saves it.
const SIMPLE_FIELDS = ["name", "birth_date", "phone", "gender"];
const formSetting = { simple: false, listeners: new Set() };
function takeFormSetting(payload) {
  const settings = settingsOf(payload);
  if (!settings || typeof settings !== "object") return;
  formSetting.simple = Boolean(settings.simple_customer_form);
  for (const listener of formSetting.listeners) listener(formSetting.simple);
}
on("appSettings", takeFormSetting);
on("appSettingsUpdated", takeFormSetting);

function useSimpleForm() {
  const [simple, setSimple] = useState(formSetting.simple);
  useEffect(() => {
    formSetting.listeners.add(setSimple);
    setSimple(formSetting.simple);
    return () => formSetting.listeners.delete(setSimple);
  }, []);
  return simple;
}

// The add and the edit form keep what is typed with the program: the reload after the page's
// renderer ended opens the form again with it.
const NEW_DRAFT = "customers.new";
const EDIT_DRAFT = "customers.edit";

// The form's writes waiting for their answers, oldest first: the program writes them one at a
// time in the order they were sent and answers each in that order. A write resolves to "" once
// saved, or to the reason it was not.
const writes = { add: [], update: [] };
const answer = (kind, reason) => writes[kind].shift()?.(reason);
const reasonOf = (payload) => text(payload?.error) || "알 수 없는 오류가 발생했습니다.";
on("customerAdded", () => answer("add", ""));
on("customerAddFailed", (payload) => answer("add", reasonOf(payload)));
on("customerUpdated", () => answer("update", ""));
on("customerUpdateFailed", (payload) => answer("update", reasonOf(payload)));

function write(kind, slot, ...args) {
  return new Promise((resolve) => {
    writes[kind].push(resolve);
    call(slot, ...args).catch((error) => {
      const at = writes[kind].indexOf(resolve);
      if (at >= 0) writes[kind].splice(at, 1);
      resolve(text(error?.message) || "프로그램에 연결하지 못했습니다.");
    });
  });
}

function emptyValues() {
  return Object.fromEntries(FORM_FIELDS.map((field) => [field.name, ""]));
}

function CustomerForm({ initial, title, submitLabel, onSubmit, onCancel, onChange, simple = false }) {
  const revealed = useRevealed();
  const [more, setMore] = useState(false);
  const first = FORM_FIELDS.filter((field) => SIMPLE_FIELDS.includes(field.name)).sort(
    (a, b) => SIMPLE_FIELDS.indexOf(a.name) - SIMPLE_FIELDS.indexOf(b.name),
  );
  const rest = FORM_FIELDS.filter((field) => !SIMPLE_FIELDS.includes(field.name));
  const fields = !simple ? FORM_FIELDS : more ? [...first, ...rest] : first;
  // The form opens with the keys in its first field (the name), without a scroll of its own.
  useLayoutEffect(() => revealed.current?.querySelector("input, select, textarea")?.focus({ preventScroll: true }), []);
  const [values, setValues] = useState(() => ({ ...emptyValues(), ...initial }));
  const [errors, setErrors] = useState({});
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  // What was typed last, also before the next draw: a quick submit sends the current text.
  const latest = useRef(values);
  const update = (name, value) => {
    latest.current = { ...latest.current, [name]: value };
    setValues(latest.current);
    onChange?.(latest.current);
  };
  const submit = async (event) => {
    event.preventDefault();
    const values = latest.current;
    const found = validateForm(values, RULES);
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    const data = Object.fromEntries(Object.entries(values).map(([key, value]) => [key, text(value)]));
    setBusy(true);
    setFailure("");
    // Busy until the write has answered; a failed one keeps what was typed and says why.
    const reason = await onSubmit(data);
    setBusy(false);
    if (reason) setFailure(`저장하지 못했습니다: ${reason}`);
  };
  // Escape closes the form as its 취소 does, unless a write is on its way.
  const onKeyDown = (event) => {
    if (event.key !== "Escape" || busy || event.defaultPrevented) return;
    event.preventDefault();
    onCancel?.();
  };
  return html`<form class="ovra-form cu-form" onSubmit=${submit} onKeyDown=${onKeyDown} novalidate ref=${revealed}>
    <h2>${title}</h2>
    <div class="cu-form__grid">
      ${fields.map(
        (field) => html`<${Field}
          key=${field.name}
          name=${field.name}
          label=${field.label}
          required=${field.required}
          as=${field.as}
          placeholder=${field.placeholder}
          options=${(field.options ?? []).map((option) => ({ value: option, label: option || "선택 안 함" }))}
          value=${values[field.name]}
          error=${errors[field.name]}
          onInput=${update}
        />`,
      )}
    </div>
    ${simple && !more
      ? html`<button type="button" class="ovra-button ovra-button--text cu-form__more" aria-expanded="false" onClick=${() => setMore(true)}>더 입력하기</button>`
      : null}
    ${failure ? html`<p class="cu-form__failure" role="alert">${failure}</p>` : null}
    <div class="ovra-form__actions">
      <button type="button" class="ovra-button" onClick=${onCancel}>취소</button>
      <button type="submit" class="ovra-button ovra-button--primary" disabled=${busy} aria-busy=${busy ? "true" : null}>${submitLabel}</button>
    </div>
  </form>`;
}

function InfoList({ customer }) {
  const rows = [
    ["코드", customer.code],
    ["성별", customer.gender],
    ["생년월일", formatDate(text(customer.birth_date))],
    ["나이", text(customer.age) ? `${customer.age}세` : ""],
    ["주민번호", maskResidentNumber(customer.resident_number)],
    ["휴대폰", customer.phone],
    ["이메일", customer.email],
    ["주소", [text(customer.address), text(customer.detail_address)].filter(Boolean).join(" ")],
    ["직업", customer.job],
    ["등급", customer.grade],
    ["동의 상태", customer.consent_status],
    ["상태", customer.folder_status],
    ["최근 연락", customer.last_contact],
    ["결혼기념일", customer.anniversary_date],
    ["증권 갱신예정일", customer.policy_renewal_date],
    ["특이사항", customer.memo],
  ];
  const items = rows.map(([label, value]) => [label, text(value)]);
  return html`<${InfoRows} items=${items.map(([label, value]) => [label, label === "이메일" ? emailWithBreak(value) : value])} className="cu-info" />`;
}

// An address that must wrap does so after its "@", never inside its name or its domain.
function emailWithBreak(value) {
  const at = value.indexOf("@");
  return at > 0 ? html`${value.slice(0, at + 1)}<wbr />${value.slice(at + 1)}` : value;
}

const ANNIVERSARY_RULES = {
  kind: { label: "기념일 종류", required: true, maxLength: 40 },
  date: { label: "날짜", required: true, date: true },
};

function anniversarySyncBadge(row) {
  if (!row.calendar_sync) return null;
  const status = text(row.calendar_sync_status);
  if (status === "synced") return html`<span class="ovra-badge ovra-badge--success">캘린더 저장됨</span>`;
  if (status === "error") return html`<span class="ovra-badge ovra-badge--error">캘린더 전송 실패</span>`;
  if (status === "disabled") return html`<span class="ovra-badge">캘린더 전송 꺼짐</span>`;
  return html`<span class="ovra-badge ovra-badge--info">전송 대기</span>`;
}

function AnniversaryList({ rows }) {
  if (!rows?.length) return html`<p class="muted">등록된 기념일이 없습니다. 편집을 눌러 결혼기념일이나 자녀 생일을 추가하세요.</p>`;
  return html`<ul class="cu-list">
    ${rows.map(
      (row) => html`<li key=${row.id || `${row.kind}-${row.date}`} class="cu-list__item">
        <span class="cu-list__main">${text(row.kind) || "기념일"}${text(row.memo) ? html`<span class="muted"> · ${text(row.memo)}</span>` : null}</span>
        <span class="num">${formatDate(text(row.date))}</span>
        ${row.recurring ? html`<span class="ovra-badge ovra-badge--info">매년</span>` : null}
        ${anniversarySyncBadge(row)}
      </li>`,
    )}
  </ul>`;
}

let nextDraftKey = 0;
const draftOf = (row) => ({
  key: `draft-${(nextDraftKey += 1)}`,
  id: text(row?.id),
  kind: text(row?.kind),
  date: text(row?.date),
  memo: text(row?.memo),
  recurring: row ? Boolean(row.recurring) : true,
  calendar_sync: Boolean(row?.calendar_sync),
});

// The customer's anniversaries as a list to change and save whole.
function AnniversaryEditor({ customer, onDone }) {
  const [drafts, setDraftState] = useState(() => (customer.anniversaries ?? []).map(draftOf));
  // What was typed last, also before the next draw: a quick save sends the current text.
  const latest = useRef(drafts);
  const setDrafts = (update) => {
    latest.current = update(latest.current);
    setDraftState(latest.current);
  };
  const [errors, setErrors] = useState({});
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    const offs = [
      on("customerAnniversariesSaved", (payload) => {
        if (text(payload?.customer_code) !== text(customer.code)) return;
        setSaving(false);
        showToast("기념일을 저장했습니다.", "success");
        onDone();
      }),
      onToast((message, level) => {
        if (level === "error" && (message.startsWith("기념일 저장 실패") || message.startsWith("유효하지 않은 고객 코드"))) setSaving(false);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [customer.code]);
  const change = (key, name, value) => setDrafts((current) => current.map((draft) => (draft.key === key ? { ...draft, [name]: value } : draft)));
  const save = (event) => {
    event.preventDefault();
    const drafts = latest.current;
    const found = {};
    for (const draft of drafts) {
      const messages = validateForm(draft, ANNIVERSARY_RULES);
      if (Object.keys(messages).length) found[draft.key] = messages;
    }
    setErrors(found);
    if (Object.keys(found).length) return;
    setSaving(true);
    const rows = drafts.map(({ id, kind, date, memo, recurring, calendar_sync }) => ({ id, kind: text(kind), date: text(date), memo: text(memo), recurring, calendar_sync }));
    call("replaceCustomerAnniversaries", customer.code, rows).catch(() => setSaving(false));
  };
  return html`<form class="cu-anniv" onSubmit=${save} novalidate>
    ${drafts.length === 0 ? html`<p class="muted">기념일이 없습니다. 아래 버튼으로 추가하세요. 저장하면 모든 기념일이 지워집니다.</p>` : null}
    ${drafts.map(
      (draft) => html`<fieldset key=${draft.key} class="cu-anniv__row" data-key=${draft.key}>
        <legend class="visually-hidden">${draft.kind || "새 기념일"}</legend>
        <${Field} name="kind" label="종류" required value=${draft.kind} error=${errors[draft.key]?.kind} placeholder="결혼기념일" onInput=${(name, value) => change(draft.key, name, value)} />
        <${Field} name="date" label="날짜" required value=${draft.date} error=${errors[draft.key]?.date} placeholder="2015-05-20" onInput=${(name, value) => change(draft.key, name, value)} />
        <${Field} name="memo" label="메모" value=${draft.memo} onInput=${(name, value) => change(draft.key, name, value)} />
        <div class="cu-anniv__flags">
          <label><input type="checkbox" name="recurring" checked=${draft.recurring} onChange=${(e) => change(draft.key, "recurring", e.currentTarget.checked)} /> 매년</label>
          <label><input type="checkbox" name="calendar_sync" checked=${draft.calendar_sync} onChange=${(e) => change(draft.key, "calendar_sync", e.currentTarget.checked)} /> 캘린더에 저장</label>
          <button type="button" class="ovra-button ovra-button--text" data-remove onClick=${() => setDrafts((current) => current.filter((each) => each.key !== draft.key))}>삭제</button>
        </div>
      </fieldset>`,
    )}
    <div class="cu-anniv__actions">
      <button type="button" class="ovra-button" data-add-anniversary onClick=${() => setDrafts((current) => [...current, draftOf(null)])}>기념일 추가</button>
      <span class="cu-anniv__spacer"></span>
      <button type="button" class="ovra-button" onClick=${onDone} disabled=${saving}>취소</button>
      <button type="submit" class="ovra-button" data-save-anniversaries disabled=${saving}>${saving ? "저장 중..." : "기념일 저장"}</button>
    </div>
  </form>`;
}

function Anniversaries({ customer }) {
  // Kept with the customer it was opened for, so a new customer shows the list without a reset
  // that could close an editor opened as the detail first appeared.
  const [editingCode, setEditingCode] = useState(null);
  const editing = editingCode === text(customer.code);
  const setEditing = (open) => setEditingCode(open ? text(customer.code) : null);
  return html`<div class="cu-anniversaries">
    <div class="cu-section-head">
      <h3>기념일</h3>
      ${editing ? null : html`<button type="button" class="ovra-button ovra-button--text" data-edit-anniversaries onClick=${() => setEditing(true)}>편집</button>`}
    </div>
    ${editing ? html`<${AnniversaryEditor} customer=${customer} onDone=${() => setEditing(false)} />` : html`<${AnniversaryList} rows=${customer.anniversaries} />`}
  </div>`;
}

function History({ history, loading }) {
  if (loading) return html`<p class="muted">히스토리를 불러오는 중입니다.</p>`;
  const entries = history?.timeline ?? [];
  if (!entries.length) return html`<p class="muted">기록된 히스토리가 없습니다.</p>`;
  return html`<ol class="cu-timeline">
    ${entries.map(
      (entry, index) => html`<li key=${index} class="cu-timeline__item">
        <span class="cu-timeline__when num">${[text(entry.date), text(entry.time)].filter(Boolean).join(" ")}</span>
        <span class="cu-timeline__title">${text(entry.title)}</span>
        <span class="cu-timeline__text muted">${text(entry.description)}</span>
      </li>`,
    )}
  </ol>`;
}

const NOTHING_CHOSEN = new Set();

function Files({ customer, files }) {
  const items = files.items ?? [];
  // The choice belongs to one customer's list as it stood; another customer or a list that grew
  // or shrank starts with nothing chosen. Read that way, a tick made before the page paints stays.
  const scope = `${text(customer.code)}\n${items.length}`;
  const [picked, setPicked] = useState(() => ({ scope, paths: new Set() }));
  const chosen = picked.scope === scope ? picked.paths : NOTHING_CHOSEN;
  const toggle = (path) =>
    setPicked((current) => {
      const next = new Set(current.scope === scope ? current.paths : []);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return { scope, paths: next };
    });
  const deleteOne = async (item) => {
    const ok = await confirmDialog({
      title: "파일 삭제",
      message: `${customer.name} 고객의 ${item.file_name} 파일을 삭제합니다.`,
      confirmLabel: "삭제",
      danger: true,
    });
    if (ok) call("deleteCustomerFile", customer.code, item.file_path);
  };
  const deleteChosen = async () => {
    const ok = await confirmDialog({
      title: "선택 삭제",
      message: `${customer.name} 고객의 파일 ${formatNumber(chosen.size)}개를 삭제합니다.`,
      confirmLabel: "삭제",
      danger: true,
    });
    if (ok) call("deleteSelectedCustomerFiles", customer.code, [...chosen]);
  };
  const deleteAll = async () => {
    // Counted as the delete finds them: it removes every file stored for the customer, also one
    // this list has not shown yet.
    let stored;
    try {
      stored = await files.storedNow();
    } catch (error) {
      showToast(text(error?.message) || "고객 정보를 불러오지 못했습니다.", "error");
      return;
    }
    if (!stored.length) return;
    const ok = await confirmDialog({
      title: "전체 삭제",
      message: `${customer.name} 고객의 파일 ${formatNumber(stored.length)}개를 모두 삭제합니다.`,
      confirmLabel: "모두 삭제",
      danger: true,
    });
    if (ok) call("deleteAllCustomerFiles", customer.code);
  };
  if (files.error) {
    return html`<p class="cu-files__empty" role="alert">
      ${files.error}${" "}<button type="button" class="ovra-button ovra-button--text" onClick=${files.retry}>다시 시도</button>
    </p>`;
  }
  if (!files.items) return html`<p class="muted cu-files__empty" aria-busy="true">파일 목록을 불러오는 중입니다.</p>`;
  if (!items.length) return html`<p class="muted cu-files__empty">저장된 파일이 없습니다. 아래에서 진료기록 파일을 가져오세요.</p>`;
  return html`<div class="cu-files">
    <ul class="cu-list">
      ${items.map(
        (item) => html`<li key=${item.file_path} class="cu-list__item cu-file">
          <label class="cu-file__pick">
            <input type="checkbox" checked=${chosen.has(item.file_path)} onChange=${() => toggle(item.file_path)} aria-label=${`${item.file_name} 선택`} />
            <span class="cu-list__main cu-file__name" title=${text(item.file_name)}>${text(item.file_name)}</span>
          </label>
          <span class="ovra-badge">${fileKind(item)}</span>
          <span class="num muted">${formatDate(text(item.collected_at))}</span>
          <button type="button" class="ovra-button ovra-button--text cu-file__delete" onClick=${() => deleteOne(item)}>삭제</button>
        </li>`,
      )}
    </ul>
    <div class="cu-files__actions">
      <button type="button" class="ovra-button ovra-button--danger" disabled=${chosen.size === 0} onClick=${deleteChosen}>선택 삭제</button>
      <button type="button" class="ovra-button ovra-button--danger" onClick=${deleteAll}>전체 삭제</button>
    </div>
  </div>`;
}

const VERIFY_SOURCE = "customers";
// Said when every file of a drop or pick was taken out as someone else's.
const NOTHING_LEFT = "다른 사람의 파일을 빼서 가져올 파일이 없습니다.";
// "19830721" -> "1983-07-21", the register's form.
const storedBirthDate = (digits) => `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6, 8)}`;

function ImportArea({ customer, importing, progress, message, percent, skipped }) {
  // A drop waiting for its protected files' check: {items, birthDate, stage, file, error}.
  const [pending, setPending] = useState(null);
  const pendingRef = useRef(null);
  pendingRef.current = pending;
  const customerRef = useRef(customer);
  customerRef.current = customer;

  // `now.who` is the customer the files were dropped or picked for: the planner may have
  // picked another one while they were checked.
  const upload = async (now) => {
    setPending(null);
    const { who } = now;
    call("processCustomerRecordFiles", who.code, who.name, now.items, now.birthDate);
    // A birth date typed here that the register lacks or holds otherwise may be kept. Only
    // while the planner is here: on return the question would sit over what they do next. Never
    // when it opened a file that names someone else: then it is most likely that person's.
    const foreign = (now.foreign ?? []).some(isProtectable);
    if (now.typed && !foreign && now.birthDate !== birthDigits(who.birth_date)) {
      const stored = birthDigits(who.birth_date);
      const keep = await confirmDialog({
        title: "생년월일 저장",
        message: stored
          ? `${who.name} 고객 정보의 생년월일(${storedBirthDate(stored)})을 입력한 생년월일(${storedBirthDate(now.birthDate)})로 바꿀까요? 다음부터 보호된 파일을 바로 엽니다.`
          : `입력한 생년월일(${storedBirthDate(now.birthDate)})을 ${who.name} 고객 정보에 저장할까요? 다음부터 보호된 파일을 바로 엽니다.`,
        confirmLabel: stored ? "바꾸기" : "저장",
        cancelLabel: stored ? "바꾸지 않음" : "저장 안 함",
        startOnCancel: true,
        onlyWhileShown: true,
      });
      if (keep) call("updateCustomer", who.code, { birth_date: storedBirthDate(now.birthDate) });
    }
  };

  useEffect(
    () =>
      on(`pdfPasswordVerify:${VERIFY_SOURCE}`, (result) => {
        const now = pendingRef.current;
        if (!now) return;
        if (result?.ok) confirmAndUpload(now, result.people);
        else if (PASSWORD_ERRORS.has(result?.error))
          setPending({ ...now, stage: "need_birth", file: text(result.file), error: now.birthDate ? `${text(result.file)}: ${result.error}` : "" });
        // Anything else is named per file by the import itself.
        else confirmAndUpload(now, []);
      }),
    [],
  );
  useEffect(
    () =>
      on("customerFilesPicked", (payload) => {
        if (text(payload?.customer_code) !== text(customerRef.current?.code)) return;
        const files = Array.isArray(payload?.files) ? payload.files : [];
        send(files.map((file) => ({ name: text(file.name) })), [], true);
      }),
    [],
  );

  // Files that name someone else (`personOf`) are stored only when the planner says so; the
  // answer keeps them or leaves them out. `foreign` names the others' files either way.
  const confirmOwners = async (items, personOf, who) => {
    const files = items.map((item) => ({ item, name: item.name, person: personOf(item) }));
    const own = String(who.name ?? "").replace(/\s+/g, "");
    const others = files.filter((file) => file.person && file.person !== own);
    if (!others.length) return { items, asked: [], foreign: [] };
    const keep = await confirmSamePerson(others, who.name, others.length === 1 ? "이 파일 빼기" : `이 파일 ${formatNumber(others.length)}개 빼기`);
    const foreign = others.map((file) => file.name);
    return { items: keep ? items : items.filter((item) => !others.some((file) => file.item === item)), asked: foreign, foreign };
  };
  // Once the files are open, a record PDF's name line (`people` from the password check:
  // {file, person}) is asked about too, unless its file was asked about by name already. The
  // birth date has opened such a file whatever the answer: it counts as foreign.
  const confirmAndUpload = async (now, people) => {
    setPending({ ...now, stage: "checking" });
    const named = new Map((Array.isArray(people) ? people : []).map((entry) => [text(entry.file), text(entry.person)]));
    const asked = new Set(now.asked ?? []);
    const { items, foreign } = await confirmOwners(now.items, (item) => (asked.has(item.name) ? "" : named.get(item.name) || ""), now.who);
    if (items.length) upload({ ...now, items, foreign: [...(now.foreign ?? []), ...foreign] });
    else {
      setPending(null);
      showToast(NOTHING_LEFT, "info");
    }
  };

  // A drop's files, or the dialog's picks (`picked`, names only), which the native side keeps and
  // imports as they are once the names are answered for. Files named for someone else are asked
  // about first.
  const send = async (dropped, rejected, picked = false) => {
    if (rejected.length) showToast(`지원하지 않는 파일은 제외했습니다: ${rejected.join(", ")}`, "warning");
    if (!dropped.length) return;
    const who = customerRef.current;
    const { items, asked, foreign } = await confirmOwners(dropped, (item) => personInFileName(item.name), who);
    // An answer that names no file lets the pick go.
    if (picked) call("importPickedCustomerFiles", who.code, JSON.stringify(items.map((item) => item.name)));
    if (!items.length) {
      showToast(NOTHING_LEFT, "info");
      return;
    }
    if (picked) return;
    // Protected files open with the eight digits of the birth date, not its stored form. Only
    // the others' files that are kept go on to be opened.
    const kept = foreign.filter((name) => items.some((item) => item.name === name));
    const now = { items, asked, foreign: kept, who, birthDate: birthDigits(who.birth_date), stage: "checking", typed: false };
    if (!items.some((item) => isProtectable(item.name))) {
      upload(now);
      return;
    }
    setPending(now);
    call("verifyPdfPasswords", VERIFY_SOURCE, JSON.stringify(items), now.birthDate).catch(() => confirmAndUpload(now, []));
  };
  const submitBirthDate = (digits) => {
    const now = pendingRef.current;
    if (!now) return;
    setPending({ ...now, stage: "verifying", birthDate: digits, typed: true, error: "" });
    call("verifyPdfPasswords", VERIFY_SOURCE, JSON.stringify(now.items), digits).catch(() => setPending(null));
  };
  // The bar of a running import stays in sight.
  const status = useRef(null);
  useEffect(() => {
    if (importing) status.current?.scrollIntoView?.({ block: "nearest" });
  }, [importing]);
  return html`<div class="cu-import">
    ${pending && pending.stage !== "checking"
      ? html`<${BirthDateDialog} pending=${pending} onSubmit=${submitBirthDate} onCancel=${() => setPending(null)} />`
      : null}
    <${DropZone}
      accept=${ACCEPTED}
      title="진료기록 파일을 여기로 끌어다 놓으세요"
      hint="PDF, CSV, 투약이력 엑셀 파일을 가져옵니다. 비밀번호가 걸린 PDF는 생년월일로 엽니다."
      browseLabel="파일 선택"
      disabled=${importing || !!pending}
      onBrowse=${() => call("importCustomerFiles", customer.code, customer.name)}
      onFiles=${send}
    />
    ${importing ? html`<div class="cu-import__status" role="status" ref=${status}>
          <${ProgressBar} progress=${progress ?? { text: "파일을 가져오는 중입니다.", sub: message, current: percent ?? 0, total: percent == null ? 0 : 100 }} />
        </div>`
      : null}
    ${skipped?.length
      ? html`<p class="cu-import__skipped" role="alert">
          <span class="ovra-badge ovra-badge--warning">확인 필요</span>${" "}
          가져오지 못한 파일 ${formatNumber(skipped.length)}개: ${skippedFilesText(skipped)}
        </p>`
      : null}
  </div>`;
}

function Detail({ customer, record, history, historyLoading, importState, progress, onEdit, reveal = true }) {
  const revealed = useRevealed([customer.code], reveal);
  const remove = async () => {
    const ok = await confirmDialog({
      title: "고객 삭제",
      message: `${customer.name} 고객을 목록에서 삭제합니다. 저장된 파일과 일정은 남습니다.`,
      confirmLabel: "삭제",
      danger: true,
    });
    if (ok) call("deleteCustomer", customer.code);
  };
  return html`<section class="ovra-card cu-detail" aria-labelledby="cu-detail-title" ref=${revealed}>
    <div class="ovra-card__header">
      <h2 id="cu-detail-title">${customer.name}<span class="muted cu-detail__code">${customer.code}</span></h2>
      <div class="cu-detail__actions">
        <button type="button" class="ovra-button" onClick=${onEdit} disabled=${!record.customer}>수정</button>
        <button type="button" class="ovra-button ovra-button--danger" onClick=${remove}>삭제</button>
      </div>
    </div>
    ${record.customer
      ? html`<${InfoList} customer=${customer} />
          <${Anniversaries} customer=${customer} />`
      : record.error
        ? null
        : html`<p class="muted" aria-busy="true">고객 정보를 불러오는 중입니다.</p>`}
    <h3>진료기록 파일</h3>
    <${Files} customer=${customer} files=${record} />
    <${ImportArea}
      customer=${customer}
      importing=${importState.active}
      progress=${progress}
      message=${importState.message}
      percent=${importState.percent}
      skipped=${text(importState.code) === text(customer.code) ? importState.skipped : null}
    />
    <h3>변경 히스토리</h3>
    <${History} history=${history} loading=${historyLoading} />
  </section>`;
}

// The room from the top of the list and detail to the window's foot, as the CSS variable
// --cu-room of their box: the detail beside the list ends there, so a laptop's window holds the
// page without a scroll of its own.
function useRoomBelow(ref) {
  useLayoutEffect(() => {
    const measure = () => {
      const box = ref.current;
      if (!box) return;
      const top = box.getBoundingClientRect().top + window.scrollY;
      box.style.setProperty("--cu-room", `${Math.max(240, Math.floor(window.innerHeight - top - 28))}px`);
    };
    measure();
    window.addEventListener("resize", measure);
    window.addEventListener("ovra:fontscale", measure);
    return () => {
      window.removeEventListener("resize", measure);
      window.removeEventListener("ovra:fontscale", measure);
    };
  }, []);
}

function CustomersPage() {
  const { customers, error: loadError, refresh, put } = useCustomerBook(LIST_FIELDS, BOOK);
  const body = useRef(null);
  useRoomBelow(body);
  const simpleForm = useSimpleForm();
  const [selected, setSelected] = useState(null);
  const [mode, setMode] = useState("view");
  // A draft kept from before the page's reload opens its form again with it; it goes once the
  // form is left: saved, cancelled or another customer shown.
  const [draft, setDraft] = useState(null);
  const [editDraft, setEditDraft] = useState(null);
  useFormDraft(NEW_DRAFT, mode === "add", (kept) => {
    setDraft(kept.values);
    setMode("add");
  });
  useFormDraft(EDIT_DRAFT, mode === "edit", (kept) => {
    if (!text(kept.code)) return;
    setEditDraft(kept);
    setSelected(text(kept.code));
    setMode("edit");
  });
  useEffect(() => {
    if (mode !== "add") setDraft(null);
    if (mode !== "edit") setEditDraft(null);
  }, [mode]);
  const [history, setHistory] = useState(null);
  const [historyLoading, setHistoryLoading] = useState(false);
  const [importState, setImportState] = useState({ active: false, message: "" });
  const [progress, clearProgress] = useProgress();

  const selectedRef = useRef(null);
  selectedRef.current = selected;
  // The change history of the customer on screen, asked again after a change that it records.
  const refreshHistory = () => {
    if (selectedRef.current) call("getCustomerHistory", selectedRef.current).catch(() => {});
  };
  // A mark for the page's own timings: the first list drawn.
  useLayoutEffect(() => {
    if (customers && !performance.getEntriesByName("customers:listed").length) performance.mark("customers:listed");
  }, [customers]);
  const row = useMemo(() => customers?.find((customer) => text(customer.code) === selected) ?? null, [customers, selected]);
  const [added, setAdded] = useState(null);
  const record = useCustomerRecord(row ? selected : null, added);
  // What was added stands in only until the customer's record or a change of it comes: chosen
  // again later, it would be older than what is stored and an edit from it would undo changes.
  useEffect(() => {
    if (added && record.code === text(added.code) && record.customer && record.customer !== added) setAdded(null);
  }, [added, record.code, record.customer]);
  // The list's row with what the detail shows of the customer, once that has come.
  const current = useMemo(() => (row && record.customer ? { ...row, ...record.customer } : row), [row, record.customer]);

  useEffect(() => {
    const offs = [
      on("customerHistory", (payload) => {
        setHistoryLoading(false);
        setHistory(payload && typeof payload === "object" ? payload : null);
      }),
      // The new customer is on screen at once; the list's own record of it follows.
      on("customerAdded", (payload) => {
        setMode("view");
        if (payload?.code == null) return;
        setAdded(payload);
        setSelected(text(payload.code));
        put({ code: text(payload.code), customer: payload });
      }),
      on("customerChanged", (change) => setAdded((now) => (now && text(now.code) === text(change?.code) ? null : now))),
      on("customerUpdated", () => {
        setMode("view");
        refreshHistory();
      }),
      on("customerDeleted", () => setSelected(null)),
      // "고객 보기" on a reminder: that customer on screen.
      on("notificationsOpenCustomer", (payload) => {
        const code = text(payload?.customer_code);
        takePendingCustomer();
        if (!code) return;
        setMode("view");
        setSelected(code);
      }),
      on("customerFileDeleted", refreshHistory),
      on("customerFilesDeleted", refreshHistory),
      on("customerFilesImportStarted", () => setImportState({ active: true, message: "" })),
      on("customerFilesImportProgress", (payload) => {
        if (payload?.message) setImportState((state) => ({ ...state, message: text(payload.message) }));
        if (Number.isFinite(payload?.progress)) setImportState((state) => ({ ...state, percent: payload.progress }));
      }),
      on("customerFilesImported", (payload) => {
        const skipped = Array.isArray(payload?.skipped_files) ? payload.skipped_files : [];
        setImportState({ active: false, message: "", code: text(payload?.customer_code), skipped });
        clearProgress();
        refreshHistory();
      }),
    ];
    const pending = takePendingCustomer();
    if (pending) setSelected(pending);
    // The dashboard's "고객 등록".
    const addAsked = () => takeAddFormAsk("customers") && setMode("add");
    offs.push(onPageShow(addAsked));
    addAsked();
    return () => offs.forEach((off) => off());
  }, []);

  useEffect(() => {
    if (!selected) return;
    setHistory(null);
    setHistoryLoading(true);
    call("getCustomerHistory", selected).catch(() => setHistoryLoading(false));
  }, [selected]);

  // A history that arrives for another customer (asked while this one loaded) is asked again.
  useEffect(() => {
    const code = text(history?.customer?.code);
    if (history && selected && code && code !== selected) {
      setHistoryLoading(true);
      call("getCustomerHistory", selected).catch(() => setHistoryLoading(false));
    }
  }, [history, selected]);

  const pane =
    mode === "add"
      ? html`<section class="ovra-card cu-detail cu-detail--form">
          <${CustomerForm}
            title="고객 등록"
            submitLabel="등록"
            simple=${simpleForm}
            key=${draft ? "draft" : "new"}
            initial=${draft ?? {}}
            onSubmit=${(data) => write("add", "addCustomer", data)}
            onCancel=${() => setMode("view")}
            onChange=${(values) => keepFormDraft(NEW_DRAFT, { values })}
          />
        </section>`
      : mode === "edit" && current && record.customer
        ? html`<section class="ovra-card cu-detail cu-detail--form">
            <${CustomerForm}
              title="고객 정보 수정"
              submitLabel="저장"
              initial=${text(editDraft?.code) === text(current.code)
                ? editDraft.values
                : Object.fromEntries(FORM_FIELDS.map((field) => [field.name, text(current[field.name])]))}
              onSubmit=${(data) => write("update", "updateCustomer", current.code, data)}
              onCancel=${() => setMode("view")}
              onChange=${(values) => keepFormDraft(EDIT_DRAFT, { code: text(current.code), values })}
            />
          </section>`
        : current
          ? html`<${Detail}
              customer=${current}
              record=${record}
              history=${text(history?.customer?.code) === selected ? history : null}
              historyLoading=${historyLoading}
              importState=${importState}
              progress=${progress}
              onEdit=${() => setMode("edit")}
              reveal=${text(added?.code) !== selected}
            />`
          : html`<section class="ovra-card cu-detail">
              <${EmptyState}
                icon="user"
                title="고객을 선택하세요."
                message="목록에서 고객을 고르면 정보, 기념일, 진료기록 파일과 히스토리가 이곳에 표시됩니다."
              />
            </section>`;

  return html`<main class="ovra-page cu">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>고객 관리</h1>
        <span class="ovra-page-header__scope">${customers ? `전체 ${formatNumber(customers.length)}명` : loadError ? "불러오지 못함" : "불러오는 중"}</span>
      </div>
      <div class="ovra-page-header__actions">
        <button type="button" class="ovra-button ovra-button--primary" onClick=${() => setMode("add")}>
          <${Icon} name="user" />고객 등록
        </button>
        <${ExportButton} dataType="customers" label="고객목록 CSV" />
      </div>
    </header>
    <div class="cu-body" ref=${body}>
      <section class="ovra-card cu-list-card" aria-label="고객 목록">
        <${DataTable}
          columns=${COLUMNS}
          rows=${customers ?? []}
          rowKey="code"
          caption="고객 목록"
          filterPlaceholder="이름, 코드, 전화번호 검색"
          initialSort=${{ key: "name", direction: "asc" }}
          selectedKey=${selected}
          onRowClick=${(row) => {
            setMode("view");
            setSelected(text(row.code));
          }}
          empty=${customers
            ? { title: "등록된 고객이 없습니다.", message: "고객 등록 버튼으로 첫 고객을 추가하세요.", action: { label: "고객 등록", onClick: () => setMode("add") } }
            : loadError
              ? { title: "고객 목록을 불러오지 못했습니다.", message: loadError, action: { label: "다시 시도", onClick: refresh } }
              : { title: "고객 목록을 불러오는 중입니다." }}
        />
      </section>
      ${pane}
    </div>
  </main>`;
}

installToasts();
// The first draw lays the whole page out and holds the page's thread meanwhile: it comes once
// the list has been asked for, so that the native side builds the list during it.
let drawn = false;
const draw = () => {
  if (drawn) return;
  drawn = true;
  render(html`<${CustomersPage} />`, document.getElementById("app"));
  performance.mark("customers:drawn");
  pageRenderReady(PAGE_KEY);
  call("getAppSettings").catch(() => {});
};
connect().then(draw, draw);
setTimeout(draw, 500);
