// Chart.js from the vendored copy, drawn in the theme's colours.
import { html, useEffect, useRef, useState } from "../preact.js";
import { formatNumber } from "../format.js";

const CHART_SCRIPT = new URL("../../vendor/chart.js/chart.umd.js", import.meta.url).href;
let loading = null;

function cssVar(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

const SERIES = ["--blue", "--green", "--amber", "--red", "--violet", "--teal", "--pink", "--orange", "--lime"];

// The colours of a chart's series, in order, from the theme ("--blue", "--green" ...): nine
// distinct ones, and grey for the series named "기타" (the rest) wherever it stands. Given the
// labels, one colour per label; without them, the nine.
export function seriesColors(labels) {
  const colors = SERIES.map(cssVar);
  if (!labels) return colors;
  let next = 0;
  return labels.map((label) => (String(label).trim() === "기타" ? cssVar("--grey") : colors[next++ % colors.length]));
}

// Sets Chart.js defaults (text, grid, font) from the current theme; call again after a theme
// change and update the charts.
export function applyChartTheme(Chart) {
  Chart.defaults.color = cssVar("--text-muted");
  Chart.defaults.borderColor = cssVar("--border");
  Chart.defaults.font.family = cssVar("--font");
  Chart.defaults.font.size = Number.parseFloat(getComputedStyle(document.documentElement).fontSize) * 0.8571;
  return Chart;
}

// Loads Chart.js once (a classic script) and resolves with it, themed.
export function loadChart() {
  if (!loading) {
    loading = new Promise((resolve, reject) => {
      if (window.Chart) {
        resolve(window.Chart);
        return;
      }
      const script = document.createElement("script");
      script.src = CHART_SCRIPT;
      script.onload = () => resolve(window.Chart);
      script.onerror = () => reject(new Error("차트 라이브러리를 불러오지 못했습니다."));
      document.head.appendChild(script);
    }).then(applyChartTheme);
  }
  return loading;
}

// True once `ref`'s element has come on screen, and from then on. A page's charts below its
// first screen wait for it: Chart.js is long to read and each chart long to draw, and the first
// screen (and every page sharing the renderer) would wait for what nobody sees yet.
function useNearScreen(ref) {
  const [near, setNear] = useState(false);
  useEffect(() => {
    if (near || !ref.current) return undefined;
    if (typeof IntersectionObserver !== "function") {
      setNear(true);
      return undefined;
    }
    const observer = new IntersectionObserver((entries) => {
      if (!entries.some((entry) => entry.isIntersecting)) return;
      observer.disconnect();
      setNear(true);
    });
    observer.observe(ref.current);
    return () => observer.disconnect();
  }, [near]);
  return near;
}

// A chart with its title and unit, and the same numbers as a table one click away.
// items: [{label, count}] (the value under `valueKey`); `kind` "bar", "line" or "doughnut".
// `themeStamp` changes after a theme change, so the chart is drawn again in the new colours.
// The table shows the charted value, or the `columns` given ([{key, label, format}]).
export function ChartCard({ title, unit, items, kind = "bar", valueKey = "count", themeStamp = 0, emptyText = "표시할 자료가 없습니다.", columns = null }) {
  const canvas = useRef(null);
  const card = useRef(null);
  const near = useNearScreen(card);
  const [asTable, setAsTable] = useState(false);
  const [failed, setFailed] = useState("");
  const numbers = items.map((item) => Number(item?.[valueKey]) || 0);
  const labels = items.map((item) => String(item?.label ?? "").trim());
  const empty = numbers.every((value) => value === 0);
  const shownColumns = columns ?? [{ key: valueKey, label: unit, format: (value) => `${formatNumber(Number(value) || 0)}${unit}` }];
  useEffect(() => {
    if (asTable || empty || !near || !canvas.current) return undefined;
    let chart = null;
    let cancelled = false;
    loadChart()
      .then((Chart) => {
        if (cancelled) return;
        applyChartTheme(Chart);
        const colors = seriesColors(labels);
        chart = new Chart(canvas.current, {
          type: kind,
          data: {
            labels,
            datasets: [
              {
                label: `${title} (${unit})`,
                data: numbers,
                backgroundColor: kind === "doughnut" ? colors : colors[0],
                borderColor: kind === "line" ? colors[0] : undefined,
              },
            ],
          },
          options: {
            animation: false,
            maintainAspectRatio: false,
            // A doughnut's legend is the list below it, where long names wrap whole.
            plugins: { legend: { display: false }, title: { display: false } },
            scales: kind === "doughnut" ? {} : { y: { beginAtZero: true, ticks: { precision: 0 } } },
          },
        });
      })
      .catch((error) => setFailed(error.message));
    return () => {
      cancelled = true;
      chart?.destroy();
    };
  }, [JSON.stringify(items), asTable, themeStamp, empty, near]);
  let body;
  if (empty) body = html`<p class="muted ovra-chart__empty">${emptyText}</p>`;
  else if (asTable || failed)
    body = html`${failed ? html`<p class="muted">${failed}</p>` : null}
      <table class="ovra-chart__table">
        <thead>
          <tr><th scope="col">항목</th>${shownColumns.map((column) => html`<th scope="col" class="num" key=${column.key}>${column.label}</th>`)}</tr>
        </thead>
        <tbody>
          ${items.map(
            (item, index) => html`<tr key=${labels[index] || index}>
              <td>${labels[index]}</td>
              ${shownColumns.map((column) => html`<td class="num" key=${column.key}>${column.format(item?.[column.key])}</td>`)}
            </tr>`,
          )}
        </tbody>
      </table>`;
  else {
    const colors = kind === "doughnut" ? seriesColors(labels) : [];
    body = html`<div class="ovra-chart__canvas"><canvas ref=${canvas} role="img" aria-label=${`${title} (${unit})`}></canvas></div>
      ${kind === "doughnut"
        ? html`<ul class="ovra-chart__legend">
            ${labels.map(
              (label, index) => html`<li key=${label || index}>
                <span class="ovra-chart__swatch" style=${{ background: colors[index] }} aria-hidden="true"></span>
                <span class="ovra-chart__label">${label}</span>
              </li>`,
            )}
          </ul>`
        : null}`;
  }
  return html`<section class="ovra-card ovra-chart" aria-label=${title} ref=${card}>
    <div class="ovra-card__header">
      <h3>${title} <span class="muted ovra-chart__unit">(${unit})</span></h3>
      ${empty
        ? null
        : html`<button type="button" class="ovra-button ovra-button--text ovra-chart__toggle" onClick=${() => setAsTable(!asTable)}>
            ${asTable ? "차트로 보기" : "표로 보기"}
          </button>`}
    </div>
    ${body}
  </section>`;
}
