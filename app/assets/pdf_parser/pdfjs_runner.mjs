// Reads one record PDF with pdf.js and writes its record table as JSON.
//   node pdfjs_runner.mjs <pdf> <result.json> <pdf.min.mjs> <table_extract.mjs> [<cache folder>]
// Standard input: {"password": "..."}. Result: {"header": [...], "rows": [[...]], "row_pages": [...],
// "page_columns": [...], "blank": [...], "pages": n}: "row_pages" the page each row was read on,
// "page_columns" the columns of each page's table (null for a page without rows).
// Exit codes: 0 written, 2 bad arguments, 3 password missing or wrong, 14 started from a snapshot
// of another pdf.js (see pdfjs_snapshot.cjs), 1 anything else.
// A page that cannot be read whole (see readPages) gives the result {"unreadable": {"page", "cause"}}
// instead; "blank" lists the pages that draw nothing, which the program has its own reader look at.
// Standard output: a line {"pages", "done"} once the PDF is open and after every page.
//   node pdfjs_runner.mjs --serve <pdf.min.mjs> <table_extract.mjs> [<cache folder>]
// reads many PDFs in one process (see serve below). The cache folder keeps V8's compiled
// code of pdf.js between runs (see loadModule below); without it pdf.js is compiled anew. A runner
// started from the snapshot of pdfjs_snapshot.cjs has pdf.js loaded and needs neither.
//   node pdfjs_runner.mjs --warm <pdf.min.mjs> <table_extract.mjs> <cache folder> <sample pdf>
// fills that cache by reading the sample when it is missing or stale, at the lowest priority;
// it makes no folder (the program makes the cache folder first) and writes no result.
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { setPriority } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';

// Required, not imported: node would scan the script for its exports first.
const { documentOptions, fromSnapshot, restorePush, scriptSource, sha256 } = createRequire(import.meta.url)(
  './pdfjs_snapshot.cjs');

const EPS = 0.01;
// What a glyph reads as whose font tells no character for it.
const UNMAPPED = '\ufffd';
// The farthest, in ems, that a full-width glyph drawn in another run stands after the one before
// it when both belong to one word: closer than a word space after a glyph one em wide.
const NEXT_IN_WORD = 1.1;

function readStdin() {
  return new Promise((resolve) => {
    const chunks = [];
    process.stdin.on('data', (c) => chunks.push(c));
    process.stdin.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    process.stdin.on('error', () => resolve(''));
  });
}

const multiply = (m, n) => [
  m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],
  m[2] * n[0] + m[3] * n[2], m[2] * n[1] + m[3] * n[3],
  m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5],
];
const apply = (m, x, y) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];

// One walk over the page's operators: the straight horizontal and vertical segments of
// every stroked or filled path, and every glyph with its box (the text state kept as a PDF
// viewer keeps it). Page coordinates as the page is displayed (`viewport`: pdf.js's transform
// of the page at scale 1, its /Rotate turned), with the origin at the top left. With
// `spacesDrawn` (drawsEveryWordSpace) every piece says so.
function pageContent(OPS, ops, viewport, fontOf, isFullWidth, spacesDrawn) {
  const edges = [];
  const pieces = [];
  const toPage = (p) => apply(viewport, p[0], p[1]);
  // What is visible of a path, as the program's own reader takes it: the clip (a box [x0, top,
  // x1, bottom]; null while unclipped) and the fills drawn so far ({box, paint}), each as far as
  // it is visible. A fill's colour (`fillPaint`) is its RGB bytes, or its CMYK; null in any
  // other colour space.
  let clip = null;
  let fillWhite = false;
  let fillPaint = null;
  let clipNext = false;
  const fills = [];
  const CLIP_EPS = 0.5;
  // The edge from a to b, as far as it lies inside the clip.
  const segment = (ctm, a, b) => {
    const [x0, y0] = toPage(apply(ctm, a[0], a[1]));
    const [x1, y1] = toPage(apply(ctm, b[0], b[1]));
    let edge = null;
    if (Math.abs(y0 - y1) <= EPS && Math.abs(x0 - x1) > EPS) {
      edge = { horizontal: true, pos: (y0 + y1) / 2, start: Math.min(x0, x1), end: Math.max(x0, x1) };
    } else if (Math.abs(x0 - x1) <= EPS && Math.abs(y0 - y1) > EPS) {
      edge = { horizontal: false, pos: (x0 + x1) / 2, start: Math.min(y0, y1), end: Math.max(y0, y1) };
    }
    if (!edge) return;
    if (clip) {
      const [lo, hi] = edge.horizontal ? [clip[0], clip[2]] : [clip[1], clip[3]];
      const [across0, across1] = edge.horizontal ? [clip[1], clip[3]] : [clip[0], clip[2]];
      if (edge.pos < across0 - CLIP_EPS || edge.pos > across1 + CLIP_EPS) return;
      edge.start = Math.max(edge.start, lo);
      edge.end = Math.min(edge.end, hi);
      if (!(edge.end > edge.start)) return;
    }
    edges.push(edge);
  };
  // The page box of the pending path's straight parts, within the clip.
  const pendingBox = () => {
    const box = [Infinity, Infinity, -Infinity, -Infinity];
    for (const [m, a, b] of pending) {
      for (const p of [a, b]) {
        const [x, y] = toPage(apply(m, p[0], p[1]));
        box[0] = Math.min(box[0], x);
        box[1] = Math.min(box[1], y);
        box[2] = Math.max(box[2], x);
        box[3] = Math.max(box[3], y);
      }
    }
    return clip ? [Math.max(box[0], clip[0]), Math.max(box[1], clip[1]), Math.min(box[2], clip[2]),
      Math.min(box[3], clip[3])] : box;
  };
  // A clip of curves alone (no straight part to bound it) keeps the clip as it is.
  const narrowed = (current, box) => (box[0] <= box[2] && box[1] <= box[3] ? box : current);
  const contains = (outer, inner) => outer[0] <= inner[0] && outer[1] <= inner[1] && outer[2] >= inner[2] &&
    outer[3] >= inner[3];
  const fillOnly = new Set([OPS.fill, OPS.eoFill]);
  const painting = new Set([OPS.stroke, OPS.closeStroke, OPS.fill, OPS.eoFill, OPS.fillStroke, OPS.eoFillStroke,
    OPS.closeFillStroke, OPS.closeEOFillStroke]);
  const IDENTITY = [1, 0, 0, 1, 0, 0];
  let ctm = IDENTITY;
  const stack = [];
  let pending = [];
  // The current point lives until the path is painted: pdf.js may hand one path over in
  // several parts (a move in one, its line in the next).
  let start = [0, 0];
  let current = [0, 0];
  // Text state: the text matrix and the line matrix move with every line move and glyph,
  // so a glyph's box comes from the full matrix (Td, TD, T*, Tm, TL and the rise alike).
  let tm = IDENTITY;
  let tlm = IDENTITY;
  let charSpacing = 0, wordSpacing = 0, hScale = 1, leading = 0, rise = 0;
  let fontSize = 0, fontDirection = 1, fontMatrix = [0.001, 0, 0, 0.001, 0, 0], font3 = null, unknownChars = false;
  const textState = () => ({ charSpacing, wordSpacing, hScale, leading, rise, fontSize, fontDirection, fontMatrix,
    font3, unknownChars });
  const moveText = (dx, dy) => {
    tlm = multiply([1, 0, 0, 1, dx, dy], tlm);
    tm = tlm;
  };
  // Control characters (some producers map the space glyph to U+0001) read as blanks.
  // A glyph mapped into the C1 controls belongs to a map that numbers glyphs (mutool convert's):
  // it tells no character.
  const readable = (text) => text.replace(/[\u0080-\u009f]/g, UNMAPPED).replace(/[\u0000-\u001f\u007f]/g, ' ');
  // Full-width glyphs by font and size: their advances one after another in a run (see asPlaced),
  // and the last glyph read when it is an upright full-width one ({font, origin, bottom, size}).
  const placing = new Map();
  let lastFull = null;
  // Each piece's font, and the advance in ems of each font's space glyph the page draws.
  const fonts = [];
  const spaces = new Map();
  let fontName = '';
  const showText = (glyphs) => {
    const m = multiply(tm, ctm);
    const scale = fontSize * fontMatrix[0];
    // Upright as displayed: the page's turn counts.
    const shown = multiply(m, viewport);
    const upright = Math.abs(shown[1]) <= 0.01 && Math.abs(shown[2]) <= 0.01 && shown[0] > 0;
    let advance = 0;
    let lastOrigin = null;
    let font = null;
    for (const glyph of glyphs) {
      if (typeof glyph === 'number') {
        advance += -glyph * fontSize / 1000;
        continue;
      }
      if (!glyph) continue;
      const spacing = (glyph.isSpace ? wordSpacing : 0) + charSpacing;
      const width = (glyph.width || 0) * scale;
      if (glyph.unicode === ' ' && glyph.width > 0) {
        const em = glyph.width * fontMatrix[0];
        spaces.set(fontName, Math.min(spaces.get(fontName) ?? em, em));
      }
      const start = advance * hScale;
      const end = start + width * hScale;
      if (glyph.unicode) {
        const top = rise + 0.88 * fontSize;
        const bottom = rise - 0.12 * fontSize;
        const points = [[start, top], [end, top], [start, bottom], [end, bottom]].map((p) => toPage(apply(m, p[0],
          p[1])));
        const xs = points.map((p) => p[0]);
        const ys = points.map((p) => p[1]);
        // A Type 3 glyph is a drawing: where its font's map gives it no character, pdf.js reads
        // its code as one, no character of the page. It reads as U+FFFD, as in the program's
        // own reader, and so does every glyph of a font that tells no characters.
        const unmapped = unknownChars || (font3 && font3[glyph.originalCharCode] === undefined);
        const text = unmapped ? UNMAPPED : readable(glyph.unicode);
        const piece = { text, x0: Math.min(...xs), x1: Math.max(...xs), top: Math.min(...ys),
          bottom: Math.max(...ys) };
        pieces.push(piece);
        fonts.push(fontName);
        const size = piece.bottom - piece.top;
        if (upright && size > 0 && isFullWidth(piece.text)) {
          if (!font) {
            const key = `${fontName}|${Math.round(size * 100) / 100}`;
            if (!placing.has(key)) placing.set(key, { size, advances: [], pieces: [] });
            font = placing.get(key);
          }
          if (lastOrigin !== null && piece.x0 > lastOrigin) {
            font.advances.push((piece.x0 - lastOrigin) / size);
          } else if (lastFull && piece.x0 > lastFull.origin && Math.abs(size - lastFull.size) <= 0.01 * size &&
              Math.abs(piece.bottom - lastFull.bottom) <= 0.01 * size &&
              piece.x0 - lastFull.origin <= NEXT_IN_WORD * size) {
            // Drawn next in another run or font: re-printing producers split a word's glyphs among
            // the fonts of their subsets, and a font whose glyphs stand only between others' learns
            // its placing from the glyph after each.
            lastFull.font.advances.push((piece.x0 - lastFull.origin) / size);
          }
          font.pieces.push(piece);
          lastOrigin = piece.x0;
          lastFull = { font, origin: piece.x0, bottom: piece.bottom, size };
        } else {
          lastOrigin = null;
          lastFull = null;
        }
      }
      advance += width + spacing * fontDirection;
    }
    tm = multiply([1, 0, 0, 1, advance * hScale, 0], tm);
  };
  for (let i = 0; i < ops.fnArray.length; i++) {
    const fn = ops.fnArray[i];
    const args = ops.argsArray[i];
    switch (fn) {
      case OPS.save:
        stack.push([ctm, textState(), clip, fillWhite, fillPaint]);
        break;
      case OPS.restore: {
        const saved = stack.pop();
        if (saved) {
          ctm = saved[0];
          ({ charSpacing, wordSpacing, hScale, leading, rise, fontSize, fontDirection, fontMatrix, font3,
            unknownChars } = saved[1]);
          clip = saved[2];
          fillWhite = saved[3];
          fillPaint = saved[4];
        }
        break;
      }
      case OPS.setFillRGBColor:
        fillWhite = args.length >= 3 && args[0] >= 254 && args[1] >= 254 && args[2] >= 254;
        fillPaint = args.length >= 3 ? `rgb ${args[0]} ${args[1]} ${args[2]}` : null;
        break;
      case OPS.setFillGray: {
        fillWhite = args[0] >= 0.99;
        const g = Math.round(args[0] * 255);
        fillPaint = `rgb ${g} ${g} ${g}`;
        break;
      }
      case OPS.setFillCMYKColor:
        fillWhite = args.every((v) => v <= 0.01);
        fillPaint = `cmyk ${Array.from(args, (v) => Math.round(v * 255)).join(' ')}`;
        break;
      case OPS.setFillColorN:
      case OPS.setFillColor:
        fillWhite = false;
        fillPaint = null;
        break;
      case OPS.clip:
      case OPS.eoClip:
        clipNext = true;
        break;
      case OPS.transform:
        ctm = multiply(args, ctm);
        break;
      case OPS.beginText:
        tm = tlm = IDENTITY;
        break;
      case OPS.setCharSpacing:
        charSpacing = args[0];
        break;
      case OPS.setWordSpacing:
        wordSpacing = args[0];
        break;
      case OPS.setHScale:
        hScale = args[0] / 100;
        break;
      case OPS.setLeading:
        leading = args[0];
        break;
      case OPS.setTextRise:
        rise = args[0];
        break;
      case OPS.setFont: {
        fontSize = args[1];
        fontDirection = 1;
        if (fontSize < 0) {
          fontSize = -fontSize;
          fontDirection = -1;
        }
        const font = fontOf(args[0]);
        fontMatrix = font?.fontMatrix || [0.001, 0, 0, 0.001, 0, 0];
        // The map pdf.js built of a Type 3 font's codes (ToUnicode, then its glyph names).
        font3 = font?.isType3Font ? font.toUnicode?._map || null : null;
        // A composite font without a ToUnicode map or a known character collection: pdf.js takes
        // its glyph numbers for characters, which tell nothing of what the page prints.
        unknownChars = Boolean(font?.toUnicode && !font.toUnicode._map && 'firstChar' in font.toUnicode);
        fontName = args[0];
        break;
      }
      case OPS.moveText:
        moveText(args[0], args[1]);
        break;
      case OPS.setLeadingMoveText:
        leading = -args[1];
        moveText(args[0], args[1]);
        break;
      case OPS.setTextMatrix:
        tm = tlm = args.slice(0, 6);
        break;
      case OPS.nextLine:
        moveText(0, -leading);
        break;
      case OPS.showText:
      case OPS.showSpacedText:
        showText(args[0]);
        break;
      case OPS.nextLineShowText:
        moveText(0, -leading);
        showText(args[0]);
        break;
      case OPS.nextLineSetSpacingShowText:
        wordSpacing = args[0];
        charSpacing = args[1];
        moveText(0, -leading);
        showText(args[2]);
        break;
      case OPS.constructPath: {
        const [kinds, coords] = args;
        let k = 0;
        for (const op of kinds) {
          if (op === OPS.moveTo) {
            start = current = [coords[k], coords[k + 1]];
            k += 2;
          } else if (op === OPS.lineTo) {
            const p = [coords[k], coords[k + 1]];
            pending.push([ctm, current, p]);
            current = p;
            k += 2;
          } else if (op === OPS.curveTo) {
            current = [coords[k + 4], coords[k + 5]];
            k += 6;
          } else if (op === OPS.curveTo2 || op === OPS.curveTo3) {
            current = [coords[k + 2], coords[k + 3]];
            k += 4;
          } else if (op === OPS.closePath) {
            pending.push([ctm, current, start]);
            current = start;
          } else if (op === OPS.rectangle) {
            const [rx, ry, w, h] = coords.slice(k, k + 4);
            const a = [rx, ry], b = [rx + w, ry], c = [rx + w, ry + h], d = [rx, ry + h];
            pending.push([ctm, a, b], [ctm, b, c], [ctm, c, d], [ctm, d, a]);
            start = current = a;
            k += 4;
          }
        }
        break;
      }
      case OPS.endPath:
        if (clipNext) clip = narrowed(clip, pendingBox());
        clipNext = false;
        pending = [];
        break;
      default:
        if (painting.has(fn)) {
          // A fill counts as far as it is visible: inside its clip, and in another colour than
          // the fill it lies on (the last one drawn that holds it whole), or than the page's
          // white where it lies on none: a fill of the same colour draws no edge.
          const box = pendingBox();
          let hidden = false;
          if (fillOnly.has(fn)) {
            const under = fills.findLast((f) => contains(f.box, box));
            hidden = under ? fillPaint !== null && under.paint === fillPaint : fillWhite;
            if (box[0] <= box[2] && box[1] <= box[3]) fills.push({ box, paint: fillPaint });
          }
          if (!hidden) for (const [m, a, b] of pending) segment(m, a, b);
          if (clipNext) clip = narrowed(clip, box);
          clipNext = false;
          pending = [];
        }
    }
  }
  pieces.forEach((p, k) => {
    if (spaces.has(fonts[k])) p.space = spaces.get(fonts[k]);
    if (spacesDrawn) p.spacesDrawn = true;
  });
  return { pieces: asPlaced(pieces, placing), edges };
}

// Whether the producer the document information names draws every word space as a glyph, as
// the program's own reader tells it: LibreOffice Draw, which also turns the gaps between words
// into spaces when it exports an opened PDF again. The gaps it leaves are its own layout.
const drawsEveryWordSpace = (info) =>
  info?.Creator === 'Draw' && typeof info.Producer === 'string' && info.Producer.startsWith('LibreOffice');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Glyphs as placed, as the program's own reader reads them. Some re-printing producers declare
// the widths of full-width glyphs far below the distance at which they place them (and close
// the rest with kerning): such glyphs span their font's typical advance, so that only a true
// word gap reads as a space: from three distances on, or from fewer as long as none is wider
// than NEXT_IN_WORD (a font of a re-print's subsets that a page uses for a glyph or two). A glyph
// drawn again at nearly the same place (fake bold) is read once.
function asPlaced(pieces, placing) {
  for (const font of placing.values()) {
    if (!font.advances.length) continue;
    if (font.advances.length < 3 && Math.max(...font.advances) > NEXT_IN_WORD) continue;
    const advance = Math.min(median(font.advances), 1.2) * font.size;
    for (const p of font.pieces) p.x1 = Math.max(p.x1, p.x0 + advance);
  }
  const same = new Map();
  pieces.forEach((p, k) => {
    if (!p.text.trim()) return;
    const list = same.get(p.text);
    if (list) list.push(k);
    else same.set(p.text, [k]);
  });
  const drop = new Set();
  for (const list of same.values()) {
    list.sort((a, b) => pieces[a].x0 - pieces[b].x0);
    list.forEach((k, i) => {
      const p = pieces[k];
      const near = 0.15 * (p.bottom - p.top);
      for (let j = i - 1; j >= 0; j--) {
        const before = pieces[list[j]];
        if (p.x0 - before.x0 > near) break;
        if (!drop.has(list[j]) && Math.abs(p.bottom - before.bottom) <= near &&
            Math.abs((p.bottom - p.top) - (before.bottom - before.top)) <= near) {
          drop.add(k);
          break;
        }
      }
    });
  }
  return drop.size ? pieces.filter((_, k) => !drop.has(k)) : pieces;
}

// The exit of a runner whose snapshot holds another pdf.js than the one beside it: node's own
// when it cannot read a snapshot, which the program answers by starting the runner without one.
const SNAPSHOT_REFUSED = 14;

const CACHE_FORMAT = 'ovra-pdfjs-code-cache 1';

// The code cache of a module: a header line naming the module's bytes, the node it was made
// by and the hash of the data, then the data. Anything else (missing, stale, damaged) is null:
// V8 itself checks the data only loosely and may crash on damaged data.
function readCache(file, header) {
  let bytes;
  try {
    bytes = readFileSync(file);
  } catch {
    return null;
  }
  const end = bytes.indexOf(10);
  if (end < 0) return null;
  let stored;
  try {
    stored = JSON.parse(bytes.subarray(0, end).toString('utf8'));
  } catch {
    return null;
  }
  const data = bytes.subarray(end + 1);
  const same = stored && Object.keys(header).every((key) => stored[key] === header[key]);
  if (!same || stored.size !== data.length || stored.data !== sha256(data)) return null;
  return data;
}

function writeCache(file, header, code) {
  // Written beside and renamed over: a reader never sees half a file, two runners never mix.
  // A cache that cannot be kept costs only the next start its time.
  const part = `${file}.${process.pid}.part`;
  try {
    const data = code();
    mkdirSync(dirname(file), { recursive: true, mode: 0o700 });
    const line = JSON.stringify({ ...header, size: data.length, data: sha256(data) });
    writeFileSync(part, Buffer.concat([Buffer.from(`${line}\n`), data]));
    renameSync(part, file);
  } catch {
    try {
      rmSync(part, { force: true });
    } catch {
      // nothing was written
    }
  }
}

// Loads one of pdf.js's modules, from V8's code cache in `cacheDir` when it holds a valid one.
// `keep()`, once a PDF was read (the functions it ran are compiled by then), stores the code
// when the cache had none or V8 refused it.
async function loadModule(path, cacheDir) {
  const url = pathToFileURL(path).href;
  const bytes = readFileSync(path);
  const code = scriptSource(bytes.toString('utf8'));
  let script = null;
  if (code) {
    const file = cacheDir ? join(cacheDir, `${basename(path)}.v8cache`) : null;
    const header = file && { format: CACHE_FORMAT, source: sha256(bytes), node: process.version, arch: process.arch };
    const cachedData = file ? readCache(file, header) : null;
    try {
      script = new vm.Script(code, { filename: path, cachedData: cachedData || undefined });
    } catch {
      // not a script after all: loaded as the module it is
    }
    if (script) {
      const exports = script.runInThisContext()(url);
      const stale = Boolean(file) && (!cachedData || script.cachedDataRejected);
      const keep = () => {
        if (stale) writeCache(file, header, () => script.createCachedData());
      };
      return { exports, keep, stale };
    }
  }
  return { exports: await import(url), keep: () => {}, stale: false };
}

async function loadRuntime(pdfjsPath, tablePath, cacheDir) {
  // pdf.js's worker runs in this process: its module is handed to pdf.js as globalThis.pdfjsWorker.
  const workerPath = join(dirname(pdfjsPath), 'pdf.worker.min.mjs');
  const held = fromSnapshot(dirname(pdfjsPath));
  if (held === false) process.exit(SNAPSHOT_REFUSED);
  const fromHeld = (exports) => ({ exports, keep: () => {}, stale: false });
  const pdfjs = held ? fromHeld(held.pdfjs) : await loadModule(pdfjsPath, cacheDir);
  const worker = held ? fromHeld(held.worker) : await loadModule(workerPath, cacheDir);
  restorePush();
  const { buildTable, isFullWidth } = await import(pathToFileURL(tablePath).href);
  globalThis.pdfjsWorker = worker.exports;
  pdfjs.exports.GlobalWorkerOptions.workerSrc = pathToFileURL(workerPath).href;
  let kept = false;
  const keepCode = () => {
    if (kept) return;
    kept = true;
    pdfjs.keep();
    worker.keep();
  };
  const codeStale = pdfjs.stale || worker.stale;
  return { pdfjs: pdfjs.exports, buildTable, isFullWidth, assets: dirname(pdfjsPath), keepCode, codeStale };
}

// Progress on standard output, which the program keeps a run's budget by: the page count once
// the PDF is open, then every page read.
const progress = (pages, done) => process.stdout.write(`${JSON.stringify({ pages, done })}\n`);

// pdf.js runs on past damage in a page's content and says so only in a warning: content or a
// sub-stream that stops with an error, operators that are none or lack their operands, a
// stream that does not decode, a font or character map the page names and the file lacks.
// What it loses then is text of the page. Warnings of other kinds (colours, shadings, a cross-
// reference table it mends) lose none.
const CONTENT_DAMAGE = new RegExp(['^getOperatorList - ignoring (errors|XObject|operator)',
  '^getContentStream - ignoring sub-stream', '^Unknown command', '^Skipping command', '^getHexString - ignoring',
  '^Invalid stream', '^Font .* is not available', '^readToUnicode - ignoring'].join('|'));

// pdf.js's warnings, which it writes to console.log: to standard error, and while `watch` is
// set, the first of content damage kept in `watch.cause`.
const warnings = { watch: null };
const toStderr = (...args) => process.stderr.write(`${args.join(' ')}\n`);
console.log = (...args) => {
  const text = args.join(' ').replace(/^Warning: /, '');
  if (warnings.watch && !warnings.watch.cause && CONTENT_DAMAGE.test(text)) warnings.watch.cause = text;
  toStderr(...args);
};
console.info = toStderr;
console.warn = toStderr;

// Reads every page: {pages} of pageContent, the numbers of the pages that draw nothing, or
// {unreadable: {page, cause}} for the first page pdf.js could not load or run whole.
async function readPages(pdfjs, doc, isFullWidth, spacesDrawn) {
  const pages = [];
  const blank = [];
  for (let n = 1; n <= doc.numPages; n++) {
    const watch = { cause: null };
    warnings.watch = watch;
    let page;
    let ops;
    try {
      page = await doc.getPage(n);
      ops = await page.getOperatorList();
    } catch (error) {
      watch.cause = String(error && error.message ? error.message : error);
    } finally {
      warnings.watch = null;
    }
    if (watch.cause) return { unreadable: { page: n, cause: watch.cause } };
    const fontOf = (name) => {
      try {
        return page.commonObjs.get(name);
      } catch {
        return null;
      }
    };
    const { transform } = page.getViewport({ scale: 1 });
    pages.push(pageContent(pdfjs.OPS, ops, transform, fontOf, isFullWidth, spacesDrawn));
    if (!ops.fnArray.length) blank.push(n);
    page.cleanup();
    progress(doc.numPages, n);
  }
  return { pages, blank };
}

// Reads one PDF and writes its result (none without `resultPath`); returns the exit code of a
// run over it.
async function readPdf({ pdfjs, buildTable, isFullWidth, assets }, pdfPath, resultPath, password) {
  let doc;
  try {
    // Opened with the empty user password first, the password typed only when asked for: a PDF
    // with an owner password alone opens whatever was typed.
    // With its warnings: they tell the damage pdf.js runs on past.
    const task = pdfjs.getDocument({ ...documentOptions(new Uint8Array(readFileSync(pdfPath)), assets),
      verbosity: pdfjs.VerbosityLevel.WARNINGS });
    let typed = false;
    const refused = new Promise((resolve) => {
      task.onPassword = (update, reason) => {
        if (password && !typed && reason === pdfjs.PasswordResponses.NEED_PASSWORD) {
          typed = true;
          update(password);
        } else {
          resolve(null);
        }
      };
    });
    doc = await Promise.race([task.promise, refused]);
    if (!doc) {
      // The task's promise fails once it is destroyed: handled here, or node would end.
      task.promise.catch(() => {});
      await task.destroy();
      return 3;
    }
  } catch (error) {
    if (error && error.name === 'PasswordException') return 3;
    throw error;
  }
  try {
    // Information that cannot be read names no producer.
    const spacesDrawn = drawsEveryWordSpace(await doc.getMetadata().then((m) => m.info, () => null));
    progress(doc.numPages, 0);
    const read = await readPages(pdfjs, doc, isFullWidth, spacesDrawn);
    if (read.unreadable) {
      if (resultPath) writeFileSync(resultPath, JSON.stringify({ unreadable: read.unreadable, pages: doc.numPages }));
      return 0;
    }
    const { header, rows, rowPages, pageColumns } = buildTable(read.pages);
    const result = { header, rows, row_pages: rowPages, page_columns: pageColumns, blank: read.blank,
      pages: doc.numPages };
    if (resultPath) writeFileSync(resultPath, JSON.stringify(result));
  } finally {
    await doc.destroy();
  }
  return 0;
}

// Serves many PDFs from one process: each standard-input line {"pdf", "result", "password"}
// is answered by one standard-output line {"code"} once its result is written (the codes of a
// single run), after its progress lines. pdf.js's own messages go to standard error. The code
// cache is not kept here: keeping it takes tens of ms the planner would wait for, and the
// runner is ended as soon as its session's last PDF is answered. An answer read from stale
// code says {"keep": true}, and the program leaves the keeping to a warm-up (see warm below).
async function serve(pdfjsPath, tablePath, cacheDir) {
  const runtime = await loadRuntime(pdfjsPath, tablePath, cacheDir);
  const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) {
    if (!line.trim()) continue;
    let code;
    try {
      const job = JSON.parse(line);
      code = await readPdf(runtime, job.pdf, job.result, job.password || '');
    } catch (error) {
      toStderr(error && error.stack ? error.stack : error);
      code = 1;
    }
    const answer = code === 0 && runtime.codeStale ? { code, keep: true } : { code };
    process.stdout.write(`${JSON.stringify(answer)}\n`);
  }
  return 0;
}

// Fills the code cache for the first upload: pdf.js's functions are compiled as a record PDF
// is read, so the sample is read once; a cache that is current costs only the check.
async function warm(pdfjsPath, tablePath, cacheDir, samplePath) {
  try {
    setPriority(19);
  } catch {
    // the ordinary priority then
  }
  // A run that hangs ends on its own; nobody waits for it.
  setTimeout(() => process.exit(1), 120000).unref();
  if (!existsSync(cacheDir)) return 0;
  const runtime = await loadRuntime(pdfjsPath, tablePath, cacheDir);
  if (!runtime.codeStale) return 0;
  const code = await readPdf(runtime, samplePath, null, '');
  // The folder is the program's: one removed meanwhile (a data folder cleared) is not made again.
  if (code === 0 && existsSync(cacheDir)) runtime.keepCode();
  return code;
}

async function main() {
  if (process.argv[2] === '--warm') {
    const [pdfjsPath, tablePath, cacheDir, samplePath] = process.argv.slice(3);
    if (!pdfjsPath || !tablePath || !cacheDir || !samplePath) return 2;
    return warm(pdfjsPath, tablePath, cacheDir, samplePath);
  }
  if (process.argv[2] === '--serve') {
    const [pdfjsPath, tablePath, cacheDir] = process.argv.slice(3);
    if (!pdfjsPath || !tablePath) return 2;
    return serve(pdfjsPath, tablePath, cacheDir);
  }
  const [pdfPath, resultPath, pdfjsPath, tablePath, cacheDir] = process.argv.slice(2);
  if (!pdfPath || !resultPath || !pdfjsPath || !tablePath) return 2;
  let password = '';
  try {
    password = JSON.parse((await readStdin()) || '{}').password || '';
  } catch {
    password = '';
  }
  const runtime = await loadRuntime(pdfjsPath, tablePath, cacheDir);
  const code = await readPdf(runtime, pdfPath, resultPath, password);
  if (code === 0) runtime.keepCode();
  return code;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    process.stderr.write(`${error && error.stack ? error.stack : error}\n`);
    process.exit(1);
  },
);
