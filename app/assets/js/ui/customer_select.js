// Choosing the customer a schedule or an activity belongs to: the codes and names are asked for
// once, when the first picker shows, and each changed customer keeps the choices current.
import { html, useEffect, useMemo, useState } from "../preact.js";
import { compareCodePoints } from "../format.js";
import { customerBook } from "../customer_book.js";

const text = (value) => (value == null ? "" : String(value).trim());

let book = null;
const listeners = new Set();
let names = null;

function publish({ customers }) {
  if (!customers) return;

  book = customers.map((each) => ({ code: text(each.code), name: text(each.name) }));
  for (const listener of listeners) listener(book);
}

// The customers as {code, name}; null until the book has arrived.
export function useCustomers() {
  const [customers, setCustomers] = useState(book);
  useEffect(() => {
    listeners.add(setCustomers);
    // A list that came after this picker was drawn and before it listened.
    setCustomers(book);
    if (!names) {
      names = customerBook(["code", "name"], publish);
      names.start();
    } else if (book === null) {
      // The first answer failed: the next picker asks again.
      names.refresh();
    }
    return () => listeners.delete(setCustomers);
  }, []);
  return customers;
}

// The picker's value of a row: its customer code, else its name.
export function customerKey(code, name) {
  return text(code) ? `code:${text(code)}` : text(name) ? `name:${text(name)}` : "";
}

// {customer_code, customer_name} of a picked value.
export function customerOf(key, customers) {
  if (key.startsWith("code:")) {
    const code = key.slice(5);
    const found = (customers ?? []).find((each) => each.code === code);
    return { customer_code: code, customer_name: found?.name ?? "" };
  }
  if (key.startsWith("name:")) return { customer_code: "", customer_name: key.slice(5) };
  return { customer_code: "", customer_name: "" };
}

// A labelled select of the book, sorted by name; `current` ({code, name}) stays choosable even
// when the book no longer has it.
export function CustomerSelect({ id, value, onChange, current, disabled = false }) {
  const customers = useCustomers();
  const options = useMemo(() => {
    const list = [...(customers ?? [])].sort((a, b) => compareCodePoints(a.name, b.name) || compareCodePoints(a.code, b.code));
    const items = list.map((each) => ({ value: customerKey(each.code, each.name), label: each.code ? `${each.name} (${each.code})` : each.name }));
    const own = customerKey(current?.code, current?.name);
    if (own && !items.some((item) => item.value === own)) items.unshift({ value: own, label: text(current.name) || text(current.code) });
    return items;
  }, [customers, current?.code, current?.name]);
  return html`<select id=${id} class="ovra-select" name="customer" value=${value} disabled=${disabled} onChange=${(event) => onChange(event.currentTarget.value)}>
    <option value="">${customers === null ? "고객 목록을 불러오는 중입니다" : "고객 없음"}</option>
    ${options.map((option) => html`<option key=${option.value} value=${option.value}>${option.label}</option>`)}
  </select>`;
}

// The code of the one listed customer who is the person `entry` is about (its `person`, else its
// `name`), or "" when the list has none of that name or several: a save or link dialog then
// starts with no one chosen rather than with a guess.
export function matchingCustomer(customers, entry) {
  const squash = (value) => text(value).replace(/\s+/g, "");
  for (const name of [entry?.person, entry?.name]) {
    const wanted = squash(name);
    if (!wanted) continue;
    const found = (customers ?? []).filter((each) => squash(each.name) === wanted);
    if (found.length) return found.length === 1 ? text(found[0].code) : "";
  }
  return "";
}
