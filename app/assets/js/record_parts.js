// One person's (or temporary session's) records, asked for piece by piece: a tab's first view,
// one visit group's fee lines, further surgeries, or the visit and fee rows whole. Each request
// gets a ticket of its own, announced to every page, and its answer is taken with the claim only
// this page's call was answered with, so two pages asking for the same person at the same moment
// each get their answer and no page takes another's.
import { call, on } from "./bridge.js";

const FAILED = "진료기록을 불러오지 못했습니다.";
// Announcements for tickets this page may still be waiting to hear back about.
const EARLY_KEPT = 16;

const waiting = new Map(); // ticket -> {claim, resolve, reject, raw}
const early = new Map(); // ticket -> announcement that came before the ticket did

function settle(ticket, ready) {
  const asker = waiting.get(ticket);
  waiting.delete(ticket);
  if (!ready?.ok) {
    asker.reject(new Error(String(ready?.error ?? "").trim() || FAILED));
    return;
  }
  call("takeRecordWorkspace", asker.claim).then((answer) => {
    if (typeof answer !== "string" || answer === "") {
      asker.reject(new Error(FAILED));
      return;
    }
    if (asker.raw) {
      asker.resolve(answer);
      return;
    }
    let value = null;
    try {
      value = JSON.parse(answer);
    } catch {
      value = null;
    }
    if (value && typeof value === "object") asker.resolve(value);
    else asker.reject(new Error(FAILED));
  }, asker.reject);
}

on("records_workspace_ready", (ready) => {
  const ticket = String(ready?.ticket ?? "");
  if (!ticket) return;
  if (waiting.has(ticket)) {
    settle(ticket, ready);
    return;
  }
  early.set(ticket, ready);
  while (early.size > EARLY_KEPT) early.delete(early.keys().next().value);
});

// Resolves with `part` of the records of tab `key` ("code:17"): {} for the tab's first view,
// {part: "fees", hospital, dates}, {part: "surgeries", offset, limit} or {part: "rows"}. The
// answer comes parsed, or as its JSON text with `raw`; a failure rejects with the reason.
export async function askRecords(key, part = {}, { raw = false } = {}) {
  const claim = await call("requestRecordWorkspace", { key, ...part });
  if (typeof claim !== "string" || claim === "") throw new Error(FAILED);
  const ticket = claim.split(".")[0];
  return new Promise((resolve, reject) => {
    waiting.set(ticket, { claim, resolve, reject, raw });
    if (early.has(ticket)) {
      const ready = early.get(ticket);
      early.delete(ticket);
      settle(ticket, ready);
    }
  });
}
