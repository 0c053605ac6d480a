// Reads one record PDF with pdf.js and writes its record table as JSON.
//   node pdfjs_runner.mjs <pdf> <result.json> <pdf.min.mjs> <table_extract.mjs>
// Standard input: {"password": "..."}. Result: {"header": [...], "rows": [[...]], "pages": n}.
// Exit codes: 0 written, 2 bad arguments, 3 password missing or wrong, 1 anything else.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const EPS = 0.01;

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

// Straight horizontal and vertical segments of every stroked or filled path, in page
// coordinates with the origin at the top left.
function pageEdges(OPS, ops, view) {
  const edges = [];
  const toPage = (p) => [p[0] - view[0], view[3] - p[1]];
  const segment = (ctm, a, b) => {
    const [x0, y0] = toPage(apply(ctm, a[0], a[1]));
    const [x1, y1] = toPage(apply(ctm, b[0], b[1]));
    if (Math.abs(y0 - y1) <= EPS && Math.abs(x0 - x1) > EPS) {
      edges.push({ horizontal: true, pos: (y0 + y1) / 2, start: Math.min(x0, x1), end: Math.max(x0, x1) });
    } else if (Math.abs(x0 - x1) <= EPS && Math.abs(y0 - y1) > EPS) {
      edges.push({ horizontal: false, pos: (x0 + x1) / 2, start: Math.min(y0, y1), end: Math.max(y0, y1) });
    }
  };
  const painting = new Set([OPS.stroke, OPS.closeStroke, OPS.fill, OPS.eoFill, OPS.fillStroke, OPS.eoFillStroke,
    OPS.closeFillStroke, OPS.closeEOFillStroke]);
  let ctm = [1, 0, 0, 1, 0, 0];
  const stack = [];
  let pending = [];
  for (let i = 0; i < ops.fnArray.length; i++) {
    const fn = ops.fnArray[i];
    const args = ops.argsArray[i];
    if (fn === OPS.save) stack.push(ctm);
    else if (fn === OPS.restore) ctm = stack.pop() ?? [1, 0, 0, 1, 0, 0];
    else if (fn === OPS.transform) ctm = multiply(args, ctm);
    else if (fn === OPS.constructPath) {
      const [kinds, coords] = args;
      let k = 0;
      let start = [0, 0];
      let current = [0, 0];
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
          const [x, y, w, h] = coords.slice(k, k + 4);
          const a = [x, y], b = [x + w, y], c = [x + w, y + h], d = [x, y + h];
          pending.push([ctm, a, b], [ctm, b, c], [ctm, c, d], [ctm, d, a]);
          start = current = a;
          k += 4;
        }
      }
    } else if (painting.has(fn)) {
      for (const [m, a, b] of pending) segment(m, a, b);
      pending = [];
    } else if (fn === OPS.endPath) {
      pending = [];
    }
  }
  return edges;
}

// Text pieces with their boxes, in page coordinates with the origin at the top left.
function pagePieces(items, view) {
  const pieces = [];
  for (const item of items) {
    if (!item.str || !item.str.trim()) continue;
    const [a, b, c, d, e, f] = item.transform;
    const size = Math.hypot(c, d) || Math.hypot(a, b);
    const x0 = e - view[0];
    const baseline = view[3] - f;
    pieces.push({ text: item.str, x0, x1: x0 + item.width, top: baseline - size * 0.88, bottom: baseline + size * 0.12 });
  }
  return pieces;
}

async function main() {
  const [pdfPath, resultPath, pdfjsPath, tablePath] = process.argv.slice(2);
  if (!pdfPath || !resultPath || !pdfjsPath || !tablePath) return 2;
  let password = '';
  try {
    password = JSON.parse((await readStdin()) || '{}').password || '';
  } catch {
    password = '';
  }
  const pdfjs = await import(pathToFileURL(pdfjsPath).href);
  pdfjs.GlobalWorkerOptions.workerSrc = pathToFileURL(join(dirname(pdfjsPath), 'pdf.worker.min.mjs')).href;
  const { buildTable } = await import(pathToFileURL(tablePath).href);

  let doc;
  try {
    doc = await pdfjs.getDocument({
      data: new Uint8Array(readFileSync(pdfPath)),
      password: password || undefined,
      isEvalSupported: false,
      disableFontFace: true,
      verbosity: 0,
    }).promise;
  } catch (error) {
    if (error && error.name === 'PasswordException') return 3;
    throw error;
  }
  const pages = [];
  for (let n = 1; n <= doc.numPages; n++) {
    const page = await doc.getPage(n);
    const text = await page.getTextContent();
    const ops = await page.getOperatorList();
    pages.push({ pieces: pagePieces(text.items, page.view), edges: pageEdges(pdfjs.OPS, ops, page.view) });
    page.cleanup();
  }
  const { header, rows } = buildTable(pages);
  writeFileSync(resultPath, JSON.stringify({ header, rows, pages: doc.numPages }));
  await doc.destroy();
  return 0;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    process.stderr.write(`${error && error.stack ? error.stack : error}\n`);
    process.exit(1);
  },
);
