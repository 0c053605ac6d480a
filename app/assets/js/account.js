// The signed-in account, opened from the sidebar's account row: who is signed in, the name,
// e-mail and phone the planner may change, and the withdrawal behind a confirmation that names
// what goes. A failed save keeps what was typed.
import { html, render, useEffect, useRef, useState } from "./preact.js";
import { call, on, onPageShow, onToast, pageRenderReady } from "./bridge.js";
import { installToasts, showToast } from "./ui/toast.js";
import { Icon } from "./ui/icons.js";
import { Field, recheckField, validateForm } from "./ui/form.js";
import { confirmDialog } from "./ui/modal.js";
import { EmptyState, ErrorState } from "./ui/states.js";
import { dropFormDraft, keepFormDraft, useFormDraft } from "./ui/form_draft.js";

const PAGE_KEY = "account";
// The fields typed in since the last save, kept with the program for a reload of the page.
const DRAFT_KEY = "account.form";
const ANSWER_TIMEOUT_MS = 20000;
const FAILED = ["설정 저장 실패"];
const EDITABLE = ["name", "email", "phone"];
const RULES = {
  name: { label: "이름", required: true, maxLength: 40 },
  email: { label: "이메일", pattern: /^[^\s@]+@[^\s@]+\.[^\s@]+$/, message: "이메일은 name@example.com 형식으로 입력해 주세요." },
  phone: { label: "연락처", pattern: /^[0-9+\-() ]{7,20}$/, message: "연락처는 010-1234-5678처럼 숫자와 -로 입력해 주세요." },
};

const text = (value) => (value == null ? "" : String(value).trim());
const valuesOf = (account) => Object.fromEntries(EDITABLE.map((key) => [key, text(account?.[key])]));

const store = { account: null, loadFailed: "", saving: false, withdrawing: false, withdrawn: false, savedStamp: 0 };
const subscribers = new Set();
function update(change) {
  Object.assign(store, change);
  for (const subscriber of subscribers) subscriber({ ...store });
}

let loadTimer = null;
let busyTimer = null;

function requestAccount() {
  clearTimeout(loadTimer);
  loadTimer = setTimeout(() => store.account || update({ loadFailed: "계정 정보를 받지 못했습니다. 잠시 뒤 다시 시도해 주세요." }), ANSWER_TIMEOUT_MS);
  call("getCurrentAccount").catch((error) => update({ loadFailed: error.message }));
}

function settle(change) {
  clearTimeout(busyTimer);
  update({ saving: false, withdrawing: false, ...change });
}

function startBusy(change, slot, ...args) {
  update(change);
  clearTimeout(busyTimer);
  busyTimer = setTimeout(() => settle({}), ANSWER_TIMEOUT_MS);
  call(slot, ...args).catch(() => settle({}));
}

on("currentAccount", (account) => {
  clearTimeout(loadTimer);
  update({ account: account && typeof account === "object" ? account : {}, loadFailed: "" });
});
on("currentAccountUpdated", (account) => settle({ account, savedStamp: store.savedStamp + 1 }));
on("accountWithdrawn", () => settle({ withdrawn: true }));
onToast((message) => {
  if (FAILED.some((prefix) => String(message).startsWith(prefix))) settle({});
});

function Row({ label, value }) {
  return html`<div class="ac-row">
    <dt>${label}</dt>
    <dd>${value || html`<span class="muted">없음</span>`}</dd>
  </div>`;
}

function AccountForm({ account, saving, savedStamp }) {
  const [values, setValues] = useState(() => valuesOf(account));
  // What the fields hold now: a save clicked before the page drew the last keystroke sends it too.
  const latest = useRef(values);
  latest.current = values;
  // The fields typed in since the last save. Effects run after the page has drawn, so they read
  // the keys typed meanwhile from here, never from the render that scheduled them.
  const edited = useRef(new Set());
  const [errors, setErrors] = useState({});
  const [notice, setNotice] = useState("");
  // A refreshed profile fills the fields the planner has not touched; what was typed stays.
  const fresh = valuesOf(account);
  const freshKey = JSON.stringify(fresh);
  const shownKey = useRef(freshKey);
  useEffect(() => {
    // The fields were filled from this profile when they were made.
    if (freshKey === shownKey.current) return;
    shownKey.current = freshKey;
    setValues((before) => Object.fromEntries(EDITABLE.map((key) => [key, edited.current.has(key) ? before[key] : fresh[key]])));
  }, [freshKey]);
  // After a save the saved profile is shown whole.
  useEffect(() => {
    if (savedStamp === 0) return;
    setValues(valuesOf(account));
    edited.current = new Set();
    dropFormDraft(DRAFT_KEY);
  }, [savedStamp]);
  const typed = () => Object.fromEntries([...edited.current].map((key) => [key, latest.current[key]]));
  // What was typed before the page's reload goes back into its fields.
  useFormDraft(DRAFT_KEY, true, (kept) => {
    const restored = Object.entries(kept.values).filter(([key, value]) => EDITABLE.includes(key) && typeof value === "string");
    for (const [key] of restored) edited.current.add(key);
    latest.current = { ...latest.current, ...Object.fromEntries(restored) };
    setValues(latest.current);
  });
  const onInput = (name, value) => {
    latest.current = { ...latest.current, [name]: value };
    edited.current.add(name);
    setValues((before) => ({ ...before, [name]: value }));
    // A field shown as wrong is checked again as it is typed: a mended value stops saying so.
    setErrors((shown) => recheckField(shown, name, latest.current, RULES));
    setNotice("");
    keepFormDraft(DRAFT_KEY, { values: typed() });
  };
  const onSubmit = (event) => {
    event.preventDefault();
    const current = latest.current;
    const found = validateForm(current, RULES);
    setErrors(found);
    if (Object.keys(found).length) return;
    const saved = valuesOf(account);
    const patch = Object.fromEntries(EDITABLE.filter((key) => text(current[key]) !== saved[key]).map((key) => [key, text(current[key])]));
    if (Object.keys(patch).length === 0) {
      setNotice("바뀐 항목이 없습니다.");
      return;
    }
    startBusy({ saving: true }, "updateCurrentAccount", patch);
  };
  return html`<form class="ovra-form ac-form" onSubmit=${onSubmit} novalidate>
    <${Field} label="이름" name="name" value=${values.name} error=${errors.name} required onInput=${onInput} />
    <${Field} label="이메일" name="email" type="email" value=${values.email} error=${errors.email} onInput=${onInput} />
    <${Field} label="연락처" name="phone" type="tel" value=${values.phone} error=${errors.phone} placeholder="010-1234-5678" onInput=${onInput} />
    <div class="ovra-form__actions">
      ${notice ? html`<span class="muted" role="status">${notice}</span>` : null}
      <button type="submit" class="ovra-button ovra-button--primary ac-save" disabled=${saving}>${saving ? "저장 중..." : "저장"}</button>
    </div>
  </form>`;
}

async function withdraw(account) {
  const who = text(account?.name) || text(account?.login_id) || "이";
  const id = text(account?.login_id);
  const ok = await confirmDialog({
    title: "회원 탈퇴",
    message: `${who}${id && id !== who ? `(${id})` : ""} 계정을 탈퇴합니다. 서버에 있는 계정과 프로필이 삭제되어 이 계정으로 다시 로그인할 수 없고, 프로그램이 곧 종료됩니다. 이 컴퓨터에 저장된 고객 데이터는 지워지지 않습니다.`,
    confirmLabel: "탈퇴",
    danger: true,
  });
  if (ok) startBusy({ withdrawing: true }, "withdrawCurrentAccount");
}

// The web site, signed in as the program's account, in the system browser.
function openSite(redirect) {
  call("openSsoPage", redirect).catch((error) => showToast(`웹사이트를 열지 못했습니다. ${text(error?.message)}`, "error"));
}

function Account() {
  const [state, setState] = useState({ ...store });
  useEffect(() => {
    subscribers.add(setState);
    setState({ ...store });
    const offShow = onPageShow(() => store.saving || requestAccount());
    return () => {
      subscribers.delete(setState);
      offShow();
    };
  }, []);
  const { account, loadFailed, saving, withdrawing, withdrawn } = state;
  let body;
  if (withdrawn) body = html`<section class="ovra-card"><${EmptyState} icon="user" title="탈퇴 처리가 완료되었습니다." message="프로그램이 곧 종료됩니다." /></section>`;
  else if (!account && loadFailed)
    body = html`<section class="ovra-card"><${ErrorState} title="계정 정보를 불러오지 못했습니다." message=${loadFailed} onRetry=${requestAccount} /></section>`;
  else if (!account) body = html`<section class="ovra-card"><${EmptyState} icon="user" title="계정 정보를 불러오는 중입니다." /></section>`;
  else {
    const offline = text(account._meta?.source) === "login" && text(account._meta?.api_error);
    body = html`
      ${offline ? html`<p class="ac-warning" role="alert">서버에서 계정 정보를 받지 못해 로그인할 때의 정보를 보여 드립니다. (${text(account._meta.api_error)})</p>` : null}
      <div class="ac-grid">
        <section class="ovra-card" aria-labelledby="ac-profile-title">
          <h2 id="ac-profile-title">계정 정보</h2>
          <dl class="ac-rows">
            <${Row} label="로그인 아이디" value=${text(account.login_id)} />
            <${Row} label="소속" value=${text(account.organization_name)} />
            <${Row} label="권한" value=${account.is_admin === true ? "관리자" : "설계사"} />
          </dl>
        </section>
        <section class="ovra-card" aria-labelledby="ac-edit-title">
          <h2 id="ac-edit-title">정보 수정</h2>
          <${AccountForm} account=${account} saving=${saving} savedStamp=${state.savedStamp} />
        </section>
      </div>
      <section class="ovra-card ac-danger" aria-labelledby="ac-danger-title">
        <h2 id="ac-danger-title">회원 탈퇴</h2>
        <p class="muted">탈퇴하면 서버의 계정이 삭제되고 프로그램이 종료됩니다.</p>
        <div>
          <button type="button" class="ovra-button ovra-button--danger ac-withdraw" disabled=${withdrawing || saving} onClick=${() => withdraw(account)}>
            ${withdrawing ? "탈퇴 처리 중..." : "회원 탈퇴"}
          </button>
        </div>
      </section>`;
  }
  const name = text(account?.name) || text(account?.login_id);
  return html`<main class="ovra-page ac">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>내 계정</h1>
        ${name ? html`<span class="ovra-page-header__scope">${name}</span>` : null}
      </div>
      <div class="ovra-page-header__actions">
        <button type="button" class="ovra-button ac-web" data-redirect="mypage" title="웹사이트의 내 계정 화면이 로그인된 채로 브라우저에서 열립니다." onClick=${() => openSite("mypage")}>
          웹에서 내 계정 관리<${Icon} name="external" />
        </button>
        <button type="button" class="ovra-button ovra-button--text ac-web" data-redirect="home" title="오브라 웹사이트가 로그인된 채로 브라우저에서 열립니다." onClick=${() => openSite("home")}>
          오브라 웹사이트<${Icon} name="external" />
        </button>
      </div>
    </header>
    ${body}
  </main>`;
}

installToasts();
render(html`<${Account} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
requestAccount();
