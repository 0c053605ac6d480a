// The customer list as a page holds it. The page asks with a ticket of its own and only the
// fields it shows; the native side answers with the request's claim, builds the list on a
// worker, says "customers_ready" and this page alone takes the text with the claim. A changed or removed customer then comes alone ("customerChanged",
// "customerDeleted") and is put into the list the page holds.
import { useEffect, useRef, useState } from "./preact.js";
import { BridgeError, call, on, onPageShow } from "./bridge.js";

const text = (value) => (value == null ? "" : String(value).trim());

const PAGE_TAG = `${location.pathname.split("/").pop() || "page"}:${Math.random().toString(36).slice(2, 10)}`;
let tickets = 0;

const LOAD_FAILED = "고객 목록을 불러오지 못했습니다.";

// The customers of a ready list. Each of its `count` pieces is a whole list text of its own;
// all are asked for at once, so each answer follows the one before without a round trip. They
// are read once all have come: read as each came, they slowed the hand-over of the rest.
async function takeList(ticket, claim, count) {
  const pieces = await Promise.all(Array.from({ length: count }, () => call("takeCustomers", claim)));
  performance.mark(`customers:taken:${ticket}`);
  // A piece that is gone (a newer list of this page took its place) is a list not read.
  if (pieces.some((piece) => typeof piece !== "string" || !piece)) throw new BridgeError(LOAD_FAILED);
  const parts = pieces.map((piece) => customersOf(JSON.parse(piece)));
  return parts.length === 1 ? parts[0] : [].concat(...parts);
}

// The customers of a list's text: whole records, or {fields, rows} with one value per field
// (null where the record has none). Each customer is a copy of one blank customer filled in:
// objects of one shape are made several times faster than objects grown field by field.
function customersOf(parsed) {
  if (Array.isArray(parsed)) return parsed;
  if (!Array.isArray(parsed?.fields) || !Array.isArray(parsed?.rows)) return [];
  const { fields, rows } = parsed;
  const blank = Object.fromEntries(fields.map((field) => [field, null]));
  const customers = new Array(rows.length);
  for (let at = 0; at < rows.length; at += 1) {
    const row = rows[at];
    const customer = { ...blank };
    for (let index = 0; index < fields.length; index += 1) {
      const value = row[index];
      if (value != null) customer[fields[index]] = value;
    }
    customers[at] = customer;
  }
  return customers;
}

// The list (each customer with only `fields`, all when none; only the customers of `codes`
// when named), for this page alone.
export function requestCustomers(fields = [], codes = []) {
  tickets += 1;
  const ticket = `${PAGE_TAG}:${tickets}`;
  // Marks for the page's own timings (the web engine's performance entries).
  performance.mark(`customers:asked:${ticket}`);
  let claimed = null;
  return new Promise((resolve, reject) => {
    const off = on("customers_ready", (answer) => {
      if (answer?.ticket !== ticket) return;
      off();
      if (!answer.ok) {
        reject(new BridgeError(text(answer.error) || LOAD_FAILED));
        return;
      }
      performance.mark(`customers:ready:${ticket}`);
      claimed
        .then((claim) => takeList(ticket, text(claim), Number(answer.pieces) || 0))
        .then((customers) => {
          performance.mark(`customers:parsed:${ticket}`);
          resolve(customers);
        }, reject);
    });
    const asked = codes.length ? { fields, codes: codes.map(text) } : fields;
    claimed = call("requestCustomers", ticket, JSON.stringify(asked));
    claimed.catch((error) => {
      off();
      reject(error);
    });
  });
}

function shownFields(customer, fields) {
  if (!fields.length) return customer;
  return Object.fromEntries(fields.filter((field) => field in customer).map((field) => [field, customer[field]]));
}

// The list with one change put in: {code, customer} replaces that customer in place, adds a new
// one in front, or removes the customer when `customer` is null.
export function withChange(list, change, fields = []) {
  const code = text(change?.code ?? change?.customer?.code);
  if (!code || !Array.isArray(list)) return list;
  const at = list.findIndex((each) => text(each?.code) === code);
  const customer = change.customer && typeof change.customer === "object" ? shownFields(change.customer, fields) : null;
  if (!customer) return at < 0 ? list : list.filter((_, index) => index !== at);
  if (at < 0) return [customer, ...list];
  const next = [...list];
  next[at] = customer;
  return next;
}

// A list kept current: `publish({customers, error})` after each change. A change that comes
// while a list is on its way is put into that list too.
export function customerBook(fields, publish) {
  let customers = null;
  let error = "";
  let latest = 0;
  let changes = [];
  let count = 0;
  let onItsWay = null;
  const show = () => publish({ customers, error });
  const put = (change) => {
    count += 1;
    changes.push({ at: count, change });
    if (customers) {
      customers = withChange(customers, change, fields);
      show();
    }
  };
  const refresh = () => {
    latest += 1;
    const mine = latest;
    const since = count;
    const asked = requestCustomers(fields).then(
      (list) => {
        if (mine !== latest) return;
        customers = changes.filter((each) => each.at > since).reduce((next, each) => withChange(next, each.change, fields), list);
        changes = [];
        error = "";
        show();
      },
      (failure) => {
        if (mine !== latest) return;
        error = text(failure?.message) || LOAD_FAILED;
        show();
      },
    );
    onItsWay = asked;
    asked.finally(() => {
      if (onItsWay === asked) onItsWay = null;
    });
    return asked;
  };
  // Put on screen: a list already on its way is read after the page asked, and every change
  // since is put into it, so it is not asked for a second time (the first show follows the
  // page's first request at once).
  const refreshShown = () => onItsWay ?? refresh();
  const start = () => {
    const offs = [
      on("customerChanged", (change) => put(change)),
      on("customerDeleted", (code, meta) => put({ code: text(meta?.text ?? code), customer: null })),
    ];
    refresh();
    return () => offs.forEach((off) => off());
  };
  const update = (change) => {
    customers = change(customers);
    show();
  };
  return { start, refresh, refreshShown, put, update };
}

// A book asked for at once, while the page's scripts still run and before its first draw; a
// page hands it to useCustomerBook.
export function startCustomerBook(fields = []) {
  const listeners = new Set();
  let latest = { customers: null, error: "" };
  const book = customerBook(fields, (state) => {
    latest = state;
    listeners.forEach((listener) => listener(state));
  });
  book.start();
  onPageShow(() => book.refreshShown());
  return {
    ...book,
    state: () => latest,
    listen(listener) {
      listeners.add(listener);
      listener(latest);
      return () => listeners.delete(listener);
    },
  };
}

// {customers (null until the first list came), error, refresh, put, update}; the list is asked
// for again each time the page is put on screen. `started` is a book of startCustomerBook.
export function useCustomerBook(fields = [], started = null) {
  const [state, setState] = useState(() => started?.state() ?? { customers: null, error: "" });
  const book = useRef(null);
  if (!book.current) book.current = started ?? customerBook(fields, setState);
  useEffect(() => {
    if (started) return started.listen(setState);
    const stop = book.current.start();
    const offShow = onPageShow(() => book.current.refreshShown());
    return () => {
      stop();
      offShow();
    };
  }, []);
  const { refresh, put, update } = book.current;
  return { ...state, refresh, put, update };
}
