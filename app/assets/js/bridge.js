// The one way a page talks to the native side: the web-channel object "bridge".
//
// Every page receives every signal of the bridge, so handlers are registered per data-ready
// action and the kit hands each page only what it asked for. A big event comes as a parcel
// notice: only a page with a handler for it takes the text, through the page's own desk
// ("pageDesk"), which hands out the parcels of the actions the page told it it listens to.
// A big text (a parcel, the answer of callJson) is fetched from the page-text scheme by a
// one-use ticket of the desk: it skips the channel's string and the channel's parse of it.

import { pageOf } from "./pages.js";

const CHANNEL_SCRIPT = "qrc:///qtwebchannel/qwebchannel.js";
const HANDOUT_SCHEME = "ovra-text:";

const actionHandlers = new Map(); // action -> Set of handlers
const prefixHandlers = new Map(); // "prefix:" -> Set of handlers (registered as "prefix:*")
const toastHandlers = new Set();
const progressHandlers = new Set();
const pageShowHandlers = new Set();
const pageLeaveHandlers = new Set();
// False from the window's move to another page until this one is shown again.
let onScreen = true;

let connecting = null;
const reportedReady = new Set();
// The last event of each action that no handler took, kept until one registers: a page cannot
// lose the answer that comes before its listener. A big event is kept as its parcel's ticket.
const unheard = new Map(); // action -> {text | parcel, seq}
let arrivals = 0; // events so far: `seq` orders them
// What the native side sent behind a parcel being taken, oldest first: data events, toasts,
// progress reports and slot answers wait their turn, so nothing overtakes an older event.
// Each is {run, answer} or a data event {action, text | parcel, seq, settings}.
const queued = [];
// Kept events handed to a new handler while the queue is busy: older than everything queued.
// Each is {action, text | parcel, seq, entry}.
const replays = [];
let draining = false;
let deskObject = null;
let bridgeObject = null;
// The actions (exact, or "prefix*") the desk has been told of.
const told = new Set();
// action -> the paths of the members its big events reach this page without (leaveOut).
const leftOut = new Map();
// slot -> the paths of the members its callJson answers reach this page without.
const answerLeftOut = new Map();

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

// The handlers of `action` as {set, handler}: one removed meanwhile is not called.
function handlersOf(action) {
  const exact = actionHandlers.get(action);
  const found = [...(exact ?? [])].map((handler) => ({ set: exact, handler }));
  for (const [prefix, handlers] of prefixHandlers)
    if (action.startsWith(prefix)) for (const handler of handlers) found.push({ set: handlers, handler });
  return found;
}

function callEach(handlers, args) {
  for (const { set, handler } of handlers) if (set.has(handler)) runSafely(handler, args);
}

function isSettings(action) {
  return action === "appSettings" || action === "appSettingsUpdated";
}

// Keeps an event (a big one as its ticket) for the first handler to come, unless a newer one
// of its action is kept.
function keep(event, text) {
  const had = unheard.get(event.action);
  if (had && had.seq > event.seq) return;
  unheard.set(event.action, event.parcel ? { parcel: event.parcel, seq: event.seq } : { text, seq: event.seq });
}

// Hands an event's text to the handlers it has now; with none it is kept. Settings set the
// theme in any case.
function deliver(event, text) {
  if (event.settings)
    runSafely((settings) => window.OvraTheme?.applySettings(settings), [settingsOf(parsePayload(text))]);
  const handlers = handlersOf(event.action);
  if (handlers.length === 0) {
    keep(event, text);
    return;
  }
  if ((unheard.get(event.action)?.seq ?? Infinity) < event.seq) unheard.delete(event.action);
  callEach(handlers, [parsePayload(text), { action: event.action, text }]);
}

// A kept event for the handler it was replayed to; if that one is gone, for the handlers the
// action has now, or kept again.
function replayTo(event, text) {
  const { set, handler } = event.entry;
  if (set.has(handler)) runSafely(handler, [parsePayload(text), { action: event.action, text }]);
  else deliver({ action: event.action, parcel: event.parcel, seq: event.seq }, text);
}

// The text the desk handed out under `ticket`, or null when it could not be fetched (a program
// that does not serve the scheme).
function fetchHandout(ticket) {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open("GET", HANDOUT_SCHEME + ticket);
    request.onload = () => resolve(request.status === 200 ? request.responseText : null);
    request.onerror = () => resolve(null);
    request.send();
  });
}

// What a desk's call answers.
function askDesk(method, ...args) {
  return new Promise((resolve) => deskObject[method](...args, (answer) => resolve(answer)));
}

// The text of a parcel, or "" once the native side no longer keeps it; null when it could not
// be asked for.
async function takeParcel(event) {
  try {
    if (!deskObject) await connect();
    if (typeof deskObject.handOutParcel === "function") {
      const paths = leftOut.get(event.action);
      const ticket = paths
        ? await askDesk("handOutParcelWithout", event.parcel, paths)
        : await askDesk("handOutParcel", event.parcel);
      if (!ticket) return "";
      const text = await fetchHandout(ticket);
      if (text !== null) return text;
    }
    const text = await askDesk("takeParcel", event.parcel);
    return typeof text === "string" ? text : "";
  } catch (error) {
    console.error(`[ovra] ${event.action} not taken:`, error);
    return null;
  }
}

function busy() {
  return draining || queued.length > 0 || replays.length > 0;
}

async function replay(event) {
  const text = event.parcel ? await takeParcel(event) : event.text;
  // Gone: a newer event of its action has come since, and was handled in its turn.
  if (event.parcel && !text) return;
  replayTo(event, text);
}

// One item's turn: a fault in it is logged, and the queue goes on.
async function guarded(turn) {
  try {
    await turn();
  } catch (error) {
    console.error("[ovra] event not handled:", error);
  }
}

async function replayWaiting() {
  while (replays.length > 0) await guarded(() => replay(replays.shift()));
}

// The value of a slot's JSON answer: null for an empty or unreadable one.
function parseAnswer(text) {
  if (typeof text !== "string" || !text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

async function handle(item) {
  if (item.handout !== undefined) {
    let text = null;
    try {
      text = item.handout ? await fetchHandout(item.handout) : "";
      // Not served: the slot answers over the channel once more.
      if (text === null) text = await new Promise((resolve) => bridgeObject[item.slot](...item.sent, resolve));
    } finally {
      // The caller always resumes, with null when nothing could be read.
      item.resolve(parseAnswer(text));
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    return;
  }
  if (item.run) {
    item.run();
    // The caller of a slot resumes before the events that came after its answer.
    if (item.answer) await new Promise((resolve) => setTimeout(resolve, 0));
    return;
  }
  if (!item.parcel) {
    deliver(item, item.text);
    return;
  }
  // Nobody here wants it (yet): its ticket is kept, the text stays on the native side.
  if (!item.settings && handlersOf(item.action).length === 0) {
    keep(item);
    return;
  }
  const text = await takeParcel(item);
  // Kept events handed to new handlers meanwhile are older than this one.
  await replayWaiting();
  // Gone: superseded long ago, and what superseded it follows.
  if (!text) return;
  deliver(item, text);
}

async function drain() {
  if (draining) return;
  draining = true;
  try {
    while (replays.length > 0 || queued.length > 0) {
      if (replays.length > 0) {
        await guarded(() => replay(replays.shift()));
        continue;
      }
      await guarded(() => handle(queued[0]));
      queued.shift();
    }
  } finally {
    draining = false;
  }
}

// Runs an item at once unless the queue is busy or it must wait for a parcel.
function inOrder(item) {
  if (!busy() && !item.parcel && item.handout === undefined) {
    try {
      if (item.run) item.run();
      else deliver(item, item.text);
    } catch (error) {
      console.error("[ovra] event not handled:", error);
    }
    return;
  }
  queued.push(item);
  drain();
}

function receive(action, text, parcel) {
  inOrder({ action, text, parcel, seq: ++arrivals, settings: isSettings(action) });
}

// Hands a new handler the kept events it matches, after the caller has finished registering.
// They are older than anything still to be handled, the event being taken now included.
function replayUnheard(matches, entry) {
  // Oldest first: the order they came in.
  const kept = [...unheard].filter(([action]) => matches(action)).sort(([, a], [, b]) => a.seq - b.seq);
  if (kept.length === 0) return;
  for (const [action] of kept) unheard.delete(action);
  queueMicrotask(() => {
    for (const [action, stored] of kept) {
      const event = { action, ...stored, entry };
      if (!busy() && !event.parcel) replayTo(event, event.text);
      else replays.push(event);
    }
    drain();
  });
}

// Tells the desk an action (exact, or "prefix*") this page listens to, once; before the desk is
// there, attach() tells it of every action registered so far. The desk hears it before any take
// that follows: one channel carries both in order.
function tellDesk(action) {
  if (!deskObject || told.has(action)) return;
  told.add(action);
  deskObject.listen(action);
}

function attach(bridge, pageDesk) {
  // The channel lists every public slot of the native object, QObject's own among them: a page
  // has no business deleting the bridge or its desk.
  delete bridge.deleteLater;
  delete pageDesk.deleteLater;
  // Settings that reached another page while this one was connecting.
  window.OvraTheme?.refresh();
  deskObject = pageDesk;
  bridgeObject = bridge;
  // Settings set the theme whether or not the page has a handler for them.
  for (const action of ["appSettings", "appSettingsUpdated", ...actionHandlers.keys()]) tellDesk(action);
  for (const prefix of prefixHandlers.keys()) tellDesk(`${prefix}*`);
  bridge.pageDataReady.connect((action, payload, parcel) => receive(action, parcel ? "" : payload, parcel));
  // Handlers there when it came and still there in its turn.
  const each = (registered, args) => {
    const handlers = [...registered];
    return () => handlers.forEach((handler) => registered.has(handler) && runSafely(handler, args));
  };
  bridge.toastMessage.connect((text, level) => inOrder({ run: each(toastHandlers, [text, level || "info"]) }));
  bridge.showPage?.connect((target) => {
    if (!leavesThisPage(target)) return;
    onScreen = false;
    for (const handler of [...pageLeaveHandlers]) runSafely(handler, []);
  });
  bridge.progressUpdate.connect((text, sub, current, total) => {
    const progress = { text, sub, current: Number(current) || 0, total: Number(total) || 0 };
    inOrder({ run: each(progressHandlers, [progress]) });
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
          const pageDesk = channel.objects.pageDesk;
          if (!bridge || !pageDesk) {
            reject(new BridgeError("브리지 개체가 없습니다."));
            return;
          }
          attach(bridge, pageDesk);
          resolve(bridge);
        });
      }),
  );
  return connecting;
}

// This page's desk, where it takes its parcels.
export async function desk() {
  await connect();
  return deskObject;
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

// A text longer than this goes to the page's desk in pieces, not in the call's own message: the
// native side reads each message whole on its one window thread, and every page waits meanwhile.
const PIECED_ABOVE = 4 * 1024 * 1024; // characters
const PIECE_CHARS = 1024 * 1024;
let piecedTexts = 0;
// Ids differ from one load of the page to the next: a call of the reloaded page never names
// pieces its crashed predecessor left on the desk.
const loadTag = Array.from(crypto.getRandomValues(new Uint32Array(2)), (word) => word.toString(16)).join("");

function isLong(value) {
  return typeof value === "string" && value.length > PIECED_ABOVE;
}

// Puts a long text on the desk piece by piece, never cutting a character of two halves; its id.
function putInPieces(text) {
  piecedTexts += 1;
  const id = `text-${loadTag}-${piecedTexts}`;
  for (let at = 0; at < text.length; ) {
    let end = Math.min(at + PIECE_CHARS, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    deskObject.putPiece(id, text.slice(at, end));
    at = end;
  }
  return id;
}

// The sentence of the desk's refusal of a call whose long text did not reach it whole (its slot
// was not run); null for a slot's answer: no slot answers with such an object.
function refusalOf(answer) {
  return answer !== null && typeof answer === "object" && typeof answer.refused === "string" ? answer.refused : null;
}

// Calls a slot; the promise resolves with the slot's direct answer (null for slots that
// answer later through events) once the native side has run it. Objects go as JSON text.
// A call whose long text did not reach the native side whole is not run: the page shows why as
// an error toast, and the promise rejects with the same sentence.
export async function call(slot, ...args) {
  const bridge = await connect();
  const method = bridge[slot];
  if (typeof method !== "function") throw new BridgeError(`브리지에 ${slot} 기능이 없습니다.`);
  const sent = args.map(toSlotArgument);
  return new Promise((resolve, reject) => {
    // The answer comes after the events the slot sent: it waits for them as they may wait for
    // a parcel.
    const answered = (answer) => inOrder({ run: () => resolve(answer), answer: true });
    if (!sent.some(isLong)) {
      method.call(bridge, ...sent, answered);
      return;
    }
    const pieced = [];
    const named = sent.map((value, index) => {
      if (!isLong(value)) return value;
      pieced.push(index);
      return putInPieces(value);
    });
    deskObject.callWithPieces(slot, named, pieced, (answer) => {
      const refusal = refusalOf(answer);
      if (refusal === null) {
        answered(answer);
        return;
      }
      const refused = () => {
        for (const handler of [...toastHandlers]) runSafely(handler, [refusal, "error"]);
        reject(new BridgeError(refusal));
      };
      inOrder({ run: refused, answer: true });
    });
  });
}

// Calls a slot that answers with JSON text; the promise resolves with its value, or null for an
// empty or unreadable answer, once the native side has run it (in order, as call). The answer
// comes through the page-text scheme and is parsed once.
export async function callJson(slot, ...args) {
  const bridge = await connect();
  if (typeof bridge[slot] !== "function") throw new BridgeError(`브리지에 ${slot} 기능이 없습니다.`);
  const sent = args.map(toSlotArgument);
  if (sent.some(isLong) || typeof deskObject.callToHandOut !== "function") return parseAnswer(await call(slot, ...args));
  const paths = answerLeftOut.get(slot);
  return new Promise((resolve) => {
    const handedOut = (ticket) => inOrder({ handout: typeof ticket === "string" ? ticket : "", slot, sent, resolve });
    if (paths && typeof deskObject.callToHandOutWithout === "function")
      deskObject.callToHandOutWithout(slot, sent, paths, handedOut);
    else deskObject.callToHandOut(slot, sent, handedOut);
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
  tellDesk(action);
  replayUnheard(prefix === null ? (each) => each === action : (each) => each.startsWith(prefix), {
    set: map.get(key),
    handler,
  });
  return remove;
}

// The big events of `action` reach this page's handlers with the members at `paths` left out,
// when the page never reads them: the rest is all that is fetched and parsed. Each path is the
// keys that lead to its member, outermost first; "*" leads through every item of a list. A
// small event comes whole.
export function leaveOut(action, ...paths) {
  leftOut.set(action, paths);
}

// As leaveOut, for the answers of the slot `slot` that callJson fetches.
export function leaveOutOfAnswer(slot, ...paths) {
  answerLeftOut.set(slot, paths);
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

// Each time the window shows a page counts as one view of it.
function reportPageView() {
  const page = ownPageKey();
  if (page) callIfPresent("trackUsage", "page_view", { page }).catch(() => {});
}

function runPageShow() {
  onScreen = true;
  delete window.__OVRA_PAGE_LEFT__;
  reportPageView();
  for (const each of pageShowHandlers) runSafely(each, []);
}
window.__OVRA_ON_PAGE_SHOW__ = runPageShow;

// handler() each time the page is put on screen.
export function onPageShow(handler) {
  pageShowHandlers.add(handler);
  return () => pageShowHandlers.delete(handler);
}

const ownPageKey = () => decodeURIComponent(location.pathname.split("/").pop() ?? "").replace(/\.html$/, "");

// Whether the window's move to `target` (a page key or route of navigateTo) takes this page
// off screen.
function leavesThisPage(target) {
  const key = String(target ?? "").trim();
  // The window's own entries (support, manual), logout and exports open beside the page.
  return (
    Boolean(key) && key !== ownPageKey() && !pageOf(key)?.action && key !== "logout" && !key.startsWith("export:")
  );
}

// handler() each time the window moves from this page to another one. Every page hears every
// move: a page left stays drawn, and nothing else tells it.
export function onPageLeave(handler) {
  connect().catch(() => {});
  pageLeaveHandlers.add(handler);
  return () => pageLeaveHandlers.delete(handler);
}

// False while another page is on screen (once this one has been left).
export function pageOnScreen() {
  // The window also marks the page it leaves, for a page whose channel was still connecting.
  return onScreen && !window.__OVRA_PAGE_LEFT__;
}

// Reports once that the page has drawn, so the window can put it on screen, and how long the
// first draw took from the page's start (one timing line in the program's output).
export function pageRenderReady(key) {
  if (reportedReady.has(key)) return Promise.resolve();
  reportedReady.add(key);
  const firstRenderMs = Math.round(performance.now());
  const ready = call("pageRenderReady", key).catch((error) => console.error("[ovra] pageRenderReady:", error));
  callIfPresent("reportClientTiming", "page_render", { page: key, first_render_ms: firstRenderMs }).catch(() => {});
  return ready;
}

// Asks the window to show a page key, or a route such as "logout".
export function navigate(page) {
  return call("navigateTo", page);
}

// Re-reads "ovra_font_scale" and applies it to this page.
export function applyFontScale() {
  return window.applyFontScale ? window.applyFontScale() : "100";
}
