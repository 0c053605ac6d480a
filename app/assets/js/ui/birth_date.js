// The birth date that opens protected record files (PDFs and medication workbooks): the
// dialog that asks for it and the native side's answers that mean it is needed or wrong.
import { html, useLayoutEffect, useRef, useState } from "../preact.js";
import { Modal } from "./modal.js";
import { birthDigits } from "../format.js";

// Files a password may keep shut: PDFs and medication workbooks.
export const isProtectable = (name) => /\.(pdf|xlsx?)$/i.test(String(name ?? ""));

export const PASSWORD_ERRORS = new Set([
  "PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요.",
  "투약이력 파일 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요.",
]);

// `pending`: {stage, birthDate, error, file}; the submit button waits while stage is "verifying".
export function BirthDateDialog({ pending, onSubmit, onCancel }) {
  const [value, setValue] = useState(pending.birthDate ?? "");
  const [error, setError] = useState("");
  const input = useRef(null);
  // A date that was tried and refused is selected, so that typing replaces it instead of running on.
  useLayoutEffect(() => {
    if (pending.stage === "need_birth") input.current?.select();
  }, [pending.stage]);
  const submit = (event) => {
    event.preventDefault();
    const digits = birthDigits(new FormData(event.currentTarget).get("birth_date") ?? value);
    if (!digits) {
      setError("생년월일을 1983-07-21 또는 19830721처럼 입력해 주세요.");
      return;
    }
    // The format error is over once a date is tried; the answer to it comes as pending.error.
    setError("");
    onSubmit(digits);
  };
  const footer = html`<button type="button" class="ovra-button" onClick=${onCancel}>취소</button>
    <button type="submit" form="ovra-birth-form" class="ovra-button ovra-button--primary" disabled=${pending.stage === "verifying"}>확인</button>`;
  return html`<${Modal} title="생년월일 입력" footer=${footer} onClose=${onCancel} busy=${pending.stage === "verifying"}>
    <form id="ovra-birth-form" class="ovra-form" onSubmit=${submit}>
      <p>${pending.file ? `${pending.file} 파일은 보호되어 있습니다. ` : ""}고객의 생년월일로 파일을 엽니다.</p>
      ${pending.error ? html`<p class="ovra-field__error" role="alert">${pending.error}</p>` : null}
      <label class="ovra-field">
        <span class="ovra-field__label">생년월일</span>
        <input class="ovra-input" name="birth_date" inputmode="numeric" maxlength="14" autocomplete="off" placeholder="예: 1983-07-21" value=${value} ref=${input} onInput=${(e) => setValue(e.currentTarget.value)} data-autofocus />
        ${error ? html`<span class="ovra-field__error">${error}</span>` : null}
      </label>
    </form>
  <//>`;
}
