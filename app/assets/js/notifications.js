// The notification centre: the birthday, anniversary and renewal reminders of the last 30
// days with the customer each belongs to, a check on demand, and the way to the customer.
import { html, render, useEffect, useState } from "./preact.js";
import { call, on, onPageShow, pageRenderReady } from "./bridge.js";
import { formatNumber } from "./format.js";
import { installToasts } from "./ui/toast.js";
import { Icon } from "./ui/icons.js";
import { EmptyState, ErrorState } from "./ui/states.js";
import { ReminderList, namesOf, rememberPendingCustomer, useCustomers } from "./reminders.js";

const PAGE_KEY = "notifications";
const ANSWER_TIMEOUT_MS = 20000;

const KINDS = [
  { key: "", label: "전체" },
  { key: "birthday", label: "생일" },
  { key: "anniversary", label: "결혼기념일" },
  { key: "child", label: "자녀 생일" },
  { key: "policy_renewal", label: "증권 갱신" },
];

function matchesKind(item, kind) {
  if (!kind) return true;
  const own = String(item?.kind ?? "");
  return kind === "child" ? own.startsWith("child") : own === kind;
}

const store = { history: null, historyFailed: "", due: null, checking: false, checkFailed: "" };
const subscribers = new Set();
function update(change) {
  Object.assign(store, change);
  for (const subscriber of subscribers) subscriber({ ...store });
}

let historyTimer = null;
let checkTimer = null;

function requestHistory() {
  clearTimeout(historyTimer);
  historyTimer = setTimeout(() => update({ historyFailed: "알림 기록을 받지 못했습니다. 잠시 뒤 다시 시도해 주세요." }), ANSWER_TIMEOUT_MS);
  call("getNotificationsHistory").catch((error) => update({ historyFailed: error.message }));
}

function checkNow() {
  if (store.checking) return;
  update({ checking: true, checkFailed: "" });
  clearTimeout(checkTimer);
  checkTimer = setTimeout(() => update({ checking: false, checkFailed: "알림을 확인하지 못했습니다. 잠시 뒤 다시 시도해 주세요." }), ANSWER_TIMEOUT_MS);
  call("runNotificationCheckNow").catch((error) => {
    clearTimeout(checkTimer);
    update({ checking: false, checkFailed: error.message });
  });
}

function openCustomer(code) {
  rememberPendingCustomer(code);
  call("openNotificationCustomer", code).catch(() => {});
}

on("notificationsHistory", (payload) => {
  clearTimeout(historyTimer);
  update({ history: Array.isArray(payload?.items) ? payload.items : [], historyFailed: "" });
});
on("notificationsDue", (payload) => {
  const asked = store.checking;
  clearTimeout(checkTimer);
  update({ due: Array.isArray(payload?.items) ? payload.items : [], checking: false });
  // A check without the scheduler sends no history of its own.
  if (asked) requestHistory();
});

function DueCard({ due }) {
  if (due === null) return null;
  return html`<section class="ovra-card nt-due" aria-labelledby="nt-due-title" role="status">
    <div class="ovra-card__header">
      <h2 id="nt-due-title">방금 확인한 알림</h2>
      <span class=${`ovra-badge ${due.length ? "ovra-badge--info" : ""}`}>${due.length ? `새 알림 ${formatNumber(due.length)}건` : "새 알림 없음"}</span>
    </div>
    ${due.length === 0
      ? html`<p class="muted nt-due__none">오늘 새로 알릴 생일, 기념일, 갱신 일정이 없습니다.</p>`
      : html`<ul class="nt-due__list">
          ${due.map((item, index) => html`<li key=${index}>${String(item?.message ?? "")}</li>`)}
        </ul>`}
  </section>`;
}

function Notifications() {
  const [state, setState] = useState({ ...store });
  const [kind, setKind] = useState("");
  const customers = useCustomers();
  const names = customers ? namesOf(customers) : null;
  useEffect(() => {
    subscribers.add(setState);
    setState({ ...store });
    const offShow = onPageShow(requestHistory);
    return () => {
      subscribers.delete(setState);
      offShow();
    };
  }, []);
  const { history, historyFailed, due, checking, checkFailed } = state;
  const shown = (history ?? []).filter((item) => matchesKind(item, kind));
  let body;
  if (history === null && historyFailed)
    body = html`<${ErrorState} title="알림 기록을 불러오지 못했습니다." message=${historyFailed} onRetry=${requestHistory} />`;
  else if (history === null) body = html`<${EmptyState} icon="bell" title="알림 기록을 불러오는 중입니다." />`;
  else if (history.length === 0)
    body = html`<${EmptyState}
      icon="bell"
      title="최근 30일 동안 받은 알림이 없습니다."
      message="고객의 생일, 결혼기념일, 자녀 생일, 증권 갱신일을 등록해 두면 당일과 미리 알려 드립니다. 지금 확인으로 오늘 알릴 일을 바로 찾을 수 있습니다."
      action=${{ label: "지금 확인", primary: true, onClick: checkNow }}
    />`;
  else if (shown.length === 0) body = html`<p class="muted nt-none">이 종류의 알림은 최근 30일 동안 없었습니다.</p>`;
  else body = html`<${ReminderList} items=${shown} names=${names} onOpen=${openCustomer} />`;
  return html`<main class="ovra-page nt">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>알림</h1>
        <span class="ovra-page-header__scope">최근 30일 동안 받은 생일, 기념일, 갱신 알림</span>
      </div>
      <div class="ovra-page-header__actions">
        <button type="button" class="ovra-button ovra-button--primary nt-check" disabled=${checking} onClick=${checkNow}>
          <${Icon} name="bell" />${checking ? "확인 중..." : "지금 확인"}
        </button>
      </div>
    </header>
    ${checkFailed ? html`<p class="nt-warning" role="alert">${checkFailed}</p>` : null}
    <${DueCard} due=${due} />
    <section class="ovra-card nt-history" aria-labelledby="nt-history-title">
      <div class="ovra-card__header">
        <h2 id="nt-history-title">알림 기록${history?.length ? html` <span class="muted">${formatNumber(history.length)}건</span>` : null}</h2>
        ${history?.length
          ? html`<div class="nt-kinds" role="group" aria-label="알림 종류">
              ${KINDS.map(
                (each) => html`<button
                  type="button"
                  key=${each.key}
                  class=${`ovra-button ovra-button--text nt-kind${kind === each.key ? " is-active" : ""}`}
                  aria-pressed=${kind === each.key}
                  onClick=${() => setKind(each.key)}
                >
                  ${each.label}
                </button>`,
              )}
            </div>`
          : null}
      </div>
      ${body}
    </section>
  </main>`;
}

installToasts();
render(html`<${Notifications} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
requestHistory();
