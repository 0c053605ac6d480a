// Empty and error states: why the place is empty or what failed, and the action that helps.
import { html } from "../preact.js";
import { Icon } from "./icons.js";

function Action({ action }) {
  if (!action) return null;
  return html`<div class="ovra-state__action">
    <button type="button" class=${`ovra-button ${action.primary ? "ovra-button--primary" : ""}`} onClick=${action.onClick}>
      ${action.label}
    </button>
  </div>`;
}

export function EmptyState({ title, message, icon = "inbox", action }) {
  return html`<div class="ovra-state ovra-state--empty">
    <div class="ovra-state__icon"><${Icon} name=${icon} /></div>
    <h3 class="ovra-state__title">${title}</h3>
    ${message ? html`<p class="ovra-state__message">${message}</p>` : null}
    <${Action} action=${action} />
  </div>`;
}

export function ErrorState({ title = "불러오지 못했습니다.", message, onRetry, retryLabel = "다시 시도" }) {
  return html`<div class="ovra-state ovra-state--error" role="alert">
    <div class="ovra-state__icon"><${Icon} name="alert" /></div>
    <h3 class="ovra-state__title">${title}</h3>
    ${message ? html`<p class="ovra-state__message">${message}</p>` : null}
    <${Action} action=${onRetry ? { label: retryLabel, onClick: onRetry } : null} />
  </div>`;
}
