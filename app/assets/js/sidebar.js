// The sidebar: the navigation to every page that has a page file in groups the planner folds,
// the pinned shortcuts, the active mark set by the window, the signed-in account and the
// logout. It never reports pageRenderReady: the window does not wait for it.
import { html, render, useEffect, useState } from "./preact.js";
import { callIfPresent, navigate, on, settingsOf } from "./bridge.js";
import { PAGES, availablePages, shortcutName } from "./pages.js";
import { Icon } from "./ui/icons.js";

// The width the sidebar asks for at each font scale (the window holds it within 240..320).
const WIDTH_BY_SCALE = { 100: 240, 110: 270, 125: 310 };

// The ids the folded groups are stored under ("collapsed_categories").
const CATEGORY_IDS = { 고객: "customers", 분석: "analysis", 실적: "performance" };
const SHORTCUTS_CATEGORY = "shortcuts";

// `expandAll` is null until the settings came; `collapsed` holds the folded groups' ids.
const store = { active: "", account: null, pages: null, supportBadge: 0, shortcuts: [], collapsed: [], expandAll: null };
const listeners = new Set();
function update(change) {
  Object.assign(store, change);
  for (const listener of listeners) listener({ ...store });
}

window.__OVRA_SET_ACTIVE_NAV__ = (key) => update({ active: String(key ?? "").trim() });

let requestedWidth = null;
function requestWidth() {
  const width = WIDTH_BY_SCALE[window.OvraTheme?.readFontScale() ?? "100"] ?? 240;
  // The window answers a width request by running applyFontScale() here again: ask only once
  // per width, or the two would call each other for ever.
  if (width === requestedWidth) return;
  requestedWidth = width;
  callIfPresent("syncSidebarWidth", width).catch(() => {});
}

function accountNames(account) {
  if (!account || typeof account !== "object") return null;
  const email = String(account.email ?? "");
  const name = String(account.name || account.login_id || email.split("@")[0] || "").trim();
  if (!name) return null;
  const detail = String(account.organization_name || email || account.login_id || "").trim();
  return { name, detail: detail === name ? "" : detail };
}

// Administrator pages show only to administrators (the window's flag or the account's).
function isAdmin(account) {
  if (window.__OVRA_IS_ADMIN_ACCOUNT__ === true) return true;
  const role = String(account?.role ?? "").trim().toLowerCase();
  return account?.is_admin === true || ["admin", "superadmin", "super_admin"].includes(role);
}

// New replies to the planner's 1:1 inquiries, from the window's "supportNotifications".
function supportBadge(state) {
  const count = Number.parseInt(String(state?.badge_count || state?.new_admin_reply_count || 0), 10);
  return Number.isFinite(count) && count > 0 ? count : 0;
}

const textOf = (value) => (value == null ? "" : String(value).trim());

function textList(value) {
  return Array.isArray(value) ? [...new Set(value.map(textOf).filter(Boolean))] : [];
}

// The stored folding applies at start, unless every group opens at start; turning that on
// opens them at once. Later answers (the sidebar's own saves among them) leave the folding be.
function takeSettings(payload) {
  const settings = settingsOf(payload);
  if (!settings || typeof settings !== "object") return;
  const expandAll = Boolean(settings.expand_all_menus_on_start);
  const change = { expandAll };
  if (Array.isArray(settings.shortcuts)) change.shortcuts = settings.shortcuts;
  if (store.expandAll === null) change.collapsed = expandAll ? [] : textList(settings.collapsed_categories);
  else if (expandAll && !store.expandAll) change.collapsed = [];
  update(change);
}

function toggleGroup(id) {
  const collapsed = store.collapsed.includes(id) ? store.collapsed.filter((each) => each !== id) : [...store.collapsed, id];
  update({ collapsed });
  callIfPresent("updateAppSettings", { collapsed_categories: collapsed }).catch(() => {});
}

function Group({ id, name, collapsed, children }) {
  if (!name) return html`<div class="sb-group"><ul class="sb-list">${children}</ul></div>`;
  const folded = collapsed.includes(id);
  return html`<div class=${`sb-group${folded ? " is-folded" : ""}`} data-category=${id}>
    <button
      type="button"
      class="sb-group__name"
      aria-expanded=${folded ? "false" : "true"}
      aria-controls=${`sb-group-${id}`}
      onClick=${() => toggleGroup(id)}
    >${name}<${Icon} name="chevron" className="sb-group__chevron" /></button>
    <ul class="sb-list" id=${`sb-group-${id}`} hidden=${folded}>${children}</ul>
  </div>`;
}

// A pinned shortcut opens in the system browser; one without an address cannot open yet.
function ShortcutItem({ shortcut }) {
  const url = textOf(shortcut.url);
  const name = textOf(shortcut.name) || shortcutName(textOf(shortcut.key));
  return html`<li>
    <button
      type="button"
      class="sb-item sb-shortcut"
      data-shortcut=${textOf(shortcut.key)}
      disabled=${!url}
      title=${url ? `${name} 열기 (${url})` : `${name}: 주소가 없습니다. 설정의 단축키에서 입력하세요.`}
      onClick=${() => callIfPresent("openExternal", url).catch(() => {})}
    >
      <${Icon} name="external" />
      <span class="sb-item__label">${name}</span>
    </button>
  </li>`;
}

function NavItem({ page, active, badge = 0 }) {
  const current = page.key === active;
  return html`<li>
    <button
      type="button"
      class=${`sb-item${current ? " is-active" : ""}`}
      aria-current=${current ? "page" : null}
      data-page=${page.key}
      title=${page.label}
      onClick=${() => navigate(page.key).catch(() => {})}
    >
      <${Icon} name=${page.icon} />
      <span class="sb-item__label">${page.label}</span>
      ${badge > 0
        ? html`<span class="sb-badge" aria-label=${`새 답변 ${badge}건`}>${badge > 99 ? "99+" : badge}</span>`
        : null}
    </button>
  </li>`;
}

function Navigation({ pages, active, shortcuts, collapsed }) {
  if (!pages) return html`<div class="sb-nav sb-nav--loading" aria-busy="true"></div>`;
  const shown = PAGES.filter((page) => pages.has(page.key) && !page.bottom && !page.account);
  const groups = [];
  for (const page of shown) {
    const last = groups[groups.length - 1];
    if (last && last.name === page.group) last.pages.push(page);
    else groups.push({ name: page.group, pages: [page] });
  }
  const pinned = shortcuts.filter((shortcut) => shortcut && typeof shortcut === "object" && shortcut.pinned === true);
  return html`<nav class="sb-nav" aria-label="주 메뉴">
    ${groups.map(
      (group) => html`<${Group} key=${group.name || "home"} id=${CATEGORY_IDS[group.name] ?? group.name} name=${group.name} collapsed=${collapsed}>
        ${group.pages.map((page) => html`<${NavItem} key=${page.key} page=${page} active=${active} />`)}
      <//>`,
    )}
    ${pinned.length
      ? html`<${Group} id=${SHORTCUTS_CATEGORY} name="바로가기" collapsed=${collapsed}>
          ${pinned.map((shortcut, index) => html`<${ShortcutItem} key=${`${textOf(shortcut.key)}:${index}`} shortcut=${shortcut} />`)}
        <//>`
      : null}
  </nav>`;
}

function Account({ account, pages, active, supportBadge }) {
  const names = accountNames(account);
  const bottom = PAGES.filter(
    (page) => page.bottom && pages && (page.action || pages.has(page.key)) && (!page.admin || isAdmin(account)),
  );
  const canOpen = Boolean(pages?.has("account"));
  const current = active === "account";
  const identity = html`<div class="sb-account__avatar" aria-hidden="true">${names ? [...names.name][0] : html`<${Icon} name="user" />`}</div>
    <div class="sb-account__names">
      ${names
        ? html`<div class="sb-account__name" title=${names.name}>${names.name}</div>
            ${names.detail ? html`<div class="sb-account__detail" title=${names.detail}>${names.detail}</div>` : null}`
        : html`<div class="sb-account__name sb-account__name--pending">로그인 계정</div>`}
    </div>`;
  return html`<div class="sb-footer">
    ${bottom.length
      ? html`<ul class="sb-list">
          ${bottom.map(
            (page) =>
              html`<${NavItem}
                key=${page.key}
                page=${page}
                active=${active}
                badge=${page.key === "support_center" ? supportBadge : 0}
              />`,
          )}
        </ul>`
      : null}
    <div class="sb-account">
      ${canOpen
        ? html`<button
            type="button"
            class=${`sb-account__open${current ? " is-active" : ""}`}
            data-page="account"
            title="내 계정"
            aria-current=${current ? "page" : null}
            onClick=${() => navigate("account").catch(() => {})}
          >
            ${identity}
          </button>`
        : html`<div class="sb-account__open">${identity}</div>`}
      <button type="button" class="sb-logout" title="로그아웃" aria-label="로그아웃" onClick=${() => navigate("logout").catch(() => {})}>
        <${Icon} name="logout" />
      </button>
    </div>
  </div>`;
}

function Sidebar() {
  const [state, setState] = useState({ ...store });
  useEffect(() => {
    listeners.add(setState);
    setState({ ...store });
    return () => listeners.delete(setState);
  }, []);
  return html`<div class="sb">
    <div class="sb-brand">
      <svg class="sb-brand__mark" viewBox="0 0 32 32" aria-hidden="true">
        <rect width="32" height="32" rx="8" />
        <circle cx="16" cy="16" r="7.5" />
      </svg>
      <div>
        <div class="sb-brand__name">오브라</div>
        <div class="sb-brand__tag">보험 설계 워크벤치</div>
      </div>
    </div>
    <${Navigation} pages=${state.pages} active=${state.active} shortcuts=${state.shortcuts} collapsed=${state.collapsed} />
    <${Account}
      account=${state.account}
      pages=${state.pages}
      active=${state.active}
      supportBadge=${state.supportBadge}
    />
  </div>`;
}

on("currentAccount", (account) => update({ account }));
on("currentAccountUpdated", (account) => update({ account }));
on("supportNotifications", (state) => update({ supportBadge: supportBadge(state) }));
on("appSettings", takeSettings);
on("appSettingsUpdated", takeSettings);
on("shortcutsSaved", (shortcuts) => Array.isArray(shortcuts) && update({ shortcuts }));
window.addEventListener("ovra:fontscale", requestWidth);

render(html`<${Sidebar} />`, document.getElementById("app"));
availablePages().then((pages) => update({ pages }));
requestWidth();
callIfPresent("getAppSettings").catch(() => {});
callIfPresent("getCurrentAccount").catch(() => {});
