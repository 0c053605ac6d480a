// The progress bar of long jobs: the two texts the native side sends and the share done.
import { html, useEffect, useState } from "../preact.js";
import { onProgress } from "../bridge.js";

// The latest progress report, or null; `clear()` hides it (call it when the job's answer comes).
export function useProgress() {
  const [progress, setProgress] = useState(null);
  useEffect(() => onProgress(setProgress), []);
  return [progress, () => setProgress(null)];
}

export function percentOf({ current, total }) {
  if (!(total > 0)) return null;
  return Math.max(0, Math.min(100, Math.round((current / total) * 100)));
}

export function ProgressBar({ progress }) {
  if (!progress) return null;
  const percent = percentOf(progress);
  const indeterminate = percent === null;
  return html`<div
    class=${`ovra-progress${indeterminate ? " is-indeterminate" : ""}`}
    role="progressbar"
    aria-valuemin="0"
    aria-valuemax="100"
    aria-valuenow=${indeterminate ? null : percent}
    aria-valuetext=${[progress.text, progress.sub].filter(Boolean).join(", ")}
  >
    <div class="ovra-progress__head">
      <span class="ovra-progress__text">${progress.text}</span>
      ${indeterminate ? null : html`<span class="ovra-progress__percent">${percent}%</span>`}
    </div>
    <div class="ovra-progress__track">
      <div class="ovra-progress__fill" style=${indeterminate ? null : { width: `${percent}%` }}></div>
    </div>
    ${progress.sub ? html`<div class="ovra-progress__sub">${progress.sub}</div>` : null}
  </div>`;
}
