// Birthday, anniversary and renewal reminders as the notification centre keeps them: the
// history items named after their customers, in one list both the dashboard and the
// notifications page show.
import { html } from "./preact.js";
import { startCustomerBook, useCustomerBook } from "./customer_book.js";
import { formatDate } from "./format.js";

const text = (value) => (value == null ? "" : String(value).trim());

// "오늘", "내일", "일주일 뒤" or "D-3": how far the date is from the day of the reminder.
export function dDayLabel(dDay) {
  const days = Number(dDay) || 0;
  if (days === 0) return "오늘";
  if (days === 1) return "내일";
  if (days === 7) return "일주일 뒤";
  return `D-${days}`;
}

// code -> name from the customer list the native side sends ("customers").
export function namesOf(customers) {
  const names = new Map();
  for (const customer of Array.isArray(customers) ? customers : []) {
    const code = text(customer?.code ?? customer?.customer_code);
    if (code) names.set(code, text(customer?.name));
  }
  return names;
}

// The customer list with what reminders show (names and the dates they are kept for); null
// until it came. `started` is a book of startReminderCustomers.
export function useCustomers(started = null) {
  return useCustomerBook(REMINDER_FIELDS, started).customers;
}

// The dates a reminder is kept for: yearly ones by month and day, the renewal by its day.
const DATE_KINDS = [
  { field: "birth_date", kind: "birthday", label: "생일", icon: "🎂", yearly: true },
  { field: "anniversary_date", kind: "anniversary", label: "결혼기념일", icon: "💍", yearly: true },
  { field: "child1_birth_date", kind: "child1_birthday", label: "자녀1 생일", icon: "👶", yearly: true },
  { field: "child2_birth_date", kind: "child2_birthday", label: "자녀2 생일", icon: "👶", yearly: true },
  { field: "policy_renewal_date", kind: "policy_renewal", label: "증권 갱신예정", icon: "📋", yearly: false },
];

const REMINDER_FIELDS = ["code", "name", ...DATE_KINDS.map((each) => each.field)];

// The list of useCustomers asked for at once, while the page's scripts still run.
export function startReminderCustomers() {
  return startCustomerBook(REMINDER_FIELDS);
}

// The number the characters [from, to) of `value` write, or -1 when one is not a digit.
function digitsAt(value, from, to) {
  let number = 0;
  for (let at = from; at < to; at += 1) {
    const digit = value.charCodeAt(at) - 48;
    if (digit < 0 || digit > 9) return -1;
    number = number * 10 + digit;
  }
  return number;
}

// [year, month, day] of a date whose digits are exactly eight, else null. The stored form
// "2026-03-01" is read digit by digit: the dashboard reads five dates of every customer in the
// book, and a pattern for each took 15 ms of the page's thread at 5,000 customers.
function dateParts(value) {
  if (value == null || value === "") return null;
  const stored = typeof value === "string" && value.length === 10 && value[4] === "-" && value[7] === "-";
  let year = stored ? digitsAt(value, 0, 4) : -1;
  let month = stored ? digitsAt(value, 5, 7) : -1;
  let day = stored ? digitsAt(value, 8, 10) : -1;
  if (year < 0 || month < 0 || day < 0) {
    const digits = String(value).replace(/\D/g, "");
    if (digits.length !== 8) return null;
    year = Number(digits.slice(0, 4));
    month = Number(digits.slice(4, 6));
    day = Number(digits.slice(6, 8));
  }
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? [year, month, day] : null;
}

// The customers' birthdays, anniversaries and renewals that fall in `month` ("2026-03"),
// by day, then name.
export function datesInMonth(customers, month) {
  const [year, number] = String(month).split("-").map(Number);
  const found = [];
  const book = Array.isArray(customers) ? customers : [];
  for (let at = 0; at < book.length; at += 1) {
    const customer = book[at];
    for (let kind = 0; kind < DATE_KINDS.length; kind += 1) {
      const each = DATE_KINDS[kind];
      const parts = dateParts(customer?.[each.field]);
      if (!parts || parts[1] !== number || (!each.yearly && parts[0] !== year)) continue;
      found.push({ code: text(customer.code), name: text(customer.name) || "이름 없는 고객", kind: each.kind, label: each.label, icon: each.icon, day: parts[2] });
    }
  }
  return found.sort((a, b) => a.day - b.day || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

export function reminderKey(item) {
  return [text(item?.customer_code), text(item?.kind), text(item?.trigger_date), text(item?.d_day)].join("|");
}

// One reminder: what, whose, when, and the way to the customer.
function Reminder({ item, names, onOpen }) {
  const code = text(item.customer_code);
  const known = names?.has(code);
  const name = known ? names.get(code) || "이름 없는 고객" : names ? "삭제된 고객" : "고객";
  return html`<li class="rm-item" data-kind=${text(item.kind)} data-code=${code}>
    <span class="rm-item__icon" aria-hidden="true">${text(item.icon) || "🔔"}</span>
    <div class="rm-item__body">
      <div class="rm-item__title">
        <span class="rm-item__name">${name}</span>
        <span class="rm-item__label">${text(item.label)}</span>
        <span class=${`ovra-badge ${Number(item.d_day) === 0 ? "ovra-badge--info" : ""}`}>${dDayLabel(item.d_day)}</span>
      </div>
      <div class="rm-item__meta muted">알림일 ${formatDate(text(item.trigger_date))}${code ? ` · 고객번호 ${code}` : ""}</div>
    </div>
    ${onOpen && code
      ? html`<button type="button" class="ovra-button ovra-button--text rm-item__open" onClick=${() => onOpen(code)}>고객 보기</button>`
      : null}
  </li>`;
}

export function ReminderList({ items, names, onOpen, limit = 0 }) {
  const shown = limit > 0 ? items.slice(0, limit) : items;
  return html`<ul class="rm-list">
    ${shown.map((item) => html`<${Reminder} key=${reminderKey(item)} item=${item} names=${names} onOpen=${onOpen} />`)}
  </ul>`;
}

// The customer a reminder's "고객 보기" asked for, kept for a customers page that is not
// loaded yet when the event comes (it reads it once it is).
const PENDING_CUSTOMER_KEY = "ovra_customers_pending_customer";

export function rememberPendingCustomer(code) {
  try {
    window.localStorage.setItem(PENDING_CUSTOMER_KEY, text(code));
  } catch {
    // Without storage the event alone has to do.
  }
}

// The code kept by rememberPendingCustomer, removed as it is read ("" when none).
export function takePendingCustomer() {
  try {
    const code = text(window.localStorage.getItem(PENDING_CUSTOMER_KEY));
    window.localStorage.removeItem(PENDING_CUSTOMER_KEY);
    return code;
  } catch {
    return "";
  }
}
