// A modal dialog: Escape and the close button cancel; focus moves in and comes back after.
import { html, render, useLayoutEffect, useRef } from "../preact.js";
import { onPageLeave, pageOnScreen } from "../bridge.js";
import { Icon } from "./icons.js";

let nextId = 0;
const FOCUSABLE = "button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])";

export function Modal({ title, children, footer, onClose, busy = false }) {
  const dialog = useRef(null);
  const titleId = useRef(`ovra-modal-${(nextId += 1)}`);
  // In the same turn as the dialog appears (not a frame later), so that no key pressed in
  // between reaches the page behind it.
  useLayoutEffect(() => {
    const before = document.activeElement;
    const root = dialog.current;
    const first = root?.querySelector("[data-autofocus]") ?? root?.querySelector("input, select, textarea, button:not(.ovra-modal__close)");
    (first ?? root)?.focus();
    return () => before?.focus?.();
  }, []);
  const onKeyDown = (event) => {
    if (event.key === "Escape" && !busy) {
      event.stopPropagation();
      onClose?.();
    } else if (event.key === "Tab") {
      // Keep the keyboard inside the dialog while it is open.
      const items = [...dialog.current.querySelectorAll(FOCUSABLE)].filter((item) => !item.disabled);
      if (items.length === 0) return;
      const [first, last] = [items[0], items[items.length - 1]];
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    }
  };
  return html`<div class="ovra-modal-backdrop" onKeyDown=${onKeyDown}>
    <div class="ovra-modal" role="dialog" aria-modal="true" aria-labelledby=${titleId.current} tabindex="-1" ref=${dialog}>
      <div class="ovra-modal__header">
        <h2 id=${titleId.current}>${title}</h2>
        <button type="button" class="ovra-button ovra-button--text ovra-modal__close" aria-label="닫기" disabled=${busy} onClick=${onClose}>
          <${Icon} name="close" />
        </button>
      </div>
      <div class="ovra-modal__body">${children}</div>
      ${footer ? html`<div class="ovra-modal__footer">${footer}</div>` : null}
    </div>
  </div>`;
}

// Asks before an action; resolves true for the confirm button, false otherwise. A destructive
// action names what will be lost in `message` ("홍길동 고객과 진료기록 3개를 삭제합니다") and
// starts with the focus on cancel, so Enter alone never deletes; so does any question whose
// confirm is the risky answer (`startOnCancel`). A question that only makes sense while the
// planner is on the page (`onlyWhileShown`) is not asked on a page left meanwhile, and is
// dropped, as cancelled, when the planner moves to another page.
export function confirmDialog({
  title,
  message,
  confirmLabel = "확인",
  cancelLabel = "취소",
  danger = false,
  startOnCancel = danger,
  onlyWhileShown = false,
}) {
  if (onlyWhileShown && !pageOnScreen()) return Promise.resolve(false);
  return new Promise((resolve) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    let offLeave = null;
    const finish = (answer) => {
      offLeave?.();
      render(null, host);
      host.remove();
      resolve(answer);
    };
    if (onlyWhileShown) offLeave = onPageLeave(() => finish(false));
    const footer = html`
      <button type="button" class="ovra-button" data-autofocus=${startOnCancel ? "" : null} onClick=${() => finish(false)}>${cancelLabel}</button>
      <button
        type="button"
        data-autofocus=${startOnCancel ? null : ""}
        data-confirm
        class=${`ovra-button ${danger ? "ovra-button--danger-solid" : "ovra-button--primary"}`}
        onClick=${() => finish(true)}
      >
        ${confirmLabel}
      </button>
    `;
    render(html`<${Modal} title=${title} footer=${footer} onClose=${() => finish(false)}><p>${message}</p><//>`, host);
  });
}

// Asks before one person's files go to another: `people` is whom the files name as the native
// side read them (one person, "" for nobody, or a list of files as {name, person}). True when
// they name no one but `target`, or when the planner says to go on.
export async function confirmSamePerson(people, target, cancelLabel = "취소") {
  const other = String(target ?? "").trim();
  const own = other.replace(/\s+/g, "");
  const others = (Array.isArray(people) ? people : [{ person: people }])
    .map((file) => ({ name: String(file?.name ?? ""), person: String(file?.person ?? "").replace(/\s+/g, "") }))
    .filter((file) => file.person && file.person !== own);
  if (!others.length || !other) return true;
  const persons = [...new Set(others.map((file) => file.person))];
  return confirmDialog({
    title: "다른 사람의 파일",
    message:
      others.length === 1
        ? `이 파일은 ${persons[0]} 님의 기록으로 보입니다. ${other} 님에게 저장할까요?`
        : `${others.map((file) => file.name).join(", ")} 파일은 ${persons.join(", ")} 님의 기록으로 보입니다. ${other} 님에게 저장할까요?`,
    confirmLabel: "저장",
    cancelLabel,
    // Enter alone never files one person's records on another.
    startOnCancel: true,
  });
}
