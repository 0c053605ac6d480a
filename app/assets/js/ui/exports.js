// Ways out of a page: the CSV of a stored data set (the window asks where it goes), the table
// a page shows (into the downloads folder, then shown in the file manager) and a report as A4
// pages in the preview window. The native side answers each with its own success or failure toast.
import { html } from "../preact.js";
import { call, navigate } from "../bridge.js";
import { showToast } from "./toast.js";

const NOT_STARTED = "잠시 뒤 다시 시도해 주세요.";

// "customers", "schedules", "activities" or "records".
export function exportData(dataType) {
  return navigate(`export:${dataType}`).catch(() => showToast(`CSV 내보내기를 시작하지 못했습니다. ${NOT_STARTED}`, "error"));
}

export function ExportButton({ dataType, label = "CSV 내보내기", disabled = false }) {
  return html`<button type="button" class="ovra-button" data-export=${dataType} disabled=${disabled} onClick=${() => exportData(dataType)}>
    ${label}
  </button>`;
}

// `fields` in column order, `rows` keyed by them, `filenameParts` naming the file.
export function exportTable(fields, rows, filenameParts) {
  return call("exportRecordsScreenCsv", { fields, rows, filename_parts: filenameParts }).catch(() =>
    showToast(`CSV 내보내기를 시작하지 못했습니다. ${NOT_STARTED}`, "error"),
  );
}

// A whole document of one element of this page: its markup with this page's style sheets, on
// white paper. The preview resolves the style sheets against the pages' folder.
export function reportDocument(title, element) {
  const styles = styleSheetLinks();
  const body = printableMarkup(element);
  return `<!doctype html>
<html lang="ko" data-theme="light">
  <head>
    <meta charset="utf-8" />
    <title>${escapeText(title)}</title>
    ${styles}
  </head>
  <body>
    ${body}
  </body>
</html>`;
}

// This page's style sheets as link elements, for a document printed from its markup.
export function styleSheetLinks() {
  return [...document.querySelectorAll('link[rel="stylesheet"]')]
    .map((link) => link.getAttribute("href"))
    .filter(Boolean)
    .map((href) => `<link rel="stylesheet" href="${escapeAttribute(href)}" />`)
    .join("\n    ");
}

// The element's markup as paper shows it ("" for none).
export function printableMarkup(element) {
  return element ? printable(element).outerHTML : "";
}

// The element as paper shows it: the page's own controls (buttons, fields, hidden copy texts)
// are left out; a sortable column keeps its title.
function printable(element) {
  const copy = element.cloneNode(true);
  for (const control of copy.querySelectorAll("button, input, select, textarea, [hidden]")) {
    if (!control.closest("th")) control.remove();
  }
  return copy;
}

export function previewA4(title, element, orientation = "portrait") {
  if (!element || !element.textContent.trim()) {
    showToast("미리 볼 내용이 없습니다. 결과가 나온 뒤 다시 눌러 주세요.", "error");
    return Promise.resolve();
  }
  return call("previewHtmlPdf", title, reportDocument(title, element), orientation, "light").catch(() =>
    showToast(`A4 미리보기를 열지 못했습니다. ${NOT_STARTED}`, "error"),
  );
}

export function PreviewButton({ title, target, orientation = "portrait", disabled = false }) {
  return html`<button type="button" class="ovra-button" data-a4-preview disabled=${disabled} onClick=${() => previewA4(title, target(), orientation)}>
    A4 미리보기
  </button>`;
}

function escapeText(value) {
  return String(value ?? "")
    .replaceAll("&", "&amp;")
    .replaceAll("<", "&lt;")
    .replaceAll(">", "&gt;");
}

function escapeAttribute(value) {
  return escapeText(value).replaceAll('"', "&quot;");
}
