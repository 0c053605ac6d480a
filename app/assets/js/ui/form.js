// Form fields with their validation messages, and the rules that produce the messages.
import { html, useRef } from "../preact.js";
import { isValidDate, isValidTime, toDate, withParticle } from "../format.js";

// rules: {field: {label, required, birth, date, time, maxLength, pattern, message, check(value, values)}}.
// Returns {field: message} for every field that fails; an empty object when all pass.
export function validateForm(values, rules) {
  const errors = {};
  for (const [field, rule] of Object.entries(rules)) {
    const value = String(values[field] ?? "").trim();
    let message = null;
    if (!value) {
      if (rule.required) message = `${withParticle(rule.label, "을", "를")} 입력해 주세요.`;
    } else if (rule.maxLength && [...value].length > rule.maxLength) {
      message = `${withParticle(rule.label, "은", "는")} ${rule.maxLength}자까지 입력할 수 있습니다.`;
    } else if (rule.birth) {
      // As the register stores it: eight digits of a past day, with or without separators.
      const match = /^(\d{4})[-./]?(\d{2})[-./]?(\d{2})$/.exec(value);
      const day = match ? toDate(`${match[1]}-${match[2]}-${match[3]}`) : null;
      if (!day) message = `${withParticle(rule.label, "은", "는")} 1985-03-02 또는 19850302 형식으로 입력해 주세요.`;
      else if (day > new Date()) message = `${withParticle(rule.label, "은", "는")} 오늘 이전 날짜로 입력해 주세요.`;
    } else if (rule.date && !isValidDate(value)) {
      message = `${withParticle(rule.label, "은", "는")} 2026-03-01 형식의 올바른 날짜로 입력해 주세요.`;
    } else if (rule.time && !isValidTime(value)) {
      message = `${withParticle(rule.label, "은", "는")} 09:30처럼 24시간 형식(00:00~23:59)으로 입력해 주세요.`;
    } else if (rule.pattern && !rule.pattern.test(value)) {
      message = rule.message ?? `${rule.label} 형식이 올바르지 않습니다.`;
    } else if (rule.check) {
      message = rule.check(value, values) || null;
    }
    if (message) errors[field] = message;
  }
  return errors;
}

// `errors` once the field `name` has changed: a field shown as wrong is checked again as it is
// typed, so that a mended value stops saying so; a field not shown as wrong stays quiet until
// the next submit.
export function recheckField(errors, name, values, rules) {
  if (!errors[name] || !rules[name]) return errors;
  const next = { ...errors };
  const again = validateForm(values, { [name]: rules[name] });
  if (again[name]) next[name] = again[name];
  else delete next[name];
  return next;
}

let nextId = 0;

// One labelled input; `error` shows under it and marks it invalid.
export function Field({ label, name, value = "", error, hint, required = false, type = "text", placeholder, onInput, as = "input", options = [] }) {
  const idRef = useRef(null);
  if (!idRef.current) idRef.current = `ovra-field-${name}-${(nextId += 1)}`;
  const id = idRef.current;
  const describedBy = error ? `${id}-error` : hint ? `${id}-hint` : null;
  const common = {
    id,
    name,
    value,
    "aria-invalid": error ? "true" : null,
    "aria-describedby": describedBy,
    "aria-required": required ? "true" : null,
    onInput: (event) => onInput?.(name, event.currentTarget.value),
  };
  let control;
  if (as === "select") {
    control = html`<select class="ovra-select" ...${common}>
      ${options.map((option) => html`<option value=${option.value}>${option.label}</option>`)}
    </select>`;
  } else if (as === "textarea") {
    control = html`<textarea class="ovra-textarea" rows="3" placeholder=${placeholder} ...${common}></textarea>`;
  } else {
    control = html`<input class="ovra-input" type=${type} placeholder=${placeholder} ...${common} />`;
  }
  return html`<div class="ovra-field">
    <label class="ovra-field__label" for=${id}>
      ${label}${required ? html`<span class="ovra-field__required" aria-hidden="true">*</span>` : null}
    </label>
    ${control}
    ${error
      ? html`<span class="ovra-field__error" id=${`${id}-error`}>${error}</span>`
      : hint
        ? html`<span class="ovra-field__hint" id=${`${id}-hint`}>${hint}</span>`
        : null}
  </div>`;
}
