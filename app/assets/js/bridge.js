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
// What the native side sent behind a parcel being taken, oldest first: data events, toasts,
// progress reports and slot answers wait their turn, so nothing overtakes an older event.
// Each is {run} or a data event {action, text | parcel, entries, settings}.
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

// The handlers of `action` as {set, handler}: a handler removed before its event's turn is
// skipped.
function entriesOf(action) {
  const found = [...(actionHandlers.get(action) ?? [])].map((handler) => ({ set: actionHandlers.get(action), handler }));
  for (const [prefix, handlers] of prefixHandlers)
    if (action.startsWith(prefix)) for (const handler of handlers) found.push({ set: handlers, handler });
  return found;
}

function isSettings(action) {
  return action === "appSettings" || action === "appSettingsUpdated";
}

// Hands an event's text to the handlers it had when it came (or, for a replay, to the new one).
function deliver(event, text) {
  if (event.settings) window.OvraTheme?.applySettings(settingsOf(parsePayload(text)));
  const handlers = event.entries.filter(({ set, handler }) => set.has(handler));
  if (handlers.length === 0) return;
  const value = parsePayload(text);
  const meta = { action: event.action, text };
  for (const { handler } of handlers) runSafely(handler, [value, meta]);
}

// The text of a parcel, or "" once the native side no longer keeps it.
async function takeParcel(ticket) {
  const bridge = bridgeObject ?? (await connect());
  return new Promise((resolve) => bridge.takeParcel(ticket, (text) => resolve(text)));
}

// A toast, progress report, slot answer or small event.
function runNow(item) {
  if (item.run) item.run();
  else deliver(item, item.text);
}

async function handle(item) {
  if (!item.parcel) {
    runNow(item);
    return;
  }
  let text;
  try {
    text = await takeParcel(item.parcel);
  } catch (error) {
    console.error(`[ovra] ${item.action} not taken:`, error);
    return;
  }
  // Gone: superseded long ago, and what superseded it follows.
  if (typeof text !== "string" || text === "") return;
  deliver(item, text);
}

async function drainQueue() {
  while (queued.length > 0) {
    try {
      await handle(queued[0]);
    } catch (error) {
      console.error("[ovra] event not handled:", error);
    }
    queued.shift();
  }
}

// Runs an item at once unless a parcel is being taken before it.
function inOrder(item) {
  if (queued.length === 0 && !item.parcel) {
    try {
      runNow(item);
    } catch (error) {
      console.error("[ovra] event not handled:", error);
    }
    return;
  }
  queued.push(item);
  if (queued.length === 1) drainQueue();
}

// An event goes to the handlers registered when it came; with none it is kept for the first
// handler to come (a big one as its ticket). Settings set the theme in any case.
function receive(action, text, parcel) {
  const entries = entriesOf(action);
  const settings = isSettings(action);
  if (entries.length === 0) {
    unheard.set(action, parcel ? { parcel } : { text });
    if (!settings) return;
  } else {
    unheard.delete(action);
  }
  inOrder({ action, text, parcel, entries, settings });
}

// Hands a new handler the kept events it matches, after the caller has finished registering.
// They are older than anything that comes later, and the events already on their way were
// meant for the handlers before it.
function replayUnheard(matches, entry) {
  const kept = [...unheard].filter(([action]) => matches(action));
  if (kept.length === 0) return;
  for (const [action] of kept) unheard.delete(action);
  queueMicrotask(() => {
    for (const [action, stored] of kept) inOrder({ action, ...stored, entries: [entry], settings: false });
  });
}

function attach(bridge) {
  // The channel lists every public slot of the native object, QObject's own among them: a page
  // has no business deleting the bridge.
  delete bridge.deleteLater;
  // Settings that reached another page while this one was connecting.
  window.OvraTheme?.refresh();
  bridgeObject = bridge;
  bridge.pageDataReady.connect((action, payload, parcel) => receive(action, parcel ? "" : payload, parcel));
  bridge.toastMessage.connect((text, level) => {
    const handlers = [...toastHandlers];
    inOrder({ run: () => handlers.forEach((handler) => runSafely(handler, [text, level || "info"])) });
  });
  bridge.progressUpdate.connect((text, sub, current, total) => {
    const progress = { text, sub, current: Number(current) || 0, total: Number(total) || 0 };
    const handlers = [...progressHandlers];
    inOrder({ run: () => handlers.forEach((handler) => runSafely(handler, [progress])) });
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
    // The answer comes after the events the slot sent: it waits for them as they may wait for
    // a parcel.
    method.call(bridge, ...args.map(toSlotArgument), (answer) => inOrder({ run: () => resolve(answer) }));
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
  const prefix = action.endsWith("*") ? action.slice(0, -1) : null;
  const map = prefix === null ? actionHandlers : prefixHandlers;
  const key = prefix ?? action;
  const remove = addTo(map, key, handler);
  replayUnheard(prefix === null ? (each) => each === action : (each) => each.startsWith(prefix), {
    set: map.get(key),
    handler,
  });
  return remove;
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
