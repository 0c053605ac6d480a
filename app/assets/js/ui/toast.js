// The toast stack, bottom right: one toast per message, coloured and worded by level.
import { on, onToast, settingsOf } from "../bridge.js";

const LEVEL_WORDS = { info: "안내", success: "완료", warning: "확인", error: "오류" };
const MAX_TOASTS = 4;
const DEFAULT_DURATION_MS = 3200;

let durationMs = DEFAULT_DURATION_MS;

function readDuration(payload) {
  const value = Number.parseInt(String(settingsOf(payload)?.toast_duration ?? ""), 10);
  return Number.isFinite(value) && value > 0 ? value : null;
}

function stack() {
  let element = document.querySelector(".ovra-toasts");
  if (!element) {
    element = document.createElement("div");
    element.className = "ovra-toasts";
    element.setAttribute("aria-live", "polite");
    document.body.appendChild(element);
  }
  return element;
}

function normalizeLevel(level) {
  const value = String(level || "info").toLowerCase();
  if (value === "warn") return "warning";
  return value in LEVEL_WORDS ? value : "info";
}

// Shows one toast; it goes away by itself (errors stay twice as long) or with its close button.
export function showToast(text, level = "info") {
  const kind = normalizeLevel(level);
  const toast = document.createElement("div");
  toast.className = `ovra-toast ovra-toast--${kind}`;
  toast.setAttribute("role", kind === "error" ? "alert" : "status");
  const word = document.createElement("span");
  word.className = "ovra-toast__level";
  word.textContent = LEVEL_WORDS[kind];
  const body = document.createElement("span");
  body.className = "ovra-toast__text";
  body.textContent = String(text ?? "");
  const close = document.createElement("button");
  close.type = "button";
  close.className = "ovra-toast__close";
  close.setAttribute("aria-label", "알림 닫기");
  close.textContent = "×";
  toast.append(word, body, close);

  const container = stack();
  container.appendChild(toast);
  while (container.children.length > MAX_TOASTS) container.firstElementChild.remove();

  const timer = window.setTimeout(() => toast.remove(), kind === "error" ? durationMs * 2 : durationMs);
  close.addEventListener("click", () => {
    window.clearTimeout(timer);
    toast.remove();
  });
  return toast;
}

// Shows every toast the native side sends. The sidebar does not install this.
export function installToasts() {
  const takeDuration = (settings) => {
    durationMs = readDuration(settings) ?? durationMs;
  };
  on("appSettings", takeDuration);
  on("appSettingsUpdated", takeDuration);
  // A reply to a 1:1 inquiry arrived while the planner works in the program.
  on("supportNotificationToast", (payload) => {
    if (payload && typeof payload === "object" && payload.message) showToast(payload.message, payload.level);
  });
  return onToast((text, level) => showToast(text, level));
}
