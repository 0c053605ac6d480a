// What a planner has typed into a form, held by the program in its memory for the window's life
// and never in the page's own storage: the pages' profile is persistent, so that would write a
// customer's data to disk in clear. A page reloaded after its renderer ended takes its form back.
// A draft is an object with the typed `values` and whatever else its form needs to open again.
import { useEffect, useRef } from "../preact.js";
import { callIfPresent } from "../bridge.js";

export function keepFormDraft(key, draft) {
  callIfPresent("keepFormDraft", key, JSON.stringify(draft)).catch(() => {});
}

export function dropFormDraft(key) {
  callIfPresent("keepFormDraft", key, "").catch(() => {});
}

// The draft kept under `key` when its values hold something typed, or null.
export async function takeFormDraft(key) {
  try {
    const draft = JSON.parse((await callIfPresent("takeFormDraft", key)) || "null");
    const values = draft?.values;
    if (!values || typeof values !== "object" || Array.isArray(values)) return null;
    return Object.values(values).some((value) => typeof value === "string" && value.trim()) ? draft : null;
  } catch {
    return null;
  }
}

// One form's draft on its page: the draft kept before the page's reload goes to `restore` once,
// and the kept one is dropped when `open` turns false (the form saved, cancelled or left).
export function useFormDraft(key, open, restore) {
  const wasOpen = useRef(open);
  const restoreRef = useRef(restore);
  restoreRef.current = restore;
  useEffect(() => {
    let live = true;
    takeFormDraft(key).then((draft) => {
      if (live && draft) restoreRef.current(draft);
    });
    return () => {
      live = false;
    };
  }, [key]);
  useEffect(() => {
    if (wasOpen.current && !open) dropFormDraft(key);
    wasOpen.current = open;
  }, [open]);
}
