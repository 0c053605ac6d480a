// The one way a page talks to the native side: the web-channel object "bridge".
//
// Every page receives every signal of the bridge, so handlers are registered per data-ready
// action and the kit hands each page only what it asked for.

const CHANNEL_SCRIPT = "qrc:///qtwebchannel/qwebchannel.js";

const actionHandlers = new Map(); // action -> Set of handlers
const prefixHandlers = new Map(); // "prefix:" -> Set of handlers (registered as "prefix:*")
const toastHandlers = new Set();
const progressHandlers = new Set();
const pageShowHandlers = new Set();

let connecting = null;
const reportedReady = new Set();
// The last event of each action that no handler took, kept as text until one registers: a
// page cannot lose the answer that comes before its listener.
const unheard = new Map(); // action -> payload text

export class BridgeError extends Error {
  constructor(message) {
    super(message);
    this.name = "BridgeError";
  }
}

function loadChannelScript() {
  if (typeof window.QWebChannel === "function") return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = CHANNEL_SCRIPT;
    script.onload = () => resolve();
    script.onerror = () => reject(new BridgeError("웹 채널 스크립트를 불러오지 못했습니다."));
    document.head.appendChild(script);
  });
}

function runSafely(handler, args) {
  try {
    handler(...args);
  } catch (error) {
    console.error("[ovra] handler failed:", error);
  }
}

// A payload that is JSON reaches handlers parsed; any other text reaches them as it is.
export function parsePayload(text) {
  if (typeof text !== "string") return text;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// The settings object of an "appSettings"/"appSettingsUpdated" payload (a root change sends
// {settings, storage_info}).
export function settingsOf(payload) {
  return payload && typeof payload === "object" && payload.settings ? payload.settings : payload;
}

function handlersOf(action) {
  const found = [...(actionHandlers.get(action) ?? [])];
  for (const [prefix, handlers] of prefixHandlers) if (action.startsWith(prefix)) found.push(...handlers);
  return found;
}

function dispatchDataReady(action, payload) {
  if (action === "appSettings" || action === "appSettingsUpdated") window.OvraTheme?.applySettings(settingsOf(parsePayload(payload)));
  const handlers = handlersOf(action);
  if (handlers.length === 0) {
    unheard.set(action, payload);
    return;
  }
  unheard.delete(action);
  const value = parsePayload(payload);
  const meta = { action, text: payload };
  for (const handler of handlers) runSafely(handler, [value, meta]);
}

// Hands a new handler the kept events it matches, after the caller has finished registering.
function replayUnheard(matches, handler) {
  const kept = [...unheard].filter(([action]) => matches(action));
  if (kept.length === 0) return;
  for (const [action] of kept) unheard.delete(action);
  queueMicrotask(() => {
    for (const [action, payload] of kept) runSafely(handler, [parsePayload(payload), { action, text: payload }]);
  });
}

function attach(bridge) {
  // The channel lists every public slot of the native object, QObject's own among them: a page
  // has no business deleting the bridge.
  delete bridge.deleteLater;
  // Settings that reached another page while this one was connecting.
  window.OvraTheme?.refresh();
  bridge.dataReady.connect((action, payload) => dispatchDataReady(action, payload));
  bridge.toastMessage.connect((text, level) => {
    for (const handler of toastHandlers) runSafely(handler, [text, level || "info"]);
  });
  bridge.progressUpdate.connect((text, sub, current, total) => {
    const progress = { text, sub, current: Number(current) || 0, total: Number(total) || 0 };
    for (const handler of progressHandlers) runSafely(handler, [progress]);
  });
}

// Connects once; later calls get the same bridge.
export function connect() {
  if (connecting) return connecting;
  connecting = loadChannelScript().then(
    () =>
      new Promise((resolve, reject) => {
        const transport = window.qt && window.qt.webChannelTransport;
        if (!transport) {
          reject(new BridgeError("프로그램 안에서 열린 페이지가 아닙니다. 오브라에서 다시 열어 주세요."));
          return;
        }
        new window.QWebChannel(transport, (channel) => {
          const bridge = channel.objects.bridge;
          if (!bridge) {
            reject(new BridgeError("브리지 개체가 없습니다."));
            return;
          }
          attach(bridge);
          resolve(bridge);
        });
      }),
  );
  return connecting;
}

// True when the bridge has the slot (a feature that is not built yet has none).
export async function hasSlot(slot) {
  const bridge = await connect();
  return typeof bridge[slot] === "function";
}

function toSlotArgument(value) {
  if (value !== null && typeof value === "object") return JSON.stringify(value);
  return value;
}

// Calls a slot; the promise resolves with the slot's direct answer (null for slots that
// answer later through events) once the native side has run it. Objects go as JSON text.
export async function call(slot, ...args) {
  const bridge = await connect();
  const method = bridge[slot];
  if (typeof method !== "function") throw new BridgeError(`브리지에 ${slot} 기능이 없습니다.`);
  return new Promise((resolve) => {
    method.call(bridge, ...args.map(toSlotArgument), (answer) => resolve(answer));
  });
}

// Calls a slot when the bridge has it; otherwise resolves with undefined and logs why.
export async function callIfPresent(slot, ...args) {
  if (!(await hasSlot(slot))) {
    console.info(`[ovra] bridge has no ${slot} yet`);
    return undefined;
  }
  return call(slot, ...args);
}

function addTo(map, key, handler) {
  if (!map.has(key)) map.set(key, new Set());
  map.get(key).add(handler);
  return () => map.get(key)?.delete(handler);
}

// handler(payload, {action, text}) for every data-ready event of `action`; an action ending
// in "*" matches every action that begins with the text before it ("customerAnniversaries:*").
// The last event of an action that came before any handler for it reaches the first handler
// registered. Returns a function that removes the handler.
export function on(action, handler) {
  connect().catch(() => {});
  if (action.endsWith("*")) {
    const prefix = action.slice(0, -1);
    replayUnheard((each) => each.startsWith(prefix), handler);
    return addTo(prefixHandlers, prefix, handler);
  }
  replayUnheard((each) => each === action, handler);
  return addTo(actionHandlers, action, handler);
}

// handler(text, level) for every toast the native side sends.
export function onToast(handler) {
  connect().catch(() => {});
  toastHandlers.add(handler);
  return () => toastHandlers.delete(handler);
}

// handler({text, sub, current, total}) for every progress report of a long job.
export function onProgress(handler) {
  connect().catch(() => {});
  progressHandlers.add(handler);
  return () => progressHandlers.delete(handler);
}

// handler() each time the page is put on screen.
export function onPageShow(handler) {
  pageShowHandlers.add(handler);
  window.__OVRA_ON_PAGE_SHOW__ = () => {
    for (const each of pageShowHandlers) runSafely(each, []);
  };
  return () => pageShowHandlers.delete(handler);
}

// Reports once that the page has drawn, so the window can put it on screen.
export function pageRenderReady(key) {
  if (reportedReady.has(key)) return Promise.resolve();
  reportedReady.add(key);
  return call("pageRenderReady", key).catch((error) => console.error("[ovra] pageRenderReady:", error));
}

// Asks the window to show a page key, or a route such as "logout".
export function navigate(page) {
  return call("navigateTo", page);
}

// Re-reads "ovra_font_scale" and applies it to this page.
export function applyFontScale() {
  return window.applyFontScale ? window.applyFontScale() : "100";
}
