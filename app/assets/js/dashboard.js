// The default page: the greeting of the signed-in planner and the three steps of the daily
// work. It shows no figures of its own; the statistics come with the dashboard handler.
import { html, render, useEffect, useState } from "./preact.js";
import { callIfPresent, navigate, on, onPageShow, pageRenderReady } from "./bridge.js";
import { availablePages, pageOf } from "./pages.js";
import { formatDateLong } from "./format.js";
import { installToasts } from "./ui/toast.js";
import { Icon } from "./ui/icons.js";
import { EmptyState } from "./ui/states.js";

const PAGE_KEY = "dashboard";

const STEPS = [
  {
    key: "customers",
    step: "1단계",
    text: "고객을 등록하고 연락처, 기념일, 진료기록 파일을 한곳에서 관리합니다.",
    action: "고객 관리 열기",
  },
  {
    key: "records",
    step: "2단계",
    text: "건강보험 진료기록 PDF를 가져와 병원 방문, 투약, 수술 내역을 정리합니다.",
    action: "진료기록 열기",
  },
  {
    key: "disclosure_analysis",
    step: "3단계",
    text: "진료기록을 바탕으로 고지가 필요한 질병과 검토할 항목을 판정합니다.",
    action: "고지의무 분석 시작",
    primary: true,
  },
];

function displayName(account) {
  if (!account || typeof account !== "object") return "";
  return String(account.name || account.login_id || "").trim();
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

function Dashboard({ pages, account: initialAccount }) {
  const [account, setAccount] = useState(initialAccount);
  const [today, setToday] = useState(() => new Date());
  useEffect(() => {
    const offAccount = on("currentAccount", setAccount);
    const offUpdated = on("currentAccountUpdated", setAccount);
    const offShow = onPageShow(() => setToday(new Date()));
    return () => {
      offAccount();
      offUpdated();
      offShow();
    };
  }, []);
  const name = displayName(account);
  const canAddCustomer = pages.has("customers");
  return html`<main class="ovra-page db">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>대시보드</h1>
        <span class="ovra-page-header__scope">${formatDateLong(today)}</span>
      </div>
    </header>

    <section class="ovra-card db-greeting" aria-labelledby="db-greeting-title">
      <h2 id="db-greeting-title">${name ? `${name} 님, 안녕하세요.` : "안녕하세요."}</h2>
      <p class="muted">고객 등록부터 진료기록 정리, 고지의무 분석까지 오늘의 업무를 여기서 시작하세요.</p>
    </section>

    <section class="db-section" aria-labelledby="db-steps-title">
      <h2 id="db-steps-title">업무 시작하기</h2>
      <div class="db-steps">${STEPS.map((step) => html`<${StepCard} key=${step.key} step=${step} available=${pages.has(step.key)} />`)}</div>
    </section>

    <section class="ovra-card db-overview" aria-labelledby="db-overview-title">
      <div class="ovra-card__header">
        <h2 id="db-overview-title">이번 달 현황</h2>
      </div>
      <${EmptyState}
        icon="chart"
        title="아직 표시할 현황이 없습니다."
        message="고객과 일정이 쌓이면 이번 달 상담 일정, 갱신 예정 고객, 분석 현황이 이곳에 표시됩니다."
        action=${canAddCustomer ? { label: "고객 등록하기", onClick: () => navigate("customers").catch(() => {}) } : null}
      />
    </section>
  </main>`;
}

installToasts();
let firstAccount = null;
const offFirst = on("currentAccount", (account) => {
  firstAccount = account;
});
availablePages(STEPS.map((step) => step.key)).then((pages) => {
  offFirst();
  render(html`<${Dashboard} pages=${pages} account=${firstAccount} />`, document.getElementById("app"));
  pageRenderReady(PAGE_KEY);
  callIfPresent("getCurrentAccount").catch(() => {});
  // The window shows the server's announcements over the dashboard.
  callIfPresent("getAnnouncements").catch(() => {});
});
