// The settings page: screen, data folders, local protection, the recovery backup, saved site
// logins, shortcuts and the diagnostics report. Every change goes to the settings file through
// the bridge, so it survives logout and restart; the page only draws what the bridge sends.
import { html, render, useEffect, useRef, useState } from "./preact.js";
import { call, on, onPageShow, onToast, pageRenderReady, settingsOf } from "./bridge.js";
import { formatNumber } from "./format.js";
import { installToasts, showToast } from "./ui/toast.js";
import { Field } from "./ui/form.js";
import { confirmDialog, Modal } from "./ui/modal.js";
import { ErrorState } from "./ui/states.js";
import { shortcutName } from "./pages.js";

const PAGE_KEY = "settings";
// An answer that has not come by then is shown as not loaded, with a retry.
const ANSWER_TIMEOUT_MS = 15000;

const text = (value) => (value == null ? "" : String(value).trim());

export const SECTIONS = [
  { id: "screen", label: "화면" },
  { id: "data", label: "데이터" },
  { id: "security", label: "보안" },
  { id: "backup", label: "백업" },
  { id: "logins", label: "사이트 로그인" },
  { id: "shortcuts", label: "단축키" },
  { id: "diagnostics", label: "진단" },
];

const THEMES = [
  { value: "original", label: "기본 (네이비)" },
  { value: "dark", label: "다크" },
  { value: "light", label: "라이트" },
];
const FONT_SCALES = [
  { value: "100", label: "보통 (100%)" },
  { value: "110", label: "크게 (110%)" },
  { value: "125", label: "아주 크게 (125%)" },
];
const START_PAGES = [
  { value: "dashboard", label: "대시보드" },
  { value: "schedules", label: "일정" },
  { value: "customers", label: "고객 관리" },
];
const TOAST_DURATIONS = [
  { value: "2000", label: "짧게 (2초)" },
  { value: "3200", label: "보통 (3.2초)" },
  { value: "5000", label: "길게 (5초)" },
];
const SCHEDULE_VIEWS = [
  { value: "day", label: "일" },
  { value: "week", label: "주" },
  { value: "month", label: "월" },
];
const SCREEN_SWITCHES = [
  { key: "show_dashboard_on_start", label: "시작할 때 대시보드 보기" },
  { key: "expand_all_menus_on_start", label: "시작할 때 메뉴 모두 펼치기" },
  { key: "quick_actions_enabled", label: "빠른 실행 사용" },
  { key: "simple_customer_form", label: "간단한 고객 등록 양식" },
  { key: "support_notifications_enabled", label: "문의 답변 알림 받기" },
];

// What a toast says about the protection switch that the page started: its outcome ends the
// page's "converting" state.
const PROTECTION_OUTCOMES = ["로컬 데이터 암호화를 사용합니다", "로컬 데이터 암호화를 해제했습니다", "저장형식 전환", "이전 저장형식 전환이"];
const SAVE_FAILED = "설정 저장 실패: ";
// The folder change's own words: its outcome, its failure, and the refusal while one runs.
const FOLDER_SAVED = "설정을 저장했습니다.";
const FOLDER_FAILED = "고객 데이터 폴더를 바꾸지 못했습니다.";
const FOLDER_BUSY = "고객 데이터 폴더를 바꾸는 중입니다.";
const LOGIN_SAVE_FAILED = "로그인 정보 저장 실패: ";
// The settings of the data section: their failures are shown there.
const DATA_KEYS = ["store_original_uploads", "customer_calendar_sync"];

// {value, timedOut, retry}: `request` is sent now and by retry; timedOut once nothing came in time.
function useAnswer(action, request) {
  const [value, setValue] = useState(null);
  const [timedOut, setTimedOut] = useState(false);
  const timer = useRef(0);
  const ask = () => {
    setTimedOut(false);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setTimedOut(true), ANSWER_TIMEOUT_MS);
    request();
  };
  useEffect(() => {
    const off = on(action, (payload) => {
      window.clearTimeout(timer.current);
      setTimedOut(false);
      setValue(payload);
    });
    ask();
    return () => {
      off();
      window.clearTimeout(timer.current);
    };
  }, []);
  return { value, setValue, timedOut: timedOut && value === null, retry: ask };
}

function Choice({ name, label, options, value, disabled, onChange }) {
  return html`<fieldset class="st-choice" disabled=${disabled}>
    <legend class="ovra-field__label">${label}</legend>
    <div class="st-choice__options">
      ${options.map(
        (option) => html`<label key=${option.value} class=${`st-choice__option${option.value === value ? " is-checked" : ""}`}>
          <input type="radio" name=${name} value=${option.value} checked=${option.value === value} onChange=${() => onChange(option.value)} />
          <span>${option.label}</span>
        </label>`,
      )}
    </div>
  </fieldset>`;
}

function Switch({ name, label, checked, disabled, onChange, hint }) {
  return html`<label class="st-switch">
    <input
      type="checkbox"
      role="switch"
      name=${name}
      checked=${checked}
      disabled=${disabled}
      onChange=${(event) => {
        // The box shows the stored value until the change is taken (a warning may come first).
        const next = event.currentTarget.checked;
        event.currentTarget.checked = checked;
        onChange(next);
      }}
    />
    <span class="st-switch__track" aria-hidden="true"></span>
    <span class="st-switch__text">
      <span>${label}</span>
      ${hint ? html`<span class="muted st-switch__hint">${hint}</span>` : null}
    </span>
  </label>`;
}

function Section({ id, title, description, children, actions }) {
  return html`<section class="ovra-card st-section" id=${`st-${id}`} aria-labelledby=${`st-${id}-title`}>
    <div class="ovra-card__header">
      <div>
        <h2 id=${`st-${id}-title`}>${title}</h2>
        ${description ? html`<p class="muted st-section__description">${description}</p>` : null}
      </div>
      ${actions ? html`<div class="st-actions">${actions}</div>` : null}
    </div>
    ${children}
  </section>`;
}

function Status({ status }) {
  if (!status) return null;
  return html`<p class=${`st-status st-status--${status.level}`} role=${status.level === "error" ? "alert" : "status"}>${status.text}</p>`;
}

function Busy({ text: label, sub }) {
  return html`<div class="ovra-progress is-indeterminate st-busy" role="progressbar" aria-valuetext=${sub ? `${label} ${sub}` : label}>
    <div class="ovra-progress__head"><span class="ovra-progress__text">${label}</span></div>
    <div class="ovra-progress__track"><div class="ovra-progress__fill"></div></div>
    ${sub ? html`<div class="ovra-progress__sub">${sub}</div>` : null}
  </div>`;
}

// How far the storage-format conversion is: "파일 450 / 1,200개".
export function conversionProgressText(progress) {
  const done = Number(progress?.done);
  const total = Number(progress?.total);
  if (!Number.isFinite(done) || !Number.isFinite(total) || total <= 0) return "";
  return `파일 ${formatNumber(done)} / ${formatNumber(total)}개`;
}

function ScreenSection({ settings, save, status }) {
  const pick = (key, label) => (value) => save({ [key]: value }, label);
  return html`<${Section} id="screen" title="화면" description="모든 화면에 바로 적용되고, 로그아웃한 뒤에도 유지됩니다.">
    <div class="st-grid">
      <${Choice} name="theme" label="테마" options=${THEMES} value=${text(settings.theme) || "original"} onChange=${pick("theme", "테마")} />
      <${Choice} name="font_scale" label="글자 크기" options=${FONT_SCALES} value=${text(settings.font_scale) || "100"} onChange=${pick("font_scale", "글자 크기")} />
      <${Choice} name="startup_page" label="시작 화면" options=${START_PAGES} value=${text(settings.startup_page) || "dashboard"} onChange=${pick("startup_page", "시작 화면")} />
      <${Choice} name="toast_duration" label="알림 표시 시간" options=${TOAST_DURATIONS} value=${text(settings.toast_duration) || "3200"} onChange=${pick("toast_duration", "알림 표시 시간")} />
      <${Choice} name="default_schedule_view" label="일정 기본 보기" options=${SCHEDULE_VIEWS} value=${text(settings.default_schedule_view) || "week"} onChange=${pick("default_schedule_view", "일정 기본 보기")} />
    </div>
    <div class="st-switches">
      ${SCREEN_SWITCHES.map(
        (item) => html`<${Switch} key=${item.key} name=${item.key} label=${item.label} checked=${Boolean(settings[item.key])} onChange=${(value) => save({ [item.key]: value }, item.label)} />`,
      )}
    </div>
    <${Status} status=${status} />
  <//>`;
}

function FolderRow({ row }) {
  const counts = row.exists ? `파일 ${formatNumber(row.file_count ?? 0)}개 · 폴더 ${formatNumber(row.folder_count ?? 0)}개` : "";
  const badge = row.status === "연결됨" ? "success" : row.status === "미생성" ? "info" : "warning";
  return html`<li class="st-folder" data-label=${row.label}>
    <div class="st-folder__head">
      <strong>${row.label}</strong>
      <span class=${`ovra-badge ovra-badge--${badge}`}>${text(row.status) || "확인 필요"}</span>
    </div>
    <code class="st-folder__path" title=${row.path}>${row.path}</code>
    <div class="st-folder__meta muted">
      ${[counts, text(row.modified_at) ? `수정 ${row.modified_at}` : "", text(row.error)].filter(Boolean).join(" · ") || text(row.description)}
    </div>
    <div class="st-folder__actions">
      <button type="button" class="ovra-button ovra-button--text" disabled=${!row.exists} onClick=${() => call("openFolderPath", row.path)}>폴더 열기</button>
    </div>
  </li>`;
}

function DataSection({ storage, migration, busy, setBusy, settings, save, chooseFolder, folderProgress, converting }) {
  const rows = storage.value?.root_data ?? [];
  const importLegacy = async () => {
    const ok = await confirmDialog({
      title: "구버전 고객 데이터 가져오기",
      message: "이전 버전에 저장된 고객 목록과 고객별 폴더를 현재 고객 데이터 폴더로 가져옵니다. 이미 있는 고객은 건너뛰고, 현재 목록은 먼저 백업합니다.",
      confirmLabel: "가져오기",
    });
    if (!ok) return;
    setBusy("legacy");
    call("migrateLegacyCustomerData").catch(() => setBusy(null));
  };
  let body;
  if (storage.timedOut) body = html`<${ErrorState} title="폴더 정보를 불러오지 못했습니다." message="잠시 뒤 다시 시도하세요." onRetry=${storage.retry} />`;
  else if (!storage.value) body = html`<p class="muted">폴더 정보를 불러오는 중입니다.</p>`;
  else body = html`<ul class="st-folders">${rows.map((row) => html`<${FolderRow} key=${row.label} row=${row} />`)}</ul>`;
  return html`<${Section}
    id="data"
    title="데이터"
    description="고객 목록과 고객별 진료기록은 고객 데이터 폴더에 있습니다. 폴더를 바꾸면 기존 자료는 옮겨지지 않고, 새 폴더의 자료로 작업합니다."
    actions=${html`<button type="button" class="ovra-button" disabled=${Boolean(busy) || converting} onClick=${chooseFolder}>폴더 변경</button>
      <button type="button" class="ovra-button" disabled=${Boolean(busy)} onClick=${importLegacy}>구버전 데이터 가져오기</button>`}
  >
    ${busy === "choose" ? html`<${Busy} text=${FOLDER_BUSY} sub=${conversionProgressText(folderProgress)} />` : null}
    ${busy === "legacy" ? html`<${Busy} text="구버전 고객 데이터를 가져오는 중입니다." />` : null}
    ${body}
    ${migration ? html`<${Status} status=${migration} />` : null}
    <${Switch}
      name="store_original_uploads"
      label="가져온 원본 파일도 보관"
      hint="진료기록을 가져올 때 원본 PDF도 고객 폴더에 함께 저장합니다."
      checked=${Boolean(settings.store_original_uploads)}
      onChange=${(value) => save({ store_original_uploads: value }, "원본 파일 보관")}
    />
    <${Switch}
      name="customer_calendar_sync"
      label="고객 일정 캘린더 동기화"
      hint="새 일정과 수정한 일정을 연결된 Google Calendar에도 저장합니다. 연결은 일정 화면에서 합니다."
      checked=${Boolean(settings.customer_calendar_sync)}
      onChange=${(value) => save({ customer_calendar_sync: value }, "고객 일정 캘린더 동기화")}
    />
  <//>`;
}

export function migrationSummary(result) {
  const migration = result?.migration ?? {};
  const parts = [text(migration.message)];
  if (migration.status === "migrated" || migration.status === "already_current") {
    parts.push(`가져온 고객 ${formatNumber(migration.imported_customers ?? 0)}명, 건너뛴 고객 ${formatNumber(migration.skipped_customers ?? 0)}명, 복사한 파일 ${formatNumber(migration.copied_files ?? 0)}개`);
  }
  return parts.filter(Boolean).join(" ");
}

function SecuritySection({ settings, save, converting, conversion, protectionStatus }) {
  const enabled = Boolean(settings.local_encryption_enabled);
  const [cleaning, setCleaning] = useState(false);
  const toggle = async (next) => {
    const ok = await confirmDialog({
      title: next ? "로컬 데이터 암호화 켜기" : "로컬 데이터 암호화 끄기",
      message: next
        ? "고객 목록의 개인정보 여덟 항목(이름, 생년월일, 휴대폰 번호, 이메일, 주소, 세부주소, 주민번호, 계좌번호)과 저장된 진료기록 파일을 지금 암호화합니다. 고지 분석 결과와 보장분석 파일은 암호화를 켠 뒤에 저장하는 것부터 암호화하고, 이미 저장된 것은 그대로 둡니다. 일정, 활동 기록, 목록에 보이는 보장 분석 요약은 암호화하지 않고 그대로 둡니다. 암호화된 파일은 이 컴퓨터의 이 사용자 계정에 있는 오브라 전용 보호 키로만 열 수 있어, 다른 컴퓨터나 계정으로 옮기려면 복구 백업이 필요합니다. 전환은 뒤에서 진행되며 중간에 프로그램이 꺼져도 다음 실행 때 이어서 마칩니다."
        : "고객 목록의 개인정보, 그리고 고객 폴더에 암호화해 저장된 진료기록 파일과 분석 결과를 모두 평문으로 되돌립니다. 이 PC에 접근할 수 있는 사람은 누구나 파일을 읽을 수 있게 됩니다.",
      confirmLabel: next ? "암호화 켜기" : "암호화 끄기",
      danger: !next,
    });
    if (ok) save({ local_encryption_enabled: next }, "로컬 데이터 암호화");
  };
  return html`<${Section} id="security" title="보안" description="고객 정보와 진료기록을 이 PC에 어떤 형태로 저장할지 정합니다.">
    <${Switch}
      name="local_encryption_enabled"
      label="로컬 데이터 암호화"
      hint=${enabled ? "켜짐: 고객 목록의 개인정보와 진료기록 파일, 켠 뒤에 저장한 고지 분석 결과와 보장분석 파일을 암호화합니다. 켠 뒤에 파일 선택으로 가져온 CSV 파일과 보관한 원본 PDF, 그 밖의 분석 결과와 켜기 전부터 있던 것, 일정, 활동 기록, 보장 분석 요약은 그대로 둡니다." : "꺼짐: 자료를 평문으로 저장합니다."}
      checked=${enabled}
      disabled=${converting}
      onChange=${toggle}
    />
    ${converting ? html`<${Busy} text="저장형식을 전환하는 중입니다. 끝나면 알려 드립니다." sub=${conversionProgressText(conversion)} />` : null}
    <${Status} status=${protectionStatus} />
    <div class="st-row">
      <div>
        <strong>개인정보/캐시 정리</strong>
        <p class="muted">화면 캐시와 임시 작업 파일을 지웁니다. 고객 목록, 진료기록, 설정은 지우지 않습니다.</p>
      </div>
      <button type="button" class="ovra-button" onClick=${() => setCleaning(true)}>정리하기</button>
    </div>
    ${cleaning ? html`<${PrivacyDialog} onClose=${() => setCleaning(false)} />` : null}
  <//>`;
}

function PrivacyDialog({ onClose }) {
  const [options, setOptions] = useState({ include_temp_cache: true, include_saved_login: false, include_google_auth: false });
  const set = (key) => (value) => setOptions((current) => ({ ...current, [key]: value }));
  const run = () => {
    call("clearPrivacyResidue", options);
    onClose();
  };
  const none = !Object.values(options).some(Boolean);
  const footer = html`<button type="button" class="ovra-button" data-autofocus onClick=${onClose}>취소</button>
    <button type="button" class="ovra-button ovra-button--danger-solid" disabled=${none} onClick=${run}>정리</button>`;
  return html`<${Modal} title="개인정보/캐시 정리" footer=${footer} onClose=${onClose}>
    <p>선택한 항목을 이 PC에서 지웁니다. 지운 항목은 되돌릴 수 없습니다.</p>
    <div class="st-switches">
      <${Switch} name="include_temp_cache" label="화면 캐시와 임시 작업 파일" checked=${options.include_temp_cache} onChange=${set("include_temp_cache")} />
      <${Switch} name="include_saved_login" label="저장된 로그인 정보" hint="프로그램 로그인 정보와 사이트 로그인 정보가 지워집니다." checked=${options.include_saved_login} onChange=${set("include_saved_login")} />
      <${Switch} name="include_google_auth" label="캘린더 연동 인증" hint="캘린더 동기화를 다시 연결해야 합니다." checked=${options.include_google_auth} onChange=${set("include_google_auth")} />
    </div>
  <//>`;
}

function BackupSection({ busy, setBusy, result }) {
  const exportBackup = async () => {
    setBusy("export");
    try {
      await call("exportRecoveryBackup");
    } finally {
      setBusy(null);
    }
  };
  const importBackup = async () => {
    const ok = await confirmDialog({
      title: "복구 백업 복원",
      message: "현재 고객 목록을 백업 파일의 고객 목록으로 바꿉니다. 바뀌기 전 목록은 '고객리스트.csv.prerestore' 파일로 남습니다.",
      confirmLabel: "복원",
      danger: true,
    });
    if (!ok) return;
    setBusy("import");
    try {
      await call("importRecoveryBackup");
    } finally {
      setBusy(null);
    }
  };
  return html`<${Section}
    id="backup"
    title="백업"
    description="고객 목록을 비밀번호로 보호한 복구 백업 파일(.ovrabak)로 저장합니다. 다른 컴퓨터나 다른 사용자 계정에서도 비밀번호만 있으면 복원할 수 있습니다."
  >
    <ul class="st-notes muted">
      <li>비밀번호는 12자 이상이어야 하며, 저장할 때마다 새로 묻고 확인을 위해 한 번 더 입력합니다.</li>
      <li>비밀번호는 어디에도 저장되지 않으므로 잊으면 복원할 수 없습니다.</li>
    </ul>
    <div class="st-actions">
      <button type="button" class="ovra-button ovra-button--primary" disabled=${Boolean(busy)} onClick=${exportBackup}>복구 백업 저장</button>
      <button type="button" class="ovra-button" disabled=${Boolean(busy)} onClick=${importBackup}>백업에서 복원</button>
    </div>
    ${busy === "export" ? html`<${Busy} text="복구 백업을 저장하는 중입니다." />` : null}
    ${busy === "import" ? html`<${Busy} text="복구 백업을 복원하는 중입니다." />` : null}
    <${Status} status=${result} />
  <//>`;
}

function LoginForm({ profile, onClose }) {
  const [values, setValues] = useState({ username: text(profile.username), password: "", birth_date: text(profile.birth_date) });
  const latest = useRef(values);
  const update = (name, value) => {
    latest.current = { ...latest.current, [name]: value };
    setValues(latest.current);
  };
  // The form stays until the save is answered: a refused one keeps what was typed, its reason
  // beside the fields.
  const [error, setError] = useState("");
  const waiting = useRef(false);
  useEffect(() => {
    const offs = [
      on("browserLoginProfileSaved", (payload) => {
        if (!waiting.current || text(payload?.site_key) !== profile.site_key) return;
        waiting.current = false;
        onClose();
      }),
      onToast((message, level) => {
        const line = String(message ?? "");
        if (!waiting.current || level !== "error" || !line.startsWith(LOGIN_SAVE_FAILED)) return;
        waiting.current = false;
        setError(line.slice(LOGIN_SAVE_FAILED.length));
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [profile.site_key]);
  const submit = (event) => {
    event.preventDefault();
    const patch = { username: text(latest.current.username), birth_date: text(latest.current.birth_date) };
    // An empty password keeps the stored one.
    if (latest.current.password) patch.password = latest.current.password;
    setError("");
    waiting.current = true;
    call("saveBrowserLoginProfile", profile.site_key, patch).catch(() => {
      waiting.current = false;
      setError("저장하지 못했습니다. 잠시 뒤 다시 시도하세요.");
    });
  };
  return html`<form class="ovra-form st-login-form" onSubmit=${submit} novalidate>
    <div class="st-grid">
      <${Field} name="username" label="아이디" value=${values.username} error=${error || null} onInput=${update} />
      <${Field}
        name="password"
        label="비밀번호"
        type="password"
        value=${values.password}
        placeholder=${profile.password_saved ? "저장됨 · 바꿀 때만 입력" : ""}
        hint=${profile.password_saved ? "비워 두면 저장된 비밀번호를 그대로 씁니다." : null}
        onInput=${update}
      />
      <${Field} name="birth_date" label="생년월일" value=${values.birth_date} placeholder="19850302" hint="숫자 8자리로 저장합니다." onInput=${update} />
    </div>
    <div class="ovra-form__actions">
      <button type="button" class="ovra-button" onClick=${onClose}>취소</button>
      <button type="submit" class="ovra-button ovra-button--primary">저장</button>
    </div>
  </form>`;
}

function LoginsSection({ listing }) {
  const [editing, setEditing] = useState(null);
  const profiles = Object.values(listing.value?.profiles ?? {});
  const remove = async (profile) => {
    const ok = await confirmDialog({
      title: "로그인 정보 삭제",
      message: `${profile.site_name}에 저장된 아이디, 비밀번호, 생년월일을 삭제합니다.`,
      confirmLabel: "삭제",
      danger: true,
    });
    if (ok) call("deleteBrowserLoginProfile", profile.site_key);
  };
  let body;
  if (listing.timedOut) body = html`<${ErrorState} title="로그인 정보를 불러오지 못했습니다." message="잠시 뒤 다시 시도하세요." onRetry=${listing.retry} />`;
  else if (!listing.value) body = html`<p class="muted">로그인 정보를 불러오는 중입니다.</p>`;
  else
    body = html`<ul class="st-logins">
      ${profiles.map(
        (profile) => html`<li key=${profile.site_key} class="st-login" data-site=${profile.site_key}>
          <div class="st-login__head">
            <strong>${profile.site_name}</strong>
            ${profile.saved ? html`<span class="ovra-badge ovra-badge--success">저장됨</span>` : html`<span class="ovra-badge">저장 안 함</span>`}
          </div>
          ${editing === profile.site_key
            ? html`<${LoginForm} profile=${profile} onClose=${() => setEditing(null)} />`
            : html`<dl class="st-login__info">
                  <div><dt>아이디</dt><dd>${text(profile.username) || "-"}</dd></div>
                  <div><dt>비밀번호</dt><dd>${profile.password_saved ? "저장됨" : "없음"}</dd></div>
                  <div><dt>생년월일</dt><dd>${text(profile.birth_date) || "-"}</dd></div>
                  <div><dt>저장 시각</dt><dd>${text(profile.updated_at) || "-"}</dd></div>
                </dl>
                <div class="st-actions">
                  <button type="button" class="ovra-button" onClick=${() => setEditing(profile.site_key)}>${profile.saved ? "수정" : "저장"}</button>
                  <button type="button" class="ovra-button ovra-button--danger" disabled=${!profile.saved} onClick=${() => remove(profile)}>삭제</button>
                </div>`}
        </li>`,
      )}
    </ul>`;
  return html`<${Section} id="logins" title="사이트 로그인" description="외부 사이트 로그인 정보를 이 사용자 계정의 오브라 전용 보호 키로 암호화해 저장합니다. 저장된 비밀번호는 화면에 다시 표시하지 않습니다.">
    ${body}
  <//>`;
}

// An address a shortcut can open: http or https with a host, nothing else.
export function isWebAddress(value) {
  try {
    const url = new URL(value);
    return (url.protocol === "https:" || url.protocol === "http:") && Boolean(url.hostname) && !/\s/.test(value);
  } catch {
    return false;
  }
}

function ShortcutsSection({ settings }) {
  const stored = Array.isArray(settings.shortcuts) ? settings.shortcuts : [];
  const storedKey = JSON.stringify(stored);
  const [rows, setRows] = useState(stored);
  const [dirty, setDirty] = useState(false);
  // Effects run after the page has drawn: they read an edit made meanwhile from here, never from
  // the render that scheduled them.
  const edited = useRef(false);
  const shownKey = useRef(storedKey);
  const markDirty = (value) => {
    edited.current = value;
    setDirty(value);
  };
  useEffect(() => {
    // The rows were made from this list.
    if (storedKey === shownKey.current) return;
    shownKey.current = storedKey;
    if (!edited.current) setRows(stored);
  }, [storedKey]);
  const change = (index, key, value) => {
    markDirty(true);
    setRows((current) => current.map((row, at) => (at === index ? { ...row, [key]: value } : row)));
  };
  const add = () => {
    markDirty(true);
    setRows((current) => {
      let n = current.length + 1;
      while (current.some((row) => row.key === `custom_${n}`)) n += 1;
      return [...current, { key: `custom_${n}`, name: shortcutName(`custom_${n}`), url: "", pinned: true }];
    });
  };
  const removeRow = (index) => {
    markDirty(true);
    setRows((current) => current.filter((_, at) => at !== index));
  };
  const [invalid, setInvalid] = useState("");
  const saveRows = () => {
    const wrong = rows.find((row) => text(row.url) && !isWebAddress(text(row.url)));
    if (wrong) {
      setInvalid(wrong.key);
      showToast(`${text(wrong.name) || shortcutName(wrong.key)} 주소는 https://로 시작하는 웹 주소로 입력해 주세요.`, "warning");
      return;
    }
    setInvalid("");
    markDirty(false);
    call("saveShortcuts", rows.map((row) => ({ ...row, name: text(row.name) || shortcutName(row.key), url: text(row.url) })));
  };
  return html`<${Section}
    id="shortcuts"
    title="단축키"
    description="자주 여는 사이트를 메뉴에 고정합니다."
    actions=${html`<button type="button" class="ovra-button" onClick=${add}>추가</button>
      <button type="button" class="ovra-button" disabled=${!dirty} onClick=${saveRows}>단축키 저장</button>`}
  >
    ${rows.length === 0
      ? html`<p class="muted">등록된 단축키가 없습니다. 추가 버튼으로 사이트를 등록하세요.</p>`
      : html`<table class="st-shortcuts">
          <thead>
            <tr><th scope="col">이름</th><th scope="col">주소</th><th scope="col">고정</th><th scope="col"><span class="visually-hidden">삭제</span></th></tr>
          </thead>
          <tbody>
            ${rows.map(
              (row, index) => html`<tr key=${row.key} data-key=${row.key}>
                <td><input class="ovra-input" aria-label=${`${row.name || shortcutName(row.key)} 이름`} value=${row.name ?? ""} onInput=${(event) => change(index, "name", event.currentTarget.value)} /></td>
                <td><input class="ovra-input" aria-label=${`${row.name || shortcutName(row.key)} 주소`} aria-invalid=${invalid === row.key ? "true" : null} value=${row.url ?? ""} placeholder="https://" onInput=${(event) => change(index, "url", event.currentTarget.value)} /></td>
                <td><input type="checkbox" aria-label=${`${row.name || shortcutName(row.key)} 고정`} checked=${Boolean(row.pinned)} onChange=${(event) => change(index, "pinned", event.currentTarget.checked)} /></td>
                <td><button type="button" class="ovra-button ovra-button--text" onClick=${() => removeRow(index)}>삭제</button></td>
              </tr>`,
            )}
          </tbody>
        </table>`}
  <//>`;
}

function DiagnosticsSection({ report, busy }) {
  return html`<${Section}
    id="diagnostics"
    title="진단"
    description="문제가 생겼을 때 고객센터에 보낼 진단 자료(로그와 환경 정보, 개인정보 제외)를 바탕화면에 ZIP 파일로 만듭니다. 만든 뒤 저장한 폴더를 엽니다."
    actions=${html`<button type="button" class="ovra-button" disabled=${busy} onClick=${() => call("generateErrorReport")}>진단 자료 만들기</button>`}
  >
    ${busy ? html`<${Busy} text="진단 자료를 수집하고 있습니다." />` : null}
    <${Status} status=${report} />
  <//>`;
}

// The updater checks the server for a newer version and installs it; it answers at once
// whether it could start.
function UpdateCheck() {
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const offs = [
      on("vantrelStarted", () => showToast("업데이트 확인을 시작했습니다. 새 버전이 있으면 업데이트 창에서 안내합니다.", "success")),
      on("vantrelFailed", (payload) => {
        const reason = text(payload?.error);
        showToast(`업데이트 확인을 시작하지 못했습니다.${reason ? ` ${reason}` : ""} 잠시 뒤 다시 시도하세요.`, "error");
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);
  const run = async () => {
    setBusy(true);
    try {
      await call("runVantrel");
    } catch (error) {
      showToast(`업데이트 확인을 시작하지 못했습니다. ${text(error?.message)}`, "error");
    } finally {
      setBusy(false);
    }
  };
  return html`<button type="button" class="ovra-button st-update" disabled=${busy} onClick=${run}>업데이트 확인</button>`;
}

function SettingsPage() {
  const settingsAnswer = useAnswer("appSettings", () => call("getAppSettings").catch(() => {}));
  const storage = useAnswer("dataStorageInfo", () => call("getDataStorageInfo").catch(() => {}));
  const listing = useAnswer("browserLoginProfiles", () => call("getBrowserLoginProfiles").catch(() => {}));
  const [settings, setSettings] = useState(null);
  const [statuses, setStatuses] = useState({});
  const [dataBusy, setDataBusy] = useState(null);
  const [migration, setMigration] = useState(null);
  const [backupBusy, setBackupBusy] = useState(null);
  const [backupResult, setBackupResult] = useState(null);
  const [converting, setConverting] = useState(false);
  const [conversion, setConversion] = useState(null);
  const [folderProgress, setFolderProgress] = useState(null);
  const [reportBusy, setReportBusy] = useState(false);
  const [report, setReport] = useState(null);
  // The labels of the page's own saves, in the order the bridge answers them.
  const pending = useRef([]);
  // The settings as last stored, to go back to when a save fails.
  const stored = useRef(null);
  // A folder change on its way, from the click (or its first report) to its outcome: its record
  // files are converted first; under protection the new folder is then converted as the switch
  // converts.
  const folderChange = useRef(null);

  useEffect(() => {
    if (!settingsAnswer.value) return;
    stored.current = settingsOf(settingsAnswer.value);
    setSettings(stored.current);
  }, [settingsAnswer.value]);

  const status = (section, value) => setStatuses((current) => ({ ...current, [section]: value }));
  const save = (patch, label) => {
    const section = "local_encryption_enabled" in patch ? "security" : DATA_KEYS.some((key) => key in patch) ? "data" : "screen";
    pending.current.push({ label, section, protection: "local_encryption_enabled" in patch });
    // Shown at once; the stored value replaces it when the answer comes.
    setSettings((current) => ({ ...current, ...patch }));
    call("updateAppSettings", patch).catch(() => {});
  };
  const beginFolderChange = (started) => {
    if (!folderChange.current) folderChange.current = { protection: Boolean(stored.current?.local_encryption_enabled), changed: false, settled: false, started };
    else if (started) folderChange.current.started = true;
    setDataBusy("choose");
  };
  const endFolderChange = (outcome) => {
    const change = folderChange.current;
    folderChange.current = null;
    setFolderProgress(null);
    setDataBusy((busy) => (busy === "choose" ? null : busy));
    if (outcome !== undefined) status("data", outcome);
    if (change?.protection && change.changed && !change.settled) setConverting(true);
  };
  // A change under way says so before the call's answer; its outcome comes later. A cancelled
  // dialog, a refusal or a job that could not start leave nothing to wait for.
  const chooseFolder = async () => {
    folderChange.current = null;
    beginFolderChange(false);
    status("data", null);
    try {
      await call("chooseCustomerDataRoot");
    } catch {
      // The bridge has told what went wrong.
    } finally {
      if (!folderChange.current?.started) endFolderChange();
    }
  };

  useEffect(() => {
    const offs = [
      on("appSettingsUpdated", (payload) => {
        const next = settingsOf(payload);
        if (next && typeof next === "object") {
          stored.current = { ...stored.current, ...next };
          setSettings((current) => ({ ...current, ...next }));
        }
        const done = pending.current.shift();
        if (!done) {
          if (folderChange.current) folderChange.current.changed = true;
          return;
        }
        showToast(`${done.label} 설정을 저장했습니다.`, "success");
        status(done.section, null);
        // A switch that could not start has already said so, before this answer.
        if (done.protection && !done.settled) setConverting(true);
      }),
      // Also a conversion resumed at the start, which no save of this page began.
      on("protectionSwitchProgress", (payload) => {
        setConversion(payload);
        if (Number(payload?.done) < Number(payload?.total)) setConverting(true);
      }),
      // Also a change another view of this page began: it is shown here until its outcome.
      on("customerDataRootProgress", (payload) => {
        beginFolderChange(true);
        if (Number(payload?.total) > 0) setFolderProgress(payload);
      }),
      on("dataStorageInfo", () => setDataBusy((busy) => (busy === "choose" ? busy : null))),
      on("legacyCustomerDataMigration", (payload) => {
        setDataBusy(null);
        if (payload?.settings) setSettings((current) => ({ ...current, ...payload.settings }));
        if (payload?.storage_info) storage.setValue(payload.storage_info);
        const done = ["migrated", "already_current"].includes(payload?.migration?.status);
        setMigration({ level: done ? "success" : "info", text: migrationSummary(payload) });
      }),
      on("shortcutsSaved", (payload) => {
        if (Array.isArray(payload)) setSettings((current) => ({ ...current, shortcuts: payload }));
      }),
      on("browserLoginProfileSaved", () => listing.retry()),
      on("browserLoginProfileDeleted", () => listing.retry()),
      on("privacyCleanupCompleted", () => listing.retry()),
      onToast((message, level) => {
        const line = String(message ?? "");
        if (level === "error" && line.startsWith(SAVE_FAILED) && pending.current.length) {
          const failed = pending.current.shift();
          if (stored.current) setSettings(stored.current);
          status(failed.section, { level: "error", text: `${failed.label} 설정을 저장하지 못했습니다. ${line.slice(SAVE_FAILED.length)}` });
        } else if (folderChange.current && level === "error" && (line.startsWith(SAVE_FAILED) || line.startsWith(FOLDER_FAILED))) {
          endFolderChange({ level: "error", text: line });
        } else if (folderChange.current && line === FOLDER_SAVED) {
          endFolderChange(null);
        } else if (line.startsWith(FOLDER_BUSY)) {
          beginFolderChange(true);
        } else if (PROTECTION_OUTCOMES.some((start) => line.startsWith(start))) {
          if (pending.current[0]?.protection) pending.current[0].settled = true;
          if (folderChange.current) folderChange.current.settled = true;
          setConverting(false);
          setConversion(null);
          status("protection", { level: level === "success" ? "success" : level === "info" ? "info" : "error", text: line });
        } else if (line.startsWith("구버전 데이터 가져오기 실패")) {
          setDataBusy(null);
          setMigration({ level: "error", text: line });
        } else if (line.startsWith("복구백업") || line.startsWith("복원 ")) {
          setBackupResult({ level: level === "success" ? "success" : "error", text: line });
        } else if (line.startsWith("진단 자료를 수집")) {
          setReportBusy(true);
        } else if (line.startsWith("진단 자료")) {
          setReportBusy(false);
          setReport({ level: level === "success" ? "success" : "error", text: line });
        }
      }),
      onPageShow(() => {
        storage.retry();
        listing.retry();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  const jump = (id) => document.getElementById(`st-${id}`)?.scrollIntoView({ block: "start", behavior: "smooth" });

  let body;
  if (!settings && settingsAnswer.timedOut) {
    body = html`<section class="ovra-card"><${ErrorState} title="설정을 불러오지 못했습니다." message="잠시 뒤 다시 시도하세요." onRetry=${settingsAnswer.retry} /></section>`;
  } else if (!settings) {
    body = html`<section class="ovra-card"><p class="muted">설정을 불러오는 중입니다.</p></section>`;
  } else {
    body = html`
      <${ScreenSection} settings=${settings} save=${save} status=${statuses.screen} />
      <${DataSection} storage=${storage} migration=${statuses.data ?? migration} busy=${dataBusy} setBusy=${setDataBusy} settings=${settings} save=${save} chooseFolder=${chooseFolder} folderProgress=${folderProgress} converting=${converting} />
      <${SecuritySection} settings=${settings} save=${save} converting=${converting} conversion=${conversion} protectionStatus=${statuses.security ?? statuses.protection} />
      <${BackupSection} busy=${backupBusy} setBusy=${setBackupBusy} result=${backupResult} />
      <${LoginsSection} listing=${listing} />
      <${ShortcutsSection} settings=${settings} />
      <${DiagnosticsSection} report=${report} busy=${reportBusy} />
    `;
  }

  return html`<main class="ovra-page st">
    <header class="ovra-page-header">
      <div class="ovra-page-header__titles">
        <h1>설정</h1>
        <span class="ovra-page-header__scope">${settings ? `버전 ${text(settings.app_version)}` : "불러오는 중"}</span>
      </div>
      <div class="ovra-page-header__actions"><${UpdateCheck} /></div>
    </header>
    <div class="st-body">
      <nav class="st-nav" aria-label="설정 항목">
        ${SECTIONS.map((section) => html`<button key=${section.id} type="button" class="st-nav__item" onClick=${() => jump(section.id)}>${section.label}</button>`)}
      </nav>
      <div class="st-sections">${body}</div>
    </div>
  </main>`;
}

installToasts();
render(html`<${SettingsPage} />`, document.getElementById("app"));
pageRenderReady(PAGE_KEY);
