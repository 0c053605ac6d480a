// The table of the pages: a filter box, sortable columns (text in code-point order, numbers and
// dates by value), a sticky header, and only the rows in view in the document, so 5,000 rows
// draw as fast as 50.
import { html, useEffect, useLayoutEffect, useMemo, useRef, useState } from "../preact.js";
import { compareCodePoints, formatDate, formatNumber, toDate } from "../format.js";
import { EmptyState } from "./states.js";

const OVERSCAN = 8;

// column: {key, label, type: "text"|"number"|"date", value(row), format(value, row), width, align,
// minWidth, drop}; widths in rem.
function cellValue(column, row) {
  return column.value ? column.value(row) : row[column.key];
}

function cellText(column, row) {
  const value = cellValue(column, row);
  if (column.format) return String(column.format(value, row) ?? "");
  if (value == null) return "";
  if (column.type === "number") return formatNumber(value);
  if (column.type === "date") return formatDate(value);
  return String(value);
}

function sortKey(column, row) {
  const value = cellValue(column, row);
  if (value == null || value === "") return null;
  if (column.type === "number") {
    const number = typeof value === "number" ? value : Number(String(value).replaceAll(",", ""));
    return Number.isFinite(number) ? number : null;
  }
  if (column.type === "date") return toDate(value)?.getTime() ?? null;
  return String(value);
}

const SURROGATE = /[\uD800-\uDFFF]/;

// Texts without surrogates compare the same in UTF-16 and in code points: the engine's own
// comparison then orders them, much faster than a character-by-character one.
function compareKeys(a, b, plain) {
  if (typeof a === "number" && typeof b === "number") return a - b;
  if (plain && typeof a === "string" && typeof b === "string") return a < b ? -1 : a > b ? 1 : 0;
  return compareCodePoints(a, b);
}

// Stable; empty values last in both directions; descending compares the other way round
// instead of reversing the ascending order, so equal rows keep their order.
export function sortRows(rows, column, direction) {
  const keyed = rows.map((row) => ({ row, key: sortKey(column, row) }));
  const plain = keyed.every((entry) => typeof entry.key !== "string" || !SURROGATE.test(entry.key));
  keyed.sort((x, y) => {
    if (x.key === null || y.key === null) return (x.key === null) - (y.key === null);
    const order = compareKeys(x.key, y.key, plain);
    return direction === "desc" ? -order : order;
  });
  return keyed.map((entry) => entry.row);
}

function normalizeQuery(text) {
  return String(text ?? "").normalize("NFC").trim().toLowerCase();
}

// Rows whose shown text in any column holds the query (case-insensitive, NFC).
export function filterRows(rows, columns, query) {
  const needle = normalizeQuery(query);
  if (!needle) return rows;
  return rows.filter((row) => columns.some((column) => normalizeQuery(cellText(column, row)).includes(needle)));
}

// A table too narrow for all its columns (a small screen, a large font) leaves out those with a
// `drop` rank, lowest first, until the rest fit: each at its width, a column without one at its
// minWidth (8rem when none). The page shows their values in the row's detail.
export function fittingColumns(columns, tableWidth, remPx) {
  if (!tableWidth || !columns.some((column) => column.drop)) return columns;
  const size = (column) => Number.parseFloat(column.width ?? column.minWidth ?? "8rem") * remPx;
  let total = columns.reduce((sum, column) => sum + size(column), 0);
  const left = new Set();
  for (const column of columns.filter((each) => each.drop).sort((a, b) => a.drop - b.drop)) {
    if (total <= tableWidth) break;
    left.add(column);
    total -= size(column);
  }
  return left.size ? columns.filter((column) => !left.has(column)) : columns;
}

function alignClass(column) {
  return column.align === "right" || (!column.align && column.type === "number") ? "num" : "";
}

export function DataTable({
  columns,
  rows,
  rowKey = "id",
  caption,
  filterPlaceholder = "검색",
  initialSort = null,
  onRowClick,
  selectedKey = null,
  empty = { title: "표시할 항목이 없습니다." },
  height = "fill",
}) {
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState(initialSort);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(600);
  const [rowHeight, setRowHeight] = useState(36);
  const [fillHeight, setFillHeight] = useState(null);
  const [tableWidth, setTableWidth] = useState(0);
  const scroller = useRef(null);
  const firstRow = useRef(null);

  const filtered = useMemo(() => filterRows(rows, columns, query), [rows, columns, query]);
  const sorted = useMemo(() => {
    const column = sort && columns.find((each) => each.key === sort.key);
    return column ? sortRows(filtered, column, sort.direction) : filtered;
  }, [filtered, columns, sort]);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (element && height === "fill") {
      // Down to the bottom of the window, less the page's bottom padding, never below 5 rows:
      // on a laptop's 768 pixels the page then needs no scroll of its own. Never taller than
      // its rows need either: a short list leaves no empty box above a pane placed below it.
      // Measured from the top of the document: a page scrolled to a pane below the table (a
      // detail, a form) must not make the table grow and push that pane away again.
      const top = element.getBoundingClientRect().top + window.scrollY;
      const room = Math.floor(window.innerHeight - top - 28);
      const table = element.querySelector(":scope > table");
      const needed = table ? Math.ceil(table.getBoundingClientRect().height) + element.offsetHeight - element.clientHeight : 0;
      const wanted = Math.min(Math.max(room, 5 * (rowHeight || 36)), needed || Infinity);
      if (wanted !== fillHeight) setFillHeight(wanted);
    }
    if (element) setViewport(element.clientHeight || 600);
    if (element && element.clientWidth !== tableWidth) setTableWidth(element.clientWidth);
    const measured = firstRow.current?.getBoundingClientRect().height;
    if (measured && Math.abs(measured - rowHeight) > 0.5) setRowHeight(measured);
  });

  useEffect(() => {
    const onScale = () => setRowHeight(0);
    const onResize = () => setFillHeight(null);
    window.addEventListener("ovra:fontscale", onScale);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("ovra:fontscale", onScale);
      window.removeEventListener("resize", onResize);
    };
  }, []);

  const step = rowHeight || 36;

  // A row selected from outside the list (a customer just added, a reminder's "고객 보기") is
  // scrolled to within the list, once, as soon as it is there: only the list's own box moves.
  // Off the drawn rows it is first brought near by its place, then fitted by its drawn box.
  const revealedKey = useRef(null);
  useLayoutEffect(() => {
    const element = scroller.current;
    if (selectedKey == null || revealedKey.current === selectedKey || !element) return;
    const index = sorted.findIndex((row) => row[rowKey] === selectedKey);
    if (index < 0) return;
    const row = element.querySelector("tbody tr.is-selected");
    if (!row) {
      element.scrollTop = Math.max(0, index * step - element.clientHeight / 2);
      return;
    }
    revealedKey.current = selectedKey;
    const box = element.getBoundingClientRect();
    const header = element.querySelector("thead")?.getBoundingClientRect().height ?? 0;
    const top = box.top + element.clientTop + header;
    // The list's box may reach below the window (it keeps room for 15 rows): the row is fitted
    // into the part of the box on screen.
    const bottom = Math.min(box.top + element.clientTop + element.clientHeight, window.innerHeight);
    const drawn = row.getBoundingClientRect();
    if (drawn.top < top) element.scrollTop -= top - drawn.top;
    else if (drawn.bottom > bottom) element.scrollTop += drawn.bottom - bottom;
  });
  const start = Math.max(0, Math.floor(scrollTop / step) - OVERSCAN);
  const end = Math.min(sorted.length, Math.ceil((scrollTop + viewport) / step) + OVERSCAN);
  const visible = sorted.slice(start, end);

  const remPx = Number.parseFloat(getComputedStyle(document.documentElement).fontSize) || 14;
  const shown = fittingColumns(columns, tableWidth, remPx);

  const toggleSort = (column) => {
    setSort((current) =>
      current?.key === column.key
        ? { key: column.key, direction: current.direction === "asc" ? "desc" : "asc" }
        : { key: column.key, direction: "asc" },
    );
  };

  const header = shown.map((column) => {
    const active = sort?.key === column.key;
    const ariaSort = active ? (sort.direction === "asc" ? "ascending" : "descending") : "none";
    return html`<th key=${column.key} class=${alignClass(column)} style=${column.width ? { width: column.width } : null} aria-sort=${ariaSort} scope="col">
      <button type="button" class="ovra-table__sort" onClick=${() => toggleSort(column)}>
        <span>${column.label}</span>
        <span class="ovra-table__sort-mark" aria-hidden="true">${active ? (sort.direction === "asc" ? "▲" : "▼") : ""}</span>
      </button>
    </th>`;
  });

  const body = visible.map((row, index) => {
    const key = row[rowKey] ?? start + index;
    const classes = [onRowClick ? "is-clickable" : "", key === selectedKey ? "is-selected" : ""].join(" ").trim();
    return html`<tr
      key=${key}
      ref=${index === 0 ? firstRow : null}
      class=${classes || null}
      tabindex=${onRowClick ? "0" : null}
      onClick=${onRowClick ? () => onRowClick(row) : null}
      onKeyDown=${onRowClick ? (event) => event.key === "Enter" && onRowClick(row) : null}
    >
      ${shown.map((column) => html`<td key=${column.key} class=${alignClass(column)} title=${cellText(column, row)}>${cellText(column, row)}</td>`)}
    </tr>`;
  });

  const total = rows.length;
  // A search counts the rows it shows first: the total alone above "검색 결과가 없습니다." reads
  // as if they were there.
  const count = query ? `검색 결과 ${formatNumber(sorted.length)}건 (전체 ${formatNumber(total)}건)` : `전체 ${formatNumber(total)}건`;

  return html`<div class="ovra-table">
    <div class="ovra-table__toolbar">
      <input
        class="ovra-input ovra-table__filter"
        type="search"
        placeholder=${filterPlaceholder}
        aria-label=${filterPlaceholder}
        value=${query}
        onInput=${(event) => {
          setQuery(event.currentTarget.value);
          setScrollTop(0);
          if (scroller.current) scroller.current.scrollTop = 0;
        }}
      />
      <span class="ovra-table__count" aria-live="polite">${count}</span>
    </div>
    <div class="ovra-table__scroll" ref=${scroller} style=${{ height: height === "fill" ? (fillHeight ? `${fillHeight}px` : "60vh") : height }} onScroll=${(event) => setScrollTop(event.currentTarget.scrollTop)}>
      ${sorted.length === 0
        ? html`<${EmptyState} ...${query ? { title: "검색 결과가 없습니다.", message: "다른 검색어로 찾아보세요." } : empty} />`
        : html`<table aria-rowcount=${sorted.length}>
            ${caption ? html`<caption class="visually-hidden">${caption}</caption>` : null}
            <thead>
              <tr>${header}</tr>
            </thead>
            <tbody>
              ${start > 0 ? html`<tr class="ovra-table__spacer" aria-hidden="true"><td colspan=${shown.length} style=${{ height: `${start * step}px` }}></td></tr>` : null}
              ${body}
              ${end < sorted.length
                ? html`<tr class="ovra-table__spacer" aria-hidden="true"><td colspan=${shown.length} style=${{ height: `${(sorted.length - end) * step}px` }}></td></tr>`
                : null}
            </tbody>
          </table>`}
    </div>
  </div>`;
}
