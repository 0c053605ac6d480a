// A long list in the page's own scroll: only the rows in view and a few beyond are in the
// document, so a result of thousands of rows lays out like one screen of them. Rows may be of
// any height: each is measured once drawn, and one not drawn yet counts at the mean of the
// first ones measured. What lies before and after the drawn rows is held by a spacer of their height.
// Rows are measured after the frame that shows them: the first frame is laid out once, by the
// engine, and a wrong guess only corrects a spacer off screen a frame later.
import { html, useEffect, useRef, useState } from "../preact.js";

const OVERSCAN = 6; // rows drawn beyond each edge of the window
const FIRST_GUESS = 44; // px, a row before any was measured

// The drawn range of `keys` (a row's key each, in order) for the window: {start, end, before,
// after} with the spacers' heights in px, and `body`, the ref of the element that holds the rows
// (a tbody) with the spacers as its first and last children when they are there. `kept`
// (key -> px), when given, keeps the measured rows beyond this list's life: a list drawn again
// with the same rows (another criteria of the same person) starts from their heights.
export function useWindowedRows(keys, kept = null, overscan = OVERSCAN) {
  const body = useRef(null);
  const own = useRef(null);
  if (!kept && !own.current) own.current = new Map();
  const heights = kept ?? own.current;
  const [range, setRange] = useState(() => ({ start: 0, end: 0 }));
  const [, setMeasured] = useState(0);

  // The height of a row not measured: the mean of the rows measured when the list first had
  // some, then kept, so that the rows above the window do not move while more are measured.
  const guessed = useRef(0);
  const mean = () => {
    if (guessed.current) return guessed.current;
    if (heights.size === 0) return FIRST_GUESS;
    let sum = 0;
    for (const value of heights.values()) sum += value;
    guessed.current = sum / heights.size;
    return guessed.current;
  };

  // The rows that the window shows, from the body's place on screen (the top of the list when
  // it is not drawn yet), and overscan rows beyond.
  const rangeInView = () => {
    const top = body.current ? -body.current.getBoundingClientRect().top : 0;
    const bottom = top + window.innerHeight;
    const guess = mean();
    let start = 0;
    let y = 0;
    while (start < keys.length) {
      const h = heights.get(keys[start]) ?? guess;
      if (y + h > top) break;
      y += h;
      start += 1;
    }
    let end = start;
    while (end < keys.length && y < bottom) {
      y += heights.get(keys[end]) ?? guess;
      end += 1;
    }
    return { start: Math.max(0, start - overscan), end: Math.min(keys.length, end + overscan) };
  };

  const latest = useRef(rangeInView);
  latest.current = rangeInView;
  const follow = () => {
    const next = latest.current();
    setRange((current) => (current.start === next.start && current.end === next.end ? current : next));
  };

  useEffect(() => {
    window.addEventListener("scroll", follow, { passive: true, capture: true });
    window.addEventListener("resize", follow);
    window.addEventListener("ovra:fontscale", follow);
    return () => {
      window.removeEventListener("scroll", follow, { capture: true });
      window.removeEventListener("resize", follow);
      window.removeEventListener("ovra:fontscale", follow);
    };
  }, []);

  // The first drawing of a list already draws about one screen of it.
  const shown = range.end > 0 && range.start < keys.length ? range : rangeInView();
  const start = Math.min(shown.start, keys.length);
  const end = Math.min(Math.max(shown.end, start), keys.length);

  // After each drawing is on screen: the drawn rows measured, and the range set again from where
  // the list now lies (a drawing that measured new heights draws once more with the spacers
  // corrected).
  useEffect(() => {
    const element = body.current;
    if (element) {
      let changed = false;
      let index = start;
      for (const row of element.children) {
        if (row.classList.contains("ovra-table__spacer")) continue;
        const key = keys[index];
        index += 1;
        if (key === undefined) break;
        const h = row.getBoundingClientRect().height;
        if (h > 0 && Math.abs((heights.get(key) ?? -1) - h) > 0.5) {
          heights.set(key, h);
          changed = true;
        }
      }
      if (changed) setMeasured((n) => n + 1);
    }
    follow();
  });

  const guess = mean();
  let before = 0;
  for (let i = 0; i < start; i += 1) before += heights.get(keys[i]) ?? guess;
  let after = 0;
  for (let i = end; i < keys.length; i += 1) after += heights.get(keys[i]) ?? guess;
  return { start, end, before, after, body };
}

// A table row holding `height` px of rows not drawn, across `columns` columns.
export function SpacerRow({ height, columns }) {
  if (!(height > 0)) return null;
  return html`<tr class="ovra-table__spacer" aria-hidden="true">
    <td colspan=${columns} style=${{ height: `${Math.round(height)}px` }}></td>
  </tr>`;
}
