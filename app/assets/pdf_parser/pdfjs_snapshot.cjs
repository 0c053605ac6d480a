// pdf.js loaded and run once over the sample PDF, kept as a start-up snapshot of node: a runner
// started from it finds pdf.js's two modules evaluated and the functions a PDF needs compiled,
// where it would otherwise compile 1.8 MB of script for an upload's first PDF. The build makes it
// from the pdf.js files beside this script:
//   node --snapshot-blob pdfjs.snapshot --build-snapshot pdfjs_snapshot.cjs
// and the program starts the runner with NODE_OPTIONS=--snapshot-blob <pdfjs.snapshot>. A node of
// another version refuses the file (exit 14), and so does the runner when the pdf.js beside it is
// not the one the snapshot holds: the program then starts the runner without it.
// The runner takes from here what both read PDFs with.
'use strict';
const { createHash } = require('node:crypto');
const { readFileSync } = require('node:fs');
const { join } = require('node:path');
const { pathToFileURL } = require('node:url');
const v8 = require('node:v8');

// pdf.js's two modules: the API and its worker, which runs in the same process.
const MODULES = ['pdf.min.mjs', 'pdf.worker.min.mjs'];

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// pdf.js's modules as one script function: the body as it is, `import.meta.url` a parameter
// and the closing export list its return value. V8 keeps a compiled script's code for a later
// run (a module's it does not), and a snapshot is made from a script; null when the file does not
// have that shape.
function scriptSource(text) {
  const at = text.lastIndexOf('export');
  const tail = at < 0 ? null : /^export\s*\{([^{}]*)\}\s*;?\s*$/.exec(text.slice(at));
  if (!tail) return null;
  const names = [];
  for (const entry of tail[1].split(',')) {
    const name = /^\s*([\w$]+)(?:\s+as\s+([\w$]+))?\s*$/.exec(entry);
    if (!name) return null;
    names.push(`${name[2] || name[1]}:${name[1]}`);
  }
  // The few characters beyond Latin-1 (in string literals) are written as escapes, and the text is
  // made anew from its bytes: V8 then holds it one byte a character, where a string built from a
  // wider one stays wide (half the snapshot's source, and quicker to scan).
  const body = text
    .slice(0, at)
    .replaceAll('import.meta.url', '__moduleUrl')
    .replace(/[^\0-\xff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  const code = `(function(__moduleUrl){"use strict";${body}\nreturn{${names.join(',')}};})`;
  return Buffer.from(code, 'latin1').toString('latin1');
}

// pdf.js hands every font to the page's document to draw with, and with no document (node) it
// builds every shown glyph's outline instead. Reading needs neither: a document whose font set
// keeps nothing ends font loading there.
const fontlessDocument = { fonts: { add() {}, delete() {} } };
globalThis.FontFace ??= class FontFace {
  constructor() {
    this.loaded = Promise.resolve(this);
  }
};

// pdf.js's polyfills replace Array.prototype.push in this node (for arrays whose length cannot be
// written, which V8 11 gets wrong), and every push of the process becomes a call into script: a
// tenth of a PDF's reading. Nothing here pushes onto such an array: the built-in is put back once
// pdf.js is loaded.
const builtinPush = Array.prototype.push;
const restorePush = () => Object.defineProperty(Array.prototype, 'push', { value: builtinPush });

// How a PDF's bytes are opened, pdf.js's files in `assets`.
const documentOptions = (data, assets) => ({
  data,
  cMapUrl: `${join(assets, 'cmaps')}/`,
  cMapPacked: true,
  standardFontDataUrl: `${join(assets, 'standard_fonts')}/`,
  // Hands over each font's map of codes to characters (the runner's font3).
  fontExtraProperties: true,
  isEvalSupported: false,
  disableFontFace: false,
  ownerDocument: fontlessDocument,
  verbosity: 0,
});

// pdf.js as the snapshot this process started from holds it ({pdfjs, worker}): null without
// one, false when it was made from other bytes of the modules than those in `assets`.
function fromSnapshot(assets) {
  const held = globalThis.ovraPdfjsSnapshot;
  if (!held) return null;
  const same = MODULES.every((name) => held.sources[name] === sha256(readFileSync(join(assets, name))));
  return same && { pdfjs: held.modules[0], worker: held.modules[1] };
}

// The own properties of the built-ins, by object.
function builtinKeys() {
  const objects = new Set([globalThis]);
  const add = (value) => {
    if (value && (typeof value === 'object' || typeof value === 'function')) objects.add(value);
  };
  for (const key of Reflect.ownKeys(globalThis)) {
    const { value } = Object.getOwnPropertyDescriptor(globalThis, key);
    add(value);
    add(value?.prototype);
  }
  const typedArray = Object.getPrototypeOf(Uint8Array);
  add(typedArray);
  add(typedArray.prototype);
  add(Array.prototype[Symbol.unscopables]);
  return new Map([...objects].map((object) => [object, new Set(Reflect.ownKeys(object))]));
}

// Makes the snapshot. A node making one leaves out of its built-ins what V8 adds to every new
// context (the features it ships behind flags, such as typed arrays' toSorted), and pdf.js's
// polyfills fill those in; V8 adding them again where the snapshot is read would fail. So what
// pdf.js added to the built-ins is taken out of the snapshot and put back once it is read,
// where V8 did not add its own: as pdf.js itself does when it is loaded into a running node.
async function build(dir) {
  const before = builtinKeys();
  // pdf.js's warnings about drawing (no canvas in node) are the build's noise, not its output.
  const { log, warn } = console;
  console.log = console.warn = () => {};
  const modules = MODULES.map((name) => {
    const path = join(dir, name);
    const code = scriptSource(readFileSync(path, 'utf8'));
    if (!code) throw new Error(`${name} is not the one script function a snapshot is made from`);
    // Evaluated in the main context, as the runner's vm.Script would (node warns of node:vm here).
    return (0, eval)(`${code}\n//# sourceURL=${pathToFileURL(path).href}`)(pathToFileURL(path).href);
  });
  Object.assign(console, { log, warn });
  restorePush();
  const [pdfjs, worker] = modules;
  globalThis.ovraPdfjsSnapshot = {
    modules,
    sources: Object.fromEntries(MODULES.map((name) => [name, sha256(readFileSync(join(dir, name)))])),
  };
  // The sample read as the runner reads a PDF: the functions it runs are compiled by then.
  globalThis.pdfjsWorker = worker;
  pdfjs.GlobalWorkerOptions.workerSrc = pathToFileURL(join(dir, MODULES[1])).href;
  const doc = await pdfjs.getDocument(documentOptions(new Uint8Array(readFileSync(join(dir, 'warmup.pdf'))), dir))
    .promise;
  await doc.getMetadata();
  for (let n = 1; n <= doc.numPages; n++) {
    const page = await doc.getPage(n);
    await page.getOperatorList();
    page.cleanup();
  }
  await doc.destroy();

  const added = [];
  for (const [object, keys] of builtinKeys()) {
    const had = before.get(object);
    if (!had) continue;
    for (const key of keys) {
      if (!had.has(key)) added.push([object, key, Object.getOwnPropertyDescriptor(object, key)]);
    }
  }
  v8.startupSnapshot.addSerializeCallback(() => {
    for (const [object, key] of added) delete object[key];
  });
  v8.startupSnapshot.addDeserializeCallback(() => {
    for (const [object, key, descriptor] of added) {
      if (!Object.hasOwn(object, key)) Object.defineProperty(object, key, descriptor);
    }
  });
}

if (v8.startupSnapshot.isBuildingSnapshot()) {
  build(__dirname).catch((error) => {
    process.stderr.write(`${error && error.stack ? error.stack : error}\n`);
    process.exit(1);
  });
}

if (typeof exports === 'object') {
  exports.scriptSource = scriptSource;
  exports.documentOptions = documentOptions;
  exports.fromSnapshot = fromSnapshot;
  exports.sha256 = sha256;
  exports.restorePush = restorePush;
}
