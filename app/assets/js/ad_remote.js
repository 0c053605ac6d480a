// The ad remote control of administrator accounts: the sponsored pop-up scheduler's state
// (running, ad settings, today's banners against their daily caps) and the commands that
// start, stop and test it. Every answer arrives as "adDebugStatus".
import { html, render, useEffect, useState } from "./preact.js";
import { call, on, onPageShow, onToast, pageRenderReady } from "./bridge.js";
import { installToasts, showToast } from "./ui/toast.js";
import { EmptyState } from "./ui/states.js";
import { pageOf } from "./pages.js";

const PAGE_KEY = "ad_remote";

export const BANNER_KEYS = [
  { value: "app_start", label: "시작 배너" },
  { value: "idle_popup", label: "유휴 배너" },
  { value: "focus_return", label: "복귀 배너" },
];

// "2026년 3월 4일 09:15" of the scheduler's "2026-03-04T09:15:02"; other text as it came.
export function bannerTime(value) {
  const match = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})/.exec(String(value ?? ""));
  if (!match) return String(value ?? "");
  return `${match[1]}년 ${Number(match[2])}월 ${Number(match[3])}일 ${match[4]}:${match[5]}`;
}

const store = { status: null, busy: false };
const listeners = new Set();
function update(change) {
  Object.assign(store, change);
  for (const listener of listeners) listener({ ...store });
}

const yesNo = (value, yes, no) => html`<span class=${`ovra-badge ovra-badge--${value ? "success" : "warning"}`}>${value ? yes : no}</span>`;

function run(action, payload = {}) {
  update({ busy: true });
  call("runAdDebugAction", action, JSON.stringify(payload)).catch((error) => {
    update({ busy: false });
    showToast(String(error?.message ?? error), "error");
  });
}

function Status({ status }) {
  const counts = status.counts ?? {};
  const limits = status.limits ?? {};
  return html`<section class="ovra-card" aria-label="스케줄러 상태">
    <div class="ovra-card__header"><h2>스케줄러 상태</h2></div>
    <dl class="ar-facts">
      <dt>스케줄러</dt>
      <dd>${yesNo(status.running, "실행 중", "중지됨")}</dd>
      <dt>로그인 토큰</dt>
      <dd>${yesNo(status.token_present, "있음", "없음")}</dd>
      <dt>서버 광고 설정</dt>
      <dd>${yesNo(status.config_enabled, "사용", "사용 안 함")}</dd>
      <dt>계정 광고 설정</dt>
      <dd>${status.session_ads_enabled === undefined ? "—" : yesNo(status.session_ads_enabled, "사용", "사용 안 함")}</dd>
      <dt>팝업</dt>
      <dd>${status.popup_visible ? "표시 중" : "닫힘"}</dd>
      <dt>마지막 배너</dt>
      <dd class="ar-when">${status.last_banner_at ? bannerTime(status.last_banner_at) : "오늘 없음"}</dd>
      <dt>현재 화면</dt>
      <dd>${pageOf(status.current_page)?.label ?? (status.current_page || "—")}</dd>
    </dl>
    <table class="ar-counts">
      <thead>
        <tr><th scope="col">배너</th><th scope="col">오늘 띄운 횟수</th><th scope="col">자동 표시 하루 한도</th></tr>
      </thead>
      <tbody>
        ${BANNER_KEYS.map(
          (key) => html`<tr key=${key.value} data-key=${key.value}>
            <td>${key.label}</td>
            <td class="ar-number">${counts[key.value] ?? 0}회</td>
            <td class="ar-number">${Number(limits[key.value] ?? 0) > 0 ? `${limits[key.value]}회` : "제한 없음"}</td>
          </tr>`,
        )}
      </tbody>
    </table>
    <p class="muted ar-note">오늘 띄운 횟수에는 이 화면에서 강제로 띄운 배너도 들어갑니다. 하루 한도는 자동으로 뜨는 배너에만 적용되므로, 강제로 띄우면 한도보다 많아질 수 있습니다.</p>
  </section>`;
}

function Commands({ busy }) {
  const [key, setKey] = useState("app_start");
  const [immediate, setImmediate] = useState(true);
  return html`<section class="ovra-card" aria-label="명령">
    <div class="ovra-card__header"><h2>명령</h2></div>
    <div class="ar-actions">
      <label>
        <span class="ar-label">배너 종류</span>
        <select class="ovra-select" value=${key} onChange=${(event) => setKey(event.currentTarget.value)}>
          ${BANNER_KEYS.map((item) => html`<option key=${item.value} value=${item.value}>${item.label}</option>`)}
        </select>
      </label>
      <button type="button" class="ovra-button ovra-button--primary" id="ar-banner" disabled=${busy}
        onClick=${() => run("banner", { key })}>테스트 배너 표시</button>
      <button type="button" class="ovra-button" id="ar-close" disabled=${busy} onClick=${() => run("close")}>팝업 닫기</button>
      <button type="button" class="ovra-button" id="ar-reload-html" disabled=${busy} onClick=${() => run("reload_html")}>광고 HTML 새로고침</button>
    </div>
    <div class="ar-actions">
      <label>
        <input type="checkbox" checked=${immediate} onChange=${(event) => setImmediate(event.currentTarget.checked)} />
        시작할 때 바로 배너 요청
      </label>
      <button type="button" class="ovra-button" id="ar-start" disabled=${busy}
        onClick=${() => run("start", { immediate_app_start: immediate })}>스케줄러 시작</button>
      <button type="button" class="ovra-button" id="ar-stop" disabled=${busy} onClick=${() => run("stop")}>스케줄러 중지</button>
      <button type="button" class="ovra-button" id="ar-reload-config" disabled=${busy} onClick=${() => run("reload_config")}>광고 설정 다시 요청</button>
      <button type="button" class="ovra-button" id="ar-announcement" disabled=${busy} onClick=${() => run("announcement")}>공지사항 강제 표시</button>
    </div>
  </section>`;
}

function Page() {
  const [state, setState] = useState({ ...store });
  useEffect(() => {
    listeners.add(setState);
    setState({ ...store });
    return () => listeners.delete(setState);
  }, []);
  const status = state.status;
  return html`<main class="ovra-page">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>광고 리모콘</h1>
        <span class="ovra-page-header__scope">관리자 전용 · 스폰서 팝업 점검</span>
      </div>
      <div class="ovra-page-header__actions">
        <button type="button" class="ovra-button" id="ar-status" onClick=${() => call("getAdDebugStatus").catch(() => {})}>상태 새로고침</button>
      </div>
    </header>
    <p class="ar-message" role="status" id="ar-message">${status?.message ?? ""}</p>
    ${status
      ? html`<div class="ovra-grid ar-layout"><${Status} status=${status} /><${Commands} busy=${state.busy} /></div>`
      : html`<${EmptyState} title="스케줄러 상태를 불러오는 중입니다." message="잠시만 기다려 주세요." />`}
  </main>`;
}

on("adDebugStatus", (status) => {
  if (status && typeof status === "object") update({ status, busy: false });
});

installToasts();
onToast(() => update({ busy: false }));
render(html`<${Page} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
onPageShow(() => call("getAdDebugStatus").catch(() => {}));
call("getAdDebugStatus").catch(() => {});
