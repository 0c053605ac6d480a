// Clicks the sidebar of the running program over the DevTools protocol, as a planner does.
//   node page_switch_program.mjs <port> visit <key,key,...>
//     clicks each page once and waits until it is on screen and has drawn a frame
//   node page_switch_program.mjs <port> switch <key,key,...> <switches> <rest ms>
//     switches between the (already loaded) pages in a fixed shuffled order, never the same
//     page twice in a row, resting between clicks; prints [[key, click time], ...] with the
//     time of each click by Date.now(), the clock the program's display shares
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

// The end-to-end tests' DevTools client ("ws") is installed beside them.
const here = path.dirname(fileURLToPath(import.meta.url));
const WebSocket = createRequire(path.join(here, "..", "tests", "e2e", "package.json"))("ws");

const [port, mode, keysText, countText, restText] = process.argv.slice(2);
const keys = keysText.split(",");

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function targets() {
  const response = await fetch(`http://127.0.0.1:${port}/json`);
  return (await response.json()).filter((t) => t.type === "page");
}

class Page {
  constructor(socket) {
    this.socket = socket;
    this.id = 0;
    this.waiting = new Map();
    socket.addEventListener("message", (event) => {
      const message = JSON.parse(String(event.data));
      const done = this.waiting.get(message.id);
      if (!done) return;
      this.waiting.delete(message.id);
      done(message.error ? undefined : message.result?.result?.value);
    });
  }

  static async open(target) {
    const socket = new WebSocket(target.webSocketDebuggerUrl);
    await new Promise((resolve, reject) => {
      socket.addEventListener("open", resolve, { once: true });
      socket.addEventListener("error", reject, { once: true });
    });
    return new Page(socket);
  }

  evaluate(expression) {
    this.id += 1;
    const id = this.id;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.socket.send(JSON.stringify({ id, method: "Runtime.evaluate", params: { expression, returnByValue: true, awaitPromise: true } }));
    });
  }

  async until(expression, ms = 60000) {
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
      const value = await this.evaluate(expression);
      if (value) return value;
      await pause(2);
    }
    return undefined;
  }

  close() {
    this.socket.close();
  }
}

async function pageOf(urlPart, ms = 60000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const target = (await targets()).find((t) => new URL(t.url).pathname.endsWith(urlPart));
    if (target) return Page.open(target);
    await pause(50);
  }
  throw new Error(`no page ${urlPart}`);
}

const DRAWN = `new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(true))))`;

const click = (key) => `(() => {
  const item = document.querySelector('[data-page="${key}"]');
  if (!item) return 0;
  const at = Date.now();
  item.click();
  return at;
})()`;

const sidebar = await pageOf("/sidebar.html");

if (mode === "visit") {
  for (const key of keys) {
    await sidebar.until(click(key));
    const page = await pageOf(`/${key}.html`);
    // On screen and drawn: visible, loaded and a frame run.
    await page.until("document.visibilityState === 'visible' && document.readyState === 'complete'");
    await page.evaluate(DRAWN);
    page.close();
  }
  process.stdout.write("[]");
} else {
  // A fixed walk over the pages, never the same page twice in a row.
  let seed = 7;
  const next = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed;
  };
  let current = keys[0];
  await sidebar.until(click(current));
  const clicks = [];
  const count = Number(countText || 57);
  while (clicks.length < count) {
    const key = keys[Math.floor(next() / 65536) % keys.length];
    if (key === current) continue;
    await pause(Number(restText || 600));
    clicks.push([key, await sidebar.evaluate(click(key))]);
    current = key;
  }
  await pause(Number(restText || 600));
  process.stdout.write(JSON.stringify(clicks));
}
sidebar.close();
process.exit(0);
