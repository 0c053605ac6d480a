// The default page: the greeting of the signed-in planner, the month's figures (customers,
// schedules, activities, analyses), the reminders handed out, the contract and registration
// trends and the customers updated last, with a month picker. Every figure comes from the
// native side; an empty book shows how to start.
import { html, render, useEffect, useLayoutEffect, useMemo, useState } from "./preact.js";
import { call, callIfPresent, navigate, on, onPageShow, onToast, pageOnScreen, pageRenderReady, settingsOf } from "./bridge.js";
import { availablePages, pageOf } from "./pages.js";
import { dateKey, formatDate, formatDateLong, formatNumber } from "./format.js";
import { installToasts } from "./ui/toast.js";
import { Icon } from "./ui/icons.js";
import { EmptyState, ErrorState } from "./ui/states.js";
import { ChartCard } from "./ui/chart.js";
import { ReminderList, datesInMonth, namesOf, startReminderCustomers, useCustomers } from "./reminders.js";
import { askForAddForm } from "./quick_actions.js";

const PAGE_KEY = "dashboard";
// An answer that has not come by then shows the failure and a retry.
const ANSWER_TIMEOUT_MS = 20000;
const LOAD_FAILED = "영업 현황 로딩 실패";
// Changes elsewhere after which the figures are asked for again.
const CHANGES = ["customerAdded", "customerUpdated", "customerDeleted", "scheduleAdded", "scheduleUpdated", "scheduleDeleted", "activityAdded", "activityUpdated", "activityDeleted"];

const STEPS = [
  { key: "customers", step: "1단계", text: "고객을 등록하고 연락처, 기념일, 진료기록 파일을 한곳에서 관리합니다.", action: "고객 관리 열기" },
  { key: "records", step: "2단계", text: "건강보험 진료기록 PDF를 가져와 병원 방문, 투약, 수술 내역을 정리합니다.", action: "진료기록 열기" },
  { key: "disclosure_analysis", step: "3단계", text: "진료기록을 바탕으로 고지가 필요한 질병과 검토할 항목을 판정합니다.", action: "고지의무 분석 시작", primary: true },
];

// The quick buttons the settings switch "빠른 실행 사용" puts at the top: each opens its page,
// the two that add something with its add form open.
const QUICK_ACTIONS = [
  { key: "customers", label: "고객 등록", icon: "users", addForm: true },
  { key: "records", label: "진료기록 가져오기", icon: "upload" },
  { key: "disclosure_analysis", label: "고지의무 분석", icon: "shield" },
  { key: "schedules", label: "일정 추가", icon: "calendar", addForm: true },
];

const text = (value) => (value == null ? "" : String(value).trim());
const count = (value) => (Array.isArray(value) ? value.length : Number(value) || 0);
const currentMonth = () => dateKey(new Date()).slice(0, 7);

// "2026년 3월" of "2026-03".
export function monthLabel(month) {
  const [year, number] = String(month).split("-").map(Number);
  return `${year}년 ${number}월`;
}

// "2026-03" moved by `step` months.
export function shiftMonth(month, step) {
  const [year, number] = String(month).split("-").map(Number);
  const date = new Date(year, number - 1 + step, 1);
  return dateKey(date).slice(0, 7);
}

function displayName(account) {
  if (!account || typeof account !== "object") return "";
  return text(account.name || account.login_id);
}

// --- what the native side sent, kept from the first event on (listeners before requests)

// The customers for the month's dates and the reminders' names, asked for before the first draw:
// the list is read while the page still waits for its first answers, not after its first draw,
// where a page asked for meanwhile would wait for it on the renderer they share. Its redraws
// give way as the answers' do.
const started = startReminderCustomers();
const BOOK = {
  ...started,
  listen: (listener) => {
    let latest = null;
    const draw = drawOnceGivenWay(() => listener(latest));
    return started.listen((state) => {
      latest = state;
      draw();
    });
  },
};

const store = {
  account: null,
  stats: null, // {month, record}
  statsState: "loading", // "loading", "ready", "failed"
  statsError: "",
  status: null, // customerStatusStats
  reminders: null,
  themeStamp: 0,
  quickActions: false,
};
const subscribers = new Set();

// The redraws the answers bring give way to any other work of the renderer the pages share: a
// page the planner asked for meanwhile loads first. With nothing else to do they come at once.
// Left for another page, the dashboard keeps them until it is shown again: it is not seen
// meanwhile, and the page on screen has the renderer to itself.
const later = globalThis.scheduler?.postTask
  ? (run) => globalThis.scheduler.postTask(run, { priority: "background" })
  : (run) => setTimeout(run, 0);
const kept = [];
function giveWay(run) {
  const seen = () => (pageOnScreen() ? run() : kept.push(seen));
  later(seen);
}
onPageShow(() => kept.splice(0).forEach(later));
// `draw` as giveWay runs it, once however often it is asked for meanwhile: it draws what is
// there by then, and a dashboard left all day keeps one draw, not one for every change.
function drawOnceGivenWay(draw) {
  let asked = false;
  return () => {
    if (asked) return;
    asked = true;
    giveWay(() => {
      asked = false;
      draw();
    });
  };
}
const redraw = drawOnceGivenWay(() => {
  for (const subscriber of subscribers) subscriber({ ...store });
});
function update(change) {
  Object.assign(store, change);
  redraw();
}

// The month on show, the one asked for, and the one the planner wants next: the native side
// answers one dashboard request at a time and drops the others.
let inFlight = null;
let wanted = currentMonth();
let timer = null;

function requestStats(month = wanted) {
  wanted = month;
  if (inFlight !== null) return;
  inFlight = month;
  if (store.statsState !== "ready") update({ statsState: "loading", statsError: "" });
  clearTimeout(timer);
  timer = setTimeout(() => {
    inFlight = null;
    update({ statsState: "failed", statsError: "현황을 받지 못했습니다. 잠시 뒤 다시 시도해 주세요." });
  }, ANSWER_TIMEOUT_MS);
  const asked = month === currentMonth() ? call("getDashboardStats") : call("getDashboardStatsForMonth", month);
  asked.catch((error) => {
    clearTimeout(timer);
    inFlight = null;
    update({ statsState: "failed", statsError: error.message });
  });
}

function refreshAll() {
  requestStats(wanted);
  callIfPresent("getCustomerStatusStats").catch(() => {});
  callIfPresent("getNotificationsHistory").catch(() => {});
}

on("currentAccount", (account) => update({ account }));
on("currentAccountUpdated", (account) => update({ account }));
on("dashboardStats", (record) => {
  clearTimeout(timer);
  const month = inFlight ?? wanted;
  inFlight = null;
  update({ stats: { month, record: record && typeof record === "object" ? record : {} }, statsState: "ready", statsError: "" });
  if (wanted !== month) requestStats(wanted);
});
on("customerStatusStats", (status) => update({ status }));
on("notificationsHistory", (payload) => update({ reminders: Array.isArray(payload?.items) ? payload.items : [] }));
function takeSettings(payload) {
  const settings = settingsOf(payload);
  if (settings && typeof settings === "object") update({ quickActions: Boolean(settings.quick_actions_enabled) });
}
on("appSettings", takeSettings);
on("appSettingsUpdated", (payload) => {
  update({ themeStamp: store.themeStamp + 1 });
  takeSettings(payload);
});
// Left for another page, it asks again once it is shown (onPageShow below), not on every change
// the planner makes meanwhile: each answer is worked out anew from the whole book.
for (const change of CHANGES) on(change, () => pageOnScreen() && refreshAll());
onToast((message) => {
  if (!String(message).startsWith(LOAD_FAILED) || inFlight === null) return;
  clearTimeout(timer);
  inFlight = null;
  update({ statsState: "failed", statsError: String(message) });
});

// --- parts of the page

function Figure({ label, value, unit, hint }) {
  return html`<div class="db-figure">
    <span class="db-figure__label">${label}</span>
    <span class="db-figure__value">${formatNumber(value)}<span class="db-figure__unit">${unit}</span></span>
    ${hint ? html`<span class="db-figure__hint muted">${hint}</span>` : null}
  </div>`;
}

// The months the picker offers: the last two years up to this month, and the one on show.
function recentMonths(shown) {
  const months = [];
  for (let step = 0; step < 24; step += 1) months.push(shiftMonth(currentMonth(), -step));
  if (!months.includes(shown)) months.push(shown);
  return months;
}

function MonthPicker({ month, busy }) {
  const today = currentMonth();
  return html`<div class="db-month" role="group" aria-label="현황 월 선택">
    <button type="button" class="ovra-button" aria-label="이전 달" onClick=${() => requestStats(shiftMonth(month, -1))}>
      <span aria-hidden="true">‹</span>
    </button>
    <select class="ovra-select db-month__input" aria-label="현황 월" value=${month} onChange=${(event) => requestStats(event.currentTarget.value)}>
      ${recentMonths(month).map((each) => html`<option key=${each} value=${each}>${monthLabel(each)}</option>`)}
    </select>
    <button type="button" class="ovra-button" aria-label="다음 달" disabled=${month >= today} onClick=${() => requestStats(shiftMonth(month, 1))}>
      <span aria-hidden="true">›</span>
    </button>
    <button type="button" class="ovra-button ovra-button--text" disabled=${month === today} onClick=${() => requestStats(today)}>이번 달</button>
    ${busy ? html`<span class="muted db-month__busy" role="status">불러오는 중...</span>` : null}
  </div>`;
}

// The sample schedules that stand in while none is stored come without a customer code.
const isSample = (row) => !Object.hasOwn(row ?? {}, "customer_code");

function ScheduleList({ rows }) {
  if (rows.length === 0) return html`<p class="muted db-empty-line">이 달에 잡힌 일정이 없습니다.</p>`;
  return html`<ul class="db-list">
    ${rows.slice(0, 6).map(
      (row, index) => html`<li key=${text(row.id) || index} class=${isSample(row) ? "db-list__item db-list__item--sample" : "db-list__item"}>
        ${isSample(row) ? html`<span class="ovra-badge db-list__sample">예시</span>` : null}
        <span class="db-list__date">${formatDate(text(row.schedule_date))} ${text(row.schedule_time)}</span>
        <span class="db-list__main">${text(row.title) || text(row.schedule_type) || "일정"}</span>
        <span class="muted db-list__side">${text(row.customer_name)}</span>
      </li>`,
    )}
    ${rows.length > 6 ? html`<li class="muted db-list__more">외 ${formatNumber(rows.length - 6)}건</li>` : null}
  </ul>`;
}

function RecentCustomers({ rows }) {
  if (rows.length === 0) return html`<p class="muted db-empty-line">아직 등록된 고객이 없습니다.</p>`;
  return html`<ul class="db-list">
    ${rows.map(
      (row, index) => html`<li key=${text(row.code) || index} class="db-list__item" data-code=${text(row.code)}>
        <span class="db-list__main">${text(row.name) || "이름 없음"}</span>
        <span class="ovra-badge">${text(row.folder_status) || "미분류"}</span>
        <span class="muted db-list__side">${formatDate(text(row.updated_at).slice(0, 10)) || "-"}</span>
      </li>`,
    )}
  </ul>`;
}

function MonthDates({ dates, month }) {
  if (dates.length === 0) return html`<p class="muted db-empty-line">이 달에 생일, 기념일, 갱신일인 고객이 없습니다.</p>`;
  const today = new Date();
  const isCurrent = month === currentMonth();
  return html`<ul class="rm-list">
    ${dates.slice(0, 8).map(
      (each) => html`<li key=${`${each.code}|${each.kind}`} class="rm-item" data-kind=${each.kind} data-code=${each.code}>
        <span class="rm-item__icon" aria-hidden="true">${each.icon}</span>
        <div class="rm-item__body">
          <div class="rm-item__title">
            <span class="rm-item__name">${each.name}</span>
            <span class="rm-item__label">${each.label}</span>
            ${isCurrent && each.day === today.getDate() ? html`<span class="ovra-badge ovra-badge--info">오늘</span>` : null}
          </div>
          <div class="rm-item__meta muted">${Number(month.slice(5, 7))}월 ${each.day}일</div>
        </div>
      </li>`,
    )}
    ${dates.length > 8 ? html`<li class="muted db-list__more">외 ${formatNumber(dates.length - 8)}건</li>` : null}
  </ul>`;
}

function Overview({ state, pages, customers }) {
  const { stats, statsState, statsError, status, reminders, themeStamp } = state;
  const month = stats?.month ?? wanted;
  // Each answer draws the page again: the book's names and dates are read once per list and month.
  const names = useMemo(() => (customers ? namesOf(customers) : null), [customers]);
  const dates = useMemo(() => (customers ? datesInMonth(customers, month) : null), [customers, month]);
  const isCurrent = month === currentMonth();
  const scope = isCurrent ? "이번 달" : monthLabel(month);
  const busy = statsState === "loading";
  const header = html`<div class="ovra-card__header db-overview__header">
    <h2 id="db-overview-title">${scope} 현황</h2>
    <${MonthPicker} month=${wanted} busy=${busy && stats !== null} />
  </div>`;

  if (!stats) {
    const body =
      statsState === "failed"
        ? html`<${ErrorState} title="현황을 불러오지 못했습니다." message=${statsError} onRetry=${() => requestStats(wanted)} />`
        : html`<${EmptyState} icon="chart" title="현황을 불러오는 중입니다." />`;
    return html`<section class="ovra-card db-overview" aria-labelledby="db-overview-title" aria-busy=${busy}>${header}${body}</section>`;
  }
  const record = stats.record;
  const customerCount = count(record.active_customers);
  const pending = count(record.pending_analysis);
  const monthly = Array.isArray(record.monthly_schedules) ? record.monthly_schedules : [];
  // Samples are no schedules: they fill the list, never a count.
  const realMonthly = monthly.filter((row) => !isSample(row));
  const emptyBook = customerCount === 0 && realMonthly.length === 0 && count(record.monthly_activities) === 0;
  const failedBanner =
    statsState === "failed"
      ? html`<p class="db-warning" role="alert">${statsError} <button type="button" class="ovra-button ovra-button--text" onClick=${() => requestStats(wanted)}>다시 시도</button></p>`
      : null;
  if (emptyBook) {
    return html`<section class="ovra-card db-overview" aria-labelledby="db-overview-title">
      ${header}${failedBanner}
      <${EmptyState}
        icon="chart"
        title="아직 표시할 현황이 없습니다."
        message="고객과 일정이 쌓이면 상담 일정, 알림, 분석 현황이 이곳에 표시됩니다."
        action=${pages.has("customers") ? { label: "고객 등록하기", primary: true, onClick: () => navigate("customers").catch(() => {}) } : null}
      />
    </section>`;
  }
  const today = (Array.isArray(record.today_schedules) ? record.today_schedules : []).filter((row) => !isSample(row));
  const items = reminders ?? [];
  const summary = status?.summary ?? {};
  return html`<section class="ovra-card db-overview" aria-labelledby="db-overview-title">
      ${header}${failedBanner}
      <div class="db-figures">
        <${Figure} label="전체 고객" value=${customerCount} unit="명" hint=${`${scope} 신규 ${formatNumber(count(record.new_customers_this_month))}명`} />
        <${Figure} label="분석 완료" value=${Math.max(0, customerCount - pending)} unit="명" hint=${`분석 대기 ${formatNumber(pending)}명`} />
        <${Figure} label=${`${scope} 일정`} value=${realMonthly.length} unit="건" hint=${isCurrent ? `오늘 ${formatNumber(today.length)}건` : null} />
        <${Figure} label=${`${scope} 영업 활동`} value=${count(record.monthly_activities)} unit="건" />
        <${Figure} label="이번 달 계약" value=${count(summary.this_month_contracts)} unit="건" />
        <${Figure} label="최근 30일 알림" value=${items.length} unit="건" />
      </div>
    </section>

    <div class="db-grid">
      <section class="ovra-card db-panel" aria-labelledby="db-schedules-title">
        <div class="ovra-card__header">
          <h3 id="db-schedules-title">${scope} 일정</h3>
          ${pages.has("schedules") ? html`<button type="button" class="ovra-button ovra-button--text" onClick=${() => navigate("schedules").catch(() => {})}>일정 열기</button>` : null}
        </div>
        <${ScheduleList} rows=${monthly} />
      </section>
      <section class="ovra-card db-panel db-dates" aria-labelledby="db-dates-title">
        <div class="ovra-card__header">
          <h3 id="db-dates-title">${scope} 생일·기념일</h3>
        </div>
        ${customers === null ? html`<p class="muted db-empty-line">고객 목록을 불러오는 중입니다.</p>` : html`<${MonthDates} dates=${dates} month=${month} />`}
      </section>
      <section class="ovra-card db-panel db-reminders" aria-labelledby="db-reminders-title">
        <div class="ovra-card__header">
          <h3 id="db-reminders-title">알림</h3>
          ${pages.has("notifications") ? html`<button type="button" class="ovra-button ovra-button--text" onClick=${() => navigate("notifications").catch(() => {})}>알림 전체 보기</button>` : null}
        </div>
        ${items.length === 0
          ? html`<p class="muted db-empty-line">최근 30일 동안 받은 생일, 기념일, 갱신 알림이 없습니다.</p>`
          : html`<${ReminderList} items=${items} names=${names} limit=${5} />`}
      </section>
      <section class="ovra-card db-panel" aria-labelledby="db-recent-title">
        <div class="ovra-card__header">
          <h3 id="db-recent-title">최근 업데이트 고객</h3>
          ${pages.has("customers") ? html`<button type="button" class="ovra-button ovra-button--text" onClick=${() => navigate("customers").catch(() => {})}>고객 관리</button>` : null}
        </div>
        <${RecentCustomers} rows=${Array.isArray(record.recent_customers) ? record.recent_customers : []} />
      </section>
    </div>

    <div class="db-charts">
      <${ChartCard} title="최근 6개월 계약" unit="건" kind="bar" items=${status?.monthly_contract_trend ?? []} themeStamp=${themeStamp} emptyText="최근 6개월 동안 기록된 계약이 없습니다." />
      <${ChartCard} title="월별 신규 고객" unit="명" kind="bar" items=${status?.monthly_registration_trend ?? []} themeStamp=${themeStamp} emptyText="최근 12개월 동안 등록된 고객이 없습니다." />
      <${ChartCard} title="고객 분석 상태" unit="명" kind="doughnut" items=${status?.folder_breakdown ?? []} themeStamp=${themeStamp} emptyText="분석 상태를 보일 고객이 없습니다." />
    </div>`;
}

function QuickActions({ pages }) {
  return html`<nav class="ovra-card db-quick" aria-label="빠른 실행">
    ${QUICK_ACTIONS.map(
      (action) => html`<button
        key=${action.key}
        type="button"
        class="ovra-button db-quick__action"
        data-page=${action.key}
        disabled=${!pages.has(action.key)}
        title=${pages.has(action.key) ? null : "준비 중인 화면입니다."}
        onClick=${() => {
          if (action.addForm) askForAddForm(action.key);
          navigate(action.key).catch(() => {});
        }}
      >
        <${Icon} name=${action.icon} />${action.label}
      </button>`,
    )}
  </nav>`;
}

function StepCard({ step, available }) {
  const page = pageOf(step.key);
  const buttonClass = `ovra-button ${step.primary ? "ovra-button--primary" : ""}`;
  return html`<article class="ovra-card db-step" data-page=${step.key}>
    <div class="ovra-card__header">
      <span class="db-step__icon"><${Icon} name=${page.icon} /></span>
      ${available ? html`<span class="db-step__number">${step.step}</span>` : html`<span class="ovra-badge">준비 중</span>`}
    </div>
    <h3>${page.label}</h3>
    <p class="muted db-step__text">${step.text}</p>
    <div class="db-step__action">
      <button type="button" class=${buttonClass} disabled=${!available} onClick=${() => navigate(step.key).catch(() => {})}>
        ${step.action}<${Icon} name="arrow" />
      </button>
    </div>
  </article>`;
}

function Dashboard({ pages }) {
  const [state, setState] = useState({ ...store });
  const [today, setToday] = useState(() => new Date());
  const customers = useCustomers(BOOK);
  useEffect(() => {
    subscribers.add(setState);
    setState({ ...store });
    const offShow = onPageShow(() => {
      setToday(new Date());
      refreshAll();
    });
    return () => {
      subscribers.delete(setState);
      offShow();
    };
  }, []);
  // A mark for the page's own timings: the first screen drawn with every answer it asked for.
  const complete = state.statsState !== "loading" && state.status !== null && state.reminders !== null && customers !== null;
  useLayoutEffect(() => {
    if (complete && !performance.getEntriesByName("dashboard:drawn").length) performance.mark("dashboard:drawn");
  }, [complete]);
  const name = displayName(state.account);
  return html`<main class="ovra-page db">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>대시보드</h1>
        <span class="ovra-page-header__scope">${formatDateLong(today)}</span>
      </div>
    </header>

    ${state.quickActions ? html`<${QuickActions} pages=${pages} />` : null}

    <section class="ovra-card db-greeting" aria-labelledby="db-greeting-title">
      <h2 id="db-greeting-title">${name ? `${name} 님, 안녕하세요.` : "안녕하세요."}</h2>
      <p class="muted">고객 등록부터 진료기록 정리, 고지의무 분석까지 오늘의 업무를 여기서 시작하세요.</p>
    </section>

    <${Overview} state=${state} pages=${pages} customers=${customers} />

    <section class="db-section" aria-labelledby="db-steps-title">
      <h2 id="db-steps-title">업무 시작하기</h2>
      <div class="db-steps">${STEPS.map((step) => html`<${StepCard} key=${step.key} step=${step} available=${pages.has(step.key)} />`)}</div>
    </section>
  </main>`;
}

installToasts();
availablePages([...new Set([...STEPS.map((step) => step.key), ...QUICK_ACTIONS.map((action) => action.key), "notifications"])]).then((pages) => {
  render(html`<${Dashboard} pages=${pages} />`, document.getElementById("app"));
  pageRenderReady(PAGE_KEY);
  callIfPresent("getCurrentAccount").catch(() => {});
  callIfPresent("getAppSettings").catch(() => {});
  refreshAll();
  // The window shows the server's announcements over the dashboard.
  callIfPresent("getAnnouncements").catch(() => {});
});
