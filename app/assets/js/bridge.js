// The one way a page talks to the native side: the web-channel object "bridge".
//
// Every page receives every signal of the bridge, so handlers are registered per data-ready
// action and the kit hands each page only what it asked for. A big event comes as a parcel
// notice: only a page with a handler for it takes the text.

const CHANNEL_SCRIPT = "qrc:///qtwebchannel/qwebchannel.js";

const actionHandlers = new Map(); // action -> Set of handlers
const prefixHandlers = new Map(); // "prefix:" -> Set of handlers (registered as "prefix:*")
const toastHandlers = new Set();
const progressHandlers = new Set();
const pageShowHandlers = new Set();

let connecting = null;
const reportedReady = new Set();
// The last event of each action that no handler took, kept until one registers: a page cannot
// lose the answer that comes before its listener. A big event is kept as its parcel's ticket.
const unheard = new Map(); // action -> {text} or {parcel}
// Events behind a parcel being taken, oldest first: no handler sees a newer event before an
// older one. Each is {action, text} or {action, parcel}, and `only` for a replay to one handler.
const queued = [];
let bridgeObject = null;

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

function isSettings(action) {
  return action === "appSettings" || action === "appSettingsUpdated";
}

function wanted(action) {
  return isSettings(action) || handlersOf(action).length > 0;
}

// Hands `text` to the handlers of `action` (or to `only`, for a replay); with none, keeps the
// event: its parcel's ticket when it came as one, else the text.
function deliver(action, text, { parcel = "", only = null } = {}) {
  if (!only && isSettings(action)) window.OvraTheme?.applySettings(settingsOf(parsePayload(text)));
  const handlers = only ? [only] : handlersOf(action);
  if (handlers.length === 0) {
    unheard.set(action, parcel ? { parcel } : { text });
    return;
  }
  if (!only) unheard.delete(action);
  const value = parsePayload(text);
  const meta = { action, text };
  for (const handler of handlers) runSafely(handler, [value, meta]);
}

// The text of a parcel, or "" once the native side no longer keeps it.
async function takeParcel(ticket) {
  const bridge = bridgeObject ?? (await connect());
  return new Promise((resolve) => bridge.takeParcel(ticket, (text) => resolve(text)));
}

async function handle(event) {
  if (!event.parcel) {
    deliver(event.action, event.text, event);
    return;
  }
  if (!event.only && !wanted(event.action)) {
    unheard.set(event.action, { parcel: event.parcel });
    return;
  }
  let text;
  try {
    text = await takeParcel(event.parcel);
  } catch (error) {
    console.error(`[ovra] ${event.action} not taken:`, error);
    return;
  }
  // Gone: a newer parcel of the action took its place, and that one follows.
  if (typeof text !== "string" || text === "") return;
  deliver(event.action, text, event);
}

async function drainQueue() {
  while (queued.length > 0) {
    await handle(queued[0]);
    queued.shift();
  }
}

// Events go straight to their handlers unless a parcel is being taken before them.
function receive(event) {
  if (queued.length === 0 && !event.parcel) {
    deliver(event.action, event.text, event);
    return;
  }
  queued.push(event);
  if (queued.length === 1) drainQueue();
}

// Hands a new handler the kept events it matches, after the caller has finished registering.
function replayUnheard(matches, handler) {
  const kept = [...unheard].filter(([action]) => matches(action));
  if (kept.length === 0) return;
  for (const [action] of kept) unheard.delete(action);
  queueMicrotask(() => {
    const replays = kept.map(([action, entry]) => ({ action, ...entry, only: handler }));
    if (queued.length === 0) {
      for (const event of replays) receive(event);
      return;
    }
    // Kept events are older than every queued one but the event being handled now: they go
    // right after it and after the replays already waiting there.
    let at = 1;
    while (at < queued.length && queued[at].only) at += 1;
    queued.splice(at, 0, ...replays);
  });
}

function attach(bridge) {
  // The channel lists every public slot of the native object, QObject's own among them: a page
  // has no business deleting the bridge.
  delete bridge.deleteLater;
  // Settings that reached another page while this one was connecting.
  window.OvraTheme?.refresh();
  bridgeObject = bridge;
  bridge.pageDataReady.connect((action, payload, parcel) =>
    receive(parcel ? { action, parcel } : { action, text: payload }),
  );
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
