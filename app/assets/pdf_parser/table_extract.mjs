// Record tables from one PDF's text pieces and ruling lines, page by page.
//
// The same rules as the program's own reader: edges within 3 points snap together and join,
// their crossings make cell corners, cells sharing corners make a table; a cell's text is
// the pieces whose centre lies inside it, laid out in lines joined with "\n" (each break marked
// with what the printed text has there, see cellLineBreak). Each table's
// first row is its header (the first two rows when more than 0.4 of the first is empty);
// a table at the top of a page whose first row shares no name with the previous header and
// has as many cells continues that table; tables are stacked by column name.

const SETTINGS = {
  snap: 3,
  join: 3,
  intersection: 3,
  edgeMinLength: 3,
  xTolerance: 3,
  yTolerance: 3,
};

const WS = /^[\s\u00a0\u3000]+|[\s\u00a0\u3000]+$/g;
const trim = (text) => text.replace(WS, '');
const isSpace = (text) => /^[\s\u00a0\u3000]*$/.test(text);
// Hangul, kana, ideographs and full-width forms: glyphs about one em wide in any font.
const FULL_WIDTH = /^[\u1100-\u11ff\u3040-\u30ff\u3130-\u318f\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7a3\uf900-\ufaff\uff01-\uff60]$/;
export const isFullWidth = (text) => FULL_WIDTH.test(text);

function snap(group, tolerance) {
  group.sort((a, b) => a.pos - b.pos);
  let i = 0;
  while (i < group.length) {
    let j = i + 1;
    while (j < group.length && group[j].pos - group[j - 1].pos <= tolerance) j++;
    let sum = 0;
    for (let k = i; k < j; k++) sum += group[k].pos;
    const mean = sum / (j - i);
    for (let k = i; k < j; k++) group[k].pos = mean;
    i = j;
  }
}

function join(edges, tolerance) {
  edges.sort((a, b) => {
    if (a.horizontal !== b.horizontal) return a.horizontal ? -1 : 1;
    if (a.pos !== b.pos) return a.pos - b.pos;
    return a.start - b.start;
  });
  const out = [];
  for (const e of edges) {
    const last = out[out.length - 1];
    if (last && last.horizontal === e.horizontal && last.pos === e.pos && e.start <= last.end + tolerance) {
      last.end = Math.max(last.end, e.end);
      continue;
    }
    out.push({ ...e });
  }
  return out;
}

// The widest gap after `prev` that reads as no space. Where the producer draws every word space
// as a glyph (`spacesDrawn`), half an em: LibreOffice Draw sets its text runs 0.19-0.32 em apart
// where the script changes (Latin letters, digits or signs beside Hangul), wider than some
// fonts' space (Noto Sans CJK's is 0.224 em), and leaves a gap only where words stood farther
// apart (1.2 em and more). Where the page draws the space glyph of a piece's font (`space`, its
// advance in ems), 0.98 of that space: in NanumGothic (0.28 em) Draw's runs of one word stand a
// little less than a space apart. Otherwise more than 0.23 of the pieces' height (a narrow
// space is a quarter), however small the font; 0.25 between a full-width piece and another,
// above the gap some layouts set between Latin and Korean text; at most xTolerance.
function wordGap(prev, p) {
  const em = prev.bottom - prev.top;
  if (prev.spacesDrawn && p.spacesDrawn) return 0.5 * em;
  const space = prev.space > 0 && p.space > 0 ? Math.min(prev.space, p.space) : Math.max(prev.space || 0, p.space || 0);
  if (space > 0) return 0.98 * space * em;
  const across = isFullWidth(prev.text.at(-1) ?? '') !== isFullWidth(p.text.at(0) ?? '');
  return Math.min(SETTINGS.xTolerance, (across ? 0.25 : 0.23) * em);
}

// Whether a blank piece of a line stands for no word space, as the program's own reader tells
// it: an inked piece beside it begins under its first half, or the inked pieces before and after
// it share a baseline it does not. iText draws a paragraph's space after as a blank glyph that far
// below the paragraph's last line, at the line's left edge (in its middle when centred), close
// enough to join the line. A blank that begins inside a piece's box is a word space still: some
// fonts declare glyphs wider than they are set.
function strayBlank(blank, before, after) {
  const height = (p) => (p ? p.bottom - p.top : 0);
  const em = Math.max(height(blank), height(before), height(after));
  const near = 0.05 * em;
  const beginsUnder = (p) => p && p.x0 > blank.x0 - 0.01 * em && p.x0 < (blank.x0 + blank.x1) / 2;
  if (beginsUnder(before) || beginsUnder(after)) return true;
  return Boolean(before && after) && Math.abs(before.bottom - after.bottom) <= near &&
    Math.abs(blank.bottom - before.bottom) > near;
}

const HANGUL = /^[\uac00-\ud7a3]$/;

// What a cell's text has where one of its lines ends and the next begins: a blank the PDF draws
// keeps it (" \n"); Korean letters on both sides run on as one word, and so does a word cut at the
// cell's edge, where the next line's first glyph would not have fitted in the room left (the
// right padding taken as the smallest left one of its lines: "\n"); any other break stands where
// the producer wrapped at a blank it did not draw ("\n "). Lines are trimmed, so no other text
// holds a line feed beside a blank.
function cellLineBreak(before, after, cell, pad) {
  if (before.blankEnd) return ' \n';
  if (!before.last || !after.first) return '\n';
  if (HANGUL.test(before.last.text.at(-1) ?? '') && HANGUL.test(after.first.text.at(0) ?? '')) return '\n';
  const room = cell.x1 - pad - before.last.x1;
  if (after.first.x1 - after.first.x0 > room) return '\n';
  return '\n ';
}

// Pieces: {text, x0, top, x1, bottom, space, spacesDrawn}. Lines top to bottom, pieces left to right, a
// space where two pieces lie farther apart than wordGap. Given the `cell` ({x0, x1}) whose pieces
// these are, each line break tells what the printed text has there (cellLineBreak).
export function layoutText(pieces, cell = null) {
  // Lines by baseline (the box bottom), as the program's own reader groups them.
  const sorted = [...pieces].sort((a, b) => a.bottom - b.bottom);
  const lines = [];
  let lastBottom = 0;
  for (const p of sorted) {
    if (!lines.length || p.bottom - lastBottom > SETTINGS.yTolerance) lines.push([]);
    lines[lines.length - 1].push(p);
    lastBottom = p.bottom;
  }
  const laid = lines.map((line) => {
    line.sort((a, b) => a.x0 - b.x0);
    // The inked piece after each position.
    const nextInked = new Array(line.length + 1).fill(null);
    for (let k = line.length - 1; k >= 0; k--) nextInked[k] = isSpace(line[k].text) ? nextInked[k + 1] : line[k];
    let text = '';
    let prev = null;
    let first = null;
    let last = null;
    for (const [k, p] of line.entries()) {
      const blank = isSpace(p.text);
      if (blank && strayBlank(p, last, nextInked[k + 1])) continue;
      if (!blank) {
        first ??= p;
        last = p;
      }
      if (prev && !isSpace(p.text.at(0) ?? '') && !isSpace(prev.text.at(-1) ?? '') && p.x0 > prev.x1 + wordGap(prev, p)) {
        text += ' ';
      }
      text += p.text;
      prev = p;
    }
    const trimmed = trim(text);
    return { text: trimmed, blankEnd: Boolean(trimmed) && isSpace(text.at(-1) ?? ''), first, last };
  });
  if (!cell) return laid.map((l) => l.text).join('\n');
  const lefts = laid.filter((l) => l.first).map((l) => l.first.x0 - cell.x0);
  const pad = Math.max(0, Math.min(...lefts));
  return laid.map((l, li) => (li ? cellLineBreak(laid[li - 1], l, cell, pad) : '') + l.text).join('');
}

const key = (x, y) => `${x}|${y}`;

// A page break cuts the cells that go on over the next page: their side there has no rule.
// Where the rest of the row has one, it is drawn on to the cut cell's sides (from its nearest
// end that stands on a vertical rule); where the whole row lacks it, vertical rules ending
// open on one line are joined there.
function closeCutCells(edges, tol) {
  const near = (a, b) => Math.abs(a - b) <= tol;
  const crossed = (x, y) => edges.some((h) => h.horizontal && near(h.pos, y) && x >= h.start - tol && x <= h.end + tol);
  const stands = (x, y) => edges.some((v) => !v.horizontal && near(v.pos, x) && v.start <= y + tol && v.end >= y - tol);
  const open = [];
  for (const v of edges) {
    if (v.horizontal) continue;
    for (const y of [v.start, v.end]) if (!crossed(v.pos, y)) open.push({ x: v.pos, y });
  }
  const added = [];
  for (const end of open) {
    let best = null;
    let bestGap = 0;
    for (const h of edges) {
      if (!h.horizontal || !near(h.pos, end.y)) continue;
      const gap = h.start > end.x ? h.start - end.x : h.end < end.x ? end.x - h.end : -1;
      if (gap > 0 && (!best || gap < bestGap) && stands(h.start > end.x ? h.start : h.end, h.pos)) {
        best = h;
        bestGap = gap;
      }
    }
    if (best) {
      best.start = Math.min(best.start, end.x);
      best.end = Math.max(best.end, end.x);
      continue;
    }
    // The leftmost open end of its line draws the rule to the rightmost.
    const line = open.filter((other) => near(other.y, end.y));
    const right = Math.max(...line.map((other) => other.x));
    if (line.every((other) => other.x >= end.x) && right > end.x) {
      added.push({ horizontal: true, pos: end.y, start: end.x, end: right });
    }
  }
  edges.push(...added);
}

// Tables of one page: each a list of rows, each a list of cells (null where a merged cell
// covers the position), their line breaks marked as cellLineBreak tells.
export function findTables(pieces, inputEdges) {
  let edges = inputEdges.filter((e) => e.end - e.start >= 0).map((e) => ({ ...e }));
  snap(edges.filter((e) => e.horizontal), SETTINGS.snap);
  snap(edges.filter((e) => !e.horizontal), SETTINGS.snap);
  edges = join(edges, SETTINGS.join).filter((e) => e.end - e.start >= SETTINGS.edgeMinLength);
  closeCutCells(edges, SETTINGS.intersection);

  const tol = SETTINGS.intersection;
  const crossings = new Map();
  edges.forEach((v, vi) => {
    if (v.horizontal) return;
    edges.forEach((h, hi) => {
      if (!h.horizontal) return;
      if (v.start <= h.pos + tol && v.end >= h.pos - tol && v.pos >= h.start - tol && v.pos <= h.end + tol) {
        const k = key(v.pos, h.pos);
        if (!crossings.has(k)) crossings.set(k, { x: v.pos, y: h.pos, v: new Set(), h: new Set() });
        crossings.get(k).v.add(vi);
        crossings.get(k).h.add(hi);
      }
    });
  });
  const share = (a, b) => [...a].some((x) => b.has(x));
  const points = [...crossings.values()].sort((a, b) => (a.x !== b.x ? a.x - b.x : a.y - b.y));
  const cells = [];
  points.forEach((pt, i) => {
    const below = [];
    const right = [];
    for (let j = i + 1; j < points.length; j++) {
      if (points[j].x === pt.x) below.push(points[j]);
      if (points[j].y === pt.y) right.push(points[j]);
    }
    right.sort((a, b) => a.x - b.x);
    for (const b of below) {
      if (!share(pt.v, b.v)) continue;
      for (const r of right) {
        if (!share(pt.h, r.h)) continue;
        const br = crossings.get(key(r.x, b.y));
        if (br && share(br.v, r.v) && share(br.h, b.h)) {
          cells.push({ x0: pt.x, top: pt.y, x1: r.x, bottom: b.y });
          return;
        }
      }
    }
  });

  const corners = (c) => [key(c.x0, c.top), key(c.x0, c.bottom), key(c.x1, c.top), key(c.x1, c.bottom)];
  const byCorner = new Map();
  cells.forEach((c, i) => {
    for (const k of corners(c)) {
      if (!byCorner.has(k)) byCorner.set(k, []);
      byCorner.get(k).push(i);
    }
  });
  const tableOf = new Array(cells.length).fill(-1);
  let groups = [];
  cells.forEach((_, i) => {
    if (tableOf[i] >= 0) return;
    const id = groups.length;
    groups.push([]);
    const stack = [i];
    tableOf[i] = id;
    while (stack.length) {
      const k = stack.pop();
      groups[id].push(k);
      for (const corner of corners(cells[k])) {
        for (const n of byCorner.get(corner)) {
          if (tableOf[n] < 0) {
            tableOf[n] = id;
            stack.push(n);
          }
        }
      }
    }
  });
  groups = groups.filter((g) => g.length >= 2);
  const corner = (g) => g.reduce((best, k) => {
    const c = cells[k];
    return c.top < best[0] || (c.top === best[0] && c.x0 < best[1]) ? [c.top, c.x0] : best;
  }, [Infinity, Infinity]);
  const order = groups.map((g) => [corner(g), g]);
  order.sort((a, b) => (a[0][0] !== b[0][0] ? a[0][0] - b[0][0] : a[0][1] - b[0][1]));

  // A piece lies in the cell its middle lies in. A page has thousands of pieces and hundreds of
  // cells: the pieces are ordered by the height of their middle once, and a cell looks only at
  // those of its band, taken in the page's order.
  const middles = [];
  pieces.forEach((p, i) => {
    const v = (p.top + p.bottom) / 2;
    if (!Number.isNaN(v)) middles.push({ v, h: (p.x0 + p.x1) / 2, i });
  });
  middles.sort((a, b) => a.v - b.v || a.i - b.i);
  const piecesIn = (c) => {
    let lo = 0;
    let hi = middles.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (middles[mid].v < c.top) lo = mid + 1;
      else hi = mid;
    }
    // The band holds those whose middle lies between the cell's top and bottom.
    const found = [];
    for (let j = lo; j < middles.length && middles[j].v < c.bottom; j++) {
      const { h, i } = middles[j];
      if (h >= c.x0 && h < c.x1) found.push(i);
    }
    return found.sort((a, b) => a - b).map((i) => pieces[i]);
  };
  return order.map(([, g]) => {
    const xs = [...new Set(g.map((k) => cells[k].x0))].sort((a, b) => a - b);
    const tops = [...new Set(g.map((k) => cells[k].top))].sort((a, b) => a - b);
    const at = new Map();
    for (const m of g) {
      const k = key(cells[m].top, cells[m].x0);
      if (!at.has(k)) at.set(k, m);
    }
    return tops.map((top) => xs.map((x) => {
      const k = at.get(key(top, x));
      if (k === undefined) return null;
      return layoutText(piecesIn(cells[k]), cells[k]);
    }));
  });
}

// A line break is no blank in a name, unless the name's line ends in one the PDF draws.
const headerName = (cell) => (cell == null ? '' : trim(String(cell).replace(/\n ?/g, '')));

// Stacks tables by column name; the k-th repeat of a name in one table takes the k-th
// column of that name.
function stack(tables) {
  const columns = [];
  const positions = new Map();
  const rows = [];
  for (const t of tables) {
    if (!t.columns.length) continue;
    const seen = new Map();
    const target = t.columns.map((name) => {
      const k = seen.get(name) ?? 0;
      seen.set(name, k + 1);
      if (!positions.has(name)) positions.set(name, []);
      const slots = positions.get(name);
      if (k >= slots.length) {
        slots.push(columns.length);
        columns.push(name);
      }
      return slots[k];
    });
    for (const row of t.rows) {
      const cells = [];
      row.forEach((cell, i) => {
        if (i < target.length) cells[target[i]] = cell;
      });
      rows.push(cells);
    }
  }
  return {
    columns,
    rows: rows.map((r) => Array.from({ length: columns.length }, (_, i) => (r[i] === undefined ? null : r[i]))),
  };
}

function continues(previous, firstRow) {
  if (!previous || firstRow.length !== previous.length) return false;
  const known = new Set(previous);
  let any = false;
  for (const name of firstRow) {
    if (!name) continue;
    any = true;
    if (known.has(name)) return false;
  }
  return any;
}

const blank = (cell) => cell == null || !trim(String(cell));

// A row a page break cuts goes on at the top of the next page's table of the same columns
// without its first cell (its date and names stand on the first page only): where the last
// row before names its first cell and the first row there does not, the first row's lines end
// that row's cells. Returns `page` without the joined row.
function joinCutRow(before, page) {
  const last = before?.rows.at(-1);
  const first = page.rows[0];
  const same = before && before.columns.length === page.columns.length &&
    before.columns.every((name, i) => name === page.columns[i]);
  if (!same || !last || !first || blank(last[0]) || !blank(first[0]) || first.every(blank)) return page;
  first.forEach((cell, i) => {
    if (!blank(cell)) last[i] = blank(last[i]) ? cell : `${last[i]}\n${cell}`;
  });
  return { columns: page.columns, rows: page.rows.slice(1) };
}

// pages: [{pieces, edges}] -> {header, rows, rowPages, pageColumns}: the record table of the
// whole file, the page (from 1) each row was read on (a row cut by a page break counts to its
// first page), and the columns each page's table was read under (null for a page without rows),
// so that a page read under other columns than the file's is told, not stacked beside them.
export function buildTable(pages) {
  const pageTables = [];
  const rowPages = [];
  const pageColumns = pages.map(() => null);
  let previous = null;
  for (const [index, page] of pages.entries()) {
    let pageTable = { columns: [], rows: [] };
    let firstOnPage = true;
    for (const rows of findTables(page.pieces, page.edges)) {
      if (!rows.length || !rows[0].length) continue;
      let header = rows[0].map(headerName);
      let bodyStart = 1;
      if (firstOnPage && continues(previous, header)) {
        header = previous;
        bodyStart = 0;
      } else if (rows.length > 1) {
        const empty = header.filter((n) => !n).length;
        if (empty / (header.length || 1) > 0.4) {
          const second = rows[1].map(headerName);
          const n = Math.min(header.length, second.length);
          header = Array.from({ length: n }, (_, i) => second[i] || header[i]);
          bodyStart = 2;
        }
      }
      firstOnPage = false;
      const body = rows.slice(bodyStart).map((r) => Array.from({ length: header.length }, (_, i) => r[i] ?? null));
      previous = header;
      pageTable = stack([pageTable, { columns: header, rows: body }]);
    }
    pageTable = joinCutRow(pageTables.at(-1), pageTable);
    if (pageTable.rows.length && pageTable.columns.length) {
      pageTables.push(pageTable);
      pageColumns[index] = pageTable.columns;
      for (let k = 0; k < pageTable.rows.length; k++) rowPages.push(index + 1);
    }
  }
  const all = stack(pageTables);
  return { header: all.columns, rows: all.rows, rowPages, pageColumns };
}
