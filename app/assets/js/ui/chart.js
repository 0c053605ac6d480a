// Chart.js from the vendored copy, drawn in the theme's colours.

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
