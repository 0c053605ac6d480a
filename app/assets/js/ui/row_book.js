// A page's own list of rows kept with the bridge (the schedules and the activities): the rows
// asked for with a time-out, one row selected, the form for adding or changing one with its
// save waiting for the answer with its draft kept by the program, and one row's details as label
// and value.
import { html, useEffect, useMemo, useRef, useState } from "../preact.js";
import { call, on, onPageShow, onToast } from "../bridge.js";
import { showToast } from "./toast.js";
import { EmptyState, ErrorState } from "./states.js";
import { keepFormDraft, useFormDraft } from "./form_draft.js";

const text = (value) => (value == null ? "" : String(value).trim());

// Named time-outs of one component, all ended when it goes.
export function useTimers() {
  const timers = useRef({});
  useEffect(() => () => Object.values(timers.current).forEach(clearTimeout), []);
  return useMemo(
    () => ({
      later(name, ms, fn) {
        clearTimeout(timers.current[name]);
        timers.current[name] = setTimeout(fn, ms);
      },
      settle(name) {
        clearTimeout(timers.current[name]);
      },
    }),
    [],
  );
}

// book: {listSlot, listAction, addSlot, updateSlot, addedAction, updatedAction, deletedAction,
// loadTimeoutMs, saveTimeoutMs, loadFailed (the words of a late answer), loadToast (the prefix
// of the load failure's toast), saveToasts (the prefixes that end a save), onAdded (payload),
// draftKey (the form's draft with the program: {id, values}, id "" for a new row)}.
export function useRowBook(book) {
  const [rows, setRows] = useState(null);
  const [loadError, setLoadError] = useState("");
  const [selectedId, setSelectedId] = useState(null);
  const [mode, setMode] = useState("view");
  const [saving, setSaving] = useState(false);
  const { later, settle } = useTimers();
  // A draft kept before the page's reload opens its form again: the add form, or the edit form
  // of its row once the rows have come.
  const [draft, setDraft] = useState(null);
  useFormDraft(book.draftKey, mode !== "view", (kept) => {
    const id = text(kept.id);
    setDraft(kept);
    setSelectedId(id || null);
    setMode(id ? "edit" : "add");
  });
  useEffect(() => {
    if (mode === "view") setDraft(null);
  }, [mode]);
  // The values a form of row `id` ("" for a new one) opens with from the draft, or null.
  const formDraft = (id) => (draft && text(draft.id) === text(id) ? draft.values : null);
  const keepDraft = (id, values) => keepFormDraft(book.draftKey, { id: text(id), values });

  const refresh = () => {
    later("load", book.loadTimeoutMs, () => setLoadError(book.loadFailed));
    call(book.listSlot).catch(() => {});
  };
  const stopSaving = () => {
    settle("save");
    setSaving(false);
  };

  useEffect(() => {
    const offs = [
      on(book.listAction, (payload) => {
        settle("load");
        setLoadError("");
        setRows(Array.isArray(payload) ? payload : []);
      }),
      on(book.addedAction, (payload) => {
        stopSaving();
        setMode("view");
        if (payload && typeof payload === "object") {
          setSelectedId(text(payload.id) || null);
          book.onAdded?.(payload);
        }
        refresh();
      }),
      on(book.updatedAction, () => {
        stopSaving();
        setMode("view");
        refresh();
      }),
      on(book.deletedAction, (payload, { text: id }) => {
        setSelectedId((current) => (current === text(id) ? null : current));
        setMode("view");
        refresh();
      }),
      onToast((message, level) => {
        if (level !== "error") return;
        if (book.saveToasts.some((prefix) => message.startsWith(prefix))) stopSaving();
        if (message.startsWith(book.loadToast)) {
          settle("load");
          setLoadError(message);
        }
      }),
      onPageShow(refresh),
    ];
    refresh();
    return () => offs.forEach((off) => off());
  }, []);

  const list = rows ?? [];
  const selected = useMemo(() => list.find((row) => text(row.id) === selectedId) ?? null, [list, selectedId]);

  const save = (data) => {
    setSaving(true);
    later("save", book.saveTimeoutMs, () => {
      setSaving(false);
      showToast("저장 응답이 늦어지고 있습니다. 목록을 새로 고쳐 저장되었는지 확인하세요.", "warning");
      refresh();
    });
    const done = mode === "edit" && selectedId ? call(book.updateSlot, selectedId, data) : call(book.addSlot, data);
    done.catch(() => stopSaving());
  };
  const retry = () => {
    setLoadError("");
    refresh();
  };
  return { rows, list, loadError, refresh, retry, selectedId, setSelectedId, selected, mode, setMode, saving, save, formDraft, keepDraft };
}

// The list's place before its rows came: the failure with a retry, or the loading words.
export function RowsPending({ book, icon, failedTitle, loadingTitle }) {
  if (book.loadError) return html`<${ErrorState} title=${failedTitle} message=${book.loadError} onRetry=${book.retry} />`;
  return html`<${EmptyState} icon=${icon} title=${loadingTitle} />`;
}

// A form's values, with the latest ones at hand when it is sent in the same tick; `onChange`
// hears each change with all of them.
export function useFormValues(initial, onChange) {
  const [values, setValues] = useState(initial);
  const latest = useRef(values);
  const update = (name, value) => {
    latest.current = { ...latest.current, [name]: value };
    setValues(latest.current);
    onChange?.(latest.current);
  };
  return { values, update, latest };
}

// The form's cancel and send buttons: "등록" for a new row, "저장" for a change.
export function FormActions({ editing, saving, onCancel }) {
  return html`<div class="ovra-form__actions">
    <button type="button" class="ovra-button" onClick=${onCancel}>취소</button>
    <button type="submit" class="ovra-button ovra-button--primary" disabled=${saving}>${saving ? "저장 중..." : editing ? "저장" : "등록"}</button>
  </div>`;
}

// One row's details: [label, value] pairs, "-" for an empty value.
export function InfoRows({ items, className }) {
  return html`<dl class=${`ovra-info ${className}`}>
    ${items.map(([label, value]) => html`<div key=${label} class=${`ovra-info__row ${className}__row`}><dt>${label}</dt><dd>${value || "-"}</dd></div>`)}
  </dl>`;
}
