// Line icons drawn for Ovra (24×24, stroke = currentColor). An icon always stands beside a
// word or carries a label; alone it is hidden from screen readers.
import { html } from "../preact.js";

const SHAPES = {
  home: ["M3 10.5 12 3l9 7.5V20a1 1 0 0 1-1 1h-5v-6h-6v6H4a1 1 0 0 1-1-1z"],
  user: [{ c: [12, 8, 4] }, "M4 21c0-4 3.6-7 8-7s8 3 8 7"],
  users: [{ c: [9, 8, 4] }, "M2 20c0-3.3 3.1-6 7-6s7 2.7 7 6", "M16 4.5a3.5 3.5 0 0 1 0 7", "M18 14c2.4.6 4 2.6 4 5"],
  calendar: [{ r: [3, 5, 18, 16, 2] }, "M3 10h18", "M8 3v4", "M16 3v4"],
  briefcase: [{ r: [3, 7, 18, 13, 2] }, "M9 7V5a2 2 0 0 1 2-2h2a2 2 0 0 1 2 2v2", "M3 13h18"],
  bell: ["M6 9a6 6 0 0 1 12 0c0 6 3 7 3 7H3s3-1 3-7", "M10 20a2 2 0 0 0 4 0"],
  file: ["M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z", "M14 3v5h5", "M9 13h6", "M9 17h6"],
  shield: ["M12 3 4 6v6c0 5 3.5 8 8 9 4.5-1 8-4 8-9V6z", "M9 12l2 2 4-4"],
  umbrella: ["M3 12a9 9 0 0 1 18 0z", "M12 12v6a2 2 0 0 1-4 0"],
  layers: ["M12 3 2 8l10 5 10-5z", "M2 13l10 5 10-5"],
  sparkles: ["M12 3l1.8 4.7 4.7 1.8-4.7 1.8L12 16l-1.8-4.7-4.7-1.8 4.7-1.8z", "M19 15l.8 2.2 2.2.8-2.2.8L19 21l-.8-2.2-2.2-.8 2.2-.8z"],
  chart: ["M3 21h18", "M6 17v-5", "M11 17V7", "M16 17v-8", "M21 17V4"],
  sliders: ["M4 6h10", "M18 6h2", { c: [16, 6, 2] }, "M4 12h4", "M12 12h8", { c: [10, 12, 2] }, "M4 18h12", { c: [18, 18, 2] }],
  megaphone: ["M3 10v4a1 1 0 0 0 1 1h3l7 4V5L7 9H4a1 1 0 0 0-1 1z", "M18 9a4 4 0 0 1 0 6"],
  message: ["M4 5h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H9l-5 4V6a1 1 0 0 1 1-1z", "M8 10h8", "M8 13h5"],
  book: ["M4 4.5A1.5 1.5 0 0 1 5.5 3H20v15H5.5A1.5 1.5 0 0 0 4 19.5z", "M4 19.5A1.5 1.5 0 0 0 5.5 21H20v-3"],
  logout: ["M15 4h3a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-3", "M10 17l5-5-5-5", "M15 12H4"],
  upload: ["M12 15V4", "M7 9l5-5 5 5", "M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4"],
  alert: [{ c: [12, 12, 9] }, "M12 7.5v5.5", "M12 16.5v.5"],
  inbox: ["M3 13l3-8h12l3 8", "M3 13v6a1 1 0 0 0 1 1h16a1 1 0 0 0 1-1v-6h-5l-1 2h-6l-1-2z"],
  search: [{ c: [11, 11, 7] }, "M20 20l-4-4"],
  arrow: ["M5 12h14", "M13 6l6 6-6 6"],
  close: ["M6 6l12 12", "M18 6 6 18"],
  external: ["M14 4h6v6", "M20 4l-9 9", "M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"],
  chevron: ["M6 9l6 6 6-6"],
  refresh: ["M20 11a8 8 0 1 0-2.3 5.7", "M20 4v7h-7"],
};

function shape(part, index) {
  if (typeof part === "string") return html`<path key=${index} d=${part} />`;
  if (part.c) return html`<circle key=${index} cx=${part.c[0]} cy=${part.c[1]} r=${part.c[2]} />`;
  const [x, y, width, height, rx] = part.r;
  return html`<rect key=${index} x=${x} y=${y} width=${width} height=${height} rx=${rx} />`;
}

export function Icon({ name, label, className = "" }) {
  const parts = SHAPES[name] ?? SHAPES.file;
  return html`<svg
    class=${`ovra-icon ${className}`}
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    stroke-width="1.8"
    stroke-linecap="round"
    stroke-linejoin="round"
    role=${label ? "img" : null}
    aria-label=${label || null}
    aria-hidden=${label ? null : "true"}
  >
    ${parts.map(shape)}
  </svg>`;
}
